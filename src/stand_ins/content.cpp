#include "stand_ins/content.hpp"

#include "game/building_assets.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/gltf/loader.hpp"

namespace stand_ins {

namespace {

using Scene = engine::gltf::GltfSceneAsset;

engine::Handle<Scene> load(engine::World& world, std::string_view path) {
  return world.resource_mut<engine::AssetServer>()->load<Scene>(path);
}

// An app without an asset server loads nothing: no share is inserted there.
bool can_load(const engine::World& world) { return world.contains_resource<engine::AssetServer>(); }

}  // namespace

void insert_building_share(engine::World& world) {
  if (world.contains_resource<game::buildings::BuildingAssets>() || !can_load(world)) return;
  world.insert_resource(game::buildings::BuildingAssets{{load(world, BLOCK_SCENE)}});
}

namespace {

// The models are glTF files; the feature that replaces the share needs the
// loader too, and whichever comes first adds it.
void add_gltf(engine::App& app) {
  if (!app.is_plugin_added<engine::gltf::GltfPlugin>()) app.add_plugins(engine::gltf::GltfPlugin{});
}

}  // namespace

void StandInBuildingsPlugin::build(engine::App& app) {
  add_gltf(app);
  app.add_systems(engine::PostStartup, engine::system<insert_building_share>());
}

}  // namespace stand_ins
