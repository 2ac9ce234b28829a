// Ground parts as soil quads: the rectangle read off the world transform,
// a preview attached once to a part without a mesh, and materials written
// only when a number of their rectangle changed.

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "composite/components.hpp"
#include "editor/plot_previews.hpp"
#include "kelvo/core/farm.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/tasks.hpp"
#include "materials/conventions.hpp"
#include "materials/material.hpp"
#include "materials/plot_preview.hpp"

namespace composite_editor {
namespace {

using namespace std::chrono_literals;
using engine::Entity;
using engine::render::Material;
using game::composite::CompositeGround;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds translation * rotation * scale, so a point is scaled first, then turned about Y, then
// moved. In another order the yaw would mix the x and z scales.
glm::mat4 placed(glm::vec3 at, float yaw_degrees, glm::vec3 scale) {
  glm::mat4 m = glm::translate(glm::mat4(1.0f), at);
  m = glm::rotate(m, glm::radians(yaw_degrees), glm::vec3(0, 1, 0));
  return glm::scale(m, scale);
}

// The tolerance is needed because the sine and cosine of a 90 degree turn leave tiny remainders
// instead of exact zeros.
void expect_near(glm::vec3 got, glm::vec3 want) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << i;
}

TEST(PlotRect, FollowsTheWorldTransformAndTheSurfaceTable) {
  const farm::FarmSurface& garden = farm::SURFACES[2];
  const materials::FieldRect r = plot_rect(placed({1, 0, 2}, 0, {4, 1, 3}), CompositeGround{"garden", 0.25f});
  expect_near(r.center, {1, 0, 2});
  // The half sizes are half the world scale along each axis: 4 / 2 = 2 and 3 / 2 = 1.5. The scale
  // must not leak into the two directions checked next, which stay unit vectors.
  EXPECT_FLOAT_EQ(r.half_x, 2.0f);
  EXPECT_FLOAT_EQ(r.half_z, 1.5f);
  expect_near(r.tangent, {1, 0, 0});
  expect_near(r.bitangent, {0, 0, 1});
  // The edge fade comes from the component, while the soil values below come from the table row
  // with the surface's name.
  EXPECT_EQ(r.edge_fade, 0.25f);
  EXPECT_EQ(r.soil_lo, garden.soil_lo);
  EXPECT_EQ(r.soil_hi, garden.soil_hi);
  EXPECT_EQ(r.furrow_pitch, garden.furrow_pitch);
  EXPECT_EQ(r.furrow_depth, garden.furrow_depth);
  EXPECT_EQ(r.grain, garden.grain);
  EXPECT_EQ(r.roughness, garden.roughness);

  // A quarter turn about Y takes +X to -Z and +Z to +X, and the two directions of the rectangle
  // turn with it.
  const materials::FieldRect turned = plot_rect(placed({}, 90, {1, 1, 1}), CompositeGround{"dirt", 0.4f});
  expect_near(turned.tangent, {0, 0, -1});
  expect_near(turned.bitangent, {1, 0, 0});
  // A scaled parent and its child: the combined world scale.
  const materials::FieldRect nested =
      plot_rect(placed({}, 0, {2, 1, 2}) * placed({}, 0, {3, 1, 0.5f}), CompositeGround{"plowed", 0.4f});
  // The scales of parent and child multiply before they are halved: 2 * 3 / 2 = 3 along x and 2 *
  // 0.5 / 2 = 0.5 along z.
  EXPECT_FLOAT_EQ(nested.half_x, 3.0f);
  EXPECT_FLOAT_EQ(nested.half_z, 0.5f);
  // Names are exact: anything else is the first row.
  for (const char* name : {"Dirt", "", "mud"}) {
    const materials::FieldRect other = plot_rect(glm::mat4(1.0f), CompositeGround{name, 0.4f});
    EXPECT_EQ(other.soil_lo, farm::SURFACES[0].soil_lo) << name;
    EXPECT_EQ(other.furrow_pitch, farm::SURFACES[0].furrow_pitch) << name;
  }
}

struct PreviewApp {
  engine::App app;
  engine::World& w = app.world();
  // Counts only Modified events. A material that was merely added gets an entry of 0, so attaching
  // a preview does not count as a write.
  std::map<std::uint64_t, int> writes;  // by material id
  explicit PreviewApp(bool with_quad = true) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{});
    app.init_asset<engine::render::Mesh>();
    app.init_asset<Material>();
    // Leaving the quad out gives an app in which the preview systems run without the mesh they
    // attach.
    if (with_quad) {
      app.insert_resource(farm::PlotQuad{
          w.resource_untracked<engine::Assets<engine::render::Mesh>>()->add(engine::render::Mesh::quad({1, 1}))});
    }
    // Attaching comes first, so a part that gets its preview in this frame is already seen by the
    // sync in the same frame.
    app.add_systems(engine::Update,
                    engine::chain(engine::system<attach_plot_previews>(), engine::system<sync_plot_previews>()));
    // Runs in Last, after the previews have been updated. The lambda keeps a pointer to this
    // fixture, so the fixture must stay where it was built.
    app.add_systems(engine::Last, [this](engine::MessageReader<engine::AssetEvent<Material>> events) {
      for (const auto& e : events.read()) writes[e.id.value] += e.kind == engine::AssetEvent<Material>::Kind::Modified;
    });
  }
  // The world transform is given directly. This app adds no TransformPlugin to work it out, so a
  // test that moves a part writes GlobalTransform itself.
  Entity ground(const glm::mat4& world, std::string surface = "plowed") {
    return w.spawn(CompositeGround{std::move(surface), 0.4f}, engine::GlobalTransform(world));
  }
  // Null when the entity has no material component, which is how the tests see that no preview was
  // attached.
  const Material* material_of(Entity e) {
    const auto* mm = w.get<engine::render::MeshMaterial3d>(e);
    return mm ? w.resource<engine::Assets<Material>>()->get(mm->handle) : nullptr;
  }
  // Needs an entity that already has a preview, because the material component is read without a
  // check.
  int writes_of(Entity e) { return writes[w.get<engine::render::MeshMaterial3d>(e)->handle.id().value]; }
  // Reads the rectangle back from the bytes bound in the material, so the tests check what was
  // written there and not a fresh result of plot_rect. The entity must have a material.
  materials::FieldRect rect_of(Entity e) {
    const auto bytes = materials::block(*material_of(e), materials::binding<&materials::PlotPreviewExt::rect>());
    materials::FieldRect r;
    std::memcpy(&r, bytes.data(), 88);
    return r;
  }
  void frame() { app.update(16ms); }
};

TEST(PlotPreviews, AttachOncePerMeshlessGroundPartAndWriteOnlyWhatChanged) {
  PreviewApp a;
  const Entity plot = a.ground(placed({1, 0, 2}, 0, {4, 1, 3}), "garden");
  const Entity other = a.ground(placed({5, 0, 0}, 0, {2, 1, 2}));
  // A part with a mesh of its own is never given a preview.
  const auto own_mesh = a.w.resource_untracked<engine::Assets<engine::render::Mesh>>()->add(engine::render::Mesh::quad({1, 1}));
  // The third entity differs from the others in having a mesh from the start, and that alone must
  // keep the preview away.
  const Entity meshed = a.w.spawn(CompositeGround{"dirt", 0.4f}, engine::GlobalTransform{}, engine::render::Mesh3d{own_mesh});
  a.frame();
  ASSERT_NE(a.material_of(plot), nullptr);
  ASSERT_NE(a.material_of(other), nullptr);
  // Separate materials are what allow one part's rectangle to change without touching another's.
  EXPECT_NE(a.w.get<engine::render::MeshMaterial3d>(plot)->handle, a.w.get<engine::render::MeshMaterial3d>(other)->handle)
      << "every ground part has its own material";
  EXPECT_EQ(a.w.get<engine::render::Mesh3d>(plot)->handle, a.w.resource<farm::PlotQuad>()->mesh);
  EXPECT_EQ(a.w.get<engine::render::Mesh3d>(meshed)->handle, own_mesh);
  EXPECT_EQ(a.w.get<engine::render::MeshMaterial3d>(meshed), nullptr);
  const Material& m = *a.material_of(plot);
  EXPECT_TRUE(materials::is_instance<materials::PlotPreviewExt>(m));
  EXPECT_EQ(m.standard.alpha_mode, engine::render::AlphaMode::Blend);
  EXPECT_EQ(m.standard.depth_bias, 1.0f);
  EXPECT_EQ(m.standard.perceptual_roughness, 1.0f);
  EXPECT_EQ(a.rect_of(plot).half_x, 2.0f);

  // Still plots cost no writes, frame after frame.
  for (int i = 0; i < 3; ++i) a.frame();
  // Zero covers the first frame as well: the sync that follows the attaching finds the rectangle
  // unchanged and writes nothing.
  EXPECT_EQ(a.writes_of(plot), 0);
  EXPECT_EQ(a.writes_of(other), 0);

  // A surface edit or a move reaches only that part's material.
  a.w.get_mut<CompositeGround>(plot)->surface = "trampled";
  *a.w.get_mut<engine::GlobalTransform>(other) = engine::GlobalTransform(placed({6, 0, 0}, 0, {2, 1, 2}));
  a.frame();
  // One write each, for two different causes: the plot has a new surface name and the other part a
  // new world transform.
  EXPECT_EQ(a.writes_of(plot), 1);
  EXPECT_EQ(a.writes_of(other), 1);
  EXPECT_EQ(a.rect_of(plot).soil_lo, farm::SURFACES[3].soil_lo);
  EXPECT_EQ(a.rect_of(other).center.x, 6.0f);
  a.frame();
  // The new rectangle has become the one compared against, so another still frame adds no write.
  EXPECT_EQ(a.writes_of(plot), 1);
}

TEST(PlotPreviews, ANaNInTheRectangleIsWrittenEveryFrame) {
  PreviewApp a;
  const Entity plot = a.ground(glm::mat4(1.0f));
  a.frame();
  // NaN never compares equal, so the rectangle counts as changed in each of the three frames that
  // follow. The first frame ran with an ordinary value and adds nothing, which gives 3.
  a.w.get_mut<CompositeGround>(plot)->edge_fade = kNaN;
  a.frame();
  a.frame();
  a.frame();
  EXPECT_EQ(a.writes_of(plot), 3);
}

TEST(PlotPreviews, NothingWithoutTheQuad) {
  PreviewApp a(false);
  // An ordinary ground part that would get a preview if the quad were there. Without it, neither a
  // mesh nor a material may be attached, so the part is not left half done.
  const Entity plot = a.ground(glm::mat4(1.0f));
  a.frame();
  EXPECT_EQ(a.w.get<engine::render::Mesh3d>(plot), nullptr);
  EXPECT_EQ(a.w.get<engine::render::MeshMaterial3d>(plot), nullptr);
}

}  // namespace
}  // namespace composite_editor
