/*
 * Registers material kinds with an application, creates the single river and ocean materials, and
 * writes quality levels into stored materials. Each build adds the kind's MaterialPlugin, which
 * also sets up the Material asset store; at PreStartup the setup systems put one material each
 * into that store and publish its handle as a resource. Later follow_quality hands material ids to
 * write_knobs, which updates those materials in place.
 */
#include "materials/plugins.hpp"

#include "materials/fog.hpp"
#include "materials/grass.hpp"
#include "materials/river.hpp"
#include "materials/water.hpp"

namespace materials {

using engine::render::AlphaMode;
using engine::render::StandardMaterial;

void detail::write_knobs(engine::ResMut<engine::Assets<Material>>& store,
                         std::span<const engine::AssetId<Material>> ids, bool (*is_kind)(const Material&),
                         std::span<const Knob> knobs, const GraphicsConfig& config) {
  for (const auto id : ids) {
    const Material* m = store.read().get(id);
    // One store holds every kind, so an id may belong to another kind, and an id from an added
    // event may no longer have a material; both are passed over.
    if (!m || !is_kind(*m)) continue;
    for (const Knob& k : knobs) {
      const glm::vec4 quality = k.source(config);
      m = store.read().get(id);
      // With (1, 0, 0, 0) stored and (0, 0, 0, 0) wanted, the first run writes and the next finds
      // them equal and leaves the material alone.
      if (vec4_at(*m, k.binding) != quality) set_quality(*store->get_mut(id), k.binding, quality);
    }
  }
}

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

// Blend lets what lies behind the surface show through; river_standard leaves the alpha mode at
// its default.
StandardMaterial water_standard() {
  StandardMaterial s;
  s.perceptual_roughness = 0.15f;
  s.alpha_mode = AlphaMode::Blend;
  return s;
}

void setup_river_material(engine::ResMut<engine::Assets<Material>> materials, engine::Commands commands) {
  auto handle = materials->add(material(RiverExtension{}, river_standard()));
  commands.insert_resource(RiverMaterialHandle{std::move(handle)});
}

void setup_water_material(engine::ResMut<engine::Assets<Material>> materials, engine::Commands commands) {
  auto handle = materials->add(material(WaterExtension{}, water_standard()));
  commands.insert_resource(WaterMaterialHandle{std::move(handle)});
}

}  // namespace materials
