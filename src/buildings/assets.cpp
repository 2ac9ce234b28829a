/*
 * Gathers what is needed to draw buildings: models, part layouts, footprints and the translucent
 * materials for ghosts and construction sites. The setup function queues the fallback models, then
 * reads one composite file per building kind and puts a layout built in code in place of one that
 * fails to load. It collects the results in a single resource, handed over once complete, and
 * inserts the atlas as a second one.
 */
#include "buildings/assets.hpp"

#include <string>

#include <fmt/format.h>

#include "kelvo/base/log.hpp"
#include "kelvo/engine/ui/color.hpp"

namespace game::buildings {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::buildings");

::composite::PartDef model_part(std::string_view model, ::composite::Vec3 at, float scale) {
  ::composite::PartDef p;
  p.translation = at;
  p.scale = {scale, scale, scale};
  p.kind = ::composite::ModelPart{std::string(model), {}, std::nullopt};
  return p;
}

}  // namespace

std::string_view display_name(protocol::BuildingKind kind) { return protocol::building_info(kind).name; }

std::string composite_file(protocol::BuildingKind kind) {
  return fmt::format("assets/composites/{}.json", protocol::building_file_name(kind));
}

::composite::CompositeDef fallback_composite(protocol::BuildingKind kind) {
  ::composite::CompositeDef d;
  // Kinds other than Warehouse and House get a named definition with no parts.
  d.version = 1;
  d.name = std::string(protocol::building_file_name(kind));
  if (kind == protocol::BuildingKind::Warehouse) {
    // The index ties this to the order of FALLBACK_MODELS: entry 0 serves the warehouse and entry
    // 1 the house, so reordering that list swaps them.
    d.parts.push_back(model_part(FALLBACK_MODELS[0], {-0.75f, -0.15f, 0.75f}, 0.6f));
  } else if (kind == protocol::BuildingKind::House) {
    d.parts.push_back(model_part(FALLBACK_MODELS[1], {0.0f, 0.0f, 0.0f}, 0.5f));
  }
  return d;
}

// Colour channels come in as sRGB and are converted, so 0.35 becomes about 0.10. Alpha and
// emissive pass through unconverted, so emissive must already be linear.
engine::render::Material translucent_material(glm::vec4 srgb_alpha, glm::vec3 emissive) {
  using engine::ui::srgb_to_linear;
  engine::render::StandardMaterial s;
  s.base_color = {srgb_to_linear(srgb_alpha.x), srgb_to_linear(srgb_alpha.y), srgb_to_linear(srgb_alpha.z), srgb_alpha.w};
  s.emissive = glm::vec4(emissive, 1.0f);
  s.alpha_mode = engine::render::AlphaMode::Blend;
  return engine::render::Material::from_standard(s);
}

engine::render::Material valid_ghost_material() {
  return translucent_material({0.35f, 1.0f, 0.55f, 0.4f}, {0.1f, 0.6f, 0.2f});
}
engine::render::Material invalid_ghost_material() {
  return translucent_material({1.0f, 0.25f, 0.2f, 0.4f}, {0.7f, 0.08f, 0.05f});
}
engine::render::Material construction_site_material() {
  return translucent_material({1.0f, 0.82f, 0.2f, 0.55f}, {0.55f, 0.4f, 0.05f});
}

void setup_building_assets(engine::ResMut<engine::AssetServer> server,
                           engine::ResMut<engine::Assets<engine::render::Material>> materials,
                           engine::Commands commands) {
  // Asking for assets only queues reads: nothing to mark changed.
  engine::AssetServer& s = server.bypass_change_detection();
  BuildingAssets a;
  for (std::string_view path : FALLBACK_MODELS) {
    // Handles are pushed in the order of FALLBACK_MODELS, so an index means the same model in
    // both.
    a.models.push_back(s.load<engine::gltf::GltfSceneAsset>(std::string(path) + "#Scene0"));
  }
  for (const protocol::BuildingKind kind : protocol::ALL_BUILDING_KINDS) {
    const std::string path = composite_file(kind);
    auto read = ::composite::load(path);
    if (read) {
      a.composites.emplace(kind, std::move(*read));
    } else {
      logger->warn("{} non caricato ({}); uso il fallback in codice", path, read.error().chain());
      // Either branch adds an entry, so a missing or broken file still leaves its kind with a
      // composite.
      a.composites.emplace(kind, fallback_composite(kind));
    }
  }
  a.footprints = footprint::load_all("assets");
  a.valid_material = materials->add(valid_ghost_material());
  a.invalid_material = materials->add(invalid_ghost_material());
  a.construction_material = materials->add(construction_site_material());
  // The struct is moved from here, so every field has to be filled before this line.
  commands.insert_resource(std::move(a));
  commands.insert_resource(BuildingAtlas{std::make_shared<const atlas::Atlas>(atlas::Atlas::from_env())});
}

}  // namespace game::buildings
