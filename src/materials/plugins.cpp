#include "materials/plugins.hpp"

#include "graphics/plugin.hpp"
#include "materials/fog.hpp"
#include "materials/grass.hpp"
#include "materials/river.hpp"
#include "materials/water.hpp"

namespace materials {

using engine::render::AlphaMode;
using engine::render::StandardMaterial;

namespace {

// Has the graphics settings write `quality` x of every material of one kind.
void add_quality_writer(engine::App& app, const MaterialDescriptor& kind, std::uint32_t binding,
                        float (*level)(const graphics::GraphicsConfig&)) {
  app.init_resource<graphics::MaterialQualityWriters>();
  app.world().resource_untracked<graphics::MaterialQualityWriters>()->writers.push_back(
      [&kind, binding, level](engine::World& w, const graphics::GraphicsConfig& g) {
        auto* store = w.resource_mut<engine::Assets<Material>>();
        if (!store) return;
        const glm::vec4 quality(level(g), 0.0f, 0.0f, 0.0f);
        for (auto id : store->ids()) {
          const Material* m = store->get(id);
          if (m && m->shaders.fragment == kind.fragment && vec4_at(*m, binding) != quality) {
            set_quality(*store->get_mut(id), binding, quality);
          }
        }
      });
}

float ground_detail_quality(const graphics::GraphicsConfig& g) { return graphics::terrain_quality(g.ground_detail); }
float water_level_quality(const graphics::GraphicsConfig& g) { return graphics::water_quality(g.water); }

}  // namespace

void GrassPlugin::build(engine::App& app) {
  app.add_plugins(MaterialPlugin<GrassExtension>{});
  add_quality_writer(app, GrassExtension::descriptor(), GrassExtension::QUALITY, ground_detail_quality);
}

void RiversPlugin::build(engine::App& app) {
  app.add_plugins(MaterialPlugin<RiverExtension>{});
  app.add_systems(engine::PreStartup, engine::system<setup_river_material>());
  add_quality_writer(app, RiverExtension::descriptor(), RiverExtension::QUALITY, water_level_quality);
}

void OceanPlugin::build(engine::App& app) {
  app.add_plugins(MaterialPlugin<WaterExtension>{});
  app.add_systems(engine::PreStartup, engine::system<setup_water_material>());
  add_quality_writer(app, WaterExtension::descriptor(), WaterExtension::QUALITY, water_level_quality);
}

void FogPlugin::build(engine::App& app) {
  app.add_plugins(MaterialPlugin<FogExtension>{});
  app.init_resource<FogShaderLib>();
}

StandardMaterial river_standard() {
  StandardMaterial s;
  s.perceptual_roughness = 0.2f;
  return s;
}

StandardMaterial water_standard() {
  StandardMaterial s;
  s.perceptual_roughness = 0.15f;
  s.alpha_mode = AlphaMode::Blend;
  return s;
}

void setup_river_material(engine::ResMut<engine::Assets<Material>> materials, engine::Commands commands) {
  auto handle = materials->add(RiverExtension{}.material(river_standard()));
  commands.insert_resource(RiverMaterialHandle{std::move(handle)});
}

void setup_water_material(engine::ResMut<engine::Assets<Material>> materials, engine::Commands commands) {
  auto handle = materials->add(WaterExtension{}.material(water_standard()));
  commands.insert_resource(WaterMaterialHandle{std::move(handle)});
}

}  // namespace materials
