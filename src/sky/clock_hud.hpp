#pragma once
// The clock widget in the top right corner: the date and the universal time,
// and a dial of the sun's daily course seen from the point under the camera
// (a dot circling once a day, a horizon whose height follows the day's length
// there, the night below it, a face coloured by the sun's elevation).
//
// The widget is built once at start-up and never removed; the app shell shows
// it in the world states (`game::ClockHudRoot`). Every frame rewrites its
// texts, colours and positions from the clock and the camera.

#include <string>

#include <glm/vec4.hpp>

#include "camera/orbit.hpp"
#include "game/world_messages.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"

namespace sky::clock {

// Markers of the widget's elements (the root is `game::ClockHudRoot`).
struct ClockDateText {};
struct ClockTimeText {};
struct ClockFace {};
struct ClockNightBand {};
struct ClockHorizon {};
struct ClockSunPip {};

// The dial's size in logical pixels: 56 across, the dot's circle of radius 20
// about its centre.
inline constexpr float DIAL = 56.0f;

// "Day 15 · Month 7 · Year +1" and "14:00 UTC".
std::string date_text(double t);
std::string time_text(double t);

// What the dial shows at game time `t` for the camera's point (radians).
struct DialLook {
  glm::vec4 face{0.0f};       // sRGB, alpha 1
  float horizon_top = 28.0f;  // the horizon line's top
  float night_height = 28.0f; // the night segment's height, from the bottom
  float pip_left = 24.0f, pip_top = 4.0f;
  glm::vec4 pip{0.0f};        // sRGB: day colour inside the daylight arc, night colour outside
  bool operator==(const DialLook&) const = default;
};
DialLook dial_look(double t, double lat, double lon);

// The face colour for the sun's elevation `e` (radians): night blue, day
// blue, and a dusk glow around the horizon.
glm::vec4 face_colour(float e);

void setup_clock_hud(engine::Res<hud::Skins> skins, engine::Commands commands);

// Each element is written only when exactly one entity carries its marker;
// without one (or with two) that element waits and the others still follow.
void update_clock_hud(engine::Res<game::GameClock> clock, engine::Res<camera::OrbitCam> cam,
                      engine::Query<engine::Mut<engine::ui::Text>, engine::With<ClockDateText>> dates,
                      engine::Query<engine::Mut<engine::ui::Text>, engine::With<ClockTimeText>> times,
                      engine::Query<engine::Mut<engine::ui::BackgroundColor>, engine::With<ClockFace>> faces,
                      engine::Query<engine::Mut<engine::ui::Node>, engine::With<ClockNightBand>> nights,
                      engine::Query<engine::Mut<engine::ui::Node>, engine::With<ClockHorizon>> horizons,
                      engine::Query<engine::Mut<engine::ui::Node>, engine::Mut<engine::ui::BackgroundColor>,
                                    engine::With<ClockSunPip>>
                          pips);

}  // namespace sky::clock
