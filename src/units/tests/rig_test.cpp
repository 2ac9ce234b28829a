// Unit rigs: bones sorted into the mask groups by name, the right hand found,
// and the stand-in characters and clips, written to a temporary directory and
// loaded by the engine, wired into rigs: their clips fit their skeletons, each
// rig gets its player with the looping clips and its hand bone, and a carrying
// walker moves its arms with one clip and its legs with another.

#include <gtest/gtest.h>

#include <set>

#include "fixture.hpp"
#include "kelvo/engine/animation/graph.hpp"
#include "kelvo/engine/gltf/animation.hpp"
#include "standins/skeleton.hpp"
#include "units/anim.hpp"
#include "units/assets.hpp"
#include "units/rig.hpp"

namespace game::units {
namespace {

using namespace testing;
using engine::animation::AnimationClip;
using engine::animation::AnimationGraph;
using engine::animation::AnimationPlayer;
using engine::animation::AnimationTarget;
using engine::animation::AnimationTargetId;

// Pins how names are matched. Case counts, so "head" is upper body and "Head" is not; "thumb_"
// counts as a prefix while a bare "thumb" does not; and "xhead" shows that a match inside a longer
// name is not enough. Names that match nothing, the empty one included, fall to the body group.
TEST(UnitRigs, BonesSortIntoTheirMaskGroupsByExactName) {
  // Wrapped in optionals so one table can hold both groups beside nullopt, which stands for a bone
  // in neither group, as with spine_02.
  constexpr auto BODY = std::optional(MASK_GROUP_BODY);
  constexpr auto UPPER = std::optional(MASK_GROUP_UPPER);
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"head", UPPER},           {"Hand_L", UPPER},       {"Hand_R", UPPER},        {"spine_03", UPPER},
      {"ik_hand_root", UPPER},   {"UpperArm_R", UPPER},   {"finger_01_r", UPPER},   {"indexFinger_03_l", UPPER},
      {"thumb_", UPPER},         {"thumb_02_l", UPPER},   {"spine_02", std::nullopt}, {"spine_01", BODY},
      {"thumb", BODY},           {"pelvis", BODY},        {"thigh_l", BODY},        {"Head", BODY},
      {"hand_r", BODY},          {"upperarm_l", BODY},    {"", BODY},               {"xhead", BODY},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(classify_bone(name), want) << '"' << name << '"';
}

TEST(UnitRigs, TheHandBoneIsTheRightHandByCaseSensitiveSuffix) {
  // The match is tied to the end of the name: any prefix may stand before it, as in "Bip_Hand_R",
  // but "Hand_R_end" fails because more text follows. "_R" alone is too short to name a hand.
  const std::pair<const char*, bool> cases[] = {
      {"Hand_R", true},        {"mixamorig:RightHand", true}, {"RightHand", true}, {"Bip_Hand_R", true},
      {"Hand_L", false},       {"hand_r", false},             {"Hand_R_end", false}, {"LeftHand", false},
      {"", false},             {"_R", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_right_hand(name), want) << '"' << name << '"';
}

// The rig systems over hand-built entities: a player or a hand bone is wired
// to the first `AnimRig` at or above it, and left alone with none above it;
// bones join the graph's groups whatever model they belong to.
TEST(UnitRigs, PlayersAndHandsFindTheRigAtOrAboveThemAndWithoutOneAreLeftAlone) {
  engine::App app;
  engine::World& w = app.world();
  app.init_asset<AnimationGraph>();
  UnitAssets a;
  AnimationGraph graph;
  std::vector<engine::animation::AnimationNodeIndex> nodes;
  // Eleven leaves under the root with empty clip handles. The systems tested here need only
  // distinct node indices, so no clip has to be loaded.
  for (int i = 0; i < 11; ++i) nodes.push_back(graph.add_clip({}, 1.0f, graph.root()));
  // The graph moves into the asset store, and from here on it is reached through the handle. The
  // indices kept in `nodes` are plain values and still name the same nodes.
  a.graph = w.resource_mut<engine::Assets<AnimationGraph>>()->add(std::move(graph));
  // The two lists pair up by position: nodes[3] becomes the punch, which is left out of the
  // looping set, and the other ten are the loops counted further down. A new node needs its place
  // in both lists and a higher loop bound above.
  std::tie(a.idle_node, a.walking_node, a.running_node, a.fight_punching_node, a.mining_node, a.digging_node,
           a.gathering_node, a.carrying_arm_node, a.idle_lower_node, a.walking_lower_node, a.running_lower_node) =
      std::tuple{nodes[0], nodes[1], nodes[2], nodes[3], nodes[4], nodes[5],
                 nodes[6], nodes[7], nodes[8], nodes[9], nodes[10]};
  app.insert_resource(a);
  // Chained so that a single update is enough to check all three results. The driver is left out,
  // since no entity here carries an animation state.
  app.add_systems(engine::Update, engine::chain<populate_anim_masks, attach_rig_players, resolve_hand_bones>());

  // The player on the rig's root itself.
  const engine::Entity own = w.spawn(AnimRig{false}, AnimationPlayer{});
  // A marker rig whose hand hangs two levels below it.
  const engine::Entity marker = w.spawn(AnimRig{true});
  // The player sits one level below the rig and the hand one level below the player, so resolving
  // the hand has to climb past an entity that has no rig of its own.
  const engine::Entity arm = w.spawn(engine::Parent{marker}, AnimationPlayer{});
  const engine::Entity hand = w.spawn(engine::Parent{arm}, engine::Name("mixamorig:RightHand"));
  // A model of some other feature: no rig anywhere above it.
  const engine::Entity other = w.spawn(engine::Transform{});
  const engine::Entity other_player = w.spawn(engine::Parent{other}, AnimationPlayer{});
  // The name passes the right-hand test, so the absence of a rig above it is the only thing that
  // can keep this bone from being recorded.
  const engine::Entity other_hand = w.spawn(engine::Parent{other_player}, engine::Name("Hand_R"));
  // The target id is an arbitrary marker, looked up again in the graph's masks at the end of the
  // test.
  const engine::Entity other_leg = w.spawn(engine::Parent{other_player}, engine::Name("thigh_l"),
                                           engine::animation::AnimationTarget{AnimationTargetId{77}});
  app.update(16ms);

  ASSERT_TRUE(w.has<RigPlayer>(own));
  // The search starts at the player's own entity, not at its parent, so a rig may point to itself.
  EXPECT_EQ(w.get<RigPlayer>(own)->player, own);
  // Eleven clip nodes less the punch make ten.
  EXPECT_EQ(w.get<AnimationPlayer>(own)->playing_animations().size(), 10u);
  ASSERT_TRUE(w.has<RigPlayer>(marker));
  EXPECT_EQ(w.get<RigPlayer>(marker)->player, arm);
  EXPECT_EQ(w.get<AnimationPlayer>(arm)->playing_animations().size(), 1u) << "the King plays idle only";
  ASSERT_TRUE(w.has<HandBone>(marker));
  EXPECT_EQ(w.get<HandBone>(marker)->bone, hand);
  for (const engine::Entity e : {other, other_player, other_hand, other_leg}) {
    EXPECT_FALSE(w.has<RigPlayer>(e));
    EXPECT_FALSE(w.has<HandBone>(e));
  }
  // Without a rig the player gets neither the shared graph nor a clip to play, so animation
  // belonging to another feature is not taken over.
  EXPECT_FALSE(w.has<engine::animation::AnimationGraphHandle>(other_player));
  EXPECT_TRUE(w.get<AnimationPlayer>(other_player)->playing_animations().empty());
  // The masks take every model's bones, rig or not.
  EXPECT_EQ(w.resource<engine::Assets<AnimationGraph>>()->get(a.graph)->mask_groups(AnimationTargetId{77}),
            1u << MASK_GROUP_BODY);
}

// The stand-ins read back by the engine's glTF reader.
class StandinRigs : public ::testing::Test {
 protected:
  // Built once for the suite, so the files are written a single time and the tests share them
  // read-only. Success is not checked here; each test that reads the files asserts `ok()` first.
  static void SetUpTestSuite() { art_ = new StandinAssets(); }
  static void TearDownTestSuite() {
    delete art_;
    art_ = nullptr;
  }
  static engine::gltf::GltfDocument read(const std::string& rel) {
    auto doc = engine::gltf::load_gltf(art_->assets() / rel);
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. On failure
    // the caller gets an empty document, and its own size assertions stop the test before anything
    // is indexed.
    EXPECT_TRUE(doc) << rel << ": " << (doc ? "" : doc.error().chain());
    return doc ? std::move(*doc) : engine::gltf::GltfDocument{};
  }
  static inline StandinAssets* art_ = nullptr;
};

const char* const CHARACTERS[] = {"models/characters/king.glb", "models/characters/peasant_male.glb",
                                  "models/characters/peasant_female.glb"};
const char* const CLIPS[] = {"animations/idle.glb",     "animations/walking.glb", "animations/running.glb",
                             "animations/fight_punching.glb", "animations/mining.glb", "animations/digging.glb",
                             "animations/gathering.glb", "animations/carrying_arm_only.glb"};

// Clips and characters are separate files that meet only through target ids. The test gathers the
// ids of each character, then requires every clip target to be in all three sets.
TEST_F(StandinRigs, EveryChannelOfEveryClipNamesABoneOfEachCharacter) {
  ASSERT_TRUE(art_->ok()) << art_->error();
  std::vector<std::set<std::uint64_t>> character_targets;
  for (const char* file : CHARACTERS) {
    const auto doc = read(file);
    std::set<std::uint64_t> ids;
    // The id is made from the node's path of names rather than from its own name alone, so a bone
    // hung under a differently named parent would no longer match the clips. All nodes go in,
    // joints or not.
    for (std::size_t n = 0; n < doc.nodes.size(); ++n)
      ids.insert(AnimationTargetId::from_names(engine::gltf::node_name_path(doc, n)).value);
    ASSERT_EQ(doc.skins.size(), 1u) << file;
    EXPECT_EQ(doc.skins[0].joints.size(), standins::skeleton::bones().size()) << file;
    // About 1.8 units tall once the armature's centimetres are scaled.
    float top = 0.0f;
    for (const auto& p : doc.meshes.at(0).primitives.at(0).mesh.positions) top = std::max(top, p.y);
    // The tolerance admits heights from 1.72 to 1.88 after scaling. Positions are stored in the
    // armature's own units, so leaving out the scale would miss by a wide margin.
    EXPECT_NEAR(top * standins::skeleton::ARMATURE_SCALE, 1.8f, 0.08f) << file;
    character_targets.push_back(std::move(ids));
  }
  for (const char* file : CLIPS) {
    SCOPED_TRACE(file);
    const auto doc = read(file);
    ASSERT_EQ(doc.animations.size(), 1u);
    const AnimationClip clip = engine::gltf::animation_clip(doc, 0);
    // A clip without targets would pass every loop below without checking anything.
    ASSERT_FALSE(clip.targets().empty());
    for (const auto& t : clip.targets()) {
      for (const auto& ids : character_targets) EXPECT_TRUE(ids.contains(t.target.value)) << t.path.back();
      // Seamless loops: every curve ends where it starts.
      for (const auto& curve : t.curves) {
        // Raw vectors are compared, which is stricter than comparing rotations: a quaternion and
        // its negation describe the same turn but lie 2 apart here, and would fail.
        const glm::vec4 first = curve.sample(0.0f), last = curve.sample(clip.duration());
        EXPECT_LT(glm::length(first - last), 1e-4f) << t.path.back();
      }
    }
    // The string_view makes this a comparison of text; two `const char*` would compare addresses.
    if (std::string_view(file) == "animations/fight_punching.glb") {
      EXPECT_NEAR(clip.duration(), 2.2333f, 1e-4f);
    }
    if (std::string_view(file) == "animations/carrying_arm_only.glb") {
      // This clip plays together with a separate leg clip, so it is held to upper-body bones and
      // leaves the legs to the other one.
      for (const auto& t : clip.targets()) EXPECT_TRUE(standins::skeleton::is_upper_body(t.path.back())) << t.path.back();
    }
  }
}

TEST_F(StandinRigs, TheSkeletonMeetsBothGroupsAndLeavesSpine02InNone) {
  std::set<std::uint32_t> groups;
  std::vector<std::string> ungrouped;
  for (const auto& bone : standins::skeleton::bones()) {
    // The condition asks whether a group was returned, not whether its number is nonzero, so a
    // group numbered 0 would still count as one.
    if (auto g = classify_bone(bone.name)) {
      groups.insert(*g);
    } else {
      ungrouped.emplace_back(bone.name);
    }
  }
  EXPECT_EQ(groups, (std::set<std::uint32_t>{MASK_GROUP_BODY, MASK_GROUP_UPPER}));
  EXPECT_EQ(ungrouped, std::vector<std::string>{"spine_02"});
}

// An app that loads the stand-ins and runs the rig systems and the driver as
// the units chain does.
struct RigApp {
  engine::App app;
  // Bound to `app`, so it must be declared after it. The counting system below also captures
  // `this`, which means a RigApp has to stay where it was built and cannot be copied or moved.
  engine::World& w = app.world();
  int graph_notices_this_frame = 0;
  // One entry per frame, zeros included, so both the number of frames and the notices in each can
  // be checked.
  std::vector<int> graph_notices;

  explicit RigApp(const std::filesystem::path& assets) {
    add_scene_plugins(app, assets);
    app.insert_resource(GameClock{});
    // The unit assets come into being in the Startup schedule, so a test must run one update
    // before it calls `assets()`, which dereferences the resource unchecked.
    app.add_systems(engine::Startup, engine::system<setup_unit_assets>());
    app.add_systems(engine::Update,
                    engine::chain<populate_anim_masks, attach_rig_players, drive_animations, resolve_hand_bones>());
    // The graph's change notices, counted per frame.
    app.add_systems(engine::First,
                    engine::system([this](engine::MessageReader<engine::AssetEvent<AnimationGraph>> events) {
                      // Only modifications count; the notice for adding the graph in the first
                      // place is ignored.
                      int n = 0;
                      for (const auto& e : events.read()) n += e.kind == engine::AssetEvent<AnimationGraph>::Kind::Modified;
                      graph_notices.push_back(n);
                    }));
  }
  const UnitAssets& assets() { return *w.resource<UnitAssets>(); }
  // Spawns the root only. The player and the bones appear below it once the scene has been
  // instantiated, so callers pump updates until the rig has its `RigPlayer`.
  engine::Entity rig(const engine::Handle<engine::gltf::GltfSceneAsset>& scene, bool idle_only) {
    return w.spawn(engine::Transform{}, engine::Visibility::Inherited, AnimState{}, AnimRig{idle_only},
                   engine::gltf::SceneRoot{scene});
  }
  bool loaded() { return unit_clips_loaded(w); }
  // The entity named `name` below `root`.
  std::optional<engine::Entity> named(engine::Entity root, std::string_view name) {
    // Depth first, with the root itself tried before its children, and the first match wins.
    // Callers dereference the result directly, so they must ask for a bone the scene has.
    if (const auto* n = w.get<engine::Name>(root); n && n->as_str() == name) return root;
    for (engine::Entity c : w.children_of(root))
      if (auto found = named(c, name)) return found;
    return std::nullopt;
  }
};

TEST_F(StandinRigs, EachCharacterGetsItsPlayerItsLoopingClipsAndItsHand) {
  ASSERT_TRUE(art_->ok()) << art_->error();
  RigApp r(art_->assets());
  // Runs Startup, which puts the unit assets in place before anything asks whether they are
  // loaded.
  r.app.update(0ms);
  ASSERT_TRUE(pump(r.app, [&] { return r.loaded(); }));
  const UnitAssets& a = r.assets();
  std::vector<engine::Entity> units;
  for (const auto* scene : {&a.king_scene, &a.peasant_male_scene, &a.peasant_female_scene}) units.push_back(r.rig(*scene, false));
  // The same scene as the first unit, but idle only. The two must end up with different clip sets,
  // which shows that the restriction comes from the rig component and not from the model.
  const engine::Entity marker = r.rig(a.king_scene, true);
  ASSERT_TRUE(pump(r.app, [&] {
    for (engine::Entity e : units)
      if (!r.w.has<RigPlayer>(e) || !r.w.has<HandBone>(e)) return false;
    return r.w.has<RigPlayer>(marker);
  }));
  for (engine::Entity e : units) {
    const engine::Entity player = r.w.get<RigPlayer>(e)->player;
    // The player is found on the armature node inside the scene, not on the unit's root entity,
    // which is why the rig has to store where it is.
    EXPECT_EQ(r.w.get<engine::Name>(player)->as_str(), "Armature");
    EXPECT_EQ(r.w.get<engine::animation::AnimationGraphHandle>(player)->graph, a.graph);
    EXPECT_EQ(r.w.get<engine::Name>(r.w.get<HandBone>(e)->bone)->as_str(), "Hand_R");
    const AnimationPlayer& p = *r.w.get<AnimationPlayer>(player);
    ASSERT_EQ(p.playing_animations().size(), 10u) << "every looping clip, no punch";
    EXPECT_FALSE(p.is_playing_animation(a.fight_punching_node));
    std::size_t silent = 0;
    for (const auto& [node, anim] : p.playing_animations()) {
      EXPECT_EQ(anim.repeat_mode(), engine::animation::RepeatAnimation::Forever);
      silent += anim.weight() == 0.0f ? 1 : 0;
    }
    // All ten clips keep running and only their weights differ: nine at exactly 0 leave a single
    // clip shaping the pose.
    EXPECT_EQ(silent, 9u);
  }
  const AnimationPlayer& idle = *r.w.get<AnimationPlayer>(r.w.get<RigPlayer>(marker)->player);
  ASSERT_EQ(idle.playing_animations().size(), 1u);
  EXPECT_TRUE(idle.is_playing_animation(a.idle_node));

  // Bones joined the shared graph's groups, announced once a frame.
  const AnimationGraph& graph = *r.w.resource<engine::Assets<AnimationGraph>>()->get(a.graph);
  auto group_of = [&](std::string_view bone) {
    // The groups are filed under the bone's target id, so the lookup goes from name to entity to
    // id. The result has one bit per group, and 0 means the bone is in none.
    return graph.mask_groups(r.w.get<AnimationTarget>(*r.named(units[0], bone))->id);
  };
  EXPECT_EQ(group_of("thigh_l"), 1u << MASK_GROUP_BODY);
  EXPECT_EQ(group_of("UpperArm_R"), 1u << MASK_GROUP_UPPER);
  EXPECT_EQ(group_of("spine_02"), 0u);
  r.app.update(16ms);  // the notices of a frame are read in the next
  EXPECT_TRUE(std::all_of(r.graph_notices.begin(), r.graph_notices.end(), [](int n) { return n <= 1; }));
  // Without this, a run in which no notice ever came would satisfy the check above.
  EXPECT_GE(std::count(r.graph_notices.begin(), r.graph_notices.end(), 1), 1);
  // Frames without new bones leave the graph alone.
  r.graph_notices.clear();
  for (int i = 0; i < 3; ++i) r.app.update(16ms);
  // Three updates give three zero entries. A system that asked for mutable access to the graph on
  // every frame would show up here as ones.
  EXPECT_EQ(r.graph_notices, (std::vector<int>{0, 0, 0}));
}

TEST_F(StandinRigs, ACarryingWalkerMovesItsArmsByTheCarryingClipAndItsLegsByTheWalk) {
  ASSERT_TRUE(art_->ok()) << art_->error();
  RigApp r(art_->assets());
  r.app.update(0ms);
  ASSERT_TRUE(pump(r.app, [&] { return r.loaded(); }));
  const engine::Entity unit = r.rig(r.assets().peasant_male_scene, false);
  // Walking a long way, carrying wood.
  protocol::UnitRecord rec = walking(1, {0, 0, 1}, {0, 1, 0}, 1.0);
  rec.activity.value = 6;
  rec.carried = protocol::Stock{{protocol::Resource::Wood, 5}};
  r.w.insert(unit, Unit{rec, std::nullopt, false});
  ASSERT_TRUE(pump(r.app, [&] { return r.w.has<RigPlayer>(unit); }));
  r.w.resource_mut<GameClock>()->time = 10.0;
  r.w.resource_mut<GameClock>()->speed = 1.0;
  // Long enough for the weights to settle (0.1 s time constant).
  for (int i = 0; i < 200; ++i) r.app.update(16ms);
  const AnimState& s = *r.w.get<AnimState>(unit);
  // 200 updates of 16 ms make 3.2 s, or 32 time constants, so what is left of the old weight is
  // far below the tolerance.
  EXPECT_NEAR(s.w_carrying_arm, 1.0f, 1e-4f);
  // The sum is checked because this test does not fix how the speed divides the legs between
  // walking and running. The full-body weights must have faded out, or they would mix into the
  // arms and legs.
  EXPECT_NEAR(s.w_walking_lower + s.w_running_lower, 1.0f, 1e-4f);
  EXPECT_NEAR(s.w_walking + s.w_running + s.w_idle, 0.0f, 1e-4f);

  const UnitAssets& a = r.assets();
  const engine::Entity player = r.w.get<RigPlayer>(unit)->player;
  const AnimationPlayer& p = *r.w.get<AnimationPlayer>(player);
  const AnimationGraph& graph = *r.w.resource<engine::Assets<AnimationGraph>>()->get(a.graph);
  const auto& clips = *r.w.resource<engine::Assets<AnimationClip>>();
  // The pose check compares against one clip alone, so it takes whichever leg clip carries more
  // weight.
  const engine::animation::AnimationNodeIndex legs =
      s.w_walking_lower > s.w_running_lower ? a.walking_lower_node : a.running_lower_node;
  // Each bone's pose is its clip's sample at that clip's play position.
  auto expect_pose = [&](std::string_view bone, engine::animation::AnimationNodeIndex node) {
    const engine::Entity e = *r.named(unit, bone);
    const AnimationTargetId id = r.w.get<AnimationTarget>(e)->id;
    const AnimationClip& clip = *clips.get(graph.node(node)->clip);
    const auto* curves = clip.curves_for(id);
    // Inside the lambda an ASSERT leaves only the lambda: this bone is given up and the remaining
    // calls still run.
    ASSERT_NE(curves, nullptr) << bone;
    for (const auto& curve : curves->curves) {
      if (curve.property != engine::animation::AnimatedProperty::Rotation) continue;
      const glm::quat want = engine::animation::to_quat(curve.sample(p.animation(node)->seek_time()));
      // The absolute value accepts a quaternion and its negation as the same rotation. A dot
      // product of 0.999 corresponds to about 5 degrees between the two poses.
      EXPECT_NEAR(std::abs(glm::dot(r.w.get<engine::Transform>(e)->rotation, want)), 1.0f, 1e-3f) << bone;
    }
  };
  expect_pose("UpperArm_R", a.carrying_arm_node);
  expect_pose("lowerarm_l", a.carrying_arm_node);
  expect_pose("thigh_l", legs);
  expect_pose("calf_r", legs);
}

}  // namespace
}  // namespace game::units
