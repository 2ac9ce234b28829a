#pragma once
// What the buildings feature loads, in the least form the loading screen
// reads: the building models. The buildings feature owns this resource and
// grows it (composites, footprints, ghost and construction materials); until
// it lands, the stand-in content inserts one.

#include <vector>

#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/handle.hpp"

namespace game::buildings {

// Resource.
struct BuildingAssets {
  std::vector<engine::Handle<engine::gltf::GltfSceneAsset>> models;
};

}  // namespace game::buildings
