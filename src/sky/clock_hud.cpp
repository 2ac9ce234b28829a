/*
 * Builds the clock widget and works out what it shows. The setup creates text and dial elements
 * with placeholder values and one marker each; the update finds them by those markers and fills
 * them in. Texts come from the calendar alone, while dial_look combines the time with the camera's
 * latitude and longitude into colours and pixel positions. The setup must have run before an
 * update has anything to write.
 */
#include "sky/clock_hud.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/core.h>

#include "game_state/state.hpp"
#include "hud/popover.hpp"
#include "kelvo/core/sun.hpp"
#include "sky/calendar.hpp"

namespace sky::clock {

namespace {

namespace ui = engine::ui;

constexpr float CENTRE = DIAL / 2.0f;  // 28
// Shared by the dot and the horizon, so the dot's centre meets the line exactly at sunrise and
// sunset.
constexpr float ORBIT = 20.0f;         // the dot's circle and the horizon's swing
constexpr float PIP = 8.0f;
// Larger than any side: the corners round into a circle.
constexpr float ROUND = 1000.0f;

constexpr glm::vec4 NIGHT{0.06f, 0.09f, 0.20f, 1.0f};
constexpr glm::vec4 DAY{0.20f, 0.42f, 0.70f, 1.0f};
constexpr glm::vec4 DUSK{0.55f, 0.28f, 0.18f, 1.0f};
constexpr glm::vec4 PIP_DAY{1.0f, 0.85f, 0.35f, 1.0f};
constexpr glm::vec4 PIP_NIGHT{0.82f, 0.86f, 0.95f, 1.0f};

float unit_clamp(float u) { return std::min(std::max(u, 0.0f), 1.0f); }
// Eases from 0 to 1 with flat ends. It needs u within 0 … 1, hence unit_clamp before it: u = 2
// would give −4.
float smoothstep01(float u) { return u * u * (3.0f - 2.0f * u); }
glm::vec4 mix(const glm::vec4& a, const glm::vec4& b, float t) { return a + (b - a) * t; }
ui::Color colour(const glm::vec4& c) { return ui::Color::srgba(c.x, c.y, c.z, c.w); }

}  // namespace

std::string date_text(double t) {
  const CalendarDate c = calendar(t);
  return fmt::format("Day {} \u00b7 Month {} \u00b7 Year +{}", c.day, c.month, c.year);
}

std::string time_text(double t) {
  const CalendarDate c = calendar(t);
  // Seconds are dropped, so the text changes once per game minute; 9:05 is padded to 09:05.
  return fmt::format("{:02}:{:02} UTC", c.hour, c.minute);
}

glm::vec4 face_colour(float e) {
  // Daylight blends in from e = −0.06, just below the horizon, and is complete at 0.14.
  const float s1 = smoothstep01(unit_clamp((e + 0.06f) / 0.2f));
  // A gate for the glow: 0 up to e = −0.12 and 1 from 0.02. Without it the bell curve below would
  // still be about 0.74 at −0.12 and tint the night.
  const float s0 = smoothstep01(unit_clamp((e + 0.12f) / 0.14f));
  const float glow = std::exp(-(e / 0.22f) * (e / 0.22f)) * s0;
  // At e = 0 the base is about 22 % of the way from night to day, and the glow of about 0.94 then
  // mixes in some 52 % dusk.
  return mix(mix(NIGHT, DAY, s1), DUSK, 0.55f * glow);
}

DialLook dial_look(double t, double lat, double lon) {
  DialLook d;
  // The unit vector of the camera's point, with +Y to the north pole and longitude 0 on the
  // equator at +Z.
  const glm::vec3 n(glm::dvec3(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)));
  d.face = face_colour(sun::sun_elevation(t, n));

  double h = local_hour(t, lon * 57.29577951308232);
  // local_hour can be negative: 02:00 at 150° west is 2 − 10 = −8, which becomes 16. Sine and
  // cosine would not mind, but the comparison of |a| with h0 below needs an angle within half a
  // turn of noon.
  if (h < 0.0) h += 24.0;
  // Noon is angle 0 at the top of the dial and 18:00 is π/2 on the right, so the dot runs
  // clockwise.
  const double a = (h - 12.0) / 24.0 * 2.0 * std::numbers::pi;
  const double h0 = sunrise_hour_angle(lat, declination(t));

  // A 12-hour day has h0 = π/2 and puts the line at 28, the middle. Polar day lowers it to 48 and
  // polar night raises it to 8, the ends of the dot's circle.
  const float y = static_cast<float>(CENTRE - ORBIT * std::cos(h0));
  d.horizon_top = y;
  d.night_height = std::max(DIAL - y, 0.0f);
  // The node is placed by its top left corner, so half the dot is taken off: noon gives (24, 4)
  // and 18:00 gives (44, 24).
  d.pip_left = static_cast<float>(CENTRE - PIP / 2 + ORBIT * std::sin(a));
  d.pip_top = static_cast<float>(CENTRE - ORBIT * std::cos(a) - PIP / 2);
  // The sun is up while its angle from noon is smaller than h0. The comparison is strict, so under
  // h0 = 0 even noon keeps the night colour.
  d.pip = h0 > std::abs(a) ? PIP_DAY : PIP_NIGHT;
  return d;
}

void setup_clock_hud(engine::Res<hud::Skins> skins, engine::Commands commands) {
  ui::Node root{.position_type = ui::PositionType::Absolute,
                .right = ui::px(12),
                .top = ui::px(10),
                .padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10)),
                .flex_direction = ui::FlexDirection::Row,
                .align_items = ui::AlignItems::Center,
                .column_gap = ui::px(10)};
  commands
      .spawn(root, ui::ImageNode{skins->panel, ui::WHITE, ui::ImageMode::sliced(skins->panel_slice)},
             engine::Visibility::Inherited, game::ClockHudRoot{}, hud::ClearOfPopovers{}, engine::Name("clock widget"))
      .with_children([&](engine::ChildSpawner& row) {
        row.spawn(ui::Node{.flex_direction = ui::FlexDirection::Column, .align_items = ui::AlignItems::End,
                           .row_gap = ui::px(2)})
            .with_children([&](engine::ChildSpawner& texts) {
              texts.spawn(ui::Node{}, ui::Text{""}, ui::TextFont{.font_size = 13.0f},
                          ui::TextColor{ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)}, ClockDateText{});
              texts.spawn(ui::Node{}, ui::Text{""}, ui::TextFont{.font_size = 12.0f},
                          ui::TextColor{ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f)}, ClockTimeText{});
            });
        row.spawn(ui::Node{.width = ui::px(DIAL), .height = ui::px(DIAL), .border = ui::UiRect::all(ui::px(1.5f))},
                  ui::BorderRadius::px(ROUND), ui::BackgroundColor{ui::Color::srgba(0.12f, 0.18f, 0.32f, 0.95f)},
                  ui::BorderColor{ui::Color::srgba(0.42f, 0.30f, 0.18f, 0.85f)}, ClockFace{})
            .with_children([&](engine::ChildSpawner& dial) {
              // Pinned to the bottom, so update_clock_hud only has to change the height for the
              // band to grow upwards. The lower corners follow the dial's round edge.
              dial.spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                                  .left = ui::px(0),
                                  .right = ui::px(0),
                                  .bottom = ui::px(0),
                                  .height = ui::px(CENTRE)},
                         ui::BorderRadius{ui::px(0), ui::px(0), ui::px(CENTRE), ui::px(CENTRE)},
                         ui::BackgroundColor{ui::Color::srgba(0.02f, 0.03f, 0.06f, 0.85f)}, ClockNightBand{});
              dial.spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                                  .left = ui::px(0),
                                  .right = ui::px(0),
                                  .top = ui::px(CENTRE),
                                  .height = ui::px(1)},
                         ui::BackgroundColor{ui::Color::srgba(1.0f, 0.97f, 0.88f, 0.55f)}, ClockHorizon{});
              dial.spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                                  .left = ui::px(CENTRE - PIP / 2),
                                  .top = ui::px(4),
                                  .width = ui::px(PIP),
                                  .height = ui::px(PIP)},
                         ui::BorderRadius::px(ROUND), ui::BackgroundColor{colour(PIP_DAY)}, ClockSunPip{});
            });
      });
}

void update_clock_hud(engine::Res<game::GameClock> clock, engine::Res<camera::OrbitCam> cam,
                      engine::Query<engine::Mut<engine::ui::Text>, engine::With<ClockDateText>> dates,
                      engine::Query<engine::Mut<engine::ui::Text>, engine::With<ClockTimeText>> times,
                      engine::Query<engine::Mut<engine::ui::BackgroundColor>, engine::With<ClockFace>> faces,
                      engine::Query<engine::Mut<engine::ui::Node>, engine::With<ClockNightBand>> nights,
                      engine::Query<engine::Mut<engine::ui::Node>, engine::With<ClockHorizon>> horizons,
                      engine::Query<engine::Mut<engine::ui::Node>, engine::Mut<engine::ui::BackgroundColor>,
                                    engine::With<ClockSunPip>>
                          pips) {
  const double t = clock->time;
  // Unchanged values are left unmarked, so a still clock costs the layout nothing.
  if (auto text = dates.single()) text->set_if_neq(ui::Text{date_text(t)});
  if (auto text = times.single()) text->set_if_neq(ui::Text{time_text(t)});
  const DialLook d = dial_look(t, cam->lat, cam->lon);
  if (auto face = faces.single()) face->set_if_neq(ui::BackgroundColor{colour(d.face)});
  if (auto night = nights.single()) {
    // Works on a copy of the node: only the height changes, the rest of the layout from the setup
    // is kept, and the comparison sees the whole node.
    ui::Node n = night->read();
    n.height = ui::px(d.night_height);
    night->set_if_neq(n);
  }
  if (auto horizon = horizons.single()) {
    ui::Node n = horizon->read();
    n.top = ui::px(d.horizon_top);
    horizon->set_if_neq(n);
  }
  if (auto pip = pips.single()) {
    // Position and colour are compared separately, so a moving dot leaves its colour unwritten
    // until it crosses the horizon.
    auto& [node, background] = *pip;
    ui::Node n = node.read();
    n.left = ui::px(d.pip_left);
    n.top = ui::px(d.pip_top);
    node.set_if_neq(n);
    background.set_if_neq(ui::BackgroundColor{colour(d.pip)});
  }
}

}  // namespace sky::clock
