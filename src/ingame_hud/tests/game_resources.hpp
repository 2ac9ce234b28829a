#pragma once
// What the HUD reads of the rest of the game, in its plain starting state,
// for the HUD's headless tests, its render check and its benchmark: the
// input, bindings, modal flag, camera, weather, clock, console, session and
// hovered building. And the warehouse they select.

#include "binding/bindings.hpp"
#include "camera/orbit.hpp"
#include "game/building_registry.hpp"
#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_state.hpp"
#include "game_state/state.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/protocol/records.hpp"
#include "sky/weather.hpp"
#include "units/registry.hpp"
#include "units/selection.hpp"

namespace hud_test {

inline void insert_game_resources(engine::App& app) {
  app.insert_resource(input::InputState{});
  app.insert_resource(input::Bindings::defaults());
  app.insert_resource(game::UiModal{});
  app.insert_resource(camera::OrbitCam{});
  app.insert_resource(sky::weather::Weather{});
  app.insert_resource(game::GameClock{});
  app.insert_resource(game::ConsoleState{});
  app.insert_resource(game::Session{});
  app.insert_resource(game::buildings::HoveredBuilding{});
}

// A finished warehouse at half its default structure, holding wood and clay.
inline protocol::BuildingRecord warehouse_record() {
  protocol::BuildingRecord r;
  r.kind = protocol::BuildingKind::Warehouse;
  r.completed = true;
  r.health = 150;
  r.stock = {{protocol::Resource::Wood, 12}, {protocol::Resource::Clay, 3}};
  return r;
}

// A unit standing at the north pole of the z axis, selected unless told otherwise.
inline engine::Entity spawn_unit(engine::World& w, std::uint64_t id, protocol::UnitKind kind, bool selected = true) {
  protocol::UnitRecord r;
  r.id = id;
  r.kind = kind;
  r.path = protocol::SpherePath::stationary({0.0, 0.0, 1.0});
  const engine::Entity e = w.spawn(game::units::Unit{r});
  if (selected) w.insert(e, game::units::Selected{});
  return e;
}

}  // namespace hud_test
