#pragma once
// Render components of the ECS: meshes and materials on entities, cameras,
// lights, culling bounds and the visible-in-view flag. The extraction system
// turns them into the renderer's frame each frame in `Last`, after transform
// and visibility propagation.
//
//   world.spawn(Transform::from_xyz(0, 1, 0), GlobalTransform{}, Mesh3d{cube}, MeshMaterial3d{red});
//   world.spawn(Transform{}.looking_at(...), GlobalTransform{}, Camera3d{}, Hdr{}, BloomSettings{});
//
// Meshes, images and materials come from the stores `Assets<Mesh>`,
// `Assets<Image>` and `Assets<Material>` (uploaded when added or modified), or
// are queued by hand in `RenderUploads` under keys below 2^63.

#include <functional>
#include <memory>
#include <unordered_map>
#include <optional>
#include <vector>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/engine/transform.hpp"

namespace engine::render {

// Renderer key of a store's asset: the top bit keeps store ids apart from keys
// queued by hand.
constexpr AssetKey store_key(std::uint64_t id) { return id | (AssetKey{1} << 63); }

struct Mesh3d {
  AssetKey mesh = 0;
  Handle<Mesh> handle;  // keeps a store's mesh alive; empty for keys queued by hand
  Mesh3d() = default;
  explicit Mesh3d(AssetKey key) : mesh(key) {}
  explicit Mesh3d(Handle<Mesh> h) : mesh(store_key(h.id().value)), handle(std::move(h)) {}
  bool operator==(const Mesh3d& o) const { return mesh == o.mesh; }
};

struct MeshMaterial3d {
  AssetKey material = 0;
  Handle<Material> handle;
  MeshMaterial3d() = default;
  explicit MeshMaterial3d(AssetKey key) : material(key) {}
  explicit MeshMaterial3d(Handle<Material> h) : material(store_key(h.id().value)), handle(std::move(h)) {}
  bool operator==(const MeshMaterial3d& o) const { return material == o.material; }
};

// The entity casts no shadow.
struct NotShadowCaster {};

// Written each frame: whether the entity lies in the first active camera's
// frustum (and is visible at all). Written only when it changes.
struct ViewVisibility {
  bool visible = false;
  bool get() const { return visible; }
  bool operator==(const ViewVisibility&) const = default;
};

// A 3-D camera. Its other settings are components of the same entity:
// `PerspectiveProjection`, `Hdr`, `Tonemapping`, `BloomSettings`, `FxaaSettings`,
// `DistanceFog`, `ShadowFilter` (each absent: the default or off).
struct Camera3d {
  bool is_active = true;
  int order = 0;  // lower draws first
  std::optional<AssetKey> target_image;  // none: the primary window
  glm::vec4 clear_color{0.0f, 0.0f, 0.0f, 1.0f};  // linear
  bool operator==(const Camera3d&) const = default;
};

struct Hdr {};

// The sun: shines along its entity's forward direction (-Z). Its cascades are
// a `CascadeShadowConfig` component of the same entity (default when absent).
struct DirectionalLight {
  glm::vec3 color{1.0f};
  float illuminance = 3.0f;
  bool shadows_enabled = false;
  float shadow_depth_bias = 0.02f;
  float shadow_normal_bias = 1.8f;
  bool operator==(const DirectionalLight&) const = default;
};

struct PointLight {
  glm::vec3 color{1.0f};
  float intensity = 1.0f;
  float range = 20.0f;
  bool operator==(const PointLight&) const = default;
};

// Resources.
struct AmbientLight {
  glm::vec3 color{1.0f};
  float brightness = 0.1f;
};

// One size for the maps of every directional light's cascades.
struct DirectionalLightShadowMap {
  int size = 2048;
};

// The CPU copies of uploaded meshes, for culling bounds and ray casts.
struct CpuMeshes {
  struct Entry {
    std::shared_ptr<const Mesh> mesh;
    std::optional<Aabb> aabb;
  };
  std::unordered_map<AssetKey, Entry> meshes;
  const Entry* find(AssetKey k) const {
    auto it = meshes.find(k);
    return it == meshes.end() ? nullptr : &it->second;
  }
};

// Last, before extraction: queues the store assets added, modified or removed
// this frame for upload (each once, however often it changed).
void sync_render_assets(MessageReader<AssetEvent<Mesh>> mesh_events, MessageReader<AssetEvent<Image>> image_events,
                        MessageReader<AssetEvent<Material>> material_events, Res<Assets<Mesh>> meshes,
                        Res<Assets<Image>> images, Res<Assets<Material>> materials, ResMut<RenderUploads> uploads);

// Last, before drawing: cameras, lights and mesh entities into `RenderFrame`,
// and `ViewVisibility` of every mesh entity.
void extract_render_frame(World& world);

struct RayHit {
  Entity entity;
  float distance = 0.0f;
  glm::vec3 position{0.0f};  // world
  glm::vec3 normal{0.0f};    // world, unit
};

struct RayCastSettings {
  // Only entities whose ViewVisibility says visible.
  bool visible_only = true;
  // Further test of a candidate, e.g. `has_ancestor_with<Unit>()`.
  std::function<bool(const World&, Entity)> filter;
};

// Mesh entities hit by a world-space ray, nearest first: box pre-test, then
// the triangles of the CPU mesh (of a `SkinnedMesh`, as its joints pose it).
std::vector<RayHit> ray_cast(const World& world, const Ray& ray, const RayCastSettings& settings = {});

// A filter accepting an entity when it or one of its ancestors has `C`.
template <class C>
std::function<bool(const World&, Entity)> has_ancestor_with() {
  return [](const World& w, Entity e) {
    for (std::optional<Entity> cur = e; cur; cur = w.parent_of(*cur)) {
      if (w.has<C>(*cur)) return true;
    }
    return false;
  };
}

}  // namespace engine::render
