#pragma once
// glTF animations as clips keyed by node-name chains, and the targets and
// players put on an instantiated scene so such clips can drive it.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "kelvo/engine/animation/clip.hpp"
#include "kelvo/engine/gltf/document.hpp"

namespace engine::gltf {

// The names from the node's topmost ancestor (first) down to the node.
std::vector<std::string> node_name_path(const GltfDocument& doc, std::size_t node);

// Animation `index` of the document as a clip; each channel's curve is keyed
// by the name path of its node.
animation::AnimationClip animation_clip(const GltfDocument& doc, std::size_t index);

// The topmost ancestors of every animated node and every skin joint: the
// entities that get an `AnimationPlayer`.
std::vector<std::size_t> animated_roots(const GltfDocument& doc);

// After a scene was spawned (`nodes`: entity per node index, PLACEHOLDER for
// nodes not spawned): puts an `AnimationPlayer` on each animated root and an
// `AnimationTarget` on every node below it (the root included).
void add_animation_targets(World& world, const GltfDocument& doc, std::span<const Entity> nodes);
// The same through commands, for nodes spawned by them (which have no player yet).
void add_animation_targets(Commands& commands, const GltfDocument& doc, std::span<const Entity> nodes);

}  // namespace engine::gltf
