#pragma once
// The render plugin's own resources: the extraction's upload queue and the GPU
// side.

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/pass.hpp"

namespace engine::render {

namespace detail {

// Store assets to (re)upload before the next frame, shared with the stores; a
// later entry for a key wins.
struct PendingUploads {
  std::vector<std::pair<AssetKey, std::shared_ptr<const Mesh>>> meshes;
  std::vector<std::pair<AssetKey, std::shared_ptr<const Image>>> images;
  std::vector<std::pair<AssetKey, std::shared_ptr<const Material>>> materials;
  std::vector<AssetKey> removed_meshes, removed_images, removed_materials;
  void clear() {
    meshes.clear();
    images.clear();
    materials.clear();
    removed_meshes.clear();
    removed_images.clear();
    removed_materials.clear();
  }
};

// Passes added by plugins, handed to the renderer before the next frame.
struct RenderPasses {
  PassList pending;
};

// What the mesh entities were drawn with last frame, kept while a view has
// motion vectors: each entity's transform (recorded for all when the first
// such view appears, then for those whose transform changed) and the joint
// palettes of skinned ones.
struct MotionHistory {
  bool active = false;
  std::unordered_map<std::uint64_t, glm::mat4> transforms;
  std::unordered_map<std::uint64_t, std::vector<glm::mat4>> palettes;
};

// The GPU side; absent without a window.
struct RendererResource {
  // Declared first so it is released last: GL objects die with a live context.
  std::shared_ptr<GlContext> context;
  std::shared_ptr<Renderer> renderer;
};

}  // namespace detail

}  // namespace engine::render
