#pragma once
// What the units feature loads for its characters and the items they carry,
// in the least form the loading screen reads: the scene handles it waits for.
// The units feature owns this resource and grows it (its animation graph,
// clips and selection ring); until it lands, the stand-in content inserts one.

#include <array>

#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/handle.hpp"

namespace game::units {

using SceneHandle = engine::Handle<engine::gltf::GltfSceneAsset>;

// Resource.
struct UnitAssets {
  SceneHandle king_scene;
  SceneHandle peasant_male_scene;
  SceneHandle peasant_female_scene;
  SceneHandle pickaxe_scene;
  SceneHandle shovel_scene;
  SceneHandle log_scene;
  SceneHandle stone_rock_scene;
  SceneHandle iron_rock_scene;
  SceneHandle box_scene;

  // The nine handles that must be loaded, with their dependencies, before
  // play begins: every character and item scene (the clips and the graph come
  // with the rigs, which need the scenes first).
  std::array<engine::UntypedHandle, 9> loading_handles() const {
    return {king_scene,  peasant_male_scene, peasant_female_scene, pickaxe_scene, shovel_scene,
            log_scene,   stone_rock_scene,   iron_rock_scene,      box_scene};
  }
};

}  // namespace game::units
