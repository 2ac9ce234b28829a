// A wall ring with its four openings drawn by the whole renderer on Mesa's
// software rasteriser, seen from straight above over a flat terrain: the
// ring's colour on the band, the background in each opening and off the band.
// The picture is kept in the build's test-pictures folder.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

#include "borders/plugin.hpp"
#include "borders/ring.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "planet/chunk.hpp"

namespace plugins::borders {
namespace {

namespace render = engine::render;
constexpr unsigned W = 320, H = 240;
// Sphere radius in world units, to which terrain heights are added.
constexpr float G = 12742.0f;

TEST(RingRender, TheBandShowsItsColourAndTheFourOpeningsTheGround) {
  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(app, {.size = {W, H}});
  auto grab = kelvo::testing::grab_after(app, render::CorePass::Tonemap);
  engine::World& w = app.world();
  // The camera hangs 90 units above the sphere on +z, with +y up in the picture, so the ring
  // around centre (0, 0, 1) is seen face on.
  const engine::Transform t = engine::Transform::from_xyz(0, 0, G + 90).looking_at({0, 0, 0}, {0, 1, 0});
  w.spawn(t, engine::GlobalTransform(t), render::Tonemapping::None, render::PerspectiveProjection{},
          render::Camera3d{.clear_color = {0.02f, 0.02f, 0.02f, 1.0f}});

  planet::TerrainHeights flat;
  // The heights only lift the ring. No terrain mesh is spawned, so the openings show the camera's
  // clear colour.
  for (std::uint8_t face = 0; face < 6; ++face)
    flat.grids.emplace(planet::chunk_key(face, 0, 0, 0), std::vector<float>(planet::SAMPLES, 2.0f));
  const glm::dvec3 centre(0, 0, 1);
  constexpr double radius = 24.0;
  // The band reaches from 21.5 to 26.5 units from the centre.
  constexpr float width = 5.0f, offset = 0.3f;
  auto& meshes = *w.resource_mut<engine::Assets<render::Mesh>>();
  auto& materials = *w.resource_mut<engine::Assets<render::Material>>();
  w.spawn(render::Mesh3d{meshes.add(::borders::ring_ribbon_mesh(centre, radius, width, flat, true, offset))},
          render::MeshMaterial3d{materials.add(ribbon_material(WALL_INSIDE, 1.0f))}, engine::Transform{},
          render::NotShadowCaster{});
  app.update(std::chrono::milliseconds(16));
  app.update(std::chrono::milliseconds(16));
  const render::Image& pic = grab->picture;
  // Kept before the colour checks, so a run that fails them still leaves its picture.
  ASSERT_TRUE(kelvo::testing::keep_picture(pic, "wall-ring-from-above"));

  render::CameraView view;
  view.world_from_view = t.compute_matrix();
  // Must agree with the camera spawned above, or the sampled pixels no longer match the drawn
  // points.
  view.clip_from_view = render::perspective_reversed_z({.aspect = float(W) / float(H)});
  view.viewport_size = {float(W), float(H)};
  // Where the band's middle line at `theta` shows; t1 = +x, t2 = +y here.
  const auto on_ring = [&](double theta, double r) {
    // Walks an arc of length r from the centre, an angle of r / G, towards theta. The height is
    // the flat ground's 2 plus the ring's lift of 0.5.
    const glm::dvec3 p = glm::normalize(centre * std::cos(r / G) +
                                        (std::cos(theta) * glm::dvec3(1, 0, 0) + std::sin(theta) * glm::dvec3(0, 1, 0)) *
                                            std::sin(r / G)) *
                         (12742.0 + 2.5);
    return render::world_to_viewport(view, glm::vec3(p)).value();
  };
  const auto pixel = [&](glm::vec2 at) {
    const auto p = pic.pixel_rgba8(static_cast<unsigned>(at.x), static_cast<unsigned>(at.y));
    return glm::ivec3(p[0], p[1], p[2]);
  };
  // With r = 0 the sine term vanishes, so this is the ring's centre whatever theta is.
  const glm::ivec3 background = pixel(on_ring(0.0, 0.0));
  EXPECT_LT(background.y, 60);
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    const double gate = offset + j * std::numbers::pi / 2.0;
    // An eighth of a turn past an opening is midway to the next: for j = 0 the opening is at 0.3
    // and this sample at about 1.085.
    const glm::ivec3 band = pixel(on_ring(gate + std::numbers::pi / 4.0, radius));
    EXPECT_GT(band.y, 120) << "ring colour on the band";
    EXPECT_GT(band.y, band.x + 40);
    EXPECT_EQ(pixel(on_ring(gate, radius)), background) << "the opening shows the background";
    // 34 units out, well past the outer edge at 26.5.
    EXPECT_EQ(pixel(on_ring(gate + std::numbers::pi / 4.0, radius + 10.0)), background) << "off the band";
  }
}

}  // namespace
}  // namespace plugins::borders
