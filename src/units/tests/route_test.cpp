// The selected units' remaining routes as the renderer's lines: segments per
// leg, the end cross, and the units that draw nothing.

#include <gtest/gtest.h>

#include <cmath>

#include "camera/plugin.hpp"
#include "fixture.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "units/route.hpp"

namespace game::units {
namespace {

using namespace testing;

TEST(SelectedRoute, EachLegTakesASegmentPerFourUnitsUpToACapAndTheEndACross) {
  const planet::TerrainHeights ground = flat_terrain(0.0f);
  const glm::dvec3 a{0, 0, 1};
  const glm::dvec3 b = beside(a, 41.0);   // 10.25 → 11 segments
  const glm::dvec3 c = beside(b, 500.0);  // 125 → 96
  // The b-b leg has no length: one segment of length 0.
  const auto lines = route_lines({a, b, b, c}, ground);
  ASSERT_EQ(lines.size(), 11u + 1u + 96u + 2u);
  const glm::vec4 yellow = camera::srgb_to_linear({1.0f, 0.9f, 0.2f, 0.95f});
  for (const auto& l : lines) EXPECT_EQ(l.color, yellow);
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    // On level ground at sea level, 0.3 above it.
    EXPECT_NEAR(glm::length(lines[i].a), 12742.3f, 0.01f);
    if (i > 0) {
      EXPECT_EQ(lines[i].a, lines[i - 1].b) << "one unbroken line";
    }
  }
  EXPECT_EQ(lines[11].a, lines[11].b);
  EXPECT_NEAR(glm::distance(lines[0].a, glm::vec3(a * 12742.3)), 0.0f, 0.01f);
  // Past the cap a chord is longer than 4 units.
  EXPECT_GT(glm::distance(lines[20].a, lines[20].b), 5.0f);
  // The cross: two arms of 2.6 through the end, across each other, flat on the ground.
  const glm::vec3 e(glm::normalize(c));
  for (std::size_t i : {lines.size() - 2, lines.size() - 1}) {
    const glm::vec3 arm = lines[i].b - lines[i].a;
    EXPECT_NEAR(glm::length(arm), 2.6f, 1e-3f);
    EXPECT_NEAR(glm::dot(arm, e), 0.0f, 1e-3f);
    EXPECT_NEAR(glm::distance((lines[i].a + lines[i].b) * 0.5f, glm::vec3(e * 12742.3f)), 0.0f, 0.01f);
  }
  EXPECT_NEAR(glm::dot(lines.back().b - lines.back().a, lines[lines.size() - 2].b - lines[lines.size() - 2].a), 0.0f,
              1e-2f);
}

TEST(SelectedRoute, NearTheYPolesTheCrossIsBuiltOnTheXAxisAndKeepsItsSize) {
  const planet::TerrainHeights ground = flat_terrain(0.0f);
  for (const glm::dvec3 end : {glm::dvec3(0.1, 0.995, 0), glm::dvec3(0, -1, 0)}) {
    const auto lines = route_lines({beside(end, 30.0), end}, ground);
    ASSERT_GE(lines.size(), 2u);
    for (std::size_t i : {lines.size() - 2, lines.size() - 1}) {
      const glm::vec3 arm = lines[i].b - lines[i].a;
      EXPECT_NEAR(glm::length(arm), 2.6f, 1e-3f);
      EXPECT_NEAR(glm::dot(arm, glm::vec3(glm::normalize(end))), 0.0f, 1e-3f);
    }
  }
}

TEST(SelectedRoute, OnlySelectedUnitsStillOnTheirWayDraw) {
  engine::App app;
  app.insert_resource(GameClock{100.0, 1.0, false});
  app.insert_resource(flat_terrain(0.0f));
  app.insert_resource(engine::render::Gizmos{});
  std::size_t drawn = 0;
  app.add_systems(engine::Update,
                  engine::chain(engine::system<draw_selected_route>(),
                                engine::system([&drawn](engine::ResMut<engine::render::Gizmos> g) {
                                  drawn = g->lines.size();
                                  g->lines.clear();
                                })));
  engine::World& w = app.world();
  const glm::dvec3 a{0, 0, 1};
  const glm::dvec3 b = beside(a, 19.0);  // 4.75: 5 segments, and 5 for the 18 left after a unit
  struct Case {
    const char* what;
    protocol::UnitRecord record;
    bool selected;
    std::size_t lines;
  };
  const Case cases[] = {
      {"walking, selected", walking(1, a, b, 0.1, 90.0), true, 5 + 2},
      {"walking, not selected", walking(2, a, b, 0.1, 90.0), false, 0},
      {"not started yet: the whole route", walking(3, a, b, 0.1, 150.0), true, 5 + 2},
      {"arrived", walking(4, a, b, 1.0, 0.0), true, 0},
      {"a speed of 0", walking(5, a, b, 0.0, 0.0), true, 0},
      {"standing at one point", standing(6, a), true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const engine::Entity e = w.spawn(Unit{k.record, std::nullopt, false});
    if (k.selected) w.insert(e, Selected{});
    app.update(std::chrono::milliseconds(16));
    EXPECT_EQ(drawn, k.lines);
    w.despawn(e);
  }
}

}  // namespace
}  // namespace game::units
