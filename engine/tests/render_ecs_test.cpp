// Render components in the ECS without a window: extraction into the frame,
// the visible-in-view flag and entity ray casts with ancestor filters.

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"

namespace engine::render {
namespace {

struct Unit {};

struct Fixture {
  App app;
  Entity camera, cube, child, hidden, behind;

  Fixture() {
    app.add_plugins(TransformPlugin{}, VisibilityPlugin{}, window::WindowPlugin::headless_mode(), RenderPlugin{});
    World& w = app.world();
    const Mesh3d mesh{w.resource_mut<Assets<Mesh>>()->add(Mesh::cube(0.5f))};
    const MeshMaterial3d material{w.resource_mut<Assets<Material>>()->add(Material{})};
    camera = w.spawn(Transform::from_xyz(0, 0, 10).looking_at({0, 0, 0}, {0, 1, 0}), GlobalTransform{}, Camera3d{});
    cube = w.spawn(Transform::from_xyz(0, 0, 0), GlobalTransform{}, Visibility::Inherited, InheritedVisibility{},
                   mesh, material, Unit{});
    // A child of the unit, in front of it towards the camera.
    child = w.spawn(Transform::from_xyz(0, 0, 2), GlobalTransform{}, Visibility::Inherited, InheritedVisibility{},
                    mesh, material, NotShadowCaster{});
    w.set_parent(child, cube);
    hidden = w.spawn(Transform::from_xyz(3, 0, 0), GlobalTransform{}, Visibility::Hidden, InheritedVisibility{},
                     mesh, material);
    behind = w.spawn(Transform::from_xyz(0, 0, 20), GlobalTransform{}, Visibility::Inherited, InheritedVisibility{},
                     mesh, material);
  }
  bool visible(Entity e) {
    const auto* v = app.world().get<ViewVisibility>(e);
    return v && v->visible;
  }
};

TEST(RenderEcs, ExtractionSetsViewVisibilityAndFillsTheFrame) {
  Fixture f;
  f.app.update(std::chrono::milliseconds(16));
  const std::vector<DrawItem> items = f.app.world().resource<ExtractedFrame>()->frame.items;
  const std::size_t views = f.app.world().resource<ExtractedFrame>()->frame.views.size();
  EXPECT_TRUE(f.visible(f.cube));
  EXPECT_TRUE(f.visible(f.child));
  EXPECT_FALSE(f.visible(f.hidden));
  EXPECT_FALSE(f.visible(f.behind));
  EXPECT_EQ(views, 1u);
  // Hidden entities are not drawn; entities outside this camera still are
  // (shadow and off-screen views cull for themselves).
  EXPECT_EQ(items.size(), 3u);
  const auto child_item = std::find_if(items.begin(), items.end(), [&](const DrawItem& d) {
    return d.order == f.child.to_bits();
  });
  ASSERT_NE(child_item, items.end());
  EXPECT_FALSE(child_item->casts_shadows);
  EXPECT_NEAR(child_item->world_from_local[3].z, 2.0f, 1e-5f);
  // Moving the hidden one into view and showing it flips its flag.
  *f.app.world().get_mut<Visibility>(f.hidden) = Visibility::Visible;
  f.app.update(std::chrono::milliseconds(16));
  EXPECT_TRUE(f.visible(f.hidden));
}

TEST(RenderEcs, RayCastHitsNearestVisibleMeshAndFiltersByAncestor) {
  Fixture f;
  f.app.update(std::chrono::milliseconds(16));
  const World& w = f.app.world();
  const Ray ray{{0, 0, 10}, {0, 0, -1}};
  auto hits = ray_cast(w, ray);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].entity, f.child);  // nearest first
  EXPECT_NEAR(hits[0].distance, 7.5f, 1e-4f);
  EXPECT_NEAR(hits[0].normal.z, 1.0f, 1e-4f);
  EXPECT_EQ(hits[1].entity, f.cube);
  EXPECT_NEAR(hits[1].position.z, 0.5f, 1e-4f);
  // Both belong to the unit: the child through its parent.
  RayCastSettings s;
  s.filter = has_ancestor_with<Unit>();
  EXPECT_EQ(ray_cast(w, ray, s).size(), 2u);
  s.filter = has_ancestor_with<Camera3d>();
  EXPECT_TRUE(ray_cast(w, ray, s).empty());
  // The entity behind the camera is not visible: found only when asked for all.
  const Ray back{{0, 0, 30}, {0, 0, -1}};
  auto visible_hits = ray_cast(w, back);
  EXPECT_EQ(visible_hits.front().entity, f.child);
  RayCastSettings all;
  all.visible_only = false;
  EXPECT_EQ(ray_cast(w, back, all).front().entity, f.behind);
  EXPECT_TRUE(ray_cast(w, Ray{{0, 5, 10}, {0, 0, -1}}).empty());
  // The same from a system through its parameter.
  std::vector<RayHit> from_system;
  run_once(f.app.world(), [&](MeshRayCast rays) { from_system = rays.cast_ray(ray, s); });
  EXPECT_TRUE(from_system.empty());
  run_once(f.app.world(), [&](MeshRayCast rays) { from_system = rays.cast_ray(ray); });
  ASSERT_EQ(from_system.size(), 2u);
  EXPECT_EQ(from_system[0].entity, f.child);
}

TEST(RenderEcs, StoreMeshesAreUploadedWhenAddedAndModified) {
  App app;
  app.add_plugins(TransformPlugin{}, VisibilityPlugin{}, window::WindowPlugin::headless_mode(), RenderPlugin{});
  World& w = app.world();
  Handle<Mesh> mesh = w.resource_mut<Assets<Mesh>>()->add(Mesh::cube(0.5f));
  Handle<Material> mat = w.resource_mut<Assets<Material>>()->add(Material{});
  w.spawn(Transform::from_xyz(0, 0, 10).looking_at({0, 0, 0}, {0, 1, 0}), GlobalTransform{}, Camera3d{});
  const Entity e = w.spawn(Transform{}, GlobalTransform{}, Mesh3d{mesh}, MeshMaterial3d{mat});
  app.update(std::chrono::milliseconds(16));
  ASSERT_NE(w.resource<MeshBounds>()->find(mesh.id().value), nullptr);
  const Ray ray{{0, 0, 10}, {0, 0, -1}};
  auto hits = ray_cast(w, ray);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].entity, e);
  EXPECT_NEAR(hits[0].distance, 9.5f, 1e-4f);
  // Growing the mesh in its store reaches the ray cast and its bounds (and the GPU queue).
  for (auto& p : w.resource_mut<Assets<Mesh>>()->get_mut(mesh)->positions) p *= 4.0f;
  app.update(std::chrono::milliseconds(16));
  hits = ray_cast(w, ray);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].distance, 8.0f, 1e-4f);
}

}  // namespace
}  // namespace engine::render

namespace engine::render {
namespace {

TEST(RenderEcs, MaterialsKeepTheirImagesAliveAndStoreValuesAreSharedNotCopied) {
  App app;
  app.add_plugins(TransformPlugin{}, VisibilityPlugin{}, window::WindowPlugin::headless_mode(), RenderPlugin{});
  World& w = app.world();
  auto* images = w.resource_mut<Assets<Image>>();
  auto* materials = w.resource_mut<Assets<Material>>();
  Handle<Image> image = images->add(Image::solid(2, 2, 255, 0, 0, 255));
  Handle<Material> material;
  {
    StandardMaterial s;
    s.base_color_texture = std::exchange(image, {});
    material = materials->add(Material::from_standard(s));
  }
  app.update(std::chrono::milliseconds(16));
  app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(images->len(), 1u);  // held by the material
  material = {};
  for (int i = 0; i < 3; ++i) app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(materials->len(), 0u);
  EXPECT_EQ(images->len(), 0u);

  // A reader holding a stored value keeps it as it was; the store writes to
  // a copy of its own. Once nobody else holds it, writing needs no copy, and
  // a frame of uploads leaves nobody holding it.
  auto* meshes = w.resource_mut<Assets<Mesh>>();
  const Handle<Mesh> mesh = meshes->add(Mesh::cube(0.5f));
  std::shared_ptr<const Mesh> held = meshes->get_shared(mesh.id());
  EXPECT_EQ(held.get(), meshes->get(mesh));
  meshes->get_mut(mesh)->positions.clear();
  EXPECT_EQ(held->positions.size(), 24u);
  EXPECT_TRUE(meshes->get(mesh)->positions.empty());
  held.reset();
  const Mesh* before = meshes->get(mesh);
  app.update(std::chrono::milliseconds(16));  // uploads the change
  EXPECT_EQ(meshes->get_mut(mesh), before);
}

}  // namespace
}  // namespace engine::render
