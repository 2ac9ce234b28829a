// The founding's first view: the camera over the player's territory, from
// as near as shows the whole of it, as soon as the server has told it; once
// per territory and visit, never over a view that KELVO_START placed.

#include <gtest/gtest.h>

#include "camera/orbit.hpp"
#include "fixture.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "placement/view.hpp"

namespace game::placement {
namespace {

using namespace testing;

struct ViewApp : FoundingApp {
  ViewApp() { app.insert_resource(camera::OrbitCam{}); }
  camera::OrbitCam& cam() { return *w.resource_mut<camera::OrbitCam>(); }
};

const glm::dvec3 SPAWN = camera::direction_of(42.5 * M_PI / 180.0, 12.5 * M_PI / 180.0);

TEST(FoundingView, TheFirstFrameWithATerritoryLooksDownOnIt) {
  kelvo::testing::LogCapture log("kelvo_game::game::placement");
  ViewApp a;
  a.idle();
  EXPECT_EQ(a.cam().distance, 20000.0) << "no territory yet: the globe";
  a.session().territory = protocol::Territory{SPAWN, 140.0};
  a.idle();
  const camera::OrbitCam want = territory_view(*a.session().territory, {800.0f, 600.0f}, 0.785398f);
  EXPECT_NEAR(a.cam().lat, 42.5 * M_PI / 180.0, 1e-9);
  EXPECT_NEAR(a.cam().lon, 12.5 * M_PI / 180.0, 1e-9);
  EXPECT_EQ(a.cam().target_distance, want.target_distance);
  EXPECT_EQ(a.cam().distance, want.distance) << "no zoom to wait for";
  EXPECT_LT(a.cam().distance, 1000.0);
  EXPECT_TRUE(log.text().contains(view_line(want))) << log.text();
  EXPECT_TRUE(log.text().contains("inquadro il territorio: lat 42.5000000°, lon 12.5000000°, a ")) << log.text();

  // The player's own moves are left alone.
  a.cam().target_distance = 90.0;
  a.cam().lon += 0.001;
  a.idle();
  EXPECT_EQ(a.cam().target_distance, 90.0);

  // Another territory (the server moved it), and a new visit of the founding.
  a.session().territory = protocol::Territory{beside(SPAWN, 500.0), 140.0};
  a.idle();
  EXPECT_EQ(a.cam().target_distance, want.target_distance);
  EXPECT_NEAR(glm::dot(camera::direction_of(a.cam().lat, a.cam().lon), beside(SPAWN, 500.0)), 1.0, 1e-12);
  a.cam().target_distance = 90.0;
  a.go(AppState::InGame);
  a.go(AppState::TownHallPlacement);
  a.idle();
  EXPECT_EQ(a.cam().target_distance, want.target_distance);
}

TEST(FoundingView, ACameraThatKelvoStartPlacedStaysWhereItWasPut) {
  ViewApp a;
  a.app.insert_resource(camera::FixedStart{});
  camera::OrbitCam start;
  ASSERT_TRUE(camera::apply_start(start, "42.5,12.5,160"));
  a.cam() = start;
  a.session().territory = protocol::Territory{SPAWN, 140.0};
  a.idle();
  a.idle();
  EXPECT_EQ(a.cam(), start);
}

}  // namespace
}  // namespace game::placement
