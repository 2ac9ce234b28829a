// What the inspector and the editor read of the own types, and how the
// plugins make the material kinds known and keep their quality knobs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "graphics/changed.hpp"
#include "kelvo/engine/asset.hpp"
#include "materials/crop.hpp"
#include "materials/farm.hpp"
#include "materials/fog.hpp"
#include "materials/grass.hpp"
#include "materials/plugins.hpp"
#include "materials/registry.hpp"
#include "materials/river.hpp"
#include "materials/sky.hpp"
#include "materials/tree.hpp"
#include "materials/water.hpp"
#include "swatch_material.hpp"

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
      {"SkyMaterial", {"zenith", "horizon", "sun_dir", "sun_col", "cells", "climate", "quality"}},
      {"CloudMaterial", {"sun", "cells", "climate", "quality"}},
      {"LimbMaterial", {"sun"}},
      {"RainMaterial", {"rain", "wind"}},
      {"PlotPreviewExt", {"rect"}},
      {"CropMaterial", {"wind", "sun", "crop", "tint_young", "tint_ripe", "atlas"}},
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
  EXPECT_EQ(find_type("SkyMaterial")->full_path, "kelvo_game::plugins::sky::SkyMaterial");
  // The library's types are all there from the start, each once.
  std::vector<std::string_view> known;
  for (const TypeInfo* t : own_types()) known.push_back(t->short_name);
  for (const Case& c : cases) EXPECT_EQ(std::count(known.begin(), known.end(), c.name), 1) << c.name;
}

TEST(TypeRegistry, PathsArraysAndDocumentation) {
  EXPECT_EQ(find_type("FogUniform")->full_path, "kelvo_game::plugins::fog::FogUniform");
  EXPECT_EQ(find_type("kelvo_game::plugins::scatter::CropMaterial"), find_type("CropMaterial"));
  EXPECT_EQ(find_type("PlotPreviewExt")->full_path, "kelvo_game::plugins::farm::PlotPreviewExt");
  EXPECT_EQ(find_type("WaterExtension")->module_path, "kelvo_game::plugins::ocean");
  using Discs = std::array<FogDisc, MAX_FOG_DISCS>;
  EXPECT_EQ(array_names<Discs>().short_name, "[FogDisc; 32]");
  EXPECT_EQ(array_names<Discs>().full_path, "[kelvo_game::plugins::fog::FogDisc; 32]");
  // Each field's type by its full path, records and arrays by theirs.
  const std::tuple<std::string_view, std::string_view, std::string_view> types[] = {
      {"FogUniform", "discs", "[kelvo_game::plugins::fog::FogDisc; 32]"},
      {"FogUniform", "count", "std::uint32_t"},
      {"FogDisc", "center", "glm::vec3"},
      {"FogDisc", "cos_inner", "float"},
      {"FieldsUniform", "rects", "[kelvo_game::plugins::farm::FieldRect; 64]"},
      {"GrassExtension", "fields", "kelvo_game::plugins::farm::FieldsUniform"},
      {"GrassExtension", "quality", "glm::vec4"},
      {"GrassExtension", "noise", "engine::Handle<engine::render::Image>"},
      {"TreeMaterial", "fog", "kelvo_game::plugins::fog::FogUniform"},
      {"SkyMaterial", "cells", "[glm::vec4; 4]"},
      {"CloudMaterial", "quality", "glm::vec4"},
  };
  for (const auto& [type, field, path] : types) EXPECT_EQ(find_type(type)->field(field)->type_path, path) << field;
  // Documented where the meaning needs telling, silent elsewhere.
  EXPECT_TRUE(find_type("FogDisc")->field("center")->doc.empty());
  EXPECT_FALSE(find_type("FogUniform")->field("noise_octaves")->doc.empty());
  EXPECT_TRUE(find_type("RiverExtension")->field("sun_dir")->doc.empty());
  EXPECT_FALSE(find_type("GrassExtension")->field("quality")->doc.empty());
  EXPECT_TRUE(find_type("TreeMaterial")->doc.empty());
  EXPECT_FALSE(find_type("FieldsUniform")->doc.empty());
  // The crop material documents its five vectors, not its atlas nor itself.
  const TypeInfo* crop = find_type("CropMaterial");
  EXPECT_TRUE(crop->doc.empty());
  for (const FieldInfo& f : crop->fields) EXPECT_EQ(f.doc.empty(), f.name == "atlas") << f.name;
  // Of the sky's materials only the two quality knobs say what they mean.
  for (const char* type : {"SkyMaterial", "CloudMaterial", "LimbMaterial", "RainMaterial"}) {
    const TypeInfo* t = find_type(type);
    EXPECT_TRUE(t->doc.empty()) << type;
    for (const FieldInfo& f : t->fields) EXPECT_EQ(f.doc.empty(), f.name != "quality") << type << "." << f.name;
  }
}

TEST(MaterialPlugins, KindsBecomeKnownInTheGameOrder) {
  engine::App app;
  // The sky's four as its plugin adds them.
  app.add_plugins(engine::TaskPoolPlugin{}, engine::AssetPlugin{}, GrassPlugin{}, RiversPlugin{},
                  MaterialPlugin<TreeMaterial>{}, MaterialPlugin<SkyMaterial>{}, MaterialPlugin<CloudMaterial>{},
                  MaterialPlugin<LimbMaterial>{}, MaterialPlugin<RainMaterial>{}, OceanPlugin{}, FogPlugin{});
  std::vector<std::string_view> order;
  for (const MaterialDescriptor* d : app.world().resource<MaterialRegistry>()->kinds) order.push_back(d->label);
  EXPECT_EQ(order, (std::vector<std::string_view>{"GrassExtension", "RiverExtension", "TreeMaterial", "SkyMaterial",
                                                  "CloudMaterial", "LimbMaterial", "RainMaterial", "WaterExtension",
                                                  "FogExtension"}));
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
  EXPECT_EQ(vec4_at(*river, binding<&RiverExtension::quality>()), glm::vec4(1, 0, 0, 0));
  EXPECT_EQ(vec4_at(*water, binding<&WaterExtension::quality>()), glm::vec4(1, 0, 0, 0));
  EXPECT_EQ(vec4_at(*river, binding<&RiverExtension::sun_dir>()), glm::vec4(0, 1, 0, 0));
  EXPECT_EQ(vec4_at(*water, binding<&WaterExtension::sun_dir>()), glm::vec4(0, 1, 0, 0));
  const auto fog = block(*river, binding<&RiverExtension::fog>());
  EXPECT_EQ(std::vector<std::uint8_t>(fog.begin(), fog.end()), engine::render::std140_pack(FogUniform{}));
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

// An application with the game's materials and the settings, but no
// graphics plugin: the test sends what the graphics change detection would.
struct QualityApp {
  engine::App app;
  std::vector<engine::AssetEvent<Material>> events;

  explicit QualityApp(const net::GraphicsConfig& g) {
    net::Settings settings;
    settings.graphics = g;
    app.insert_resource(settings);
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{}, GrassPlugin{}, RiversPlugin{}, OceanPlugin{},
                    MaterialPlugin<fixture::SwatchMaterial>{});
    app.add_systems(engine::Last, [this](engine::MessageReader<engine::AssetEvent<Material>> r) {
      for (const auto& e : r.read()) events.push_back(e);
    });
  }
  engine::Assets<Material>& store() { return *app.world().resource_untracked<engine::Assets<Material>>(); }
  glm::vec4 quality_of(const engine::Handle<Material>& h, std::uint32_t binding) {
    return vec4_at(*store().get(h), binding);
  }
  void change(const net::GraphicsConfig& g) {
    app.world().resource_mut<net::Settings>()->graphics = g;
    app.world().send(graphics::GraphicsChanged{false});
  }
};

TEST(MaterialPlugins, QualityKnobsFollowTheGraphicsSettings) {
  net::GraphicsConfig g;
  g.ground_detail = 0;
  g.water = 1;
  g.sky_detail = 0;
  QualityApp q(g);
  const auto grass = q.store().add(material(GrassExtension{}, {}));
  const auto swatch = q.store().add(material(fixture::SwatchMaterial{}, {}));
  // A material of a kind without a quality knob is left alone.
  const auto fog = q.store().add(material(FogExtension{}, {}));
  q.app.update(std::chrono::milliseconds(16));
  const auto river = q.app.world().resource<RiverMaterialHandle>()->handle;
  const auto water = q.app.world().resource<WaterMaterialHandle>()->handle;
  constexpr std::uint32_t GRASS = binding<&GrassExtension::quality>();
  constexpr std::uint32_t SWATCH = binding<&fixture::SwatchMaterial::quality>();
  EXPECT_EQ(q.quality_of(grass, GRASS), glm::vec4(0, 0, 0, 0));
  EXPECT_EQ(q.quality_of(river, binding<&RiverExtension::quality>()), glm::vec4(0.55f, 0, 0, 0));
  EXPECT_EQ(q.quality_of(water, binding<&WaterExtension::quality>()), glm::vec4(0.55f, 0, 0, 0));
  EXPECT_EQ(q.quality_of(swatch, SWATCH), glm::vec4(0, 0, 0, 0));
  // The terrain's detail is off: its cheap variant.
  const auto& defs = q.store().get(grass)->shaders.defines;
  EXPECT_EQ(std::count(defs.begin(), defs.end(), "CHEAP_QUALITY"), 1);
  EXPECT_EQ(q.store().get(fog)->uniforms.size(), 1u);

  // Settled: frames without a change prepare nothing again.
  q.app.update(std::chrono::milliseconds(16));
  q.events.clear();
  q.app.update(std::chrono::milliseconds(16));
  q.app.update(std::chrono::milliseconds(16));
  EXPECT_TRUE(q.events.empty());

  // A change reaches every instance of each kind in the frame it is noticed.
  g.ground_detail = 3;
  g.sky_detail = 4;
  q.change(g);
  q.app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(q.quality_of(grass, GRASS), glm::vec4(1.4f, 0, 0, 0));
  EXPECT_EQ(q.quality_of(swatch, SWATCH), glm::vec4(1, 0, 0, 0));
  EXPECT_EQ(q.quality_of(water, binding<&WaterExtension::quality>()), glm::vec4(0.55f, 0, 0, 0));
  EXPECT_EQ(std::count(q.store().get(grass)->shaders.defines.begin(), q.store().get(grass)->shaders.defines.end(),
                       "CHEAP_QUALITY"),
            0);

  // An instance made later, with no change of the settings, takes them too.
  const auto late = q.store().add(material(GrassExtension{}, {}));
  q.app.update(std::chrono::milliseconds(16));
  q.app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(q.quality_of(late, GRASS), glm::vec4(1.4f, 0, 0, 0));
}

// A material declared once (in the test) and added by one plugin line is
// known to the application and to the type registry, records included.
TEST(MaterialPlugins, AMaterialFromOneDeclaration) {
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{}, MaterialPlugin<fixture::SwatchMaterial>{});
  const MaterialDescriptor& d = *app.world().resource<MaterialRegistry>()->kinds.at(0);
  EXPECT_EQ(d.label, "SwatchMaterial");
  EXPECT_EQ(d.fragment, "swatch.frag");
  EXPECT_EQ(d.kind, engine::render::MaterialKind::Extension);
  struct Entry {
    std::uint32_t binding;
    BindingKind kind;
    std::uint32_t size;
    TextureDimension dimension;
    std::string_view field;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  for (const BindingEntry& e : d.bindings) entries.push_back({e.binding, e.kind, e.min_size, e.dimension, e.field});
  EXPECT_EQ(entries, (std::vector<Entry>{{101, BindingKind::Uniform, 16, TextureDimension::None, "tint"},
                                         {102, BindingKind::Uniform, 96, TextureDimension::None, "palette"},
                                         {103, BindingKind::Uniform, 16, TextureDimension::None, "quality"},
                                         {104, BindingKind::Texture, 0, TextureDimension::D2, "pattern"},
                                         {105, BindingKind::Sampler, 0, TextureDimension::None, "pattern"}}));
  const TypeInfo* t = find_type("kelvo_game::plugins::swatches::SwatchMaterial");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(names(*t), (std::vector<std::string_view>{"tint", "palette", "quality", "pattern"}));
  EXPECT_EQ(t->field("palette")->type_path, "kelvo_game::plugins::swatches::Palette");
  EXPECT_EQ(find_type("Palette")->field("swatches")->type_path, "[kelvo_game::plugins::swatches::Swatch; 4]");
  EXPECT_EQ(find_type("Palette")->field("pick")->doc, "Il campione che dipinge.");
}

// A stand-alone material says whether its shaders take the distance fog; the
// renderer turns the fog off in a view only when every item that takes it
// lies nearer than its start. A kind that fogs in its fragment stage but
// says it does not would lose the fog on its far pixels; one that says it
// does but never fogs keeps the fog's cost in every view it is in.
template <class K>
void expect_fog_as_its_fragment_stage(const K& k) {
  SCOPED_TRACE(std::string(K::type.name));
  std::ifstream in(std::filesystem::path(KELVO_SOURCE_DIR) / "assets/shaders" / std::string(K::type.fragment));
  ASSERT_TRUE(in) << K::type.fragment;
  std::stringstream text;
  text << in.rdbuf();
  const bool fogs = text.str().find("apply_distance_fog(") != std::string::npos ||
                    text.str().find("pbr_finish(") != std::string::npos;
  EXPECT_EQ(K::type.distance_fog, fogs);
  EXPECT_EQ(material(k).standard.fog_enabled, fogs);
}

TEST(MaterialKinds, StandAloneKindsTakeTheDistanceFogExactlyWhereTheirFragmentStageApplies) {
  expect_fog_as_its_fragment_stage(SkyMaterial{});
  expect_fog_as_its_fragment_stage(CloudMaterial{});
  expect_fog_as_its_fragment_stage(LimbMaterial{});
  expect_fog_as_its_fragment_stage(RainMaterial{});
  expect_fog_as_its_fragment_stage(TreeMaterial{});
  expect_fog_as_its_fragment_stage(CropMaterial{});
}

}  // namespace
}  // namespace materials
