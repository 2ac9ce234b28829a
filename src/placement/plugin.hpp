#pragma once
// The capital's founding while the client sits in `TownHallPlacement`. For
// now one step of it: with `KELVO_AUTOPLACE` set (not empty, not "0"), the
// capital is founded at the centre of the player's territory as soon as the
// server has assigned one, at most once per process, so that unattended runs
// (the end-to-end tests) get into the game.

#include "game/session.hpp"
#include "kelvo/engine/app.hpp"
#include "net/net.hpp"

namespace game::placement {

void auto_place_town_hall(engine::Local<bool> done, engine::ResMut<Session> session,
                          engine::ResMut<net::NetBridge> bridge);

struct PlacementPlugin {
  void build(engine::App& app);
};

}  // namespace game::placement
