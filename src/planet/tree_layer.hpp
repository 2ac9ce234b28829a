#pragma once
// What the tree layers of the chunks are drawn with, as the trees subsystem
// provides it: one shared mesh and one impostor card per tree model, the
// models' bounding boxes, and the components of a layer's entities.

#include <array>
#include <cstdint>
#include <vector>

#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/mesh.hpp"

namespace planet {

// Resource; by model index. No meshes yet: the models are not built.
struct TreeModelMeshes {
  std::vector<engine::Handle<engine::render::Mesh>> meshes;
  std::vector<engine::render::Aabb> bounds;
  std::vector<engine::Handle<engine::render::Mesh>> cards;
  std::uint64_t gpu_bytes = 0;  // estimated, of the model meshes (each counted once)
};

// Marker of the root entity of one chunk's tree layer.
struct TreeChunkRoot {};

// One tree of a layer. Its mesh is entry `models[variant]` of the cards
// while `far`, of the model meshes otherwise.
struct Tree {
  std::uint64_t id = 0;                // its cell key
  std::array<std::uint16_t, 2> models{};  // outside winter, in winter
  bool evergreen = false;              // keeps its model in winter
  std::uint8_t variant = 0;            // the index into `models` shown
  bool far = false;                    // the impostor card is shown
  // The model shown now.
  std::uint16_t shown() const { return models[variant != 0 ? 1 : 0]; }
  bool operator==(const Tree&) const = default;
};

}  // namespace planet
