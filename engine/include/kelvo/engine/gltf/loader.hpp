#pragma once
// glTF through the asset server. `server.load<Gltf>("models/x.glb")` gives
// the document's handles; its parts are labelled sub-assets:
//
//   x.glb#Scene<N>                 GltfSceneAsset (also "Scene/<name>")
//   x.glb#Mesh<N>/Primitive<M>     render::Mesh
//   x.glb#Material<N>              render::Material (also "Material/<name>")
//   x.glb#DefaultMaterial          the material of primitives without one
//   x.glb#Image<N>                 render::Image
//   x.glb#Animation<N>             animation::AnimationClip (also "Animation/<name>")
//
// A named label is a copy of the numbered one (the first of equal names);
// the `Gltf` maps by name hold the numbered handles. Buffers and images named
// by URI are read through the asset's own source, below the document's
// folder only. An entity with `SceneRoot` gets the scene spawned below it
// once the scene is loaded.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/engine/animation/clip.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/gltf/document.hpp"
#include "kelvo/engine/gltf/scene.hpp"

namespace engine::gltf {

// One scene of a loaded document. The document is shared by the scenes of a
// file, without its vertex and pixel data (those live in the stores).
struct GltfSceneAsset {
  std::string name;
  std::size_t index = 0;
  std::shared_ptr<const GltfDocument> document;
  std::shared_ptr<const GltfAssets> assets;
};

struct Gltf {
  std::vector<Handle<GltfSceneAsset>> scenes;
  std::unordered_map<std::string, Handle<GltfSceneAsset>> named_scenes;
  std::vector<std::vector<Handle<render::Mesh>>> meshes;  // [mesh][primitive]
  std::unordered_map<std::string, std::vector<Handle<render::Mesh>>> named_meshes;
  std::vector<Handle<render::Material>> materials;
  std::unordered_map<std::string, Handle<render::Material>> named_materials;
  std::vector<Handle<render::Image>> images;
  std::vector<Handle<animation::AnimationClip>> animations;
  std::unordered_map<std::string, Handle<animation::AnimationClip>> named_animations;
  Handle<GltfSceneAsset> default_scene;  // invalid when the file has no scene
};

class GltfLoader final : public AssetLoader<Gltf> {
 public:
  std::vector<std::string> extensions() const override { return {"gltf", "glb"}; }
  kelvo::Result<Gltf> load(std::span<const std::uint8_t> bytes, LoadContext& ctx) override;
};

// Spawns its scene below this entity once the scene is loaded; a new handle
// replaces what the previous one spawned.
struct SceneRoot {
  Handle<GltfSceneAsset> scene;
};

// Set by the spawner: which scene was spawned and the entities it made
// directly below the `SceneRoot` entity.
struct SceneInstance {
  std::uint64_t scene = 0;
  std::vector<Entity> roots;
  bool failed = false;  // the scene could not load; not tried again for this handle
};

// Spawns the scenes of `SceneRoot` entities whose scene is ready (the
// entities appear before animation and transform propagation run).
void spawn_scene_roots(Query<Entity, const SceneRoot&, const SceneInstance*> roots,
                       Res<Assets<GltfSceneAsset>> scenes, std::optional<Res<AssetServer>> server,
                       Commands commands);

enum class SceneSpawnSystems { Spawn };

// The glTF loader, its stores (plus meshes, images, materials and clips) and
// the scene spawner (PostUpdate, before animation and transform propagation).
// Adds `animation::AnimationPlugin` when the app has not added it itself.
struct GltfPlugin {
  void build(App& app);
  void finish(App& app);
};

}  // namespace engine::gltf
