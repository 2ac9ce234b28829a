#include "materials/plugins.hpp"

#include "materials/fog.hpp"
#include "materials/grass.hpp"
#include "materials/river.hpp"
#include "materials/water.hpp"

namespace materials {

using engine::render::AlphaMode;
using engine::render::StandardMaterial;

void GrassPlugin::build(engine::App& app) { app.add_plugins(MaterialPlugin<GrassExtension>{}); }

void RiversPlugin::build(engine::App& app) {
  app.add_plugins(MaterialPlugin<RiverExtension>{});
  app.add_systems(engine::PreStartup, engine::system<setup_river_material>());
}

void OceanPlugin::build(engine::App& app) {
  app.add_plugins(MaterialPlugin<WaterExtension>{});
  app.add_systems(engine::PreStartup, engine::system<setup_water_material>());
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
