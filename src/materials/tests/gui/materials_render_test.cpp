// Every own material drawn on a quad with Mesa's software rasteriser, and the
// std140 layouts of their blocks compared with what GL made of the shaders.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <glm/gtc/matrix_transform.hpp>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "gl_blocks.hpp"
#include "kelvo/testing/gl_render_test.hpp"
#include "materials/farm.hpp"
#include "materials/fog.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "materials/plugins.hpp"
#include "materials/river.hpp"
#include "materials/sky.hpp"
#include "materials/tree.hpp"
#include "materials/water.hpp"

namespace materials {
namespace {

using namespace engine::render;

constexpr int kSize = 96;
constexpr float R = 12742.0f;

class MaterialRender : public kelvo::testing::GlRenderTest<kSize> {
 protected:

  // A 4 x 4 quad on the sea-level sphere facing +z, seen from 6 units above
  // it, lit by a sun behind the camera.
  static Image draw(const Mesh& mesh, const Material& material) {
    static AssetKey next = 2u << 30;
    const AssetKey mk = ++next, tk = ++next;
    renderer_->set_mesh(mk, mesh);
    auto set = renderer_->set_material(tk, material);
    EXPECT_TRUE(set) << (set ? "" : set.error().chain());
    Frame f;
    ViewDesc v;
    v.camera.world_from_view = glm::inverse(glm::lookAt(glm::vec3(0, 0, R + 6.0f), glm::vec3(0, 0, R), {0, 1, 0}));
    v.projection.fov_y = glm::radians(45.0f);
    v.projection.near = 0.1f;
    v.target_image = kTarget;
    v.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
    v.tonemapping = Tonemapping::None;
    f.views.push_back(v);
    DrawItem item;
    item.mesh = mk;
    item.material = tk;
    f.items.push_back(item);
    SunLight sun;
    sun.direction = glm::normalize(glm::vec3(0.2f, -0.3f, -1.0f));
    f.lights.sun = sun;
    f.lights.ambient_brightness = 0.2f;
    renderer_->render(f, {kSize, kSize});
    auto img = renderer_->read_image(kTarget);
    EXPECT_TRUE(img);
    renderer_->remove_mesh(mk);
    renderer_->remove_material(tk);
    return img ? *img : Image{};
  }

  static Mesh quad() {
    Mesh m;
    const float h = 2.0f;
    m.positions = {{-h, -h, R}, {h, -h, R}, {h, h, R}, {-h, h, R}};
    m.normals.assign(4, {0, 0, 1});
    m.indices = std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3};
    return m;
  }

  // A handle of the image, uploaded under its id.
  static engine::Handle<Image> add_image(Image img) {
    static engine::Assets<Image> store;
    auto h = store.add(std::move(img));
    EXPECT_TRUE(renderer_->set_image(h.id().value, *store.get(h)));
    return h;
  }
};

// Pixels whose colour differs from the black background.
int lit_pixels(const Image& img) {
  int n = 0;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      auto p = img.pixel_rgba8(x, y);
      if (p[0] + p[1] + p[2] > 6) ++n;
    }
  }
  return n;
}

double mean_luma(const Image& img) {
  double s = 0.0;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      auto p = img.pixel_rgba8(x, y);
      s += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
  }
  return s / (img.width * img.height);
}

// The mean luminance step between horizontal neighbours in the middle of the
// picture: high for a rippled surface, low for smooth gradients.
double ripple(const Image& img) {
  auto luma = [&](std::uint32_t x, std::uint32_t y) {
    auto p = img.pixel_rgba8(x, y);
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
  };
  double s = 0.0;
  int n = 0;
  for (std::uint32_t y = img.height / 4; y < img.height * 3 / 4; ++y) {
    for (std::uint32_t x = img.width / 4; x < img.width * 3 / 4; ++x) {
      s += std::fabs(luma(x + 1, y) - luma(x, y));
      ++n;
    }
  }
  return s / n;
}

// A 3-D volume of noise with the layout of the terrain's (value in 0..255).
Image noise_volume() {
  Image img;
  img.width = img.height = img.depth_or_layers = 16;
  img.dimension = ImageDimension::D3;
  img.format = ImageFormat::R8Unorm;
  img.data.resize(16 * 16 * 16);
  for (std::size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  return img;
}

StandardMaterial standard() { return StandardMaterial{}; }

TEST_F(MaterialRender, EveryMaterialDrawsItsQuad) {
  // Fog extension, fog on with no disc: the whole quad is veiled, still drawn.
  FogExtension fog;
  fog.fog.enabled = 1;
  const Image fogged = draw(quad(), material(fog, standard()));

  // Terrain: a biome colour, grass and sand cover, the noise volume.
  Mesh ground = quad();
  ground.colors.assign(4, {0.10f, 0.22f, 0.06f, 1.0f});
  ground.uv0.assign(4, {0.8f, 0.1f});
  GrassExtension grass;
  grass.noise = add_image(noise_volume());
  const Image terrain = draw(ground, material(grass, standard()));

  // Ocean, 30 m deep.
  Mesh sea = quad();
  sea.uv0.assign(4, {30.0f, 1.0f});
  const Image ocean = draw(sea, material(WaterExtension{}, water_standard()));

  // River: flow along +x, across factor -1.75..1.75.
  Mesh ribbon = quad();
  ribbon.colors.assign(4, {1.0f, 0.5f, 0.5f, 0.0f});
  ribbon.uv0 = {{0.5f, -1.75f}, {0.5f, -1.75f}, {0.5f, 1.75f}, {0.5f, 1.75f}};
  ribbon.uv1 = {{0.0f, -2.0f}, {4.0f, -2.0f}, {4.0f, 2.0f}, {0.0f, 2.0f}};
  const Image river = draw(ribbon, material(RiverExtension{}, river_standard()));

  // Tree: a full-model quad with a green atlas, and a card layer.
  Mesh model = quad();
  model.colors.assign(4, {1.0f, 1.0f, 1.0f, 1.0f});
  model.uv0.assign(4, {0.5f, 0.5f});
  model.uv1.assign(4, {0.0f, 0.5f});
  Image atlas = Image::solid(2, 2, 40, 120, 30, 255);
  Image cards = Image::solid(2, 2, 60, 110, 40, 255);
  cards.dimension = ImageDimension::D2Array;
  TreeMaterial tree;
  tree.atlas = add_image(atlas);
  tree.impostor = add_image(cards);
  const Image trees = draw(model, material(tree));

  const int quad_pixels = kSize * kSize / 6;  // the quad covers about a third of the view
  EXPECT_GT(lit_pixels(fogged), quad_pixels);
  EXPECT_GT(lit_pixels(terrain), quad_pixels);
  EXPECT_GT(lit_pixels(ocean), quad_pixels);
  EXPECT_GT(lit_pixels(river), quad_pixels);
  EXPECT_GT(lit_pixels(trees), quad_pixels);
  // The terrain keeps its green.
  const auto mid = terrain.pixel_rgba8(kSize / 2, kSize / 2);
  EXPECT_GT(mid[1], mid[0]);
  EXPECT_GT(mid[1], mid[2]);
}

TEST_F(MaterialRender, FogOfWarFollowsItsBlock) {
  StandardMaterial white;
  white.base_color = {0.8f, 0.8f, 0.8f, 1.0f};
  white.unlit = true;
  FogExtension off;
  off.fog.enabled = 0;
  off.fog.count = 1;  // ignored while disabled
  off.fog.discs[0] = FogDisc{{0, 0, 1}, 2.0f, 2.0f};
  FogExtension all_fogged;
  all_fogged.fog.enabled = 1;
  FogExtension cleared;
  cleared.fog = FogUniform::from_discs(std::vector<FogDisc>{fog_disc({0, 0, 1}, 200.0f)}, 0);
  FogExtension inert;  // enabled, one inert disc: nothing cleared, not even (1, 0, 0)
  inert.fog.enabled = 1;
  inert.fog.count = 1;

  const double clear = mean_luma(draw(quad(), material(FogExtension{}, white)));
  EXPECT_DOUBLE_EQ(mean_luma(draw(quad(), material(off, white))), clear);
  EXPECT_DOUBLE_EQ(mean_luma(draw(quad(), material(cleared, white))), clear);
  EXPECT_LT(mean_luma(draw(quad(), material(all_fogged, white))), clear * 0.8);
  EXPECT_LT(mean_luma(draw(quad(), material(inert, white))), clear * 0.8);
}

TEST_F(MaterialRender, WaterQualityDecidesWavesAndFoam) {
  WaterExtension full;
  WaterExtension cheap;
  cheap.quality = {0.0f, 0.0f, 0.0f, 0.0f};
  WaterExtension mid;
  mid.quality = {0.55f, 0.0f, 0.0f, 0.0f};
  // Open water: waves ruffle the surface from pixel to pixel.
  Mesh deep = quad();
  deep.uv0.assign(4, {30.0f, 1.0f});
  const double waves = ripple(draw(deep, material(full, water_standard())));
  const double some = ripple(draw(deep, material(mid, water_standard())));
  const double flat = ripple(draw(deep, material(cheap, water_standard())));
  EXPECT_LT(flat, 1.0);
  EXPECT_GT(waves, flat + 2.0);
  EXPECT_GT(some, flat + 1.0);
  // Along the coast: foam at full quality only.
  Mesh shallow = quad();
  shallow.uv0.assign(4, {1.5f, 1.0f});
  EXPECT_GT(mean_luma(draw(shallow, material(full, water_standard()))),
            mean_luma(draw(shallow, material(cheap, water_standard()))) + 20.0);
  // A water quad reaching onto land, where the coast field is well below 0,
  // leaves the ground below it as it was, foam included.
  Mesh ashore = quad();
  ashore.uv0.assign(4, {0.0f, -0.6f});
  EXPECT_EQ(lit_pixels(draw(ashore, material(full, water_standard()))), 0);
  EXPECT_EQ(lit_pixels(draw(ashore, material(cheap, water_standard()))), 0);
}

// GL's own offsets and sizes of each block of each material's program, and
// its samplers, against what each material's declaration derives.
template <OwnMaterial K>
void expect_gl_agrees(Renderer& renderer) {
  auto prog = renderer.program(K::type.vertex, K::type.fragment, {"VARYING_ALL", "MATERIAL_FOG", "SUN", "VERTEX_COLORS"});
  ASSERT_TRUE(prog) << K::type.name << ": " << prog.error().chain();
  fixture::expect_program_matches_declaration<K>(*prog);
}

TEST_F(MaterialRender, Std140LayoutsAreGls) {
  expect_gl_agrees<FogExtension>(*renderer_);
  expect_gl_agrees<GrassExtension>(*renderer_);
  expect_gl_agrees<WaterExtension>(*renderer_);
  expect_gl_agrees<RiverExtension>(*renderer_);
  expect_gl_agrees<TreeMaterial>(*renderer_);
  expect_gl_agrees<SkyMaterial>(*renderer_);
  expect_gl_agrees<CloudMaterial>(*renderer_);
  expect_gl_agrees<LimbMaterial>(*renderer_);
  expect_gl_agrees<RainMaterial>(*renderer_);
}

}  // namespace
}  // namespace materials
