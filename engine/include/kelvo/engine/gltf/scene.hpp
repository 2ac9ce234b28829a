#pragma once
// A glTF scene instantiated as an entity subtree: one entity per node with its
// name and transform, meshes and materials added to the asset stores, one
// child entity per mesh primitive.

#include <optional>
#include <vector>

#include "kelvo/engine/gltf/document.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/skinning.hpp"

namespace engine::gltf {

// The store handles of a document's meshes, materials and images, created
// once and shared by every instance.
struct GltfAssets {
  std::vector<std::vector<Handle<render::Mesh>>> meshes;  // [mesh][primitive]
  std::vector<Handle<render::Material>> materials;
  std::vector<Handle<render::Image>> images;
  Handle<render::Material> default_material;
  std::vector<std::shared_ptr<const render::SkinnedMeshInverseBindposes>> skins;  // [skin]
};

// A document's material holding the stored images it samples.
render::Material material_of(const GltfMaterial& m, const std::vector<Handle<render::Image>>& images);

// Adds the document's images, materials and meshes to the world's stores.
GltfAssets add_gltf_assets(World& world, const GltfDocument& doc);

// Spawns scene `scene` (none: the document's default) under a new root entity
// and returns the root. Node entities carry `Name`, `Transform`,
// `GlobalTransform`, `Visibility` and `InheritedVisibility`. The primitives of
// a node with a skin get `SkinnedMesh` with the skin's joint node entities in
// order (a skin naming a node outside the scene is left off: the mesh stays in
// bind pose).
Entity instantiate_gltf_scene(World& world, const GltfDocument& doc, const GltfAssets& assets,
                              std::optional<std::size_t> scene = std::nullopt);

// Spawns the nodes of scene `scene` with its root nodes as children of
// `parent`; returns each node's entity by node index (PLACEHOLDER for nodes
// outside the scene).
std::vector<Entity> spawn_gltf_scene(World& world, const GltfDocument& doc, const GltfAssets& assets, std::size_t scene,
                                     Entity parent);
// The same through commands: the entities exist (as reserved ids) at once and
// are spawned when the commands apply.
std::vector<Entity> spawn_gltf_scene(Commands& commands, const GltfDocument& doc, const GltfAssets& assets,
                                     std::size_t scene, Entity parent);

}  // namespace engine::gltf
