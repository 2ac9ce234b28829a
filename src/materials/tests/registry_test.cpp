// What the inspector and the editor read of the own types, and how the
// plugins make the material kinds known.

#include <gtest/gtest.h>

#include "graphics/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "materials/fog.hpp"
#include "materials/grass.hpp"
#include "materials/plugins.hpp"
#include "materials/registry.hpp"
#include "materials/river.hpp"
#include "materials/tree.hpp"
#include "materials/water.hpp"

namespace materials {
namespace {

std::vector<std::string_view> names(const TypeInfo& t) {
  std::vector<std::string_view> out;
  for (const FieldInfo& f : t.fields) out.push_back(f.name);
  return out;
}

TEST(TypeRegistry, FieldsInDeclarationOrder) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> fields;
  } cases[] = {
      {"FogDisc", {"center", "cos_outer", "cos_inner"}},
      {"FogUniform", {"count", "enabled", "noise_octaves", "_pad", "discs"}},
      {"FogExtension", {"fog"}},
      {"FieldRect",
       {"center", "half_x", "tangent", "half_z", "bitangent", "edge_fade", "soil_lo", "furrow_pitch", "soil_hi",
        "furrow_depth", "grain", "roughness"}},
      {"FieldsUniform", {"count", "rects"}},
      {"GrassExtension", {"fog", "fields", "quality", "sun_dir", "noise"}},
      {"WaterExtension", {"sun_dir", "quality"}},
      {"RiverExtension", {"sun_dir", "fog", "quality"}},
      {"TreeMaterial", {"wind", "sun", "lod", "season", "atlas", "impostor", "fog"}},
  };
  for (const Case& c : cases) {
    const TypeInfo* t = find_type(c.name);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(names(*t), c.fields) << c.name;
    EXPECT_EQ(t->field_count(), c.fields.size());
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(t->index_of(c.fields[i]), i);
      EXPECT_EQ(t->field_at(i)->name, c.fields[i]);
    }
    EXPECT_EQ(t->field_at(c.fields.size()), nullptr);
    EXPECT_EQ(t->field("no_such_field"), nullptr);
    // Found by its full path too, which its module path and name make up.
    EXPECT_EQ(find_type(t->full_path), t);
    EXPECT_EQ(fmt::format("{}::{}", t->module_path, t->short_name), t->full_path);
    EXPECT_EQ(t->crate_name, "kelvo_game");
  }
  EXPECT_EQ(find_type("SkyMaterial"), nullptr);
}

TEST(TypeRegistry, PathsArraysAndDocumentation) {
  EXPECT_EQ(find_type("FogUniform")->full_path, "kelvo_game::plugins::fog::FogUniform");
  EXPECT_EQ(find_type("CropMaterial"), nullptr);
  EXPECT_EQ(find_type("kelvo_game::plugins::scatter::CropMaterial"), nullptr);
  EXPECT_EQ(find_type("WaterExtension")->module_path, "kelvo_game::plugins::ocean");
  EXPECT_EQ(find_type("FogUniform")->field("discs")->type_path, "[kelvo_game::plugins::fog::FogDisc; 32]");
  EXPECT_TRUE(FOG_DISC_ARRAY_SHORT.starts_with("[FogDisc"));
  EXPECT_EQ(find_type("FieldsUniform")->field("rects")->type_path, FIELD_RECT_ARRAY_PATH);
  // Documented where the meaning needs telling, silent elsewhere.
  EXPECT_TRUE(find_type("FogDisc")->field("center")->doc.empty());
  EXPECT_FALSE(find_type("FogUniform")->field("noise_octaves")->doc.empty());
  EXPECT_TRUE(find_type("RiverExtension")->field("sun_dir")->doc.empty());
  EXPECT_FALSE(find_type("GrassExtension")->field("quality")->doc.empty());
  EXPECT_TRUE(find_type("TreeMaterial")->doc.empty());
}

TEST(MaterialPlugins, KindsBecomeKnownInTheGameOrder) {
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{}, engine::AssetPlugin{}, GrassPlugin{}, RiversPlugin{},
                  MaterialPlugin<TreeMaterial>{}, OceanPlugin{}, FogPlugin{});
  std::vector<std::string_view> order;
  for (const MaterialDescriptor* d : app.world().resource<MaterialRegistry>()->kinds) order.push_back(d->label);
  EXPECT_EQ(order, (std::vector<std::string_view>{"GrassExtension", "RiverExtension", "TreeMaterial",
                                                  "WaterExtension", "FogExtension"}));
  EXPECT_TRUE(app.world().contains_resource<FogShaderLib>());
}

TEST(MaterialPlugins, RiverAndOceanMaterialsExistBeforeStartup) {
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{}, engine::AssetPlugin{}, RiversPlugin{}, OceanPlugin{});
  bool seen_at_startup = false;
  app.add_systems(engine::Startup, [&](std::optional<engine::Res<RiverMaterialHandle>> r,
                                       std::optional<engine::Res<WaterMaterialHandle>> w) {
    seen_at_startup = r.has_value() && w.has_value();
  });
  app.update(std::chrono::milliseconds(16));
  EXPECT_TRUE(seen_at_startup);
  const auto* store = app.world().resource<engine::Assets<Material>>();
  const Material* river = store->get(app.world().resource<RiverMaterialHandle>()->handle);
  const Material* water = store->get(app.world().resource<WaterMaterialHandle>()->handle);
  ASSERT_TRUE(river && water);
  for (const Material* m : {river, water}) {
    const std::uint32_t q = m == river ? RiverExtension::QUALITY : WaterExtension::QUALITY;
    const std::uint32_t sun = m == river ? RiverExtension::SUN_DIR : WaterExtension::SUN_DIR;
    EXPECT_EQ(vec4_at(*m, q), glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(vec4_at(*m, sun), glm::vec4(0, 1, 0, 0));
  }
  const auto fog = block(*river, RiverExtension::FOG);
  EXPECT_EQ(std::vector<std::uint8_t>(fog.begin(), fog.end()), pack(FogUniform{}));
  EXPECT_EQ(river->standard.alpha_mode, engine::render::AlphaMode::Opaque);
  EXPECT_EQ(water->standard.alpha_mode, engine::render::AlphaMode::Blend);
  EXPECT_EQ(river->standard.cull_mode, engine::render::CullMode::Back);
  EXPECT_FLOAT_EQ(river->standard.perceptual_roughness, 0.2f);
  EXPECT_FLOAT_EQ(water->standard.perceptual_roughness, 0.15f);
}

TEST(MaterialPluginsDeathTest, AKindAddedTwiceStopsTheBuild) {
  EXPECT_DEATH(
      {
        engine::App app;
        app.add_plugins(GrassPlugin{}, MaterialPlugin<GrassExtension>{});
      },
      "");
}

}  // namespace
}  // namespace materials

namespace materials {
namespace {

TEST(MaterialPlugins, QualityFollowsTheGraphicsSettings) {
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{}, GrassPlugin{}, RiversPlugin{}, OceanPlugin{});
  app.update(std::chrono::milliseconds(16));
  auto& store = *app.world().resource_untracked<engine::Assets<Material>>();
  const auto grass = store.add(GrassExtension{}.material({}));
  graphics::GraphicsConfig g;
  g.ground_detail = 0;
  g.water = 1;
  for (const auto& w : app.world().resource<graphics::MaterialQualityWriters>()->writers) w(app.world(), g);
  const Material* terrain = store.get(grass);
  const Material* river = store.get(app.world().resource<RiverMaterialHandle>()->handle);
  const Material* water = store.get(app.world().resource<WaterMaterialHandle>()->handle);
  EXPECT_EQ(vec4_at(*terrain, GrassExtension::QUALITY), glm::vec4(0, 0, 0, 0));
  EXPECT_EQ(vec4_at(*river, RiverExtension::QUALITY), glm::vec4(0.55f, 0, 0, 0));
  EXPECT_EQ(vec4_at(*water, WaterExtension::QUALITY), glm::vec4(0.55f, 0, 0, 0));
  // The terrain's detail is off: its cheap variant.
  EXPECT_EQ(std::count(terrain->shaders.defines.begin(), terrain->shaders.defines.end(), "CHEAP_QUALITY"), 1);
}

}  // namespace
}  // namespace materials
