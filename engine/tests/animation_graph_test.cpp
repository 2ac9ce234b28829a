// The animation graph and the player that blends its nodes: masks against the
// targets' groups, the weighted mean of what the active nodes say, the rest
// pose when nothing weighs, and the play positions of started, replayed,
// finished and paused animations.

#include <gtest/gtest.h>

#include <chrono>

#include "kelvo/engine/animation/clip.hpp"
#include "kelvo/engine/animation/graph.hpp"

namespace engine::animation {
namespace {

using namespace std::chrono_literals;

VariableCurve constant(AnimatedProperty p, glm::vec4 v) {
  return VariableCurve{p, Interpolation::Linear, {0.0f, 1.0f}, {v, v}};
}
VariableCurve ramp(glm::vec4 from, glm::vec4 to, float seconds) {
  return VariableCurve{AnimatedProperty::Translation, Interpolation::Linear, {0.0f, seconds}, {from, to}};
}

AnimationTargetId id_of(std::string bone) { return AnimationTargetId::from_names(std::vector<std::string>{"Rig", bone}); }

// A player "Rig" with two bones below it: "arm" (rest at x = 5) and "leg".
struct Rig {
  App app;
  World& w = app.world();
  Entity root, arm, leg;
  Handle<AnimationGraph> graph;

  Rig() {
    app.add_plugins(TransformPlugin{}, AnimationPlugin{});
    root = w.spawn(Name("Rig"), Transform{}, AnimationPlayer{});
    arm = w.spawn(Name("arm"), Transform::from_xyz(5, 0, 0), AnimationTarget{id_of("arm"), root});
    leg = w.spawn(Name("leg"), Transform{}, AnimationTarget{id_of("leg"), root});
    w.set_parent(arm, root);
    w.set_parent(leg, root);
  }
  Handle<AnimationClip> clip(std::vector<std::pair<std::string, VariableCurve>> curves) {
    AnimationClip c;
    for (auto& [bone, curve] : curves) c.add_curve(id_of(bone), std::move(curve));
    return w.resource_mut<Assets<AnimationClip>>()->add(std::move(c));
  }
  void use(AnimationGraph g) {
    graph = w.resource_mut<Assets<AnimationGraph>>()->add(std::move(g));
    w.insert(root, AnimationGraphHandle{graph});
  }
  AnimationPlayer& player() { return *w.get_mut<AnimationPlayer>(root); }
  glm::vec3 at(Entity e) const { return w.get<Transform>(e)->translation; }
};

void expect_near(glm::vec3 got, glm::vec3 want, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " component " << i;
}

TEST(AnimationGraph, AMaskedNodeLeavesItsGroupToTheOthersAndUngroupedTargetsTakeEveryNode) {
  Rig rig;
  const auto walk = rig.clip({{"arm", constant(AnimatedProperty::Translation, {1, 0, 0, 0})},
                              {"leg", constant(AnimatedProperty::Translation, {1, 0, 0, 0})}});
  const auto carry = rig.clip({{"arm", constant(AnimatedProperty::Translation, {0, 3, 0, 0})},
                               {"leg", constant(AnimatedProperty::Translation, {0, 3, 0, 0})}});
  AnimationGraph g;
  const AnimationNodeIndex walk_node = g.add_clip(walk, 1.0f, g.root());
  const AnimationNodeIndex carry_node = g.add_clip_with_mask(carry, 1u << 0, 1.0f, g.root());
  rig.use(std::move(g));
  rig.player().start(walk_node).set_weight(1.0f);
  rig.player().start(carry_node).set_weight(1.0f);

  // No bone in a group yet: both nodes move both bones, half each.
  rig.app.update(10ms);
  expect_near(rig.at(rig.arm), {0.5f, 1.5f, 0}, "ungrouped arm");
  expect_near(rig.at(rig.leg), {0.5f, 1.5f, 0}, "ungrouped leg");

  // The leg joins group 0 while playing: the masked node lets go of it.
  rig.w.resource_mut<Assets<AnimationGraph>>()->get_mut(rig.graph)->add_target_to_mask_group(id_of("leg"), 0);
  rig.app.update(10ms);
  expect_near(rig.at(rig.arm), {0.5f, 1.5f, 0}, "arm, still ungrouped");
  expect_near(rig.at(rig.leg), {1, 0, 0}, "leg in the masked group");
  // Membership adds up; group 1 is not the carry node's.
  rig.w.resource_mut<Assets<AnimationGraph>>()->get_mut(rig.graph)->add_target_to_mask_group(id_of("arm"), 1);
  const AnimationGraph& graph = *rig.w.resource<Assets<AnimationGraph>>()->get(rig.graph);
  EXPECT_EQ(graph.mask_groups(id_of("leg")), 1u);
  EXPECT_EQ(graph.mask_groups(id_of("arm")), 2u);
  EXPECT_EQ(graph.mask_groups(id_of("nothing")), 0u);
  rig.app.update(10ms);
  expect_near(rig.at(rig.arm), {0.5f, 1.5f, 0}, "arm in group 1");
}

TEST(AnimationGraph, ActiveNodesBlendByTheirWeightsAndNoWeightGivesTheRestPose) {
  Rig rig;
  const auto walk = rig.clip({{"arm", constant(AnimatedProperty::Translation, {1, 0, 0, 0})}});
  const auto punch = rig.clip({{"arm", constant(AnimatedProperty::Translation, {0, 1, 0, 0})}});
  AnimationGraph g;
  const AnimationNodeIndex walk_node = g.add_clip(walk, 1.0f, g.root());
  const AnimationNodeIndex punch_node = g.add_clip(punch, 1.0f, g.root());
  // A node's own weight in the graph multiplies the player's.
  const AnimationNodeIndex half_punch = g.add_clip(punch, 0.5f, g.root());
  rig.use(std::move(g));
  rig.player().start(walk_node);
  rig.player().start(punch_node);
  rig.player().start(half_punch);
  struct Case {
    const char* what;
    float walk, punch, half;
    glm::vec3 arm;
  };
  const Case cases[] = {
      {"walk alone", 1.0f, 0.0f, 0.0f, {1, 0, 0}},
      {"punch in front of a 15 % walk", 0.15f, 1.0f, 0.0f, {0.15f / 1.15f, 1.0f / 1.15f, 0}},
      {"weights need not sum to one", 3.0f, 1.0f, 0.0f, {0.75f, 0.25f, 0}},
      {"graph weight halves the node", 1.0f, 0.0f, 2.0f, {0.5f, 0.5f, 0}},
      {"all weights 0: the rest pose", 0.0f, 0.0f, 0.0f, {5, 0, 0}},
      {"a negative weight counts as none", -1.0f, 0.0f, 0.0f, {5, 0, 0}},
  };
  for (const Case& c : cases) {
    rig.player().animation_mut(walk_node)->set_weight(c.walk);
    rig.player().animation_mut(punch_node)->set_weight(c.punch);
    rig.player().animation_mut(half_punch)->set_weight(c.half);
    rig.app.update(10ms);
    expect_near(rig.at(rig.arm), c.arm, c.what);
  }
  // A target no playing clip animates has no weight either.
  expect_near(rig.at(rig.leg), {0, 0, 0}, "leg");
}

TEST(AnimationGraph, RotationsBlendWhateverSignTheirQuaternionsCarry) {
  Rig rig;
  const glm::quat quarter = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
  const auto a = rig.clip({{"arm", constant(AnimatedProperty::Rotation, {0, 0, 0, 1})}});
  // The same quarter turn written as -q: blended with identity it must give
  // 45 degrees, not a cancelled or flipped rotation.
  const auto b = rig.clip({{"arm", constant(AnimatedProperty::Rotation, from_quat(-quarter))}});
  AnimationGraph g;
  const AnimationNodeIndex na = g.add_clip(a, 1.0f, g.root());
  const AnimationNodeIndex nb = g.add_clip(b, 1.0f, g.root());
  rig.use(std::move(g));
  rig.player().start(na);
  rig.player().start(nb);
  rig.app.update(10ms);
  const glm::quat got = rig.w.get<Transform>(rig.arm)->rotation;
  EXPECT_NEAR(glm::length(got), 1.0f, 1e-5f);
  EXPECT_NEAR(std::abs(glm::dot(got, glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0)))), 1.0f, 1e-5f);
  // Translation keeps its rest value: neither clip animates it.
  expect_near(rig.at(rig.arm), {5, 0, 0}, "arm translation");
}

TEST(AnimationGraph, StartKeepsThePositionReplayResetsAndOnceCompletes) {
  Rig rig;
  const auto slide = rig.clip({{"arm", ramp({0, 0, 0, 0}, {2, 0, 0, 0}, 2.0f)}});
  auto [g, node] = AnimationGraph::from_clip(slide);
  rig.use(std::move(g));
  rig.player().start(node).repeat();
  rig.app.update(1500ms);
  EXPECT_NEAR(rig.player().animation(node)->seek_time(), 1.5f, 1e-5f);
  // Starting what plays changes nothing of it.
  rig.player().start(node);
  rig.app.update(1000ms);
  const ActiveAnimation* a = rig.player().animation(node);
  EXPECT_NEAR(a->seek_time(), 0.5f, 1e-5f);
  EXPECT_NEAR(a->elapsed(), 2.5f, 1e-5f);
  EXPECT_EQ(a->completions(), 1u);
  EXPECT_FALSE(a->is_finished()) << "a repeating animation never finishes";
  // Replay goes back to the start.
  rig.player().animation_mut(node)->replay().set_repeat(RepeatAnimation::Never);
  EXPECT_EQ(rig.player().animation(node)->completions(), 0u);
  rig.app.update(500ms);
  expect_near(rig.at(rig.arm), {0.5f, 0, 0}, "after replay");
  // Once: holds the last pose and counts one completion, however long it runs on.
  rig.app.update(3000ms);
  rig.app.update(3000ms);
  a = rig.player().animation(node);
  EXPECT_TRUE(a->is_finished());
  EXPECT_EQ(a->completions(), 1u);
  EXPECT_TRUE(rig.player().all_finished());
  expect_near(rig.at(rig.arm), {2, 0, 0}, "end of the clip");
  // Stopped, it leaves the player.
  rig.player().stop(node);
  EXPECT_FALSE(rig.player().is_playing_animation(node));
  EXPECT_TRUE(rig.player().playing_animations().empty());
}

TEST(AnimationGraph, AFullyPausedPlayerIsNotSampled) {
  Rig rig;
  const auto slide = rig.clip({{"arm", ramp({0, 0, 0, 0}, {2, 0, 0, 0}, 2.0f)}});
  const auto still = rig.clip({{"leg", constant(AnimatedProperty::Translation, {0, 7, 0, 0})}});
  AnimationGraph g;
  const AnimationNodeIndex slide_node = g.add_clip(slide, 1.0f, g.root());
  const AnimationNodeIndex still_node = g.add_clip(still, 1.0f, g.root());
  rig.use(std::move(g));
  rig.player().start(slide_node).repeat();
  rig.player().start(still_node).repeat();
  rig.app.update(500ms);
  expect_near(rig.at(rig.arm), {0.5f, 0, 0}, "playing");

  // One paused animation still shows its frozen pose among the others.
  rig.player().animation_mut(still_node)->pause();
  rig.app.update(500ms);
  expect_near(rig.at(rig.arm), {1, 0, 0}, "arm with the leg's clip paused");
  expect_near(rig.at(rig.leg), {0, 7, 0}, "leg frozen");

  // All paused: nothing advances and nothing is written, so a pose set by
  // hand stays.
  rig.player().pause_all();
  EXPECT_TRUE(rig.player().all_paused());
  rig.w.get_mut<Transform>(rig.arm)->translation = glm::vec3(9, 9, 9);
  rig.app.update(500ms);
  expect_near(rig.at(rig.arm), {9, 9, 9}, "not sampled");
  EXPECT_NEAR(rig.player().animation(slide_node)->seek_time(), 1.0f, 1e-5f);
  EXPECT_NEAR(rig.player().animation(slide_node)->elapsed(), 1.0f, 1e-5f);

  rig.player().resume_all();
  rig.app.update(500ms);
  expect_near(rig.at(rig.arm), {1.5f, 0, 0}, "resumed where it stood");
}

// Rigs of one skeleton share what they sample: each must still show its own
// clip position, whoever sampled the clip before it in the frame.
TEST(AnimationGraph, RigsOnOneClipEachShowTheirOwnPosition) {
  Rig rig;
  const auto slide = rig.clip({{"arm", ramp({0, 0, 0, 0}, {10, 0, 0, 0}, 1.0f)}});
  AnimationGraph g;
  const AnimationNodeIndex slide_node = g.add_clip(slide, 1.0f, g.root());
  rig.use(std::move(g));
  struct Case {
    float seek;
    float arm_x;
  };
  const Case cases[] = {{0.25f, 2.5f}, {0.25f, 2.5f}, {0.75f, 7.5f}, {0.25f, 2.5f}, {1.0f, 10.0f}};
  std::vector<Entity> arms;
  for (const Case& c : cases) {
    const Entity player = rig.w.spawn(Name("Rig"), Transform{}, AnimationPlayer{}, AnimationGraphHandle{rig.graph});
    const Entity arm = rig.w.spawn(Name("arm"), Transform::from_xyz(5, 0, 0), AnimationTarget{id_of("arm"), player});
    rig.w.set_parent(arm, player);
    rig.w.get_mut<AnimationPlayer>(player)->start(slide_node).set_speed(0.0f).seek_to(c.seek);
    arms.push_back(arm);
  }
  rig.app.update(10ms);
  for (std::size_t i = 0; i < arms.size(); ++i) {
    EXPECT_NEAR(rig.at(arms[i]).x, cases[i].arm_x, 1e-5f) << "rig " << i << " at " << cases[i].seek;
  }
}

TEST(AnimationGraph, TargetsJoinAndLeaveTheirPlayersIndex) {
  Rig rig;
  rig.app.update(10ms);
  const AnimationTargetIndex& index = *rig.w.resource<AnimationTargetIndex>();
  EXPECT_EQ(index.targets_of(rig.root).size(), 2u);
  // A target moved to another player keeps the rest pose it had.
  const Entity other = rig.w.spawn(Name("Other"), Transform{}, AnimationPlayer{});
  rig.w.get_mut<Transform>(rig.arm)->translation = glm::vec3(1, 2, 3);
  rig.w.insert(rig.arm, AnimationTarget{id_of("arm"), other});
  rig.app.update(10ms);
  ASSERT_EQ(index.targets_of(other).size(), 1u);
  expect_near(index.targets_of(other)[0].rest.translation, {5, 0, 0}, "rest kept");
  EXPECT_EQ(index.targets_of(rig.root).size(), 1u);
  rig.w.despawn(rig.leg);
  rig.w.remove<AnimationTarget>(rig.arm);
  rig.app.update(10ms);
  EXPECT_TRUE(index.targets_of(rig.root).empty());
  EXPECT_TRUE(index.targets_of(other).empty());
  EXPECT_EQ(index.size(), 0u);
}

}  // namespace
}  // namespace engine::animation
