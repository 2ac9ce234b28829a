// The click on the planet that completes "/spawn" and "/coords".

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "game_state/console_state.hpp"
#include "support.hpp"

namespace {

using namespace console_test;
using game::PendingClick;
using input::InputAction;

// Each case gives a ray and the point expected. The three rays straight down differ only in
// length, 1, 1e-3 and 1e6, and must give the same point, so the direction need not be normalised.
// A start inside the sphere or a zero direction counts as no hit.
TEST(PlanetHit, TheFirstPointOnTheSphereAsAUnitVector) {
  struct Case {
    const char* what;
    glm::dvec3 origin, direction;
    std::optional<glm::dvec3> hit;
  } cases[] = {
      {"straight down", {0, 0, 20000}, {0, 0, -1}, glm::dvec3(0, 0, 1)},
      {"a short ray", {0, 0, 20000}, {0, 0, -1e-3}, glm::dvec3(0, 0, 1)},
      {"a long ray", {0, 0, 20000}, {0, 0, -1e6}, glm::dvec3(0, 0, 1)},
      {"from the side", {30000, 0, 0}, {-1, 0, 0}, glm::dvec3(1, 0, 0)},
      {"past the planet", {0, 0, 20000}, {0, 1, 0}, std::nullopt},
      {"the planet behind", {0, 0, 20000}, {0, 0, 1}, std::nullopt},
      {"from inside", {0, 0, 100}, {0, 0, -1}, std::nullopt},
      {"no direction", {0, 0, 20000}, {0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hit = console::hit_planet(c.origin, c.direction);
    ASSERT_EQ(hit.has_value(), c.hit.has_value());
    // The assertion above has shown that both are empty here, so there is no point to compare.
    if (!hit) continue;
    EXPECT_NEAR(glm::length(*hit), 1.0, 1e-12);
    EXPECT_NEAR(glm::distance(*hit, *c.hit), 0.0, 1e-9);
  }
  // A grazing ray meets the sphere where it touches it.
  const auto graze = console::hit_planet({-20000, console::PLANET_RADIUS - 1e-6, 0}, {1, 0, 0});
  // The ray runs 1e-6 below the top of the sphere and keeps that height, so the unit vector's y is
  // just under 1.
  ASSERT_TRUE(graze);
  EXPECT_NEAR(graze->y, 1.0, 1e-4);
}

// A camera looking down the z axis at the planet from 30,000 units.
class Targeting : public ::testing::Test {
 protected:
  // Also called from within a test to spawn a new camera after the first was despawned.
  void SetUp() override {
    console.app.world().spawn(engine::window::Window{}, engine::window::PrimaryWindow{});
    camera = console.app.world().spawn(engine::render::Camera3d{},
                                       engine::GlobalTransform(glm::translate(glm::mat4(1.0f), {0, 0, 30000})),
                                       engine::render::PerspectiveProjection{});
  }
  // One frame in which these actions were just pressed, the pointer at `at`.
  void click(std::set<InputAction> actions, std::optional<glm::vec2> at = CENTRE) {
    // The actions are written straight into the state, with no mouse message. They are cleared
    // after the frame so that one click counts once, while the pointer stays where it was put.
    input::InputState& s = *console.app.world().resource_mut<input::InputState>();
    s.just_pressed = std::move(actions);
    s.pointer = at;
    console.step();
    console.app.world().resource_mut<input::InputState>()->just_pressed.clear();
  }
  bool closed() { return console.state().closed(); }

  // The ray through this point runs down the z axis, so a click here is expected at (0, 0, 1). The
  // ray through `SKY`, the corner, misses the planet.
  static constexpr glm::vec2 CENTRE{640, 360};
  static constexpr glm::vec2 SKY{0, 0};
  ConsoleApp console{Role::Gm};
  engine::Entity camera;
};

// `runs` counts the frames in which the console is closed, to show that it counts as open for as
// long as the command waits for its click.
TEST_F(Targeting, AGroundClickCompletesTheCommand) {
  // What waits for a closed console, such as the pause key.
  int runs = 0;
  console.app.add_systems(engine::Update, engine::system([&runs] { ++runs; }).run_if(console::console_closed));
  console.step();
  EXPECT_EQ(runs, 1);
  console.run("/spawn 7 villager");
  EXPECT_FALSE(closed());
  console.step();
  EXPECT_EQ(runs, 1);
  click({InputAction::select});
  ASSERT_EQ(console.written.size(), 1u);
  const auto* spawn = console.written[0].get_if<Command::SpawnAt>();
  ASSERT_NE(spawn, nullptr);
  EXPECT_EQ(spawn->kind, 1);
  EXPECT_EQ(spawn->count, 7u);
  // Wider than the 1e-9 of the bare ray test, as the pointer and the camera's matrix are in single
  // precision.
  EXPECT_NEAR(glm::distance(spawn->at, glm::dvec3(0, 0, 1)), 0.0, 1e-6);
  EXPECT_TRUE(closed());
  // Nothing pending: a further click writes nothing.
  click({InputAction::select});
  EXPECT_EQ(console.written.size(), 1u);
  // One frame before the command, the frame of the click that completed it, and the one after: 1 +
  // 1 + 1. The completing frame already counts as closed.
  EXPECT_EQ(runs, 3);
}

// Five frames that must not complete the command: a select on the sky, one without a pointer,
// another action, no action, and a select without a camera. The command outlives them all and
// completes once a camera is back.
TEST_F(Targeting, ASkyClickOrAMissingPointerOrCameraKeepsItWaiting) {
  console.run("/coords");
  click({InputAction::select}, SKY);
  click({InputAction::select}, std::nullopt);
  click({InputAction::zoom_in});
  click({});
  console.app.world().despawn(camera);
  click({InputAction::select});
  EXPECT_TRUE(console.written.empty());
  EXPECT_FALSE(closed());
  SetUp();
  click({InputAction::select});
  ASSERT_EQ(console.written.size(), 1u);
  const auto* coords = console.written[0].get_if<Command::CoordsAt>();
  ASSERT_NE(coords, nullptr);
  EXPECT_NEAR(glm::distance(coords->at, glm::dvec3(0, 0, 1)), 0.0, 1e-6);
  EXPECT_TRUE(closed());
}

// The second pass also shows that a new command can be started after a dropped one. The pointer is
// over the planet, so the select alone would have written a command.
TEST_F(Targeting, CancelOrCommandDropsIt) {
  for (InputAction drop : {InputAction::cancel, InputAction::command}) {
    console.run("/coords");
    // Dropping wins over a select in the same frame.
    click({drop, InputAction::select});
    EXPECT_TRUE(closed());
    EXPECT_TRUE(console.state().pending.is_none());
  }
  EXPECT_TRUE(console.written.empty());
}

}  // namespace
