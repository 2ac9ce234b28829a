// The character debug rig: the clip weights by layer, bones listed only from
// the character (never from the equipment), the first right hand as anchor,
// mask groups by exact name, pause held and released, and, on the stand-in
// art, the king spawned with the pickaxe in his right hand, a change of
// character while paused, and the "None" item.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devtools/character_debug.hpp"
#include "scene_fixture.hpp"
#include "devtools/character_rig.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/standins.hpp"
#include "units/assets.hpp"

namespace devtools::character_debug {
namespace {

using namespace std::chrono_literals;
using engine::animation::AnimationGraph;
using engine::animation::AnimationPlayer;
using engine::animation::AnimationTarget;
using engine::animation::AnimationTargetId;

TEST(CharacterRigWeights, FollowTheLayerTheClipsAndTheOverlayWeight) {
  struct Case {
    const char* what;
    bool overlay_on;
    std::size_t clip, overlay_clip;
    float overlay_weight;
    std::size_t node_clip;
    std::array<float, 3> want;  // whole, lower, upper
  };
  const Case cases[] = {
      {"layer off: the base clip drives the whole body", false, 2, 7, 1.0f, 2, {1, 0, 0}},
      {"layer off: any other clip is silent", false, 2, 7, 1.0f, 7, {0, 0, 0}},
      {"layer on: the base clip drives the legs", true, 2, 7, 0.4f, 2, {0, 1, 0}},
      {"layer on: the overlay clip drives the arms", true, 2, 7, 0.4f, 7, {0, 0, 0.4f}},
      {"layer on: a third clip is silent", true, 2, 7, 0.4f, 4, {0, 0, 0}},
      {"overlay of the base clip: both halves", true, 3, 3, 0.25f, 3, {0, 1, 0.25f}},
      {"overlay weight 0: the arms get nothing", true, 1, 7, 0.0f, 7, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.overlay_on = c.overlay_on;
    rig.clip = c.clip;
    rig.overlay_clip = c.overlay_clip;
    rig.overlay_weight = c.overlay_weight;
    EXPECT_EQ(clip_weights(rig, c.node_clip), c.want) << c.what;
  }
}

// The rig systems over entities made by hand: a character root with bones,
// and an equipment piece with a named node of its own under the hand.
struct HandRig {
  engine::App app;
  engine::World& w = app.world();
  engine::Entity root, hips, hand, equipment;

  HandRig() {
    app.add_plugins(engine::TransformPlugin{});
    app.insert_resource(Rig{});
    app.insert_resource(Bones{});
    app.add_systems(engine::Update, engine::chain<collect_bones, reequip>());
    root = w.spawn(engine::Transform{}, CharRootTag{});
    w.resource_mut<Rig>()->char_root = root;
    w.resource_mut<Rig>()->respawn_pending = false;
  }
  engine::Entity named(const char* name, engine::Entity parent) {
    const engine::Entity e = w.spawn(engine::Transform{}, engine::Name(name));
    w.set_parent(e, parent);
    return e;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& [n, e] : w.resource<Bones>()->list) out.push_back(n);
    return out;
  }
};

TEST(CharacterRigBones, ListsTheCharactersBonesOnceAndTakesTheFirstRightHandAsAnchor) {
  HandRig r;
  // One bone a frame, so the order they are collected in is known.
  r.hips = r.named("pelvis", r.root);
  r.app.update(16ms);
  r.named("spine_01", r.hips);
  r.app.update(16ms);
  EXPECT_EQ(r.listed(), (std::vector<std::string>{"pelvis", "spine_01"}));
  EXPECT_TRUE(r.w.resource<Rig>()->anchor_pending);
  EXPECT_FALSE(r.w.resource<Rig>()->equip_pending);

  // A right hand, a bone seen again, and a named entity outside the character.
  r.hand = r.named("mixamorig:RightHand", r.hips);
  const engine::Entity again = r.named("pelvis", r.hand);
  r.named("Hand_R", r.w.spawn(engine::Transform{}));
  r.app.update(16ms);
  // A second right hand comes later.
  r.named("Hand_R", r.hips);
  r.app.update(16ms);
  EXPECT_EQ(r.listed(), (std::vector<std::string>{"pelvis", "spine_01", "mixamorig:RightHand", "Hand_R"}));
  const Bones& b = *r.w.resource<Bones>();
  EXPECT_EQ(b.selected, 2u) << "the first right hand collected";
  EXPECT_EQ(b.list[0].second, r.hips) << "the first entity of a name keeps it";
  EXPECT_NE(b.list[0].second, again);
  EXPECT_FALSE(r.w.resource<Rig>()->anchor_pending);
  // The item asked for has no assets yet: the request waits.
  EXPECT_TRUE(r.w.resource<Rig>()->equip_pending);
}

TEST(CharacterRigBones, TheEquipmentsNamedNodesNeverBecomeBones) {
  HandRig r;
  r.hand = r.named("Hand_R", r.root);
  r.app.update(16ms);
  r.equipment = r.w.spawn(engine::Transform{});
  r.w.set_parent(r.equipment, r.hand);
  r.w.resource_mut<Rig>()->equipped = r.equipment;
  // Its nodes appear below the hand, as a loaded scene's would; the piece's
  // own root is named too.
  r.w.insert(r.equipment, engine::Name("SM_Item_Pickaxe_01"));
  const engine::Entity grip = r.named("Grip", r.equipment);
  r.named("Hand_R_socket", grip);
  r.app.update(16ms);
  EXPECT_EQ(r.listed(), std::vector<std::string>{"Hand_R"});
}

TEST(CharacterRigMasks, SortsTheCharactersTargetsByExactName) {
  engine::App app;
  engine::World& w = app.world();
  engine::Assets<AnimationGraph> graphs;
  CharAssets a;
  a.graph = graphs.add(AnimationGraph{});
  app.insert_resource(std::move(graphs));
  app.insert_resource(a);
  app.add_systems(engine::Update, engine::system<populate_masks>());
  struct Case {
    const char* name;
    engine::animation::AnimationMask groups;
  };
  const Case cases[] = {{"Head", 1u << 0}, {"head", 1u << 1}, {"thumb_03_r", 1u << 1}, {"spine_02", 0},
                        {"UpperArm_R", 1u << 1}, {"thigh_l", 1u << 0}};
  std::vector<AnimationTargetId> ids;
  for (const Case& c : cases) {
    const std::vector<std::string> path = {"Armature", c.name};
    const AnimationTargetId id = AnimationTargetId::from_names(path);
    ids.push_back(id);
    w.spawn(AnimationTarget{id, engine::Entity{}}, engine::Name(c.name));
  }
  app.update(16ms);
  const AnimationGraph& g = *w.resource<engine::Assets<AnimationGraph>>()->get(a.graph);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(g.mask_groups(ids[i]), cases[i].groups) << cases[i].name;
}

// The whole scene over the stand-in art.
class RigScene : public testing::StandinScene {
 protected:
  Rig& rig() { return *w.resource_mut<Rig>(); }
  const AnimationPlayer* player() {
    const Rig& r = *w.resource<Rig>();
    return r.player ? w.get<AnimationPlayer>(*r.player) : nullptr;
  }
  bool equipped() {
    const Rig& r = *w.resource<Rig>();
    return r.equipped && w.is_alive(*r.equipped) && !w.children_of(*r.equipped).empty();
  }
  float weight(std::size_t clip, std::size_t layer) {
    const auto node = w.resource<CharAssets>()->clip_nodes[clip][layer];
    const auto* anim = player()->animation(node);
    return anim ? anim->weight() : -1.0f;
  }
};

TEST_F(RigScene, TheKingIdlesWithThePickaxeInHisRightHand) {
  ASSERT_TRUE(pump([&] { return player() && equipped(); }));
  const Rig& r = *w.resource<Rig>();
  ASSERT_TRUE(r.char_root);
  EXPECT_TRUE(w.has<CharRootTag>(*r.char_root));
  EXPECT_NEAR(w.get<engine::Transform>(*r.char_root)->scale.x, 0.5f, 1e-6f) << "the unit model scale";
  const Bones& b = *w.resource<Bones>();
  ASSERT_LT(b.selected, b.list.size());
  EXPECT_EQ(b.list[b.selected].first, "Hand_R");
  EXPECT_EQ(w.get<engine::Parent>(*r.equipped)->entity, b.list[b.selected].second);
  EXPECT_EQ(w.get<engine::Transform>(*r.equipped)->scale, glm::vec3(100.0f));
  EXPECT_EQ(w.get<engine::animation::AnimationGraphHandle>(*r.player)->graph, w.resource<CharAssets>()->graph);
  // Every one of the 27 nodes plays, looping; "Idle" alone has weight.
  const AnimationPlayer& p = *player();
  ASSERT_EQ(p.playing_animations().size(), 27u);
  for (const auto& [node, anim] : p.playing_animations())
    EXPECT_EQ(anim.repeat_mode(), engine::animation::RepeatAnimation::Forever);
  app.update(16ms);
  EXPECT_EQ(weight(0, 0), 1.0f);
  for (std::size_t c = 1; c < CLIPS.size(); ++c) EXPECT_EQ(weight(c, 0), 0.0f) << CLIPS[c].name;
}

TEST_F(RigScene, PauseHoldsTheWeightsUntilReleasedAndANewCharacterStartsPaused) {
  ASSERT_TRUE(pump([&] { return player() != nullptr; }));
  app.update(16ms);
  rig().paused = true;
  app.update(16ms);
  EXPECT_TRUE(player()->all_paused());
  rig().clip = 4;
  app.update(16ms);
  EXPECT_EQ(weight(0, 0), 1.0f) << "a change while paused waits";
  EXPECT_EQ(weight(4, 0), 0.0f);
  // A new character while paused: its player is paused as it is attached.
  const engine::Entity old_player = *w.resource<Rig>()->player;
  rig().character = 1;
  rig().respawn_pending = true;
  ASSERT_TRUE(pump([&] { return w.resource<Rig>()->player && *w.resource<Rig>()->player != old_player; }));
  EXPECT_TRUE(player()->all_paused());
  EXPECT_TRUE(w.resource<Rig>()->player_paused);
  EXPECT_FALSE(w.is_alive(old_player)) << "the old character went with its player";
  rig().paused = false;
  app.update(16ms);
  EXPECT_FALSE(player()->all_paused());
  EXPECT_EQ(weight(4, 0), 1.0f);
  EXPECT_EQ(weight(0, 0), 0.0f);
  // The new character's hand gets the pickaxe again.
  ASSERT_TRUE(pump([&] { return equipped(); }));
}

TEST_F(RigScene, TheNoneItemTakesTheEquipmentAwayAndSpawnsNothing) {
  ASSERT_TRUE(pump([&] { return equipped(); }));
  const engine::Entity held = *w.resource<Rig>()->equipped;
  const std::size_t before = w.entity_count();
  rig().item = 0;
  rig().equip_pending = true;
  app.update(16ms);
  EXPECT_FALSE(w.resource<Rig>()->equipped);
  EXPECT_FALSE(w.is_alive(held));
  EXPECT_LT(w.entity_count(), before);
  EXPECT_FALSE(w.resource<Rig>()->equip_pending);
}

}  // namespace
}  // namespace devtools::character_debug
