// Selection rings: one ring per selected unit, through selections made by
// the drag rectangle in the same chain as the plugin's, placed at the unit's
// feet in the frame it appears, gone with the unit's marker or the unit.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "pointer_fixture.hpp"
#include "units/rings.hpp"
#include "units/selection.hpp"

namespace game::units {
namespace {

using namespace testing;
using input::InputAction;

constexpr float G = 12742.0f;

struct RingApp : PointerApp {
  engine::Entity a, b, c;
  RingApp() {
    app.insert_resource(UnitAssets{});
    add(engine::system<rect_select>(), engine::system<sync_selection_rings>(),
        engine::system<update_selection_rings>());
    a = unit(1, {0, 0, G});
    b = unit(2, {5, 0, G});
    c = unit(3, {0, 5, G});
  }
  // Ring entities by the unit they follow.
  std::multimap<engine::Entity, engine::Entity> rings() {
    std::multimap<engine::Entity, engine::Entity> out;
    for (auto [e, ring] : w.query<engine::Entity, const SelectionRing&>()) out.emplace(ring.unit, e);
    return out;
  }
  void drag_over_all() {
    press(InputAction::select, CENTRE + glm::vec2(-50, -50));
    release(InputAction::select, CENTRE + glm::vec2(50, 50));
  }
};

TEST(SelectionRings, OneRingPerSelectedUnitAcrossDeselectionReselectionAndDespawn) {
  RingApp r;
  r.drag_over_all();
  auto rings = r.rings();
  ASSERT_EQ(rings.size(), 3u);
  for (engine::Entity u : {r.a, r.b, r.c}) EXPECT_EQ(rings.count(u), 1u);

  // Deselecting one takes exactly its ring.
  r.w.remove<Selected>(r.b);
  r.app.update(std::chrono::milliseconds(16));
  rings = r.rings();
  EXPECT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings.count(r.b), 0u);
  const engine::Entity ring_of_a = rings.find(r.a)->second;

  // A fresh drag over the same units: a and c are unmarked and marked again
  // within one application of commands, which reads as newly selected, so
  // their old rings go and new ones come, one each.
  r.drag_over_all();
  rings = r.rings();
  ASSERT_EQ(rings.size(), 3u);
  for (engine::Entity u : {r.a, r.b, r.c}) EXPECT_EQ(rings.count(u), 1u);
  EXPECT_NE(rings.find(r.a)->second, ring_of_a);
  EXPECT_FALSE(r.w.is_alive(ring_of_a));

  // The server removes a selected unit: its ring goes in that frame.
  r.w.despawn(r.c);
  r.app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(r.rings().count(r.c), 0u);
  EXPECT_EQ(r.rings().size(), 2u);

  // Only units get rings.
  const engine::Entity other = r.w.spawn(engine::Transform::from_translation({0, 0, G}));
  r.w.insert(other, Selected{});
  r.app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(r.rings().count(other), 0u);
}

TEST(SelectionRings, ANewRingLiesAtItsUnitsFeetInTheFrameItAppears) {
  RingApp r;
  r.press(InputAction::select, CENTRE);
  r.release(InputAction::select, CENTRE);
  const auto rings = r.rings();
  ASSERT_EQ(rings.size(), 1u);
  const engine::Transform& t = *r.w.get<engine::Transform>(rings.begin()->second);
  // Level ground at the north point: flat, 0.05 above the unit.
  EXPECT_NEAR(t.translation.x, 0.0f, 1e-3f);
  EXPECT_NEAR(t.translation.z, G + 0.05f, 1e-3f);
  EXPECT_NEAR(std::abs(t.rotation.w), 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(t.scale.x, ring_scale(0.5f));
  EXPECT_TRUE(r.w.has<engine::render::NotShadowCaster>(rings.begin()->second));
}

TEST(SelectionRings, WithoutTheAssetsNoRingComes) {
  RingApp r;
  r.w.remove_resource<UnitAssets>();
  r.drag_over_all();
  EXPECT_TRUE(r.rings().empty());
}

TEST(SelectionRings, TheRingTurnsOntoTheTerrainNormal) {
  struct Case {
    const char* what;
    glm::vec3 n;
  };
  const Case cases[] = {
      {"+Z", {0, 0, 1}},
      {"-Z", {0, 0, -1}},
      {"+X", {1, 0, 0}},
      {"a slope", glm::normalize(glm::vec3(0.3f, -0.2f, 0.9f))},
      {"almost -Z", glm::normalize(glm::vec3(1e-4f, 0, -1))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const glm::quat q = ring_rotation(k.n);
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f) << "never degenerate";
    const glm::vec3 z = q * glm::vec3(0, 0, 1);
    EXPECT_NEAR(glm::distance(z, k.n), 0.0f, 1e-3f);
  }
  // Along -Z exactly: the half turn about +Y as stored.
  const glm::quat half = ring_rotation({0, 0, -1});
  EXPECT_EQ(half.x, 0.0f);
  EXPECT_TRUE(std::signbit(half.x));
  EXPECT_EQ(half.y, 1.0f);
  EXPECT_EQ(half.z, 0.0f);
  EXPECT_FLOAT_EQ(half.w, -4.371139e-8f);
}

TEST(SelectionRings, TheRingSizeFollowsTheUnitScaleFromAFloor) {
  const std::pair<float, float> cases[] = {{0.2f, 0.77f}, {0.35f, 0.77f}, {0.5f, 1.1f}, {1.0f, 2.2f}, {NAN, 0.77f}};
  for (auto [unit, ring] : cases) EXPECT_FLOAT_EQ(ring_scale(unit), ring) << unit;
}

}  // namespace
}  // namespace game::units
