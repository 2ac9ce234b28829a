// The GPU images of the own records, byte for byte, and what each material
// kind hands the renderer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "materials/crop.hpp"
#include "materials/farm.hpp"
#include "materials/fog.hpp"
#include "materials/grass.hpp"
#include "materials/plot_preview.hpp"
#include "materials/river.hpp"
#include "materials/sky.hpp"
#include "materials/tree.hpp"
#include "materials/material.hpp"
#include "materials/water.hpp"

namespace materials {
namespace {

using engine::render::std140_pack;

float f32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  float v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
bool zero(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(FogRecords, BlockImageByteForByte) {
  FogUniform fog;
  fog.count = 2;
  fog.enabled = 1;
  fog.noise_octaves = 3;
  fog.discs[0] = FogDisc{{0.25f, 0.5f, 0.75f}, 0.125f, 0.875f};
  fog.discs[31] = FogDisc{{-1.0f, 0.0f, 0.0f}, 0.5f, 0.625f};
  const auto b = std140_pack(fog);
  ASSERT_EQ(b.size(), 1040u);
  EXPECT_EQ(u32_at(b, 0), 2u);
  EXPECT_EQ(u32_at(b, 4), 1u);
  EXPECT_EQ(u32_at(b, 8), 3u);
  EXPECT_EQ(u32_at(b, 12), 0u);
  EXPECT_EQ(f32_at(b, 16), 0.25f);
  EXPECT_EQ(f32_at(b, 20), 0.5f);
  EXPECT_EQ(f32_at(b, 24), 0.75f);
  EXPECT_EQ(f32_at(b, 28), 0.125f);
  EXPECT_EQ(f32_at(b, 32), 0.875f);
  EXPECT_TRUE(zero(b, 36, 48));
  // The second disc (inert) starts at 48, the last at 1,008.
  EXPECT_EQ(f32_at(b, 48), 1.0f);
  EXPECT_EQ(f32_at(b, 48 + 12), 2.0f);
  EXPECT_EQ(f32_at(b, 48 + 16), 2.0f);
  EXPECT_EQ(f32_at(b, 1008), -1.0f);
  EXPECT_EQ(f32_at(b, 1008 + 12), 0.5f);
  EXPECT_EQ(f32_at(b, 1008 + 16), 0.625f);
  EXPECT_TRUE(zero(b, 1008 + 20, 1040));

  // The default block draws no fog: disabled, and every disc inert.
  const auto d = std140_pack(FogUniform{});
  EXPECT_EQ(u32_at(d, 0), 0u);
  EXPECT_EQ(u32_at(d, 4), 0u);
  for (std::size_t i = 0; i < MAX_FOG_DISCS; ++i) {
    EXPECT_EQ(f32_at(d, 16 + 32 * i), 1.0f);
    EXPECT_EQ(f32_at(d, 16 + 32 * i + 12), 2.0f);
    EXPECT_EQ(f32_at(d, 16 + 32 * i + 16), 2.0f);
  }
}

TEST(FogRecords, DiscsFromArcsAndTheirLimit) {
  // A village of radius 140 with the fog system's fade of 8 units.
  const FogDisc disc = fog_disc({0.0f, 1.0f, 0.0f}, 140.0f);
  EXPECT_FLOAT_EQ(disc.cos_outer, std::cos(148.0f / 12742.0f));
  EXPECT_FLOAT_EQ(disc.cos_inner, std::cos(132.0f / 12742.0f));
  EXPECT_LE(disc.cos_outer, disc.cos_inner);
  // Radius not above the fade: the inner threshold is the centre itself.
  EXPECT_EQ(fog_disc({1.0f, 0.0f, 0.0f}, 5.0f).cos_inner, 1.0f);

  std::vector<FogDisc> many(33, disc);
  many[32].center = {0.0f, 0.0f, 1.0f};
  const FogUniform f = FogUniform::from_discs(many, 2);
  EXPECT_EQ(f.count, 32u);
  EXPECT_EQ(f.enabled, 1u);
  EXPECT_EQ(f.noise_octaves, 2u);
  EXPECT_EQ(f.discs[31], disc);
  EXPECT_EQ(FogUniform::from_discs({}, 3).enabled, 0u);
}

TEST(FarmRecords, RectAndBlockImages) {
  FieldRect r;
  r.center = {1.0f, 2.0f, 3.0f};
  r.half_x = 5.0f;
  r.half_z = 4.0f;
  r.edge_fade = 0.4f;
  r.furrow_pitch = 0.25f;
  r.furrow_depth = 0.55f;
  r.grain = 30.0f;
  r.roughness = 0.95f;
  const auto b = std140_pack(r);
  ASSERT_EQ(b.size(), 96u);
  EXPECT_EQ(f32_at(b, 0), 1.0f);
  EXPECT_EQ(f32_at(b, 8), 3.0f);
  EXPECT_EQ(f32_at(b, 12), 5.0f);
  EXPECT_EQ(f32_at(b, 16), 1.0f);  // tangent x
  EXPECT_EQ(f32_at(b, 28), 4.0f);
  EXPECT_EQ(f32_at(b, 40), 1.0f);  // bitangent z
  EXPECT_EQ(f32_at(b, 44), 0.4f);
  EXPECT_EQ(f32_at(b, 60), 0.25f);
  EXPECT_EQ(f32_at(b, 76), 0.55f);
  EXPECT_EQ(f32_at(b, 80), 30.0f);
  EXPECT_EQ(f32_at(b, 84), 0.95f);
  EXPECT_TRUE(zero(b, 88, 96));

  FieldsUniform empty;
  const auto e = std140_pack(empty);
  ASSERT_EQ(e.size(), 6160u);
  EXPECT_EQ(u32_at(e, 0), 0u);
  EXPECT_TRUE(zero(e, 4, 16));
  for (std::size_t i = 0; i < MAX_FIELD_RECTS; ++i) {
    EXPECT_EQ(f32_at(e, 16 + 96 * i + 12), -1.0f);
    EXPECT_EQ(f32_at(e, 16 + 96 * i + 28), -1.0f);
  }

  FieldsUniform full;
  full.count = 64;
  full.rects[63] = r;
  const auto f = std140_pack(full);
  EXPECT_EQ(u32_at(f, 0), 64u);
  EXPECT_EQ(f32_at(f, 6064 + 12), 5.0f);
  EXPECT_EQ(f32_at(f, 6064 + 84), 0.95f);
}

std::vector<std::pair<std::uint32_t, std::size_t>> blocks_of(const Material& m) {
  std::vector<std::pair<std::uint32_t, std::size_t>> out;
  for (const auto& u : m.uniforms) out.emplace_back(u.binding, u.bytes.size());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint32_t> textures_of(const Material& m) {
  std::vector<std::uint32_t> out;
  for (const auto& t : m.textures) out.push_back(t.binding);
  return out;
}

TEST(MaterialKinds, EachGivesItsBlocksAtItsBindings) {
  const engine::render::StandardMaterial s;
  struct Case {
    const char* name;
    Material m;
    const MaterialDescriptor& d;
    std::vector<std::pair<std::uint32_t, std::size_t>> blocks;
    std::vector<std::uint32_t> textures;
  } cases[] = {
      {"fog", material(FogExtension{}, s), descriptor<FogExtension>(), {{100, 1040}}, {}},
      {"grass", material(GrassExtension{}, s), descriptor<GrassExtension>(),
       {{100, 1040}, {101, 6160}, {102, 16}, {103, 16}}, {104}},
      {"water", material(WaterExtension{}, s), descriptor<WaterExtension>(), {{100, 16}, {101, 16}}, {}},
      {"river", material(RiverExtension{}, s), descriptor<RiverExtension>(), {{100, 1040}, {101, 16}, {102, 16}}, {}},
      {"tree", material(TreeMaterial{}), descriptor<TreeMaterial>(),
       {{0, 16}, {1, 16}, {2, 16}, {3, 16}, {100, 1040}}, {4, 6}},
      // The weather's four cells are the one block of 64 bytes.
      {"sky", material(SkyMaterial{}), descriptor<SkyMaterial>(),
       {{0, 16}, {1, 16}, {2, 16}, {3, 16}, {4, 64}, {5, 16}, {6, 16}}, {}},
      {"clouds", material(CloudMaterial{}), descriptor<CloudMaterial>(), {{0, 16}, {1, 64}, {2, 16}, {3, 16}}, {}},
      {"limb", material(LimbMaterial{}), descriptor<LimbMaterial>(), {{0, 16}}, {}},
      {"rain", material(RainMaterial{}), descriptor<RainMaterial>(), {{0, 16}, {1, 16}}, {}},
      {"plot preview", material(PlotPreviewExt{}, s), descriptor<PlotPreviewExt>(), {{100, 96}}, {}},
      {"crop", material(CropMaterial{}), descriptor<CropMaterial>(), {{0, 16}, {1, 16}, {2, 16}, {3, 16}, {4, 16}},
       {5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blocks_of(c.m), c.blocks) << c.name;
    EXPECT_EQ(textures_of(c.m), c.textures) << c.name;
    EXPECT_EQ(c.m.kind, c.d.kind) << c.name;
    EXPECT_EQ(c.m.shaders.fragment, c.d.fragment) << c.name;
    // The layout agrees with what the material carries, block sizes included.
    for (const BindingEntry& e : c.d.bindings) {
      if (e.kind == BindingKind::Uniform) {
        EXPECT_EQ(block(c.m, e.binding).size(), e.min_size) << c.name << e.binding;
      }
    }
    // Extensions keep clear of the standard material's numbers.
    if (c.d.kind == engine::render::MaterialKind::Extension) {
      for (const BindingEntry& e : c.d.bindings) EXPECT_GE(e.binding, 100u) << c.name;
    }
  }
  // The tree material: 0 to 7, then the fog block at 100 and nothing between.
  std::vector<std::uint32_t> tree;
  for (const BindingEntry& e : descriptor<TreeMaterial>().bindings) tree.push_back(e.binding);
  EXPECT_EQ(tree, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 100}));
  EXPECT_EQ(material(TreeMaterial{}).standard.cull_mode, engine::render::CullMode::None);
  // The crop cards: the atlas at 5 with its sampler at 6 after the five
  // vectors; cut out at 0.5, both faces, shadows but no depth prepass.
  std::vector<std::uint32_t> crop;
  for (const BindingEntry& e : descriptor<CropMaterial>().bindings) crop.push_back(e.binding);
  EXPECT_EQ(crop, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  CropMaterial growing;
  growing.crop = {0.65f, 0.5f, 5.0f, 1.0f};
  const Material card = material(growing);
  const auto crop_block = block(card, 2);
  ASSERT_EQ(crop_block.size(), 16u);
  const float want[] = {0.65f, 0.5f, 5.0f, 1.0f};
  EXPECT_EQ(std::memcmp(crop_block.data(), want, 16), 0);
  EXPECT_EQ(card.standard.alpha_mode, engine::render::AlphaMode::Mask);
  EXPECT_EQ(card.standard.alpha_cutoff, 0.5f);
  EXPECT_EQ(card.standard.cull_mode, engine::render::CullMode::None);
  EXPECT_TRUE(card.casts_shadows);
  EXPECT_FALSE(descriptor<CropMaterial>().depth_prepass);
  // The instances carry it to the renderer: cards, trees (their own vertex
  // stages bend them in the wind) and river ribbons (on the ground they were
  // cut into) stay out of the normal prepass; the terrain and the dome take part.
  EXPECT_FALSE(card.depth_prepass);
  EXPECT_FALSE(material(TreeMaterial{}).depth_prepass);
  EXPECT_FALSE(material(RiverExtension{}, StandardMaterial{}).depth_prepass);
  EXPECT_TRUE(material(GrassExtension{}, StandardMaterial{}).depth_prepass);
  EXPECT_TRUE(material(SkyMaterial{}).depth_prepass);
  EXPECT_EQ(descriptor<CropMaterial>().label, "CropMaterial");
  // The sky's stand-alone materials draw both faces (the dome and the shells
  // are seen from inside), the dome opaque, the limb added, the others blended.
  const std::pair<Material, engine::render::AlphaMode> sky_kinds[] = {
      {material(SkyMaterial{}), engine::render::AlphaMode::Opaque},
      {material(CloudMaterial{}), engine::render::AlphaMode::Blend},
      {material(LimbMaterial{}), engine::render::AlphaMode::Add},
      {material(RainMaterial{}), engine::render::AlphaMode::Blend},
  };
  for (const auto& [m, alpha] : sky_kinds) {
    EXPECT_EQ(m.kind, engine::render::MaterialKind::StandAlone);
    EXPECT_EQ(m.standard.cull_mode, engine::render::CullMode::None);
    EXPECT_EQ(m.standard.alpha_mode, alpha);
    EXPECT_EQ(m.standard.depth_bias, 0.0f);
  }
}

TEST(SkyRecords, TheWeatherCellsAndTheCreationValuesByteForByte) {
  SkyMaterial sky;
  sky.cells[0] = {0.0f, 1.0f, 0.0f, 0.8f};
  const Material m = material(sky);
  const auto cells = block(m, binding<&SkyMaterial::cells>());
  const std::vector<std::uint8_t> b(cells.begin(), cells.end());
  ASSERT_EQ(b.size(), 64u);
  EXPECT_EQ(f32_at(b, 0), 0.0f);
  EXPECT_EQ(f32_at(b, 4), 1.0f);
  EXPECT_EQ(f32_at(b, 8), 0.0f);
  EXPECT_EQ(f32_at(b, 12), 0.8f);
  EXPECT_TRUE(zero(b, 16, 64));
  // Without zones the whole block is zero.
  const Material clouds = material(CloudMaterial{});
  const auto none = block(clouds, binding<&CloudMaterial::cells>());
  EXPECT_TRUE(zero(std::vector<std::uint8_t>(none.begin(), none.end()), 0, 64));
  // The creation values the sky's set-up relies on.
  EXPECT_EQ(vec4_at(m, binding<&SkyMaterial::zenith>()), glm::vec4(0.09f, 0.28f, 0.62f, 0.0f));
  EXPECT_EQ(vec4_at(m, binding<&SkyMaterial::horizon>()), glm::vec4(0.5f, 0.68f, 0.88f, 0.0f));
  EXPECT_EQ(vec4_at(m, binding<&SkyMaterial::sun_dir>()), glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
  EXPECT_EQ(vec4_at(m, binding<&SkyMaterial::sun_col>()), glm::vec4(1.0f, 0.96f, 0.88f, 0.0f));
  EXPECT_EQ(vec4_at(material(LimbMaterial{}), binding<&LimbMaterial::sun>()), glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
  const Material drops = material(RainMaterial{});
  const auto rain = block(drops, binding<&RainMaterial::rain>());
  const std::vector<std::uint8_t> r(rain.begin(), rain.end());
  EXPECT_EQ(f32_at(r, 0), 0.0f);
  EXPECT_EQ(f32_at(r, 4), 0.0f);
  EXPECT_EQ(f32_at(r, 8), 26.0f);
  EXPECT_EQ(f32_at(r, 12), 0.55f);
}

TEST(SkyRecords, TheKnobsFollowTheirTables) {
  // The clouds' x by level, y under temporal anti-aliasing only.
  struct Case {
    std::uint8_t clouds, sky_detail;
    net::AntiAliasing aa;
    glm::vec4 cloud, sky;
  } cases[] = {
      {3, 2, net::AntiAliasing::Taa, {12, 1, 0, 0}, {1, 0, 0, 0}},
      {1, 1, net::AntiAliasing::Fxaa, {6, 0, 0, 0}, {0, 0, 0, 0}},
      {7, 0, net::AntiAliasing::Off, {16, 0, 0, 0}, {0, 0, 0, 0}},
      {0, 4, net::AntiAliasing::Taa, {0, 1, 0, 0}, {1, 0, 0, 0}},
      {2, 200, net::AntiAliasing::Fxaa, {9, 0, 0, 0}, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    net::GraphicsConfig g;
    g.clouds = c.clouds;
    g.sky_detail = c.sky_detail;
    g.aa = c.aa;
    EXPECT_EQ(knob_value<&CloudMaterial::quality>(g), c.cloud) << int(c.clouds);
    EXPECT_EQ(knob_value<&SkyMaterial::quality>(g), c.sky) << int(c.sky_detail);
  }
}

TEST(MaterialKinds, FourComponentKnobsAreTheirSixteenBytes) {
  WaterExtension w;
  w.sun_dir = {0.25f, -0.5f, 0.75f, 0.0f};
  w.quality = {0.55f, 0.0f, 0.0f, 0.0f};
  Material m = material(w, {});
  const auto sun = block(m, binding<&WaterExtension::sun_dir>());
  ASSERT_EQ(sun.size(), 16u);
  const std::vector<std::uint8_t> sun_bytes(sun.begin(), sun.end());
  EXPECT_EQ(f32_at(sun_bytes, 0), 0.25f);
  EXPECT_EQ(f32_at(sun_bytes, 4), -0.5f);
  EXPECT_EQ(f32_at(sun_bytes, 8), 0.75f);
  EXPECT_EQ(f32_at(sun_bytes, 12), 0.0f);
  // An intermediate quality reaches the shader unchanged, on the full path.
  EXPECT_EQ(vec4_at(m, binding<&WaterExtension::quality>()).x, 0.55f);
  const auto& defs = m.shaders.defines;
  EXPECT_EQ(std::count(defs.begin(), defs.end(), "CHEAP_QUALITY"), 0);

  // Quality 0 picks the cheap variant; raising it again drops it.
  set<&WaterExtension::quality>(m, glm::vec4(0.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(std::count(m.shaders.defines.begin(), m.shaders.defines.end(), "CHEAP_QUALITY"), 1);
  set<&WaterExtension::quality>(m, glm::vec4(0.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(std::count(m.shaders.defines.begin(), m.shaders.defines.end(), "CHEAP_QUALITY"), 1);
  set<&WaterExtension::quality>(m, glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(std::count(m.shaders.defines.begin(), m.shaders.defines.end(), "CHEAP_QUALITY"), 0);
  // A block replaced is replaced, not added.
  set<&WaterExtension::sun_dir>(m, glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
  EXPECT_EQ(m.uniforms.size(), 2u);
  EXPECT_EQ(vec4_at(m, binding<&WaterExtension::sun_dir>()), glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
}

TEST(MaterialKinds, BlocksLeaveOutTheShaderCodeTheyDoNotNeed) {
  // Each write of the fog or the plots block sets exactly the variant its
  // content needs; a later write takes it back.
  auto has = [](const Material& m, std::string_view d) {
    return std::count(m.shaders.defines.begin(), m.shaders.defines.end(), d);
  };
  struct Case {
    std::uint32_t enabled, octaves, plots;
    int off, noise, farm, one_plot;
  };
  const Case cases[] = {{0, 0, 0, 1, 0, 0, 0}, {0, 3, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0},
                        {1, 2, 1, 0, 1, 1, 1}, {1, 3, 64, 0, 1, 1, 0}, {1, 0, 2, 0, 0, 1, 0},
                        {1, 0, 1, 0, 0, 1, 1}, {0, 0, 0, 1, 0, 0, 0}};
  GrassExtension g;
  Material m = material(g, {});
  EXPECT_EQ(has(m, "FOG_OF_WAR_OFF"), 1);  // a new material's fog is off
  EXPECT_EQ(has(m, "FARM_PLOTS"), 0);
  for (const Case& c : cases) {
    FogUniform fog;
    fog.enabled = c.enabled;
    fog.noise_octaves = c.octaves;
    FieldsUniform fields;
    fields.count = c.plots;
    set<&GrassExtension::fog>(m, fog);
    set<&GrassExtension::fields>(m, fields);
    set<&GrassExtension::fields>(m, fields);
    EXPECT_EQ(has(m, "FOG_OF_WAR_OFF"), c.off) << c.enabled << " " << c.octaves;
    EXPECT_EQ(has(m, "FOG_OF_WAR_NOISE"), c.noise) << c.enabled << " " << c.octaves;
    EXPECT_EQ(has(m, "FARM_PLOTS"), c.farm) << c.plots;
    EXPECT_EQ(has(m, "FARM_ONE_PLOT"), c.one_plot) << c.plots;
  }
  // Other materials that fog follow their block the same way.
  RiverExtension r;
  r.fog = FogUniform::from_discs(std::array{fog_disc({0, 1, 0}, 100.0f)}, 2);
  const Material river = material(r, {});
  EXPECT_EQ(has(river, "FOG_OF_WAR_OFF"), 0);
  EXPECT_EQ(has(river, "FOG_OF_WAR_NOISE"), 1);
}

}  // namespace
}  // namespace materials
