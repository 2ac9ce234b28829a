// The click probe: directions to latitude and longitude (the poles, the
// axes and a y rounded past 1 among them), and the numbered log lines, two
// in one frame included; other console commands are ignored.

#include <gtest/gtest.h>

#include <chrono>

#include "devtools/click_probe.hpp"
#include "devtools/debug_ui.hpp"
#include "kelvo/testing/log_capture.hpp"

namespace debug_ui {
namespace {

using namespace std::chrono_literals;

TEST(ClickProbeAngles, DirectionsGiveTheirLatitudeAndLongitude) {
  struct Case {
    glm::dvec3 dir;
    double lat, lon;
  };
  const Case cases[] = {
      {{0, 1, 0}, 90, 0},    {{0, 0, 1}, 0, 0},    {{1, 0, 0}, 0, 90},   {{-1, 0, 0}, 0, -90},
      {{0, 0, -1}, 0, 180},  {{0, -3, 0}, -90, 0}, {{1, 0, 1}, 0, 45},   {{0, 1, 1}, 45, 0},
      {{0, 1.0000000000000002, 1e-200}, 90, 0},  // at the pole: no arcsine of a y past 1
  };
  for (const Case& c : cases) {
    const glm::dvec2 ll = lat_lon_degrees(c.dir);
    EXPECT_NEAR(ll.x, c.lat, 1e-9) << c.dir.x << "," << c.dir.y << "," << c.dir.z;
    EXPECT_NEAR(ll.y, c.lon, 1e-9) << c.dir.x << "," << c.dir.y << "," << c.dir.z;
  }
  // Agrees with the camera's convention (sin lon · cos lat, sin lat, cos lon · cos lat).
  const double lat = 0.4, lon = -2.1;
  const glm::dvec2 back = lat_lon_degrees({std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lon) * std::cos(lat)});
  EXPECT_NEAR(back.x, lat * 57.29577951308232, 1e-9);
  EXPECT_NEAR(back.y, lon * 57.29577951308232, 1e-9);
}

TEST(ClickProbeLog, NumbersEachProbeAndKeepsTheLast) {
  engine::App app;
  app.add_plugins(DebugUiPlugin{});
  kelvo::testing::LogCapture log("kelvo_game::plugins::debug_ui");
  auto send = [&](game::ConsoleCommand c) {
    app.world().resource_mut<engine::Messages<game::ConsoleCommand>>()->write(std::move(c));
  };
  send({game::ConsoleCommand::CoordsAt{{0, 1, 0}}});
  app.update(16ms);
  send({game::ConsoleCommand::Stats{}});
  send({game::ConsoleCommand::CoordsAt{{1, 0, 0}}});
  send({game::ConsoleCommand::CoordsAt{{0, 0, -2}}});
  app.update(16ms);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info coords #1: 90.00000,0.00000", "info coords #2: 0.00000,90.00000",
                                                   "info coords #3: 0.00000,180.00000"}));
  const ClickProbe& p = *app.world().resource<ClickProbe>();
  EXPECT_EQ(p.count, 3u);
  EXPECT_NEAR(p.lon_deg, 180.0, 1e-9);
}

}  // namespace
}  // namespace debug_ui
