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
#include "materials/crop.hpp"
#include "materials/farm.hpp"
#include "materials/fog.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "materials/plot_preview.hpp"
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

  // The quad as grassland of one biome colour.
  static Mesh grassland() {
    Mesh ground = quad();
    ground.colors.assign(4, {0.10f, 0.22f, 0.06f, 1.0f});
    ground.uv0.assign(4, {0.8f, 0.1f});
    return ground;
  }

  // The terrain's extension with the baked noise, lit from straight above.
  static GrassExtension sunlit_grass();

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
  // A quad across the coast (the field from -0.6 on its left edge to 0.6 on
  // its right) shows water from where the field leaves the land, about a
  // quarter of the way across, to its right edge.
  Mesh coast = quad();
  coast.uv0 = {{30.0f, -0.6f}, {30.0f, 0.6f}, {30.0f, 0.6f}, {30.0f, -0.6f}};
  for (const WaterExtension& q : {full, cheap}) {
    const Image img = draw(coast, material(q, water_standard()));
    int land = 0, sea = 0;
    for (std::uint32_t y = kSize / 4; y < kSize * 3 / 4; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const auto p = img.pixel_rgba8(x, y);
        const bool lit = p[0] + p[1] + p[2] > 6;
        if (x < kSize / 4) land += lit;
        if (x > kSize / 2 && x < kSize * 3 / 4) sea += !lit;
      }
    }
    EXPECT_EQ(land, 0) << "water on the land side";
    EXPECT_EQ(sea, 0) << "no water on the sea side";
  }
}

GrassExtension MaterialRender::sunlit_grass() {
  GrassExtension grass;
  grass.noise = add_image(noise_volume());
  grass.sun_dir = {0.0f, 0.0f, 1.0f, 0.0f};
  return grass;
}

// Leaving the ground detail out changes nothing where the ground lies beyond
// its reach (the camera is 6 units off the quad: a reach of 4), and removes
// it where it would show (at this view's scale the volume's grain has faded
// to its mean, which still tints the ground).
TEST_F(MaterialRender, TheGroundDetailLeftOutOnlyWhereItAddsNothing) {
  const Mesh ground = grassland();
  GrassExtension grass = sunlit_grass();
  auto pictures = [&](float quality) {
    grass.quality = {quality, 0.0f, 0.0f, 0.0f};
    Material with = material(grass, standard());
    Material without = with;
    set_define(without, GROUND_DETAIL_OUT_OF_REACH, true);
    return std::pair{draw(ground, with), draw(ground, without)};
  };
  const auto [beyond_with, beyond_without] = pictures(4.0f / GROUND_DETAIL_RANGE);
  EXPECT_EQ(beyond_with.data, beyond_without.data);
  const auto [near_with, near_without] = pictures(1.0f);
  EXPECT_NE(near_with.data, near_without.data);
}

// The terrain without the veil, where the ground lies within a disc's clear
// core, or without the discs' test, where it lies beyond every disc, is the
// same picture to the bit; the other of the two, and either across a disc's
// soft edge, is not. The veil's banks of haze are on (three octaves).
TEST_F(MaterialRender, TheFogOfWarLeftOutOnlyWhereItChangesNothing) {
  const Mesh ground = grassland();
  GrassExtension grass = sunlit_grass();
  struct Pictures {
    Image full, clear, hidden;
  };
  auto pictures = [&](const FogDisc& disc) {
    grass.fog = FogUniform::from_discs(std::span(&disc, 1), 3);
    const Material full = material(grass, standard());
    Material clear = full, hidden = full;
    set_define(clear, FOG_OF_WAR_CLEAR, true);
    set_define(hidden, FOG_OF_WAR_HIDDEN, true);
    return Pictures{draw(ground, full), draw(ground, clear), draw(ground, hidden)};
  };
  // Discs of 200 units (fading over 8 on each side) about the quad, far from
  // it, and one whose edge runs through it.
  const Pictures within = pictures(fog_disc({0, 0, 1}, 200.0f));
  EXPECT_GT(lit_pixels(within.full), kSize * kSize / 8);
  EXPECT_EQ(within.full.data, within.clear.data);
  EXPECT_NE(within.full.data, within.hidden.data);
  const Pictures beyond = pictures(fog_disc({1, 0, 0}, 200.0f));
  EXPECT_EQ(beyond.full.data, beyond.hidden.data);
  EXPECT_NE(beyond.full.data, beyond.clear.data);
  const float off = 200.0f / R;
  const Pictures across = pictures(fog_disc({std::sin(off), 0.0f, std::cos(off)}, 200.0f));
  EXPECT_NE(across.full.data, across.clear.data);
  EXPECT_NE(across.full.data, across.hidden.data);
  EXPECT_NE(across.full.data, within.full.data);
  EXPECT_NE(across.full.data, beyond.full.data);
}

// The banks of haze shape the veil and nothing else: across a disc's soft
// edge, every pixel in full view (where the uniform veil leaves the colour as
// the clear program gives it) is that colour with the haze on too, in the
// same blocks of pixels as veiled ones; the veiled ones take the haze.
TEST_F(MaterialRender, TheHazeShapesOnlyTheVeil) {
  const Mesh ground = grassland();
  GrassExtension grass = sunlit_grass();
  // Fully seen within 200 units of the disc's centre, faded out by 202: the
  // quad (4 across, its middle 200 units off) is half in view, half fading.
  const float off = 200.0f / R;
  const FogDisc disc = fog_disc({std::sin(off), 0.0f, std::cos(off)}, 201.0f, 1.0f);
  auto picture = [&](std::uint32_t octaves, bool clear) {
    grass.fog = FogUniform::from_discs(std::span(&disc, 1), octaves);
    Material m = material(grass, standard());
    if (clear) set_define(m, FOG_OF_WAR_CLEAR, true);
    return draw(ground, m);
  };
  const Image hazy = picture(3, false), plain = picture(0, false), seen = picture(0, true);
  ASSERT_TRUE(kelvo::testing::keep_picture(hazy, "materials-haze-edge"));
  int in_view = 0, shaped = 0;
  for (std::uint32_t y = 0; y < hazy.height; ++y) {
    for (std::uint32_t x = 0; x < hazy.width; ++x) {
      const auto h = hazy.pixel_rgba8(x, y), p = plain.pixel_rgba8(x, y), s = seen.pixel_rgba8(x, y);
      if (p == s) {
        ++in_view;
        EXPECT_EQ(h, s) << "haze over a pixel in full view at " << x << ", " << y;
      } else if (h != p) {
        ++shaped;
      }
    }
  }
  EXPECT_GT(in_view, kSize * kSize / 8);
  EXPECT_GT(shaped, kSize * kSize / 8);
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
  expect_gl_agrees<PlotPreviewExt>(*renderer_);
  expect_gl_agrees<CropMaterial>(*renderer_);
}

// How much the mean luminance darkening from `flat` to `img` over the middle
// third differs from row to row, and from column to column (standard
// deviations): stripes show in one and average out of the other, while the
// lighting and the grain the two pictures share cancel.
std::pair<double, double> spread_of_rows_and_columns(const Image& img, const Image& flat) {
  const std::uint32_t lo = img.width / 3, hi = img.width * 2 / 3;
  std::vector<double> rows(hi - lo, 0.0), cols(hi - lo, 0.0);
  auto luma = [](const Image& i, std::uint32_t x, std::uint32_t y) {
    auto p = i.pixel_rgba8(x, y);
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
  };
  for (std::uint32_t y = lo; y < hi; ++y) {
    for (std::uint32_t x = lo; x < hi; ++x) {
      const double d = luma(flat, x, y) - luma(img, x, y);
      rows[y - lo] += d / (hi - lo);
      cols[x - lo] += d / (hi - lo);
    }
  }
  auto deviation = [](const std::vector<double>& v) {
    double mean = 0.0, var = 0.0;
    for (double x : v) mean += x / v.size();
    for (double x : v) var += (x - mean) * (x - mean) / v.size();
    return std::sqrt(var);
  };
  return {deviation(rows), deviation(cols)};
}

TEST_F(MaterialRender, APlotLooksTheSameOnTheTerrainAndOnItsPreview) {
  // A plowed plot over the middle of the quad, its tangent along world x,
  // its furrows wide enough for the 96-pixel view (about 15 pixels per unit)
  // to resolve, its grain finer than a pixel so that it averages out.
  FieldRect rect;
  rect.center = {0.0f, 0.0f, R};
  rect.half_x = 1.6f;
  rect.tangent = {1.0f, 0.0f, 0.0f};
  rect.half_z = 1.6f;
  rect.bitangent = {0.0f, 1.0f, 0.0f};
  rect.edge_fade = 0.2f;
  rect.soil_lo = {0.085f, 0.055f, 0.035f};
  rect.furrow_pitch = 0.8f;
  rect.soil_hi = {0.30f, 0.205f, 0.125f};
  rect.furrow_depth = 0.55f;
  rect.grain = 30.0f;
  rect.roughness = 1.0f;

  Mesh ground = quad();
  ground.colors.assign(4, {0.10f, 0.22f, 0.06f, 1.0f});
  GrassExtension grass;
  grass.noise = add_image(noise_volume());
  grass.quality = {0.0f, 0.0f, 0.0f, 0.0f};  // the ground detail off: the plot alone
  grass.sun_dir = {0.0f, 0.0f, 1.0f, 0.0f};  // day over the quad
  grass.fields.count = 1;
  grass.fields.rects[0] = rect;
  const Image terrain = draw(ground, material(grass, standard()));
  PlotPreviewExt preview;
  preview.rect = rect;
  const Image quad_preview = draw(quad(), material(preview, standard()));

  // Furrows run along the tangent (x): against the same plot without them
  // they stripe the rows, not the columns.
  GrassExtension flat = grass;
  flat.fields.rects[0].furrow_depth = 0.0f;
  const Image flat_img = draw(ground, material(flat, standard()));
  const auto [across, along] = spread_of_rows_and_columns(terrain, flat_img);
  EXPECT_GT(across, 3.0 * along) << across << " " << along;
  EXPECT_GT(across, 2.0);
  // Inside the plot the preview gives the terrain's pixels.
  int compared = 0, matching = 0;
  for (std::uint32_t y = kSize / 3; y < kSize * 2 / 3; ++y) {
    for (std::uint32_t x = kSize / 3; x < kSize * 2 / 3; ++x) {
      const auto t = terrain.pixel_rgba8(x, y), p = quad_preview.pixel_rgba8(x, y);
      ++compared;
      matching += std::abs(t[0] - p[0]) <= 3 && std::abs(t[1] - p[1]) <= 3 && std::abs(t[2] - p[2]) <= 3;
    }
  }
  EXPECT_GT(matching, compared * 95 / 100) << matching << " of " << compared;
}

TEST_F(MaterialRender, CropCardsCutOutRipenAndShowTheirBacks) {
  // An atlas of three frames, each two rows of four texels: blades (grey
  // 200, covered) on the left half, nothing on the right.
  Image atlas = Image::blank(4, 6);
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::uint32_t x = 0; x < 2; ++x) {
      std::uint8_t* px = &atlas.data[(y * 4 + x) * 4];
      px[0] = px[1] = px[2] = 200;
      px[3] = 255;
    }
  }
  atlas.sampler.mag_filter = atlas.sampler.min_filter = FilterMode::Nearest;
  const auto atlas_handle = add_image(atlas);
  // One card facing the camera, foot at the bottom (v = 1), top at v = 0.
  Mesh card = quad();
  card.uv0 = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  card.uv1 = {{0.3f, 0}, {0.3f, 0}, {0.3f, 1}, {0.3f, 1}};
  card.colors.assign(4, {1.0f, 1.0f, 1.0f, 4.0f});
  card.tangents = {{-2, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}, {-2, 0, 0, 0}};
  Mesh back = card;
  back.indices = std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2};

  auto crop_at = [&](float growth) {
    CropMaterial m;
    m.wind = {1.0f, 0.0f, 0.0f, 0.0f};
    m.sun = {0.0f, 0.0f, 1.0f, 0.5f};
    m.crop = {0.0f, growth, 3.0f, 0.65f};
    m.tint_young = {0.34f, 0.52f, 0.16f, 0.9f};
    m.tint_ripe = {0.80f, 0.65f, 0.24f, 60.0f};
    m.atlas = atlas_handle;
    return material(m);
  };
  // The mean colour of the covered pixels and how many there are, left and right.
  struct Seen {
    glm::dvec3 mean{0.0};
    int left = 0, right = 0;
  };
  auto look = [](const Image& img) {
    Seen s;
    for (std::uint32_t y = 0; y < img.height; ++y) {
      for (std::uint32_t x = 0; x < img.width; ++x) {
        const auto p = img.pixel_rgba8(x, y);
        if (p[0] + p[1] + p[2] <= 6) continue;
        (x < img.width / 2 ? s.left : s.right)++;
        s.mean += glm::dvec3(p[0], p[1], p[2]);
      }
    }
    if (s.left + s.right > 0) s.mean /= s.left + s.right;
    return s;
  };
  const Seen young = look(draw(card, crop_at(0.0f)));
  const Seen ripe = look(draw(card, crop_at(1.0f)));
  const Seen behind = look(draw(back, crop_at(1.0f)));
  const int half_card = kSize * kSize / 12;
  // The covered half is drawn, the cut-out half shows the dark background.
  EXPECT_GT(young.left, half_card / 2);
  EXPECT_EQ(young.right, 0);
  // Young green, ripe golden: the tints' ratios of red to green (0.65 and
  // 1.23 in linear light, 0.82 and 1.10 once encoded to sRGB).
  EXPECT_NEAR(young.mean.x / young.mean.y, 0.82, 0.04);
  EXPECT_NEAR(ripe.mean.x / ripe.mean.y, 1.10, 0.04);
  EXPECT_GT(ripe.mean.y, ripe.mean.z * 1.4);
  // Seen from behind the card is drawn all the same.
  EXPECT_GT(behind.left + behind.right, half_card / 2);
}

}  // namespace
}  // namespace materials
