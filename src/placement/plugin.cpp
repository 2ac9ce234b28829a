#include "placement/plugin.hpp"

#include "game/connect.hpp"
#include "game_state/state.hpp"
#include "kelvo/base/env.hpp"
#include "kelvo/base/log.hpp"

namespace game::placement {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::game::placement");
}  // namespace

void auto_place_town_hall(engine::Local<bool> done, engine::ResMut<Session> session,
                          engine::ResMut<net::NetBridge> bridge) {
  // Later lobby updates may clear `capital` again until the server has
  // founded it: the flag, not the session, keeps this to one request.
  if (*done || session.read().capital) return;
  if (!kelvo::env_flag("KELVO_AUTOPLACE")) return;
  const std::optional<protocol::Territory>& territory = session.read().territory;
  if (!territory) return;
  const protocol::Vec3 centre = territory->centre;
  session->capital = centre;
  // Sending only queues a command for the network thread.
  found_capital(bridge.bypass_change_detection(), centre, 0.0f);
  logger->info("KELVO_AUTOPLACE: capitale fondata al centro del territorio");
  *done = true;
}

void PlacementPlugin::build(engine::App& app) {
  app.add_systems(engine::Update, engine::chain<auto_place_town_hall>().run_if(
                                      engine::in_state(AppState::TownHallPlacement) && engine::Condition(no_modal)));
}

}  // namespace game::placement
