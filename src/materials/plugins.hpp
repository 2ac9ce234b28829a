#pragma once
// The plugins that make the own materials known to an application, and the
// river and ocean materials every planet chunk draws its ribbons and its sea
// with.
//
//   app.add_plugins(materials::GrassPlugin{}, materials::RiversPlugin{}, materials::OceanPlugin{},
//                   materials::FogPlugin{});
//
// Each kind is registered by its own `MaterialPlugin<K>`, so adding the same
// kind twice to one application is the framework's duplicate-plugin error.

#include <string_view>
#include <vector>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/render/material.hpp"
#include "materials/conventions.hpp"

namespace materials {

// The material kinds of the application, in the order they became known.
struct MaterialRegistry {
  std::vector<const MaterialDescriptor*> kinds;
};

template <class K>
struct MaterialPlugin {
  void build(engine::App& app) {
    app.init_resource<MaterialRegistry>();
    app.world().resource_untracked<MaterialRegistry>()->kinds.push_back(&K::descriptor());
    app.init_asset<Material>();
  }
};

struct RiverMaterialHandle {
  engine::Handle<Material> handle;
};
struct WaterMaterialHandle {
  engine::Handle<Material> handle;
};
// Keeps the shared fog module in use for the whole run; every fogging
// shader includes it.
struct FogShaderLib {
  std::string_view module = "fog.glsl";
};

// Registers the terrain's material kind; the planet creates the material.
struct GrassPlugin {
  void build(engine::App& app);
};
// The river kind and, before start-up, the one river material.
struct RiversPlugin {
  void build(engine::App& app);
};
// The ocean kind and, before start-up, the one ocean material.
struct OceanPlugin {
  void build(engine::App& app);
};
// The fog extension's kind and the shared fog module.
struct FogPlugin {
  void build(engine::App& app);
};

engine::render::StandardMaterial river_standard();
engine::render::StandardMaterial water_standard();
void setup_river_material(engine::ResMut<engine::Assets<Material>> materials, engine::Commands commands);
void setup_water_material(engine::ResMut<engine::Assets<Material>> materials, engine::Commands commands);

}  // namespace materials
