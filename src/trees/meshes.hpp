#pragma once
// The shared meshes every tree is drawn with: per model one full mesh and one
// impostor card (two crossed quads showing the model's baked picture), made
// once at start-up from the catalogue. A tree only names its model; all trees
// of a model share its two meshes, which the renderer instances.
//
// Both kinds carry position, normal, two texture coordinates and a colour.
// The colour's x tells the tree shader which kind it draws (1 model, 0 card);
// a model's second coordinate is (0, sway) and its colour's w the foliage
// value, a card's second coordinate is (model index, sway) and its colour's y
// is 0 for an evergreen model, 1 otherwise.

#include <cstdint>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "planet/tree_layer.hpp"
#include "trees/catalogue.hpp"

namespace trees {

// The bytes of one vertex with the five attributes, for the memory estimate.
inline constexpr std::uint64_t VERTEX_BYTES = 56;

engine::render::Mesh model_mesh(const tree_models::TreeModel& model);
engine::render::Mesh card_mesh(const tree_models::TreeModel& model, std::uint16_t index);
// The box of a mesh's positions; all zero for a mesh without any.
engine::render::Aabb bounds_of(const engine::render::Mesh& mesh);
// What a full mesh adds to the estimate: vertices × 56 + indices × 4.
std::uint64_t mesh_gpu_bytes(const engine::render::Mesh& mesh);

// Every model's mesh, bounds and card into `out`, in model order.
void fill_model_meshes(const tree_models::TreeModelCatalogue& catalogue, engine::Assets<engine::render::Mesh>& meshes,
                       planet::TreeModelMeshes& out);

}  // namespace trees
