#pragma once
// What the ore-vein feature keeps for the client, in the least form the
// loading screen reads: the rock models it loads and its table of the veins
// it generated from the world data. The veins feature owns both and grows
// them (materials, cells, server amounts, spawned patches); until it lands,
// the stand-in content inserts them.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kelvo/core/veins.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/handle.hpp"

namespace game::veins {

// Resource: the rock models.
struct VeinAssets {
  std::vector<engine::Handle<engine::gltf::GltfSceneAsset>> models;
};

// Resource: the client's table of ore veins; `veins` is empty until the
// client's own generation has run.
struct VeinRegistry {
  std::unordered_map<std::uint64_t, ::veins::Vein> veins;
};

}  // namespace game::veins
