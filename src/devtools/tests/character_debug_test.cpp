// The character debug scene: its resources' first values (and ones already
// there kept), the camera's start, the light and the ground, and the asset
// catalogue with its graph of three nodes per clip, loaded from the stand-in
// art written to a temporary directory.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devtools/character_debug.hpp"
#include "scene_fixture.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/standins.hpp"
#include "units/assets.hpp"
#include "units/rig.hpp"

namespace devtools::character_debug {
namespace {

using namespace std::chrono_literals;
using engine::animation::AnimationGraph;

// An unrotated camera or light looks along -Z, so rotating that vector gives the direction it
// faces.
glm::vec3 forward(const engine::Transform& t) { return t.rotation * glm::vec3(0.0f, 0.0f, -1.0f); }

// No update is run here, so these are the values the plugin leaves when it is added, before any
// system has touched them. That is why the pending flags are still set and the character, player
// and equipment are absent.
TEST(CharacterDebugScene, StartsOnTheKingIdlingWithThePickaxeInMoveModeOnY) {
  engine::App app;
  app.add_plugins(CharacterDebugPlugin{});
  const Rig& rig = *app.world().resource<Rig>();
  EXPECT_EQ(CHARACTERS[rig.character].name, "Re");
  EXPECT_EQ(CLIPS[rig.clip].name, "Idle");
  EXPECT_EQ(ITEMS[rig.item].name, "Pickaxe");
  EXPECT_EQ(CLIPS[rig.overlay_clip].name, "Carry(arm)");
  EXPECT_FALSE(rig.overlay_on);
  EXPECT_EQ(rig.overlay_weight, 1.0f);
  EXPECT_EQ(rig.axis, 1);
  EXPECT_EQ(rig.gizmo_mode, 0);
  EXPECT_EQ(rig.equip_scale, 100.0f);
  EXPECT_EQ(rig.equip_translation, glm::vec3(0.0f));
  // glm takes w first, so this is the identity rotation.
  EXPECT_EQ(rig.equip_rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
  // The first frame spawns the character and looks for its hand.
  EXPECT_TRUE(rig.respawn_pending);
  EXPECT_TRUE(rig.anchor_pending);
  EXPECT_FALSE(rig.equip_pending);
  EXPECT_FALSE(rig.char_root || rig.player || rig.equipped);
  EXPECT_TRUE(app.world().resource<Bones>()->list.empty());
  const auto* ambient = app.world().resource<engine::render::AmbientLight>();
  ASSERT_NE(ambient, nullptr);
  EXPECT_EQ(ambient->color, glm::vec3(1.0f));
  EXPECT_EQ(ambient->brightness, 700.0f);
}

// The resources go in before the plugin, with values that differ from the defaults checked above,
// so a plugin that overwrote them would be caught: respawn_pending is false where the default is
// true, and the distance is 9 where it is 2.4.
TEST(CharacterDebugScene, KeepsResourcesAlreadyThere) {
  engine::App app;
  Rig rig;
  rig.character = 2;
  rig.equip_scale = 3.5f;
  rig.respawn_pending = false;
  app.insert_resource(rig);
  app.insert_resource(DebugCam{.yaw = -1.0f, .pitch = 0.1f, .distance = 9.0f, .focus = glm::vec3(1.0f)});
  Bones bones;
  bones.list.emplace_back("Hand_R", engine::Entity{});
  bones.selected = 0;
  app.insert_resource(bones);
  app.add_plugins(CharacterDebugPlugin{});
  const Rig& kept = *app.world().resource<Rig>();
  EXPECT_EQ(kept.character, 2u);
  EXPECT_EQ(kept.equip_scale, 3.5f);
  EXPECT_FALSE(kept.respawn_pending);
  EXPECT_EQ(app.world().resource<DebugCam>()->distance, 9.0f);
  EXPECT_EQ(app.world().resource<Bones>()->list.size(), 1u);
}

// The expected eye is focus + distance * (cos pitch * sin yaw, sin pitch, cos pitch * cos yaw).
// For the last case, a pitch of 30 degrees at distance 2 gives y = 2 * 0.5 = 1 and z = 2 * 0.866 =
// 1.732.
TEST(CharacterDebugScene, TheCameraOrbitsTheFocusFromYawPitchAndDistance) {
  struct Case {
    DebugCam cam;
    glm::vec3 eye;
  };
  const Case cases[] = {
      // The start: yaw 0.6, pitch 0.3, 2.4 away from (0, 0.55, 0).
      {DebugCam{}, {1.2950f, 1.2593f, 1.8917f}},
      {DebugCam{.yaw = 0.0f, .pitch = 0.0f, .distance = 2.0f, .focus = {0, 0, 0}}, {0, 0, 2}},
      // A quarter turn of yaw puts the camera on +X; pitch lifts it.
      {DebugCam{.yaw = 1.5707964f, .pitch = 0.0f, .distance = 3.0f, .focus = {0, 1, 0}}, {3, 1, 0}},
      {DebugCam{.yaw = 0.0f, .pitch = 0.5235988f, .distance = 2.0f, .focus = {0, 0, 0}}, {0, 1, 1.7320508f}},
  };
  for (const Case& c : cases) {
    const engine::Transform t = camera_transform(c.cam);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.translation[i], c.eye[i], 1e-3f) << "axis " << i << ", yaw " << c.cam.yaw;
    // Both vectors have unit length, so a dot product of 1 means that the camera looks straight at
    // the focus.
    const glm::vec3 to_focus = glm::normalize(c.cam.focus - t.translation);
    EXPECT_NEAR(glm::dot(forward(t), to_focus), 1.0f, 1e-5f);
    // Upright: the camera's right vector stays level.
    EXPECT_NEAR((t.rotation * glm::vec3(1, 0, 0)).y, 0.0f, 1e-5f);
  }
}

TEST(CharacterDebugScene, TheGroundDiscIsFlatRoundAndFacesItsNormal) {
  const engine::render::Mesh m = disc_mesh(4.0f, 32);
  // One centre vertex and 32 on the rim. The radius loop below starts at index 1 to leave out the
  // centre, which is at distance 0.
  ASSERT_EQ(m.positions.size(), 33u);
  ASSERT_TRUE(m.indices);
  const std::vector<std::uint32_t>& idx = *m.indices;
  ASSERT_EQ(idx.size(), 32u * 3);
  for (std::size_t i = 1; i < m.positions.size(); ++i) {
    EXPECT_NEAR(glm::length(m.positions[i]), 4.0f, 1e-5f);
    EXPECT_EQ(m.positions[i].z, 0.0f);
  }
  // Every triangle winds counter-clockwise seen from its +Z normal, and the
  // fan covers the disc exactly once.
  float area = 0.0f;
  for (std::size_t t = 0; t < idx.size(); t += 3) {
    const glm::vec3 a = m.positions[idx[t]], b = m.positions[idx[t + 1]], c = m.positions[idx[t + 2]];
    // The z of this cross product is twice the signed area of the triangle: positive when it winds
    // counter-clockwise, and halved below to add up the area.
    const float z = glm::cross(b - a, c - a).z;
    EXPECT_GT(z, 0.0f) << "triangle " << t / 3;
    area += z / 2.0f;
  }
  // The area of a regular 32-sided polygon of radius 4, 256 * sin(2π/32) ≈ 49.94, slightly under
  // the circle's 50.27. Overlapping triangles would exceed it and a gap would fall short.
  EXPECT_NEAR(area, 0.5f * 32 * 16.0f * std::sin(2.0f * 3.14159265f / 32), 1e-3f);
}

// An app with the scene's start-up over the stand-in art.
class SceneApp : public testing::StandinScene {};

// The loops check whatever entities they find, so the counters matter: with no camera, sun or
// ground their bodies would not run at all, and only the comparisons with 1 at the end would fail.
TEST_F(SceneApp, SpawnsTheCameraTheSunAndTheGround) {
  int cameras = 0, suns = 0, grounds = 0;
  for (auto [t, cam] : w.query<const engine::Transform&, const engine::render::Camera3d&>()) {
    ++cameras;
    // The same eye as the first orbit case above, so the camera is spawned where the default
    // DebugCam puts it.
    EXPECT_NEAR(t.translation.x, 1.295f, 1e-3f);
    EXPECT_NEAR(t.translation.y, 1.259f, 1e-3f);
    EXPECT_NEAR(t.translation.z, 1.892f, 1e-3f);
    // The clear colour: sRGB (0.10, 0.11, 0.13) in linear terms.
    EXPECT_NEAR(cam.clear_color.x, 0.0100f, 5e-4f);
    EXPECT_NEAR(cam.clear_color.z, 0.0152f, 5e-4f);
  }
  for (auto [t, sun] : w.query<const engine::Transform&, const engine::render::DirectionalLight&>()) {
    ++suns;
    EXPECT_EQ(sun.illuminance, 10'000.0f);
    EXPECT_TRUE(sun.shadows_enabled);
    EXPECT_EQ(sun.color, glm::vec3(1.0f));
    // The expected direction is (-2, -5, -3) divided by its length, √38 ≈ 6.164: the light shines
    // down and towards -X and -Z.
    const glm::vec3 d = forward(t);
    EXPECT_NEAR(d.x, -0.324f, 1e-3f);
    EXPECT_NEAR(d.y, -0.811f, 1e-3f);
    EXPECT_NEAR(d.z, -0.487f, 1e-3f);
  }
  for (auto [t, mesh, mat] :
       w.query<const engine::Transform&, const engine::render::Mesh3d&, const engine::render::MeshMaterial3d&,
               engine::With<GroundTag>>()) {
    ++grounds;
    const auto* m = w.resource<engine::Assets<engine::render::Mesh>>()->get(mesh.handle);
    ASSERT_NE(m, nullptr);
    // Lying in the XZ plane, facing up.
    const glm::vec3 up = t.rotation * m->normals[0];
    EXPECT_NEAR(up.y, 1.0f, 1e-5f);
    for (const glm::vec3& p : m->positions) EXPECT_NEAR((t.rotation * p).y, 0.0f, 1e-5f);
    const auto* material = w.resource<engine::Assets<engine::render::Material>>()->get(mat.handle);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->standard.perceptual_roughness, 0.95f);
    EXPECT_NEAR(material->standard.base_color.x, 0.0273f, 5e-4f);
  }
  EXPECT_EQ(cameras, 1);
  EXPECT_EQ(suns, 1);
  EXPECT_EQ(grounds, 1);
}

TEST_F(SceneApp, CataloguesEveryCharacterClipAndItemAndTheirAssetsLoad) {
  const CharAssets* a = w.resource<CharAssets>();
  ASSERT_NE(a, nullptr) << "present from the first update on";
  ASSERT_EQ(a->characters.size(), 3u);
  ASSERT_EQ(a->items.size(), 6u);
  ASSERT_EQ(a->clip_nodes.size(), 9u);
  EXPECT_EQ(a->characters[1].first, "Popolano M");
  EXPECT_EQ(a->items[0].first, "None");
  // The "None" row keeps its place in the table but has no scene, which is why the loading check
  // below tests the optional before asking for its state.
  EXPECT_FALSE(a->items[0].second.has_value());
  EXPECT_EQ(a->items[5].first, "Rock Iron");

  const AnimationGraph* graph = w.resource<engine::Assets<AnimationGraph>>()->get(a->graph);
  ASSERT_NE(graph, nullptr);
  // The root plus three nodes for each of the nine clips.
  ASSERT_EQ(graph->node_count(), 1u + 27u);
  // A mask has one bit per group, and a set bit keeps the node off that group. The lower-body node
  // therefore carries the upper group's bit and the other way round, so the two can play together
  // without driving the same bones.
  const engine::animation::AnimationMask upper_group = engine::animation::AnimationMask{1} << game::units::MASK_GROUP_UPPER;
  const engine::animation::AnimationMask lower_group = engine::animation::AnimationMask{1} << game::units::MASK_GROUP_BODY;
  EXPECT_EQ(upper_group, 2u);
  for (std::size_t c = 0; c < a->clip_nodes.size(); ++c) {
    SCOPED_TRACE(CLIPS[c].name);
    // The order of the three nodes in a row is part of the contract: whole body, lower body, upper
    // body.
    const auto [whole, lower, upper] = a->clip_nodes[c];
    const auto* nw = graph->node(whole);
    const auto* nl = graph->node(lower);
    const auto* nu = graph->node(upper);
    ASSERT_TRUE(nw && nl && nu);
    EXPECT_EQ(nw->mask, 0u);
    EXPECT_EQ(nl->mask, upper_group) << "the lower-body node leaves the upper body alone";
    EXPECT_EQ(nu->mask, lower_group);
    for (const auto* n : {nw, nl, nu}) {
      EXPECT_EQ(n->weight, 1.0f);
      EXPECT_EQ(n->parent, graph->root());
      EXPECT_EQ(n->clip, nw->clip) << "one clip per row";
    }
  }
  auto* server = w.resource_untracked<engine::AssetServer>();
  // The condition is false until every scene and clip reports Loaded. Looking at the first node of
  // a row is enough for the clips, since the loop above has shown that its three nodes share one.
  ASSERT_TRUE(pump([&] {
    for (const auto& [name, scene] : a->characters)
      if (server->load_state(scene) != engine::LoadState::Loaded) return false;
    for (const auto& [name, scene] : a->items)
      if (scene && server->load_state(*scene) != engine::LoadState::Loaded) return false;
    for (const auto& nodes : a->clip_nodes)
      if (server->load_state(graph->node(nodes[0])->clip) != engine::LoadState::Loaded) return false;
    return true;
  })) << "every file of the tables is in the stand-in art";
  // The turn ends a quarter turn to the right of where it starts.
  const auto* turn = w.resource<engine::Assets<engine::animation::AnimationClip>>()->get(graph->node(a->clip_nodes[8][0])->clip);
  ASSERT_NE(turn, nullptr);
  bool pelvis = false;
  for (const auto& t : turn->targets()) {
    if (t.path.back() != "pelvis") continue;
    for (const auto& curve : t.curves) {
      if (curve.property != engine::animation::AnimatedProperty::Rotation) continue;
      pelvis = true;
      // Rotating +Z by the sampled key gives the facing. It starts on +Z, and a turn of -90
      // degrees about Y ends on -X.
      const glm::vec3 start = engine::animation::to_quat(curve.sample(0.0f)) * glm::vec3(0, 0, 1);
      const glm::vec3 end = engine::animation::to_quat(curve.sample(turn->duration())) * glm::vec3(0, 0, 1);
      EXPECT_NEAR(start.z, 1.0f, 1e-4f);
      EXPECT_NEAR(end.x, -1.0f, 1e-4f) << "facing +Z, the right hand side is -X";
    }
  }
  // Without this flag a clip with no rotation curve on the pelvis would pass, as the checks inside
  // the loop would never run.
  EXPECT_TRUE(pelvis);
}

}  // namespace
}  // namespace devtools::character_debug
