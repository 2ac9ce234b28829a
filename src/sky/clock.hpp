#pragma once
// The game clock in the app: it advances every frame by the frame time times
// its speed (the network pump replaces it with each clock notice of the
// server), the sun light turns with it, the grass, water and river materials
// get the sun's direction four times a second, and the clock widget shows it.
//
// The five per-frame clock systems run as one chain in `ClockSystems::Advance`
// (apply_clock_console → tick_clock → update_sun → sync_sun_to_materials →
// update_clock_hud), in every app state. Systems that read the time of the
// current frame order themselves `.after(sky::ClockSystems::Advance)`.

#include <optional>

#include "game_state/console_command.hpp"
#include "game/world_messages.hpp"
#include "graphics/plugin.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/material.hpp"
#include "net/net.hpp"

namespace sky {

// The set of the clock's per-frame chain.
enum class ClockSystems { Advance };

}  // namespace sky

namespace sky::clock {

// The sun light: white, 10,000 lux, shadows on; the weather sets its colour
// and illuminance every frame, the graphics settings its shadows.
engine::render::DirectionalLight sun_light();
// The sun light's transform at game time `t`: it shines along −S, S the sun's
// direction, with +Y (north) as its up hint.
engine::Transform sun_transform(double t);

// Start-up: spawns the one light marked `graphics::Sun`.
void setup_sun(engine::Res<game::GameClock> clock, engine::Commands commands);
// Every frame: time += frame delta × speed, never below 0.
void tick_clock(engine::Res<engine::Time> time, engine::ResMut<game::GameClock> clock);
// Every frame: turns every sun light to the clock's time.
void update_sun(engine::Res<game::GameClock> clock,
                engine::Query<engine::Mut<engine::Transform>, engine::With<graphics::Sun>> suns);
// On a 0.25 s timer: the sun's direction into every grass, water and river
// material.
void sync_sun_to_materials(engine::Res<game::GameClock> clock,
                           engine::ResMut<engine::Assets<engine::render::Material>> materials);
// Every frame: each "/date" asks the server for that day of the current year
// (the clock moves with the server's next notice, never here).
void apply_clock_console(engine::MessageReader<game::ConsoleCommand> commands, engine::Res<game::GameClock> clock,
                         std::optional<engine::ResMut<net::NetBridge>> bridge);

// Registers `GameClock` (when absent), `ClockSystems`, the sun and the clock
// widget at start-up and the clock chain.
struct ClockPlugin {
  void build(engine::App& app);
};

}  // namespace sky::clock
