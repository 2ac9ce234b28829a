#pragma once
// What the buildings draw with, loaded once at start-up: the two models the
// code fallbacks use (the loading screen waits for them), one composite
// description per building kind, the kinds' footprints and the three
// translucent materials of placement ghosts and construction sites. The
// loading screen, the placement ghosts and the farms read it too, so it sits
// in this lower library; the buildings feature fills it.

#include <map>
#include <memory>
#include <vector>

#include "kelvo/core/atlas.hpp"
#include "kelvo/core/composite.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/protocol/footprint.hpp"
#include "kelvo/protocol/kinds.hpp"

namespace game::buildings {

// Resource, never changed once inserted.
struct BuildingAssets {
  // 0: the Warehouse fallback's model, 1: the House fallback's.
  std::vector<engine::Handle<engine::gltf::GltfSceneAsset>> models;
  // The placement ghost where building is allowed and where it is refused.
  engine::Handle<engine::render::Material> valid_material;
  engine::Handle<engine::render::Material> invalid_material;
  // Buildings still under construction.
  engine::Handle<engine::render::Material> construction_material;
  // Exactly one description per kind.
  std::map<protocol::BuildingKind, ::composite::CompositeDef> composites;
  // Empty for a kind whose file could not be read.
  footprint::Footprints footprints;
};

// Resource: the world atlas the placement checks sample, opened without
// reading a tile.
struct BuildingAtlas {
  std::shared_ptr<const atlas::Atlas> atlas;
};

}  // namespace game::buildings
