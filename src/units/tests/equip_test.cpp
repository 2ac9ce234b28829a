// Equipped tools: what a unit holds for its activity and load, where it sits
// below the hand bone at each held-object scale, and the swap when it changes.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kelvo/testing/env.hpp"
#include "units/equip.hpp"
#include "veins/scale.hpp"

namespace game::units {
namespace {

using namespace testing;
using protocol::Resource;

// Checks the held object in three stages: which kind an activity and load call for, how that kind
// is placed, and how `equip_items` keeps the item entity in step. The first two call plain
// functions on tables of cases and need no world. The later tests share `HandApp`, where `doing()`
// rewrites the unit's record and runs one frame, after which `held()` and `scene_of()` read what
// the system left behind.
TEST(EquippedTools, TheHeldObjectFollowsActivityAndLoad) {
  struct Case {
    std::uint8_t activity;
    protocol::Stock carried;
    std::uint8_t want;
  };
  // The load counts only in activities 6 and 8: Stone during 3 still gives the pickaxe, and Wood
  // during 1 or 9 gives nothing. With two goods the amount does not decide, as Wood 2 beside Stone
  // 9 gives the log.
  const Case cases[] = {
      {0, {}, equip::NOTHING},
      {1, {{Resource::Wood, 3}}, equip::NOTHING},
      {2, {}, equip::PICKAXE},
      {3, {{Resource::Stone, 1}}, equip::PICKAXE},
      {4, {}, equip::SHOVEL},
      {5, {}, equip::NOTHING},
      {6, {}, equip::NOTHING},
      {6, {{Resource::Clay, 4}}, equip::STONE_ROCK},
      {8, {{Resource::Stone, 4}}, equip::STONE_ROCK},
      {6, {{Resource::IronOre, 1}}, equip::IRON_ROCK},
      {6, {{Resource::Wood, 2}, {Resource::Stone, 9}}, equip::LOG},
      {6, {{Resource::Apples, 1}}, equip::SUPPLY_BOX},
      {8, {{Resource::Fish, 1}}, equip::SUPPLY_BOX},
      {6, {{Resource::FishOil, 1}}, equip::SUPPLY_BOX},
      {7, {}, equip::NOTHING},
      {9, {{Resource::Wood, 1}}, equip::NOTHING},
  };
  // The cast makes a failure print the activity as a number; a `uint8_t` would stream as a
  // character.
  for (const Case& c : cases) EXPECT_EQ(wanted_equip(c.activity, c.carried), c.want) << int(c.activity);
}

TEST(EquippedTools, ObjectsSitBelowTheHandAtTheHeldObjectScale) {
  struct Case {
    std::uint8_t kind;
    float e;
    float scale;
    glm::vec3 translation;
  };
  // Scale is proportional to `e`, but offsets differ by kind: the log's goes from -6.5 to -13 and
  // the box's from 9 to 18, while the pickaxe keeps the same offset at both.
  const Case cases[] = {
      {equip::PICKAXE, 1, 100, {-5.5714f, 3.6715f, 1.4655f}},
      {equip::PICKAXE, 2, 200, {-5.5714f, 3.6715f, 1.4655f}},
      {equip::SHOVEL, 2, 200, {-80.3656f, -31.1568f, -132.5617f}},
      {equip::LOG, 1, 25, {0, 0, -6.5f}},
      {equip::LOG, 2, 50, {0, 0, -13.0f}},
      {equip::STONE_ROCK, 2, 300, {0, 0, 0}},
      {equip::IRON_ROCK, 1, 115, {0, 0, 0}},
      {equip::SUPPLY_BOX, 1, 60, {0, 9.0f, 0}},
      {equip::SUPPLY_BOX, 2, 120, {0, 18.0f, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    const engine::Transform t = equip_transform(c.kind, c.e);
    EXPECT_EQ(t.scale, glm::vec3(c.scale));
    EXPECT_LT(glm::length(t.translation - c.translation), 1e-4f);
    // A rotation must be a unit quaternion, or it would distort the object as well as turn it.
    EXPECT_NEAR(glm::length(t.rotation), 1.0f, 1e-4f);
  }
  // The pickaxe turns about the hand's Z mostly; its w is stored negative.
  EXPECT_NEAR(equip_transform(equip::PICKAXE, 1).rotation.w, -0.75474f, 1e-6f);
  // The environment's value is a plain factor: 2 doubles every object.
  kelvo::testing::ScopedEnv env("KELVO_EQUIP_SCALE", "2");
  EXPECT_EQ(equip_transform(equip::SHOVEL, veins::scale_from_env("KELVO_EQUIP_SCALE", 1.0f)).scale, glm::vec3(200.0f));
}

struct HandApp {
  engine::App app;
  // Bound to `app`'s own world, so `app` has to be declared first: members initialise in
  // declaration order.
  engine::World& w = app.world();
  UnitAssets a;
  engine::Entity unit, bone;

  // Without a hand the bone entity still exists; only the unit's `HandBone` link is left out.
  HandApp(bool with_hand = true) {
    // Reserved handles give each scene a distinct identity to compare, with no art loaded.
    auto& scenes = w.init_resource<engine::Assets<engine::gltf::GltfSceneAsset>>();
    for (auto* h : {&a.pickaxe_scene, &a.shovel_scene, &a.log_scene, &a.stone_rock_scene, &a.iron_rock_scene,
                    &a.box_scene})
      *h = scenes.reserve_handle();
    app.insert_resource(a);
    app.add_systems(engine::Update, engine::system<equip_items>());
    bone = w.spawn(engine::Name("Hand_R"), engine::Transform{});
    unit = w.spawn(Unit{standing(1, {0, 0, 1}), std::nullopt, false});
    if (with_hand) w.insert(unit, HandBone{bone});
  }
  // Leaving out `carried` empties the load, so each call sets the unit's whole situation.
  void doing(std::uint8_t activity, protocol::Stock carried = {}) {
    Unit* u = w.get_mut<Unit>(unit);
    u->record.activity.value = activity;
    u->record.carried = std::move(carried);
    app.update(16ms);
  }
  // Null means the unit has no `Equipped` at all, unlike an emptied hand, which keeps the
  // component with kind NOTHING and no item.
  const Equipped* held() { return w.get<Equipped>(unit); }
  const engine::Handle<engine::gltf::GltfSceneAsset>& scene_of(engine::Entity item) {
    return w.get<engine::gltf::SceneRoot>(item)->scene;
  }
};

TEST(EquippedTools, AToolIsKeptWhileTheSameAndSwappedWhenNot) {
  HandApp h;
  h.doing(2);
  ASSERT_NE(h.held(), nullptr);
  ASSERT_TRUE(h.held()->item);
  // Kept by value, since the entity is still needed after the unit has moved on to another item.
  const engine::Entity pickaxe = *h.held()->item;
  EXPECT_EQ(h.held()->kind, equip::PICKAXE);
  EXPECT_EQ(h.scene_of(pickaxe), h.a.pickaxe_scene);
  EXPECT_EQ(h.w.parent_of(pickaxe), std::optional(h.bone));
  EXPECT_EQ(*h.w.get<engine::Transform>(pickaxe), equip_transform(equip::PICKAXE, veins::equip_scale()));
  EXPECT_EQ(*h.w.get<engine::Visibility>(pickaxe), engine::Visibility::Inherited);

  // Activities 2 and 3 both want the pickaxe. Comparing entities catches a needless respawn, which
  // kind and scene alone would not show.
  h.doing(3);
  EXPECT_EQ(h.held()->item, std::optional(pickaxe)) << "still mining: the same pickaxe";
  h.doing(4);
  EXPECT_FALSE(h.w.is_alive(pickaxe));
  ASSERT_TRUE(h.held()->item);
  EXPECT_EQ(h.scene_of(*h.held()->item), h.a.shovel_scene);
  const engine::Entity shovel = *h.held()->item;
  // Carrying with empty hands puts the tool away.
  h.doing(6);
  EXPECT_FALSE(h.w.is_alive(shovel));
  EXPECT_FALSE(h.held()->item);
  EXPECT_EQ(h.held()->kind, equip::NOTHING);
  h.doing(6, {{Resource::Clay, 2}});
  EXPECT_EQ(h.scene_of(*h.held()->item), h.a.stone_rock_scene) << "clay travels as the stone rock";
  h.doing(8, {{Resource::Grapes, 2}});
  EXPECT_EQ(h.scene_of(*h.held()->item), h.a.box_scene);
}

TEST(EquippedTools, ARigWithoutAHandHoldsNothing) {
  HandApp h(false);
  h.doing(2);
  h.doing(6, {{Resource::Wood, 1}});
  EXPECT_EQ(h.held(), nullptr);
  // Counts scenes in the whole world, so an item spawned but never recorded on the unit would fail
  // here too.
  EXPECT_EQ(h.w.query<const engine::gltf::SceneRoot&>().count(), 0u);
}

}  // namespace
}  // namespace game::units
