/*
 * Builds what vein rocks are drawn with: one scene handle per rock model and one fog-aware
 * material per ore kind. The start-up function gathers both into a single `VeinAssets` resource,
 * taking each material from `ore_material`.
 */
#include "veins/assets.hpp"

#include <string>

#include "kelvo/engine/gltf/loader.hpp"
#include "materials/fog.hpp"
#include "materials/material.hpp"

namespace game::veins {

std::string_view kind_name(VeinKind kind) {
  switch (kind) {
    case VeinKind::Stone: return "Stone";
    case VeinKind::Iron: return "Iron";
    case VeinKind::Clay: return "Clay";
  }
  return {};
}

engine::render::Material ore_material(VeinKind kind) {
  // The enum value is the table index, so the rows must keep the enumerators' order; `at` throws
  // for a kind past the last row.
  const glm::vec4 c = ORE_COLOURS.at(static_cast<std::size_t>(kind));
  engine::render::StandardMaterial standard;
  standard.base_color = glm::vec4(c.x, c.y, c.z, 1.0f);
  standard.perceptual_roughness = ORE_ROUGHNESS;
  // The fourth component is metallic, not alpha: 0.35 for Iron, while the base colour's alpha
  // stays 1.
  standard.metallic = c.w;
  return materials::material(materials::FogExtension{}, standard);
}

void setup_vein_assets(engine::ResMut<engine::AssetServer> server,
                       engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands) {
  // Asking for assets only queues reads: nothing to mark changed.
  engine::AssetServer& s = server.bypass_change_detection();
  VeinAssets a;
  for (std::string_view path : ROCK_MODELS) {
    a.models.push_back(s.load<engine::gltf::GltfSceneAsset>(std::string(path) + "#Scene0"));
  }
  for (const VeinKind kind : {VeinKind::Stone, VeinKind::Iron, VeinKind::Clay}) {
    a.materials.emplace(kind, materials->add(ore_material(kind)));
  }
  commands.insert_resource(std::move(a));
}

}  // namespace game::veins
