#pragma once
// What unit rigs are made of, asked for once at start-up by the units
// feature: the three character scenes, the one animation graph every rig
// shares, the six hand-object scenes, and the mesh and material of the
// selection ring. It sits in the game library because the loading screen
// waits for its scenes.

#include <array>

#include "kelvo/engine/animation/graph.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"

namespace game::units {

// Resource, inserted by `setup_unit_assets` and never changed afterwards.
struct UnitAssets {
  engine::Handle<engine::gltf::GltfSceneAsset> king_scene;
  engine::Handle<engine::gltf::GltfSceneAsset> peasant_male_scene;
  engine::Handle<engine::gltf::GltfSceneAsset> peasant_female_scene;
  engine::Handle<engine::animation::AnimationGraph> graph;
  engine::Handle<engine::gltf::GltfSceneAsset> pickaxe_scene;
  engine::Handle<engine::gltf::GltfSceneAsset> shovel_scene;
  engine::Handle<engine::gltf::GltfSceneAsset> log_scene;
  engine::Handle<engine::gltf::GltfSceneAsset> stone_rock_scene;
  engine::Handle<engine::gltf::GltfSceneAsset> iron_rock_scene;
  engine::Handle<engine::gltf::GltfSceneAsset> box_scene;
  engine::Handle<engine::render::Mesh> ring_mesh;
  engine::Handle<engine::render::Material> ring_material;
  engine::animation::AnimationNodeIndex idle_node = 0;
  engine::animation::AnimationNodeIndex walking_node = 0;
  engine::animation::AnimationNodeIndex running_node = 0;
  engine::animation::AnimationNodeIndex fight_punching_node = 0;
  engine::animation::AnimationNodeIndex mining_node = 0;
  engine::animation::AnimationNodeIndex digging_node = 0;
  engine::animation::AnimationNodeIndex gathering_node = 0;
  engine::animation::AnimationNodeIndex carrying_arm_node = 0;
  engine::animation::AnimationNodeIndex idle_lower_node = 0;
  engine::animation::AnimationNodeIndex walking_lower_node = 0;
  engine::animation::AnimationNodeIndex running_lower_node = 0;

  // The scenes that must be loaded, with their dependencies, before play
  // begins: every character and item (the clips and the graph come with the
  // rigs, which need the scenes first).
  std::array<engine::UntypedHandle, 9> loading_handles() const {
    return {king_scene,  peasant_male_scene, peasant_female_scene, pickaxe_scene, shovel_scene,
            log_scene,   stone_rock_scene,   iron_rock_scene,      box_scene};
  }
};

}  // namespace game::units
