// World picking: the ray against a unit's capsule, the ground under a window
// point with its bounded height queries, and standing a model on the ground.

#include <gtest/gtest.h>

#include <cmath>

#include "fixture.hpp"
#include "kelvo/engine/window/window.hpp"
#include "units/picking.hpp"

namespace game::units {
namespace {

using namespace testing;

// Drives the world-picking functions through tables of named cases, each name streamed into the
// failure text. The capsule and standing tests hand plain values to ray_segment_closest and
// ground_transform and compare the resulting geometry. The ground tests go through View, a bare
// world with one window and one camera, whose pick passes its queries to pick_ground_dir together
// with a height callback. Because heights arrive through a callback, the tests can wrap it and
// count how often it is asked.
TEST(WorldPicking, ARayMeetsASegmentWithinItsRadius) {
  const glm::vec3 down{0, 0, -1};
  struct Case {
    const char* what;
    glm::vec3 origin, dir, a, b;
    float r;
    bool hit;
    float s;  // expected ray parameter when hit (100,000 units = 1)
  };
  // The ray starts at z = 10 and the axis lies at z = 0, so the closest approach comes after 10
  // units: s = 10 / 100,000 = 1e-4. It is measured to the axis, not to the capsule's surface,
  // which is met after 9.5 units. The ends are round: y = 1.6 lies 0.6 past the end and misses, y
  // = 1.3 lies 0.3 past it and hits. In the last row the ray runs along the axis, and the nearer
  // end at z = 2 counts, giving 8e-5.
  const Case cases[] = {
      {"straight through the middle", {0, 0, 10}, down, {0, -1, 0}, {0, 1, 0}, 0.5f, true, 10e-5f},
      {"passing beside, outside the radius", {2, 0, 10}, down, {0, -1, 0}, {0, 1, 0}, 0.5f, false, 0},
      {"just inside the radius", {0.49f, 0, 10}, down, {0, -1, 0}, {0, 1, 0}, 0.5f, true, 10e-5f},
      {"beyond the segment's end", {0, 1.6f, 10}, down, {0, -1, 0}, {0, 1, 0}, 0.5f, false, 0},
      {"near the segment's end, within the radius", {0, 1.3f, 10}, down, {0, -1, 0}, {0, 1, 0}, 0.5f, true, 10e-5f},
      {"behind the ray's origin", {0, 0, -10}, down, {0, -1, 0}, {0, 1, 0}, 0.5f, false, 0},
      {"a zero direction never hits", {0, 0, 10}, {0, 0, 0}, {0, -1, 0}, {0, 1, 0}, 100.0f, false, 0},
      {"A = B is a sphere", {0.3f, 0, 10}, down, {0, 0, 0}, {0, 0, 0}, 0.5f, true, 10e-5f},
      {"A = B, outside the sphere", {0.6f, 0, 10}, down, {0, 0, 0}, {0, 0, 0}, 0.5f, false, 0},
      {"a segment along the ray", {0, 0, 10}, down, {0, 0, 2}, {0, 0, -2}, 0.1f, true, 8e-5f},
  };
  for (const Case& c : cases) {
    const SegmentHit h = ray_segment_closest(c.origin, c.dir, c.a, c.b, c.r);
    EXPECT_EQ(h.hit, c.hit) << c.what;
    // The 0 in the rows that miss is a filler, so s is compared for hits alone.
    if (c.hit) {
      // The tolerance equals 0.1 units, tight enough to tell the axis at 10 from the surface at
      // 9.5.
      EXPECT_NEAR(h.s, c.s, 1e-6f) << c.what;
    }
  }
  // The nearer of two hits has the smaller parameter.
  const SegmentHit near = ray_segment_closest({0, 0, 10}, down, {0, -1, 2}, {0, 1, 2}, 0.5f);
  // The axes lie at z = 2 and z = -2, so the parameters are about 8e-5 and 12e-5.
  const SegmentHit far = ray_segment_closest({0, 0, 10}, down, {0, -1, -2}, {0, 1, -2}, 0.5f);
  ASSERT_TRUE(near.hit && far.hit);
  EXPECT_LT(near.s, far.s);
}

// A window of 800 x 600 and a camera 100 units above the north (+z) point of
// the base sphere, looking at the planet's centre.
struct View {
  engine::World w;
  // The GlobalTransform is filled by hand from the same transform, because no transform plugin
  // runs in this bare world.
  View(glm::vec3 eye = {0, 0, 12842}, glm::vec3 at = {0, 0, 0}) {
    engine::window::Window win;
    win.resolution = {800, 600};
    w.spawn(win);
    const engine::Transform t = engine::Transform::from_translation(eye).looking_at(at, {0, 1, 0});
    w.spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{}, engine::render::PerspectiveProjection{});
  }
  std::optional<glm::dvec3> pick(glm::vec2 p, const HeightAt& h) {
    return pick_ground_dir(p, w.query<const engine::window::Window&>(),
                           w.query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                                   const engine::render::PerspectiveProjection*>(),
                           h);
  }
};

TEST(WorldPicking, TheGroundUnderAPointTakesAtMostEightHeightQueries) {
  View v;
  const glm::vec2 centre{400, 300};
  int queries = 0;
  auto counting = [&queries](HeightAt inner) {
    // The wrapper keeps its own copy of the inner callback but refers to the counter, which must
    // outlive it.
    return HeightAt([&queries, inner](const glm::dvec3& d) {
      ++queries;
      return inner(d);
    });
  };
  struct Case {
    const char* what;
    HeightAt heights;
    int max_queries;
    double radius;  // where the picked point lies along the ray (0: unchecked)
  };
  int flip = 0;
  // A height of zero, a missing one and one below the sea all leave the radius at R, where the ray
  // was first met, so one query is enough. At 30 units the radius moves and further queries
  // follow, up to eight.
  const Case cases[] = {
      {"flat ground at sea level: the first query settles it", [](const glm::dvec3&) { return 0.0f; }, 1, R},
      {"no terrain loaded: the base sphere", [](const glm::dvec3&) { return std::optional<float>(); }, 1, R},
      {"under the sea counts as sea level", [](const glm::dvec3&) { return -40.0f; }, 1, R},
      {"a plateau 30 units up", [](const glm::dvec3&) { return 30.0f; }, 8, R + 30.0},
      {"terrain that never settles: eight queries and the last radius",
       [&flip](const glm::dvec3&) { return (flip++ % 2) ? 5.0f : 60.0f; }, 8, 0.0},
  };
  for (const Case& c : cases) {
    queries = 0;
    const auto dir = v.pick(centre, counting(c.heights));
    ASSERT_TRUE(dir) << c.what;
    EXPECT_LE(queries, c.max_queries) << c.what;
    EXPECT_NEAR(glm::length(*dir), 1.0, 1e-12) << c.what;
    // Straight down the z axis whatever the radius.
    EXPECT_NEAR(dir->z, 1.0, 1e-9) << c.what;
  }
  queries = 0;
  // From 0 the heights run 60, 5, 60, 5 and never agree, so the whole allowance is used: the count
  // must be exactly 8, not just within the limit.
  flip = 0;
  (void)v.pick(centre, counting(cases[4].heights));
  EXPECT_EQ(queries, 8);
  // Off-centre the radius shows: the point found lies where the ray meets it.
  queries = 0;
  const glm::vec2 off{560, 220};
  const auto low = v.pick(off, counting([](const glm::dvec3&) { return 0.0f; }));
  const auto high = v.pick(off, counting([](const glm::dvec3&) { return 30.0f; }));
  ASSERT_TRUE(low && high);
  // Both results are unit directions, so their difference is nearly an angle: 1e-5 is about 0.13
  // units of ground at radius 12742.
  EXPECT_GT(glm::length(*low - *high), 1e-5) << "a higher ground is met sooner along a slanted ray";
}

TEST(WorldPicking, TheSkyPicksNothingAndAsksNoHeight) {
  // Looking past the planet: the ray misses the base sphere.
  View v({0, 0, 12842}, {0, 100000, 12842});
  int queries = 0;
  const auto dir = v.pick({400, 300}, [&queries](const glm::dvec3&) {
    ++queries;
    return 9000.0f;  // even a mountain higher than the planet's radius
  });
  EXPECT_FALSE(dir);
  // The centre ray runs along +y at z = 12842 and never comes closer to the planet's centre than
  // that, outside the base radius of 12742. The miss is settled on the base sphere before the
  // callback is asked.
  EXPECT_EQ(queries, 0);
  // No window or no camera: nothing either.
  engine::World empty;
  EXPECT_FALSE(pick_ground_dir({1, 1}, empty.query<const engine::window::Window&>(),
                               empty.query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                                           const engine::render::PerspectiveProjection*>(),
                               [](const glm::dvec3&) { return 0.0f; }));
}

TEST(WorldPicking, AModelStandsOnTheGroundFacingAlongTheGround) {
  const planet::TerrainHeights none;
  const planet::TerrainHeights hill = flat_terrain(12.0f);
  const planet::TerrainHeights sea = flat_terrain(-30.0f);
  const float s = 0.5f;
  struct Case {
    const char* what;
    glm::dvec3 dir;
    std::optional<glm::vec3> facing;
    const planet::TerrainHeights* heights;
    float radius;
    glm::vec3 forward;
  };
  // The facing loses its part along up: (1, 0, 1) over up (0, 0, 1) becomes (1, 0, 0), while (0,
  // 0, 3) leaves nothing and falls back to the default tangent. The radius is 12742 plus the
  // height, 12754 on the hill, and a height of -30 counts as 0.
  const Case cases[] = {
      {"north pole of z, no facing", {0, 0, 1}, std::nullopt, &none, 12742.0f, {0, 1, 0}},
      {"south of the z = 0 plane uses the other branch", {0, 0, -1}, std::nullopt, &none, 12742.0f, {0, -1, 0}},
      {"a facing along up is no facing", {0, 0, 1}, glm::vec3(0, 0, 3), &none, 12742.0f, {0, 1, 0}},
      {"a zero facing is no facing", {0, 0, 1}, glm::vec3(0), &none, 12742.0f, {0, 1, 0}},
      {"a facing is flattened onto the ground", {0, 0, 1}, glm::vec3(1, 0, 1), &hill, 12754.0f, {1, 0, 0}},
      {"the y pole", {0, 1, 0}, std::nullopt, &hill, 12754.0f, {0, 0, -1}},
      {"below sea level stands at the base radius", {1, 0, 0}, glm::vec3(0, 1, 0), &sea, 12742.0f, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const engine::Transform t = ground_transform(c.dir, c.facing, *c.heights, s);
    const glm::vec3 up(c.dir);
    // Floats near 12742 are about 0.001 apart, hence the wide tolerance.
    EXPECT_NEAR(glm::length(t.translation - up * c.radius), 0.0f, 1e-2f);
    EXPECT_EQ(t.scale, glm::vec3(s));
    const glm::vec3 model_up = t.rotation * glm::vec3(0, 1, 0);
    const glm::vec3 model_forward = t.rotation * glm::vec3(0, 0, 1);
    EXPECT_NEAR(glm::length(model_up - up), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(model_forward - c.forward), 0.0f, 1e-5f);
    // The model's +x is its up cross its forward; in the first row (0, 0, 1) x (0, 1, 0) gives
    // (-1, 0, 0).
    EXPECT_NEAR(glm::dot(t.rotation * glm::vec3(1, 0, 0), glm::cross(up, c.forward)), 1.0f, 1e-5f);
  }
  EXPECT_EQ(default_tangent({0, 0, 1}), glm::vec3(0, 1, 0));
}

}  // namespace
}  // namespace game::units
