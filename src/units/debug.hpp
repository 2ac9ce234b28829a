#pragma once
// Testing and monitoring of the units: the console's "/spawn" becomes an
// admin request to the server and "/punch" plays the punch on the selected
// units; with `KELVO_AUTOTROOPS` set, a batch of soldiers is requested once
// and, eight seconds later, every own unit is sent on a short march (the
// unattended end-to-end runs); and the "units" statistics domain is fed
// with the unit count and a memory estimate.

#include <cstdint>
#include <optional>
#include <string_view>

#include "game/session.hpp"
#include "game/unit_registry.hpp"
#include "game_state/console_command.hpp"
#include "kelvo/engine/animation/clip.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/diagnostics.hpp"
#include "net/net.hpp"
#include "units/anim.hpp"
#include "units/assets.hpp"
#include "units/plugin.hpp"
#include "units/rig.hpp"
#include "units/selection.hpp"

namespace game::units {

inline constexpr float PUNCH_SECONDS = 2.2333333f;
inline constexpr std::uint32_t DEFAULT_TROOPS = 50;
// Longer than this after the request, the troops march.
inline constexpr float MARCH_DELAY = 8.0f;
// 5 units on the ground, as a share of the radius.
inline constexpr double MARCH_OFFSET = 0.0003924030764401193;

// `KELVO_AUTOTROOPS`'s count: decimal digits with an optional leading "+";
// anything else (empty, a sign alone, "-", letters, above 4294967295) is 50.
std::uint32_t troop_count(std::string_view value);
// Where the march goes: 5 units east of `end` on the unit sphere; none where
// east has no direction (on the y axis).
std::optional<glm::dvec3> march_target(const glm::dvec3& end);

void spawn_debug_troops(engine::MessageReader<ConsoleCommand> commands, engine::ResMut<net::NetBridge> bridge);

void trigger_punch(engine::MessageReader<ConsoleCommand> commands, engine::Res<engine::Time> time,
                   std::optional<engine::Res<UnitAssets>> assets,
                   engine::Query<const RigPlayer&, engine::Mut<AnimState>, engine::With<Selected>> selected,
                   engine::Query<engine::Mut<engine::animation::AnimationPlayer>> players);

// 0 waiting for an own unit, 1 troops requested, 2 done.
struct AutoTroops {
  std::uint8_t stage = 0;
  float requested_at = 0.0f;  // frame-clock seconds
};
void auto_troops(engine::Local<AutoTroops> state, engine::Res<engine::Time> time, engine::Res<Session> session,
                 engine::Res<UnitRegistry> registry, engine::ResMut<net::NetBridge> bridge);

void measure_units(engine::Diagnostics diagnostics, engine::Res<UnitRegistry> registry, engine::Res<UnitsDiag> diag);

}  // namespace game::units
