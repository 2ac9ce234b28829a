// The unit animation driver: where the weights head for each route, activity,
// kind and clock, how fast they get there, the punch in front, and the pause
// of far rigs.

#include <gtest/gtest.h>

#include <cmath>

#include "fixture.hpp"
#include "kelvo/engine/animation/graph.hpp"
#include "units/anim.hpp"

namespace game::units {
namespace {

using namespace testing;
using engine::animation::AnimationPlayer;

const glm::dvec3 A{0, 0, 1};
// 100 units of ground away: a walk of 100 s at speed 1.
const glm::dvec3 B = beside(A, 100.0);

// The expected result of one case: ten clip weights, then the playback speeds of the walking and
// running clips. The case table fills it by position, so a reordered field would silently shift
// the numbers.
struct Goal {
  float idle, walking, running, idle_lower, walking_lower, running_lower, mining, digging, gathering, carrying_arm;
  float walk_speed, run_speed;
};

// Compares each weight and speed within 1e-5 and carries on after a mismatch, so one failing case
// shows every field that is off.
void expect_goal(const BlendGoal& g, const Goal& w, const char* what) {
  const std::pair<float, float> pairs[] = {
      {g.idle, w.idle},         {g.walking, w.walking},           {g.running, w.running},
      {g.idle_lower, w.idle_lower}, {g.walking_lower, w.walking_lower}, {g.running_lower, w.running_lower},
      {g.mining, w.mining},     {g.digging, w.digging},           {g.gathering, w.gathering},
      {g.carrying_arm, w.carrying_arm}, {g.walk_speed, w.walk_speed}, {g.run_speed, w.run_speed},
  };
  // Runs parallel to the pairs above; an entry added to one list needs its counterpart at the same
  // index in the other, or failures carry the wrong name.
  const char* names[] = {"idle", "walking", "running", "idle_lower", "walking_lower", "running_lower",
                         "mining", "digging", "gathering", "carrying_arm", "walk speed", "run speed"};
  for (std::size_t i = 0; i < std::size(pairs); ++i) EXPECT_NEAR(pairs[i].first, pairs[i].second, 1e-5f) << what << ": " << names[i];
}

TEST(UnitAnimation, TargetsAndPlaybackSpeedsFollowRouteActivityKindClockAndPunch) {
  // The midpoint between these is 2, the speed from which a unit runs: 1.5 walks, while 2.0
  // already runs.
  const balance::Speeds villager{3.0, 1.0};  // run, walk
  const protocol::SpherePath standing_still{{A}, 0.0, 0.0};
  // A path from A to B. The departure time defaults to 0, so at the usual clock reading of 10 the
  // unit is under way; a departure at 20 leaves it standing.
  auto route = [](double speed, double depart = 0.0) { return protocol::SpherePath{{A, B}, depart, speed}; };
  struct Case {
    const char* what;
    protocol::SpherePath path;
    std::uint8_t activity;
    std::optional<balance::Speeds> speeds;
    double now, clock;
    bool punch;
    Goal want;
  };
  // The last two numbers are route speed over walk and run speed, held within limits. Speed 3.3
  // gives 3.3 / 3 = 1.1 for running, and 3.3 / 1 is cut to 1.8 for walking; speed 1.5 gives 1.5
  // for walking, and 1.5 / 3 = 0.5 is raised to 0.7 for running. A standing unit therefore shows
  // the two lower limits, 0.6 and 0.7. A clock factor of 0 or a kind without speeds gives 1 for
  // both.
  const Case cases[] = {
      {"standing: idle, the clips at their slowest", standing_still, 0, villager, 10, 1, false,
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.6f, 0.7f}},
      {"walking below the midpoint", route(1.5), 1, villager, 10, 1, false, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1.5f, 0.7f}},
      {"at the midpoint of walk and run: running", route(2.0), 0, villager, 10, 1, false,
       {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1.8f, 0.7f}},
      {"fast: running, its clip sped up", route(3.3), 0, villager, 10, 1, false,
       {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1.8f, 1.1f}},
      {"the clock factor scales the measure and the speeds alike", route(1.5), 0, villager, 10, 4, false,
       {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1.5f, 0.7f}},
      {"clock factor 0: both clips at 1", route(1.5), 0, villager, 10, 0, false,
       {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"a kind without speeds runs at any speed", route(0.5), 0, std::nullopt, 10, 1, false,
       {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"not started yet: standing", route(1.5, 20), 0, villager, 10, 1, false,
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.6f, 0.7f}},
      {"arrived: standing", route(1.0), 0, villager, 100.0 + 1e-6, 1, false,
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.6f, 0.7f}},
      {"mining while on the move shows mining only", route(1.5), 2, villager, 10, 1, false,
       {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1.5f, 0.7f}},
      {"activity 3 mines too", standing_still, 3, villager, 10, 1, false, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0.6f, 0.7f}},
      {"digging", standing_still, 4, villager, 10, 1, false, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0.6f, 0.7f}},
      {"gathering (5, 7 and 9)", standing_still, 7, villager, 10, 1, false, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0.6f, 0.7f}},
      {"carrying while walking: the legs walk, the arms carry", route(1.5), 6, villager, 10, 1, false,
       {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1.5f, 0.7f}},
      {"carrying standing (8)", standing_still, 8, villager, 10, 1, false, {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0.6f, 0.7f}},
      {"a punch damps locomotion to 15 %", route(1.5), 0, villager, 10, 1, true,
       {0, 0.15f, 0, 0, 0, 0, 0, 0, 0, 0, 1.5f, 0.7f}},
      {"a punch damps the carrier's legs, not the arms or work", standing_still, 6, villager, 10, 1, true,
       {0, 0, 0, 0.15f, 0, 0, 0, 0, 0, 1, 0.6f, 0.7f}},
  };
  for (const Case& c : cases) {
    expect_goal(blend_goal(c.path, c.activity, c.speeds, c.now, c.clock, c.punch), c.want, c.what);
  }
}

// Checks that the blend depends on elapsed time and not on the frame rate: the share left to go
// after 0.1 s is e^-1, about 0.368, however the time is cut up.
TEST(UnitAnimation, WeightsCover63PercentOfTheWayIn0Point1Seconds) {
  AnimState s;  // idle 1
  // Only walking is raised; idle has to fall to 0.368 because its goal stays at 0.
  BlendGoal walk;
  walk.walking = 1.0f;
  const float k = 1.0f - std::exp(-10.0f * 0.1f);
  approach(s, walk, k);
  EXPECT_NEAR(s.w_walking, 0.632f, 1e-3f);
  EXPECT_NEAR(s.w_idle, 0.368f, 1e-3f);
  // Ten frames of 10 ms do the same.
  AnimState t;
  // Each step leaves e^-0.1 of the gap, and ten of them multiply to e^-1, the same as the single
  // step above.
  for (int i = 0; i < 10; ++i) approach(t, walk, 1.0f - std::exp(-10.0f * 0.01f));
  EXPECT_NEAR(t.w_walking, 0.632f, 1e-3f);
}

// The driver on a unit whose player is a bare player with the eleven nodes.
struct DriverApp {
  engine::App app;
  // Bound to the world inside `app`, so `app` has to be declared first: members are initialised in
  // the order of declaration.
  engine::World& w = app.world();
  UnitAssets a;
  engine::Entity unit, player;

  DriverApp() {
    app.insert_resource(GameClock{10.0, 1.0, false});
    // Gives the eleven nodes the distinct indices 1 to 11, so that a weight or speed written to
    // the wrong clip shows up in the tests.
    engine::animation::AnimationNodeIndex next = 1;
    for (auto* n : {&a.idle_node, &a.walking_node, &a.running_node, &a.fight_punching_node, &a.mining_node,
                    &a.digging_node, &a.gathering_node, &a.carrying_arm_node, &a.idle_lower_node, &a.walking_lower_node,
                    &a.running_lower_node})
      *n = next++;
    app.insert_resource(a);
    app.add_systems(engine::Update, engine::system<drive_animations>());
    AnimationPlayer p;
    // Starts ten of the eleven nodes; the punch is left out, and a test that needs it starts it
    // itself. The idle begins at full weight, which matches a fresh AnimState.
    for (auto n : {a.idle_node, a.walking_node, a.running_node, a.mining_node, a.digging_node, a.gathering_node,
                   a.carrying_arm_node, a.idle_lower_node, a.walking_lower_node, a.running_lower_node})
      p.start(n).repeat().set_weight(n == a.idle_node ? 1.0f : 0.0f);
    // Spawned before the unit, whose RigPlayer needs this entity.
    player = w.spawn(p);
    // A villager walking (the default balance: walk 0.01, run 0.026 units a second).
    unit = w.spawn(Unit{walking(1, A, B, 0.012), std::nullopt, false}, RigPlayer{player}, AnimState{});
  }
  // Fetches the component anew on each call, so no reference is held across a frame.
  AnimationPlayer& p() { return *w.get_mut<AnimationPlayer>(player); }
  AnimState& state() { return *w.get_mut<AnimState>(unit); }
  // The default step of 0.1 s makes each frame close 63.2 % of the gap to the goal.
  void frame(std::chrono::milliseconds dt = 100ms) { app.update(dt); }
};

TEST(UnitAnimation, TheDriverMovesThePlayersWeightsAndSpeeds) {
  DriverApp d;
  d.frame();
  // One 0.1 s frame: 63 % of the way from idle to walking.
  EXPECT_NEAR(d.p().animation(d.a.walking_node)->weight(), 0.632f, 1e-3f);
  EXPECT_NEAR(d.p().animation(d.a.idle_node)->weight(), 0.368f, 1e-3f);
  EXPECT_NEAR(d.p().animation(d.a.walking_node)->speed(), 1.2f, 1e-4f);
  // The legs-only clip gets the same speed as the full walking clip, although its weight is 0
  // here.
  EXPECT_NEAR(d.p().animation(d.a.walking_lower_node)->speed(), 1.2f, 1e-4f);
  EXPECT_NEAR(d.p().animation(d.a.running_node)->speed(), 0.7f, 1e-5f);
  EXPECT_EQ(d.p().animation(d.a.idle_node)->speed(), 1.0f) << "idle keeps its own speed";
  EXPECT_FALSE(d.p().is_playing_animation(d.a.fight_punching_node)) << "an inactive node is never started";
  EXPECT_NEAR(d.state().w_walking, 0.632f, 1e-3f);
}

TEST(UnitAnimation, APunchLeadsUntilItsEndThenLeavesThePlayer) {
  DriverApp d;
  // Started by hand: the driver weights and ends a punch but does not start one.
  d.p().start(d.a.fight_punching_node);
  d.state().punch_until = 0.35f;  // frame-clock seconds
  d.frame();
  EXPECT_NEAR(d.p().animation(d.a.fight_punching_node)->weight(), 1.0f, 1e-6f);
  // The goal itself is damped to 0.15, and the first frame covers 63.2 % of it, about 0.095.
  EXPECT_NEAR(d.state().w_walking, 0.15f * 0.632f, 1e-3f);
  // These two frames end at 0.2 s and 0.3 s, both still before 0.35 s. The walking weight has then
  // reached about 0.1425, close to its damped goal but below it.
  d.frame();
  d.frame();
  ASSERT_TRUE(d.state().punch_until);
  const float damped = d.state().w_walking;
  EXPECT_LT(damped, 0.15f);
  d.frame();  // elapsed 0.4 s: over
  EXPECT_FALSE(d.state().punch_until);
  EXPECT_FALSE(d.p().is_playing_animation(d.a.fight_punching_node));
  // The frame that ends the punch already blends toward 1: from about 0.1425 the weight rises to
  // about 0.685.
  EXPECT_NEAR(d.state().w_walking, damped + (1.0f - damped) * 0.632f, 1e-3f) << "back toward the full target";
}

TEST(UnitAnimation, AFarRigIsPausedOnceAndResumesWithItsWeights) {
  DriverApp d;
  d.frame();
  const float walking = d.state().w_walking;
  // Set by hand, as the driver only reads the flag here; the first frame after it pauses every
  // clip on the player.
  d.state().far = true;
  d.frame();
  EXPECT_TRUE(d.state().paused);
  EXPECT_TRUE(d.p().all_paused());
  EXPECT_EQ(d.state().w_walking, walking) << "weights stay while far";
  // Skipped from then on: even a hand-made change to the player stays.
  d.p().animation_mut(d.a.walking_node)->set_weight(0.25f);
  // Had the driver still written weights, the 0.25 would be gone after these frames.
  d.frame();
  d.frame();
  EXPECT_EQ(d.p().animation(d.a.walking_node)->weight(), 0.25f);
  d.state().far = false;
  // A single frame both lifts the pause and blends again.
  d.frame();
  EXPECT_FALSE(d.state().paused);
  EXPECT_FALSE(d.p().animation(d.a.walking_node)->is_paused());
  // The blend starts from the weight kept in AnimState, not from the 0.25 on the player: 0.632 +
  // 0.368 * 0.632 is about 0.865.
  EXPECT_NEAR(d.state().w_walking, walking + (1.0f - walking) * 0.632f, 1e-3f) << "blending resumes from the stored weights";
}

}  // namespace
}  // namespace game::units
