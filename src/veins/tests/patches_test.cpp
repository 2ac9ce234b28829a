// Vein patches: how many rocks a vein shows for its ore left, the layout that
// follows from its id alone, the drain's budget and skips, and a rock
// standing on the terrain.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support.hpp"
#include "veins/patches.hpp"
#include "veins/scale.hpp"

namespace game::veins {
namespace {

using namespace testing;

TEST(VeinPatches, RockCountFollowsTheOreLeft) {
  struct Case {
    const char* what;
    std::uint32_t current, generated;
    std::uint8_t full;
    std::uint32_t rocks;
  };
  const Case cases[] = {
      {"untouched", 1000, 1000, 12, 12},
      {"half mined: ceil(6.0)", 500, 1000, 12, 6},
      {"one unit of a thousand: ceil(0.012)", 1, 1000, 12, 1},
      {"the server reports more than generated: clamped to the full count", 2000, 1000, 12, 12},
      {"a generated amount of 0 is taken as 1", 5, 0, 12, 12},
      {"the smallest patch", 10, 10, 2, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(patch_rock_count(c.current, c.generated, c.full), c.rocks) << c.what;
}

TEST(VeinPatches, LayoutFollowsTheIdAlone) {
  const glm::dvec3 dir = glm::normalize(glm::dvec3(0.3, 0.6, 0.74));
  const auto full = rock_layout(VeinId{0x2000100020ull}, dir, 12, 12, 1.0f, 7);
  ASSERT_EQ(full.size(), 12u);
  // A mined vein shows the first rocks of its full patch, and a patch built
  // again is the same.
  const auto three = rock_layout(VeinId{0x2000100020ull}, dir, 12, 3, 1.0f, 7);
  ASSERT_EQ(three.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(three[i], full[i]) << i;
  EXPECT_NE(rock_layout(VeinId{0x2000100021ull}, dir, 12, 12, 1.0f, 7), full);

  // Pinned: the layout is the same on every client, so any drift of its
  // arithmetic (or of the mixing function) must show here.
  const RockPlacement first = full[0];
  EXPECT_EQ(first.dir.x, 0x1.338dec48e9733p-2) << std::hexfloat << first.dir.x;
  EXPECT_EQ(first.dir.y, 0x1.338fbc3692194p-1) << std::hexfloat << first.dir.y;
  EXPECT_EQ(first.dir.z, 0x1.7b584878f530fp-1) << std::hexfloat << first.dir.z;
  EXPECT_EQ(first.scale, 0x1.3106ecp+0f) << std::hexfloat << first.scale;
  EXPECT_EQ(first.yaw, 0x1.6e6b1ep+2f) << std::hexfloat << first.yaw;
  EXPECT_EQ(first.model, 3u);
  EXPECT_EQ(full[11].model, 2u);

  for (const RockPlacement& p : full) {
    EXPECT_NEAR(glm::length(p.dir), 1.0, 1e-12);
    EXPECT_LT(std::acos(glm::dot(p.dir, dir)) * R, patch_radius(12, 1.0f) + 1e-3);
    EXPECT_GE(p.scale, 0.7f);
    EXPECT_LT(p.scale, 1.4f);
    EXPECT_GE(p.yaw, 0.0f);
    EXPECT_LT(p.yaw, 2.0f * std::numbers::pi_v<float>);
    EXPECT_LT(p.model, 7u);
  }
}

TEST(VeinPatches, TheRockScaleScalesTheDiscAndEveryRock) {
  EXPECT_NEAR(patch_radius(2, 1.0f), 1.507f, 1e-3f);
  EXPECT_NEAR(patch_radius(12, 1.0f), 2.532f, 1e-3f);
  const glm::dvec3 dir(0, 0, 1);
  const auto one = rock_layout(VeinId{77}, dir, 12, 12, 1.0f, 7);
  const auto two = rock_layout(VeinId{77}, dir, 12, 12, 2.0f, 7);
  const auto none = rock_layout(VeinId{77}, dir, 12, 12, 0.0f, 7);
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_FLOAT_EQ(two[i].scale, 2.0f * one[i].scale);
    EXPECT_NEAR(std::acos(two[i].dir.z), 2.0 * std::acos(one[i].dir.z), 1e-9);
    // No clamping: at 0 every rock is at the centre, with no size.
    EXPECT_EQ(none[i].dir, dir);
    EXPECT_EQ(none[i].scale, 0.0f);
    EXPECT_EQ(none[i].yaw, one[i].yaw);
    EXPECT_EQ(none[i].model, one[i].model);
  }
}

struct DrainApp {
  engine::App app;
  engine::World& w = app.world();
  DrainApp() {
    app.add_systems(engine::Update, engine::system<drain_vein_spawn>());
    VeinAssets assets;
    assets.models.resize(7);
    app.insert_resource(std::move(assets));
    app.init_resource<VeinRegistry>();
  }
  VeinRegistry& reg() { return *w.resource_mut<VeinRegistry>(); }
  std::size_t rocks_of(VeinId id) {
    const auto e = reg().spawned.find(id);
    return e == reg().spawned.end() ? 0 : w.children_of(e->second).size();
  }
};

TEST(VeinPatches, EightQueuedVeinsAFrameAndTheSkippedOnesCount) {
  DrainApp d;
  for (std::uint64_t i = 1; i <= 10; ++i) add_veins(d.reg(), {vein(i, {0, 0, 1})});
  for (std::uint64_t i = 1; i <= 10; ++i) d.reg().queue(VeinId{i});
  d.app.update(16ms);
  EXPECT_EQ(d.reg().spawned.size(), 8u);
  EXPECT_EQ(d.reg().spawn_queue.size(), 2u);
  d.app.update(16ms);
  EXPECT_EQ(d.reg().spawned.size(), 10u);
  EXPECT_TRUE(d.reg().queued.empty());

  // Skipped: one with a patch, one exhausted, one unknown, one emptied. Each
  // takes a place of the eight; none gets a patch or comes back.
  add_veins(d.reg(), {vein(20, {0, 0, 1}), vein(21, {0, 0, 1}), vein(22, {0, 0, 1})});
  d.reg().depleted.insert(VeinId{20});
  d.reg().veins.at(VeinId{21}).amount = 0;  // nothing generated, nothing reported: no ore
  for (std::uint64_t i : {1, 20, 99, 21, 22}) d.reg().queue(VeinId{i});
  for (std::uint64_t i = 30; i < 35; ++i) {
    add_veins(d.reg(), {vein(i, {0, 0, 1})});
    d.reg().queue(VeinId{i});
  }
  const engine::Entity first = d.reg().spawned.at(VeinId{1});
  d.app.update(16ms);
  EXPECT_EQ(d.reg().spawned.at(VeinId{1}), first) << "no second patch";
  for (std::uint64_t i : {20, 99, 21}) EXPECT_FALSE(d.reg().spawned.contains(VeinId{i})) << i;
  EXPECT_TRUE(d.reg().spawned.contains(VeinId{22}));
  EXPECT_EQ(d.reg().spawn_queue.size(), 2u) << "five skipped or spawned, three more spawned";
}

TEST(VeinPatches, APatchHasTheRocksOfItsAmountWithItsKind) {
  DrainApp d;
  add_veins(d.reg(), {vein(1, {0, 0, 1}, 1000, 12, VeinKind::Clay), vein(2, {0, 0, 1}, 1000, 12)});
  d.reg().server_amounts[VeinId{2}] = 500;
  d.reg().queue(VeinId{1});
  d.reg().queue(VeinId{2});
  d.app.update(16ms);
  EXPECT_EQ(d.rocks_of(VeinId{1}), 12u);
  EXPECT_EQ(d.rocks_of(VeinId{2}), 6u);
  const engine::Entity patch = d.reg().spawned.at(VeinId{1});
  EXPECT_EQ(d.w.get<VeinPatch>(patch)->id, VeinId{1});
  const auto layout = rock_layout(VeinId{1}, {0, 0, 1}, 12, 12, vein_rock_scale(), 7);
  for (std::size_t i = 0; i < 12; ++i) {
    const VeinRock* rock = d.w.get<VeinRock>(d.w.children_of(patch)[i]);
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(rock->kind, VeinKind::Clay);
    EXPECT_EQ(rock->dir, layout[i].dir);
    EXPECT_EQ(rock->scale, layout[i].scale);
  }
}

TEST(VeinPatches, WithoutAssetsTheQueueWaits) {
  engine::App app;
  app.add_systems(engine::Update, engine::system<drain_vein_spawn>());
  VeinRegistry reg;
  add_veins(reg, {vein(1, {0, 0, 1})});
  reg.queue(VeinId{1});
  app.insert_resource(std::move(reg));
  app.update(16ms);
  EXPECT_EQ(app.world().resource<VeinRegistry>()->spawn_queue.size(), 1u);
  app.insert_resource(VeinAssets{});  // no models yet: still waiting
  app.update(16ms);
  EXPECT_EQ(app.world().resource<VeinRegistry>()->spawn_queue.size(), 1u);
}

TEST(VeinPatches, ARockStandsOnTheGroundAlongItsNormal) {
  // A slope on face 4 (+z): heights rising with the grid's column.
  planet::TerrainHeights slope;
  std::vector<float> grid(planet::SAMPLES);
  for (std::size_t j = 0; j < 65; ++j)
    for (std::size_t i = 0; i < 65; ++i) grid[i + 65 * j] = 200.0f * static_cast<float>(i);
  slope.grids.emplace(planet::chunk_key(4, 0, 0, 0), grid);
  struct Case {
    const char* what;
    planet::TerrainHeights heights;
    double radius;  // 0: the slope's own
  };
  const Case cases[] = {
      {"unloaded ground: the bare sphere", planet::TerrainHeights{}, R},
      {"under the sea: the sea surface", flat_terrain(-30.0f), R},
      {"on a plain", flat_terrain(12.0f), R + 12.0},
      {"on a slope", slope, 0.0},
  };
  const glm::dvec3 dir = glm::normalize(glm::dvec3(0.1, 0.2, 1.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VeinRock rock{dir, 1.3f, 0.7f, VeinKind::Iron};
    const engine::Transform t = rock_transform(rock, c.heights);
    const double radius = c.radius > 0 ? c.radius : R + *c.heights.height_at(dir);
    EXPECT_NEAR(glm::length(glm::dvec3(t.translation) - dir * radius), 0.0, 5e-3);
    EXPECT_EQ(t.scale, glm::vec3(1.3f));
    const glm::vec3 normal = c.heights.ground_normal(dir);
    EXPECT_NEAR(glm::length(t.rotation * glm::vec3(0, 1, 0) - normal), 0.0f, 1e-5f);
    // Turned by half a turn, it faces the other way about the same normal.
    VeinRock turned = rock;
    turned.yaw += std::numbers::pi_v<float>;
    const engine::Transform u = rock_transform(turned, c.heights);
    EXPECT_NEAR(glm::length(u.rotation * glm::vec3(0, 0, -1) + t.rotation * glm::vec3(0, 0, -1)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(t.rotation * glm::vec3(0, 0, -1), normal), 0.0f, 1e-5f);
  }
}

}  // namespace
}  // namespace game::veins
