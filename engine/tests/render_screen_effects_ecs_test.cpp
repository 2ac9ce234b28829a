// The camera's screen effects in the ECS without a window: the companions
// their components bring, the jitter, what the extraction hands the
// renderer, and the moved items' last transforms.

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <chrono>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"

namespace engine::render {
namespace {

using namespace std::chrono_literals;

// Runs a windowless App with one camera and two cubes, and checks what the render extraction
// leaves in the world and in the extracted Frame. The tests change components on the entities,
// call update, and only then read the result, since the frame shows the state of the last update.
// One cube stays put in every test, so it shows up as a false entry if unmoved items are ever
// listed.
struct Fixture {
  App app;
  Entity camera, still, mover;
  Mesh3d mesh;
  MeshMaterial3d material;

  Fixture() {
    app.add_plugins(TransformPlugin{}, VisibilityPlugin{}, window::WindowPlugin::headless_mode(), RenderPlugin{});
    World& w = app.world();
    mesh = Mesh3d{w.resource_mut<Assets<Mesh>>()->add(Mesh::cube(0.5f))};
    material = MeshMaterial3d{w.resource_mut<Assets<Material>>()->add(Material{})};
    camera = w.spawn(Transform::from_xyz(0, 0, 10).looking_at({0, 0, 0}, {0, 1, 0}), GlobalTransform{}, Camera3d{});
    still = w.spawn(Transform::from_xyz(-2, 0, 0), GlobalTransform{}, mesh, material);
    mover = w.spawn(Transform::from_xyz(2, 0, 0), GlobalTransform{}, mesh, material);
  }
  const Frame& frame() { return app.world().resource<ExtractedFrame>()->frame; }
  // The fixture spawns a single camera, so its view is the first; at throws if the extraction
  // produced none.
  const ViewDesc& view() { return frame().views.at(0); }
  void update() { app.update(16ms); }
};

TEST(ScreenEffectsEcs, EachEffectBringsItsCompanionsAndWhoRemovesItRemovesThem) {
  Fixture f;
  World& w = f.app.world();
  w.insert(f.camera, TemporalAntiAliasing{});
  f.update();
  EXPECT_TRUE(w.has<TemporalJitter>(f.camera));
  EXPECT_TRUE(w.has<MipBias>(f.camera));
  EXPECT_TRUE(w.has<DepthPrepass>(f.camera));
  EXPECT_TRUE(w.has<MotionVectorPrepass>(f.camera));
  EXPECT_FALSE(w.has<NormalPrepass>(f.camera));
  // Ambient occlusion wants the depth the anti-aliasing's removal takes away:
  // it comes back with it.
  w.remove<TemporalAntiAliasing>(f.camera);
  // Taken away by hand with no update in between, so the depth prepass found below must have come
  // with the ambient occlusion.
  w.remove<DepthPrepass>(f.camera);
  w.insert(f.camera, ScreenSpaceAmbientOcclusion{AmbientOcclusionQuality::High, 0.6f});
  f.update();
  EXPECT_TRUE(w.has<DepthPrepass>(f.camera));
  EXPECT_TRUE(w.has<NormalPrepass>(f.camera));
  EXPECT_FALSE(w.has<TemporalAntiAliasing>(f.camera));
  EXPECT_FALSE(f.view().taa);
  // An ASSERT, because the next lines dereference the optional.
  ASSERT_TRUE(f.view().ssao);
  EXPECT_EQ(f.view().ssao->quality, AmbientOcclusionQuality::High);
  EXPECT_FLOAT_EQ(f.view().ssao->constant_object_thickness, 0.6f);
  EXPECT_TRUE(f.view().normal_prepass);
}

TEST(ScreenEffectsEcs, TheViewTakesTheResetOnceAndTheJitterMovesEveryFrame) {
  Fixture f;
  World& w = f.app.world();
  f.update();
  EXPECT_FALSE(f.view().taa);
  EXPECT_EQ(f.view().jitter, glm::vec2(0.0f));
  // The bias is given together with the effect that would otherwise bring its own MipBias; the
  // checks below expect the given -0.5 to survive.
  w.insert(f.camera, TemporalAntiAliasing{}, MipBias{-0.5f});
  std::vector<glm::vec2> jitters;
  for (int i = 0; i < 10; ++i) {
    f.update();
    ASSERT_TRUE(f.view().taa);
    EXPECT_EQ(f.view().taa->reset, i == 0) << "frame " << i;
    EXPECT_FLOAT_EQ(f.view().mip_bias, -0.5f);
    EXPECT_TRUE(f.view().motion_vector_prepass);
    jitters.push_back(f.view().jitter);
  }
  for (std::size_t i = 0; i < jitters.size(); ++i) {
    // The sequence starts at index 0 with the first anti-aliased frame, although the app has
    // already run one update before it.
    EXPECT_EQ(jitters[i], temporal_jitter_offset(static_cast<std::uint32_t>(i))) << "frame " << i;
  }
  // The extraction clears the flag in the component itself, which is why only frame 0 above
  // carried it.
  EXPECT_FALSE(w.get<TemporalAntiAliasing>(f.camera)->reset);
  // A cut asked for again reaches the next frame, once.
  w.get_mut<TemporalAntiAliasing>(f.camera)->reset = true;
  f.update();
  EXPECT_TRUE(f.view().taa->reset);
  f.update();
  EXPECT_FALSE(f.view().taa->reset);
}

TEST(ScreenEffectsEcs, ItemsThatMovedAreListedWithWhereTheyStoodLastFrame) {
  Fixture f;
  World& w = f.app.world();
  // Finds an entity's draw item through the entity bits kept in order. A missing entity gives
  // items.size(), which no valid index equals. Look it up again after each update, as indices
  // belong to one frame.
  auto item_of = [&](Entity e) -> std::size_t {
    for (std::size_t i = 0; i < f.frame().items.size(); ++i) {
      if (f.frame().items[i].order == e.to_bits()) return i;
    }
    return f.frame().items.size();
  };
  // Without motion vectors nothing is kept.
  w.get_mut<Transform>(f.mover)->translation.x = 3.0f;
  f.update();
  EXPECT_TRUE(f.frame().moved.empty());
  // Brings the motion vector prepass along, so from the next update on transforms are remembered.
  // That update stores x = 3 for the mover, and the one after it compares 3 with 4.
  w.insert(f.camera, TemporalAntiAliasing{});
  f.update();
  EXPECT_TRUE(f.frame().moved.empty()) << "the first frame has no last frame";
  w.get_mut<Transform>(f.mover)->translation.x = 4.0f;
  f.update();
  ASSERT_EQ(f.frame().moved.size(), 1u);
  const PreviousTransform& p = f.frame().moved[0];
  EXPECT_EQ(p.item, item_of(f.mover));
  // Column 3 of a glm matrix is the translation: the entry holds the old x = 3, while the item it
  // points to already has 4.
  EXPECT_FLOAT_EQ(p.world_from_local[3].x, 3.0f);
  EXPECT_FLOAT_EQ(f.frame().items[p.item].world_from_local[3].x, 4.0f);
  // Standing still again: no motion of its own.
  f.update();
  EXPECT_TRUE(f.frame().moved.empty());
  // A new entity has no last frame yet; despawned ones are forgotten.
  const Entity late = w.spawn(Transform::from_xyz(0, 1, 0), GlobalTransform{}, f.mesh, f.material);
  f.update();
  EXPECT_TRUE(f.frame().moved.empty());
  // Removing an entity in the same step in which another moves checks that remembered transforms
  // go by entity: the one entry must be the late cube's, with its old y = 1.
  w.despawn(f.mover);
  w.get_mut<Transform>(late)->translation.y = 2.0f;
  f.update();
  ASSERT_EQ(f.frame().moved.size(), 1u);
  EXPECT_EQ(f.frame().moved[0].item, item_of(late));
  EXPECT_FLOAT_EQ(f.frame().moved[0].world_from_local[3].y, 1.0f);
}

TEST(ScreenEffectsEcs, ASkinnedItemCarriesLastFramesJointPalette) {
  Fixture f;
  World& w = f.app.world();
  const Entity joint = w.spawn(Transform::from_xyz(0, 0, 0), GlobalTransform{});
  auto binds = std::make_shared<SkinnedMeshInverseBindposes>();
  // With an identity bind matrix and the body at the origin, the palette matrix equals the joint's
  // world transform, so its column 3 reads as the joint's position.
  binds->matrices = {glm::mat4(1.0f)};
  const Entity body = w.spawn(Transform::from_xyz(0, 0, 0), GlobalTransform{}, f.mesh, f.material,
                              SkinnedMesh{binds, {joint}});
  w.insert(f.camera, TemporalAntiAliasing{});
  f.update();
  // Only the joint moves. The body keeps its transform, yet it must be listed as moved because its
  // vertices do.
  w.get_mut<Transform>(joint)->translation.y = 0.5f;
  f.update();
  const Frame& fr = f.frame();
  const auto moved = std::find_if(fr.moved.begin(), fr.moved.end(), [&](const PreviousTransform& p) {
    return fr.items[p.item].order == body.to_bits();
  });
  ASSERT_NE(moved, fr.moved.end());
  ASSERT_EQ(moved->joint_count, 1u);
  // Last frame's palette lies in the same joints array as the current one, so its range must fit
  // in there before it is indexed.
  ASSERT_LE(moved->joint_first + 1u, fr.joints.size());
  EXPECT_FLOAT_EQ(fr.joints[moved->joint_first][3].y, 0.0f);   // where the joint stood
  EXPECT_FLOAT_EQ(fr.joints_of(fr.items[moved->item])[0][3].y, 0.5f);  // where it stands
  EXPECT_FLOAT_EQ(moved->world_from_local[3].y, 0.0f);
}

}  // namespace
}  // namespace engine::render
