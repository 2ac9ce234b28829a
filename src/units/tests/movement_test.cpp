// Unit movement along server routes: where a unit stands and faces for each
// kind of route, the refresh of standing units once in 32 frames, and the
// hide and animation distances of each entity detail level.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fixture.hpp"
#include "units/movement.hpp"
#include "veins/scale.hpp"

namespace game::units {
namespace {

using namespace testing;

// An app with just the movement system. Its clock stands still until at() sets it, so frame()
// alone takes no walker further. The recording system captures `this`, so a MoveApp must stay
// where it was built.
struct MoveApp {
  engine::App app;
  engine::World& w = app.world();
  std::vector<std::set<std::uint64_t>> placed;  // per frame: ids whose transform was written

  explicit MoveApp(float ground = 0.0f) {
    app.insert_resource(GameClock{0.0, 1.0, false});
    app.insert_resource(flat_terrain(ground));
    app.insert_resource(net::Settings{});
    // Chained so that the recorder sees the writes of the same frame. It pushes a set even when
    // nothing was written, which keeps the index in `placed` equal to the frame number.
    app.add_systems(engine::Update,
                    engine::chain(engine::system<update_unit_transforms>(),
                                  engine::system([this](engine::Query<const Unit&, engine::Changed<engine::Transform>> q) {
                                    std::set<std::uint64_t> ids;
                                    for (const Unit& u : q) ids.insert(u.record.id);
                                    placed.push_back(std::move(ids));
                                  })));
  }
  // Spawned unsettled, so the first frame places the unit without waiting for its turn.
  engine::Entity unit(const protocol::UnitRecord& r, std::optional<glm::vec3> facing = {}) {
    return w.spawn(Unit{r, facing, false}, engine::Transform{}, engine::Visibility::Inherited, AnimState{});
  }
  void at(double now) { w.resource_mut<GameClock>()->time = now; }
  void frame() { app.update(16ms); }
  const engine::Transform& transform(engine::Entity e) { return *w.get<engine::Transform>(e); }
  glm::vec3 forward(engine::Entity e) { return transform(e).rotation * glm::vec3(0, 0, 1); }
};

const glm::dvec3 A{0, 0, 1};
const glm::dvec3 B = beside(A, 100.0);  // 100 units towards +x

TEST(UnitMovement, UnitsStandOnTheirRouteAtTheGameTime) {
  // The heading at p towards the route's end.
  auto heading_at = [](glm::dvec3 p) { return glm::vec3(glm::normalize(B - p * glm::dot(p, B))); };
  // Stored in the two arrived cases. At B itself no heading can be worked out: B - p * dot(p, B)
  // is zero there and has no direction.
  const glm::vec3 east = heading_at(A);
  // A stored facing as a model standing at `p` takes it: flattened onto the ground there.
  auto flat_at = [](glm::vec3 f, glm::dvec3 p) {
    // B lies 100 / 12742 = 0.0078 radians round from A and its ground tilts by as much, so `east`
    // left unflattened would miss the 1e-3 tolerance below.
    const glm::vec3 up(glm::normalize(p));
    return glm::normalize(f - glm::dot(f, up) * up);
  };
  const glm::vec3 north_default(0, 1, 0);  // the default tangent at A
  struct Case {
    const char* what;
    protocol::UnitRecord record;
    std::optional<glm::vec3> facing;
    double now;
    glm::dvec3 at;
    glm::vec3 forward;
    bool settled;
  };
  protocol::UnitRecord one_point = standing(1, A);
  protocol::UnitRecord no_speed = walking(2, A, B, 0.0);
  // At speed 2 the 100 units take 50 s from time 0: at 25 s a unit is 50 units along, at 50.000001
  // s just past the end. The walk that starts at 50 has not begun at 10 s. A unit counts as
  // settled while it stands, before its start too.
  const Case cases[] = {
      {"one point: stands there facing the default tangent", one_point, std::nullopt, 5.0, A, north_default, true},
      {"one point keeps its stored facing", one_point, glm::vec3(1, 0, 0), 5.0, A, {1, 0, 0}, true},
      {"speed 0: the first point", no_speed, std::nullopt, 5.0, A, north_default, true},
      {"not started yet: the first point, settled", walking(3, A, B, 2.0, 50.0), std::nullopt, 10.0, A, north_default,
       true},
      {"halfway: between the ends, facing the end", walking(4, A, B, 2.0), std::nullopt, 25.0, beside(A, 50.0),
       heading_at(beside(A, 50.0)), false},
      {"just after the arrival: the last point, the last heading kept", walking(5, A, B, 2.0), east, 50.000001, B,
       flat_at(east, B), true},
      {"long after", walking(6, A, B, 2.0), east, 500.0, B, flat_at(east, B), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MoveApp m(-20.0f);  // under the sea: radius 12742
    m.at(c.now);
    const engine::Entity e = m.unit(c.record, c.facing);
    m.frame();
    const glm::vec3 want = glm::vec3(glm::normalize(c.at)) * 12742.0f;
    EXPECT_LT(glm::length(m.transform(e).translation - want), 0.05f);
    EXPECT_LT(glm::length(m.forward(e) - c.forward), 1e-3f);
    EXPECT_EQ(m.w.get<Unit>(e)->settled, c.settled);
    EXPECT_EQ(m.transform(e).scale, glm::vec3(veins::unit_scale()));
  }
}

TEST(UnitMovement, AWalkerRemembersItsHeadingWhenItArrives) {
  MoveApp m;
  const engine::Entity e = m.unit(walking(1, A, B, 2.0));
  m.at(25.0);
  m.frame();
  ASSERT_TRUE(m.w.get<Unit>(e)->facing);
  const glm::vec3 heading = *m.w.get<Unit>(e)->facing;
  // Jumps from halfway to 30 s after the arrival, so the heading has to come from the frame at 25
  // s.
  m.at(80.0);
  m.frame();
  // Compared exactly: flattening the heading onto the ground at B turns the model but is not
  // written back to `facing`.
  EXPECT_EQ(m.w.get<Unit>(e)->facing, std::optional(heading));
  const glm::vec3 up(glm::normalize(B));
  EXPECT_LT(glm::length(m.forward(e) - glm::normalize(heading - glm::dot(heading, up) * up)), 1e-4f);
}

TEST(UnitMovement, ARouteWithoutAPointHasNoPositionAndIsLeftAlone) {
  MoveApp m;
  protocol::UnitRecord r = standing(1, A);
  r.path.points.clear();
  const engine::Entity e = m.unit(r);
  m.frame();
  // Equality with the default covers position, rotation and scale: an empty route writes none of
  // them.
  EXPECT_EQ(m.transform(e), engine::Transform{});
  EXPECT_FALSE(m.w.get<Unit>(e)->settled);
  const glm::vec3 t = m.transform(e).translation;
  EXPECT_FALSE(std::isnan(t.x) || std::isnan(t.y) || std::isnan(t.z));
}

TEST(UnitMovement, StandingUnitsArePlacedOnceIn32FramesMovingOnesEveryFrame) {
  MoveApp m;
  m.at(10.0);
  m.unit(standing(1, A));
  m.unit(standing(2, B));
  m.unit(walking(3, A, B, 0.001));  // still walking for a day
  for (int i = 0; i < 96; ++i) m.frame();
  std::map<std::uint64_t, std::vector<int>> frames;
  for (int f = 0; f < static_cast<int>(m.placed.size()); ++f)
    for (std::uint64_t id : m.placed[f]) frames[id].push_back(f);
  // The clock stays at 10 s, so the walker gets no further; what is counted is the writing of its
  // transform.
  EXPECT_EQ(frames[3].size(), 96u);
  // Four placings in 96 frames are the one at frame 0, owed to being unsettled, and three turns of
  // 32. That also needs neither unit's turn to fall on frame 0.
  for (std::uint64_t id : {1u, 2u}) {
    SCOPED_TRACE(id);
    // The first placing, then one in each 32 frames.
    ASSERT_EQ(frames[id].size(), 4u);
    EXPECT_EQ(frames[id][0], 0);
    EXPECT_EQ(frames[id][2] - frames[id][1], 32);
    EXPECT_EQ(frames[id][3] - frames[id][2], 32);
  }
  EXPECT_NE(frames[1][1], frames[2][1]) << "spread over the frames by their place in the walk";
  // A new record makes the unit unsettled: placed at once.
  m.placed.clear();
  m.frame();
  for (auto unit : m.w.query<engine::Mut<Unit>>()) {
    if (unit.read().record.id == 1) unit->settled = false;
  }
  m.frame();
  EXPECT_TRUE(m.placed.back().contains(1));
}

TEST(UnitMovement, HideAndAnimationDistancesFollowTheEntityDetail) {
  const float levels[] = {0.35f, 0.55f, 0.80f, 1.0f, 1.25f};
  for (std::uint8_t level = 0; level <= 5; ++level) {
    SCOPED_TRACE(static_cast<int>(level));
    // Level 5 is past the end of the table and takes the factor of level 4, 1.25.
    const float q = levels[std::min<int>(level, 4)];
    EXPECT_EQ(entity_detail(level), q);
    const float hide = HIDE_DISTANCE * q, far = ANIMATION_DISTANCE * q;
    MoveApp m;
    m.w.resource_mut<net::Settings>()->graphics.entities = level;
    const engine::Entity e = m.unit(standing(1, A));
    const engine::Entity cam = spawn_camera(m.w, {0, 0, 0});
    struct Step {
      float d;
      bool hidden, is_far;
    };
    // The steps share one unit, so their order counts: hidden at hide + 1, it must come back at
    // `far`. Both limits are inclusive.
    for (const Step& s : {Step{hide, false, true}, Step{hide + 1.0f, true, true}, Step{far, false, false},
                          Step{far + 1.0f, false, true}, Step{0.0f, false, false}}) {
      // The unit stands on the +z axis at radius 12742, so a camera on that axis is s.d away from
      // it. MoveApp adds no transform propagation, hence both transforms are written.
      const engine::Transform t = engine::Transform::from_xyz(0, 0, 12742.0f + s.d);
      *m.w.get_mut<engine::Transform>(cam) = t;
      *m.w.get_mut<engine::GlobalTransform>(cam) = engine::GlobalTransform(t);
      // Not settled, so placed (and measured) this frame.
      m.w.get_mut<Unit>(e)->settled = false;
      m.frame();
      EXPECT_EQ(*m.w.get<engine::Visibility>(e) == engine::Visibility::Hidden, s.hidden) << "at " << s.d;
      EXPECT_EQ(m.w.get<AnimState>(e)->far, s.is_far) << "at " << s.d;
    }
  }
}

TEST(UnitMovement, WithoutACameraEveryUnitIsHidden) {
  MoveApp m;
  const engine::Entity e = m.unit(standing(1, A));
  // The unit was spawned Inherited, so the system itself writes Hidden: no camera counts as beyond
  // both distances.
  m.frame();
  EXPECT_EQ(*m.w.get<engine::Visibility>(e), engine::Visibility::Hidden);
  EXPECT_TRUE(m.w.get<AnimState>(e)->far);
}

TEST(UnitMovement, UnitsStandOnTheTerrain) {
  MoveApp m(25.0f);
  const engine::Entity e = m.unit(standing(1, A));
  m.frame();
  EXPECT_NEAR(glm::length(m.transform(e).translation), 12767.0f, 0.01f);
}

}  // namespace
}  // namespace game::units
