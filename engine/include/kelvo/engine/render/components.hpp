#pragma once
// Render components of the ECS: the one way to draw. Mesh and material handles
// on an entity with a transform draw it; a camera entity is a view; lights,
// culling bounds and the visible-in-view flag sit on entities too. Each frame
// in `Last`, after transform and visibility propagation, the extraction turns
// them into the renderer's frame.
//
//   auto cube = world.resource_mut<Assets<Mesh>>()->add(Mesh::cube(0.5f));
//   auto red = world.resource_mut<Assets<Material>>()->add(Material::from_standard(red_standard));
//   world.spawn(Transform::from_xyz(0, 1, 0), GlobalTransform{}, Mesh3d{cube}, MeshMaterial3d{red});
//   world.spawn(Transform{}.looking_at(...), GlobalTransform{}, Camera3d{}, Hdr{}, BloomSettings{});
//
// The stores `Assets<Mesh>`, `Assets<Image>` and `Assets<Material>` are
// uploaded when an asset is added or modified; the renderer shares the
// store's value rather than copying it.

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/engine/render/skinning.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/transform.hpp"

namespace engine::window {
struct Window;
struct PrimaryWindow;
}  // namespace engine::window

namespace engine::render {

struct Mesh3d {
  Handle<Mesh> handle;
  Mesh3d() = default;
  explicit Mesh3d(Handle<Mesh> h) : handle(std::move(h)) {}
  AssetKey key() const { return handle.id().value; }
  bool operator==(const Mesh3d&) const = default;
};

struct MeshMaterial3d {
  Handle<Material> handle;
  MeshMaterial3d() = default;
  explicit MeshMaterial3d(Handle<Material> h) : handle(std::move(h)) {}
  AssetKey key() const { return handle.id().value; }
  bool operator==(const MeshMaterial3d&) const = default;
};

// The entity casts no shadow.
struct NotShadowCaster {};

// Which of its material's forms the entity's draw takes (bit i: the
// material's `forms[i]`), beside those its mesh gives.
struct MaterialForms {
  std::uint32_t bits = 0;
  bool operator==(const MaterialForms&) const = default;
};

// Where an entity's draw stands in its phase: every item of a higher rank is
// drawn after every item of a lower one (opaque and blended alike), and
// within a rank the usual order holds. Layers that must cover what shares
// their position (a shell around the planet over the ocean drawn from the
// same origin) or that most pixels hide (a sky behind everything, shaded
// only where the depth test lets it through) take a rank above 0.
struct DrawRank {
  std::int32_t rank = 0;
  bool operator==(const DrawRank&) const = default;
};

// Written each frame: whether the entity lies in the first active camera's
// frustum and layers (and is visible at all). Written only when it changes.
struct ViewVisibility {
  bool visible = false;
  bool get() const { return visible; }
  bool operator==(const ViewVisibility&) const = default;
};

// A 3-D camera. Its other settings are components of the same entity:
// `PerspectiveProjection` or `OrthographicProjection` (the orthographic one
// wins when both are there), `Exposure`, `RenderLayers`, `Hdr`, `Tonemapping`,
// `BloomSettings`, `FxaaSettings`, `DistanceFog`, `ShadowFilter` and the
// screen effects of screen_effects.hpp (each absent: the default or off).
struct Camera3d {
  bool is_active = true;
  int order = 0;  // lower draws first
  Handle<Image> target_image{};  // empty: the primary window
  // The rectangle of the target it draws into, in physical pixels from the
  // top-left corner; none: the whole target.
  std::optional<Viewport> viewport{};
  glm::vec4 clear_color{0.0f, 0.0f, 0.0f, 1.0f};  // linear
  // Off: draws over the picture of the cameras before it (an overlay).
  bool clear = true;
  // Off: the gizmo lines are not drawn in this camera's picture.
  bool gizmos = true;
  bool operator==(const Camera3d&) const = default;
};

// How much of the light the camera lets into its picture, as a photographic
// exposure value at ISO 100: lights are in physical units (the sun at
// thousands of lux), and each step up halves what reaches the picture. With
// the default a white surface facing a 10,000-lux sun shows about two thirds
// of full white after the default tone curve. Emissive and unlit colours are
// not scaled. Without the component a view takes its lights as they are.
struct Exposure {
  float ev100 = 12.0f;
  // What every light is multiplied by.
  float scale() const;
  bool operator==(const Exposure&) const = default;
};

// The render layers (0 to 63) an entity is on or a camera draws. A camera
// draws the mesh entities that share a layer with it and is lit by the lights
// that do (the first such sun); any of them without the component is on
// layer 0 alone.
struct RenderLayers {
  std::uint64_t bits = 1;

  static RenderLayers layer(unsigned n) { return RenderLayers{0}.with(n); }
  // On no layer: a camera that draws no entity, an entity no camera draws.
  static RenderLayers none() { return RenderLayers{0}; }
  // A layer past 63 adds nothing.
  RenderLayers with(unsigned n) const { return RenderLayers{n < 64 ? bits | (std::uint64_t{1} << n) : bits}; }
  bool intersects(const RenderLayers& o) const { return (bits & o.bits) != 0; }
  bool operator==(const RenderLayers&) const = default;
};

struct Hdr {};

// The sun: shines along its entity's forward direction (-Z). Its cascades are
// a `CascadeShadowConfig` component of the same entity (default when absent).
// A camera is lit by the first visible sun on its `RenderLayers`.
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

// The bounds of the store's meshes (for culling and ray casts), kept in step
// with the store by the render plugin.
struct MeshBounds {
  std::unordered_map<AssetKey, Aabb> boxes;  // none for an empty mesh
  const Aabb* find(AssetKey k) const {
    auto it = boxes.find(k);
    return it == boxes.end() ? nullptr : &it->second;
  }
};

// Last, before extraction: queues the store assets added, modified or removed
// this frame for upload (each once, however often it changed), shared with
// the store rather than copied, and keeps `MeshBounds` in step.
void sync_render_assets(MessageReader<AssetEvent<Mesh>> mesh_events, MessageReader<AssetEvent<Image>> image_events,
                        MessageReader<AssetEvent<Material>> material_events, Res<Assets<Mesh>> meshes,
                        Res<Assets<Image>> images, Res<Assets<Material>> materials, ResMut<detail::PendingUploads> uploads,
                        ResMut<MeshBounds> bounds);

// The queries of the extraction.
using CameraQuery = Query<Entity, const Camera3d&, const GlobalTransform&, const PerspectiveProjection*,
                          const OrthographicProjection*, const Exposure*, const RenderLayers*, Has<Hdr>,
                          const Tonemapping*, const BloomSettings*, const FxaaSettings*, const DistanceFog*,
                          const ShadowFilter*>;
using SunQuery = Query<const DirectionalLight&, const GlobalTransform&, const CascadeShadowConfig*,
                       const RenderLayers*, const InheritedVisibility*, const Visibility*>;
using PointLightQuery = Query<const PointLight&, const GlobalTransform&, const RenderLayers*,
                              const InheritedVisibility*, const Visibility*>;
using MeshEntityQuery = Query<Entity, const Mesh3d&, const MeshMaterial3d*, const GlobalTransform*,
                              const InheritedVisibility*, const Visibility*, const Aabb*, const SkinnedMesh*,
                              const RenderLayers*, Has<NotShadowCaster>, Has<ViewVisibility>, const DrawRank*,
                              const MaterialForms*>;

// Last, before drawing: cameras, lights and mesh entities into
// `ExtractedFrame` (with this frame's gizmo lines and screenshot requests),
// and `ViewVisibility` of every mesh entity.
void extract_render_frame(CameraQuery cameras, SunQuery suns, PointLightQuery points, MeshEntityQuery meshes,
                          Query<Mut<ViewVisibility>> view_visibility, Query<const GlobalTransform&> transforms,
                          Query<const window::Window&, With<window::PrimaryWindow>> windows,
                          std::optional<Res<AmbientLight>> ambient,
                          std::optional<Res<DirectionalLightShadowMap>> shadow_map, Res<MeshBounds> bounds,
                          ResMut<Gizmos> gizmos, ResMut<ScreenshotRequests> screenshots, ResMut<ExtractedFrame> out,
                          Commands commands);

// Last, before the extraction: every camera with temporal anti-aliasing or
// ambient occlusion gets the companions it lacks (screen_effects.hpp), and
// the jitter moves on to this frame's offset.
void add_screen_effect_companions(
    Query<Entity, Has<TemporalAntiAliasing>, Has<ScreenSpaceAmbientOcclusion>, Has<TemporalJitter>, Has<MipBias>,
          Has<DepthPrepass>, Has<MotionVectorPrepass>, Has<NormalPrepass>, With<Camera3d>>
        cameras,
    Commands commands);
void advance_temporal_jitter(Query<Mut<TemporalJitter>, With<TemporalAntiAliasing>> jitters,
                             Local<std::uint32_t> frame);

namespace detail {
struct MotionHistory;
}

// Last, after the extraction: the views' screen effects from their cameras'
// components (a history reset is handed over once and cleared), and, while a
// view has motion vectors, the items that moved or bent since the last frame
// with what they were drawn with then (`Frame::moved`).
using ScreenEffectsQuery = Query<const TemporalJitter*, const MipBias*, Has<NormalPrepass>, Has<MotionVectorPrepass>,
                                 const ScreenSpaceAmbientOcclusion*, With<Camera3d>>;
void extract_screen_effects(ScreenEffectsQuery cameras, Query<Mut<TemporalAntiAliasing>> temporal,
                            ResMut<ExtractedFrame> out);
void extract_previous_transforms(Query<Entity, const GlobalTransform&, Changed<GlobalTransform>, With<Mesh3d>> moved,
                                 RemovedComponents<GlobalTransform> gone, ResMut<detail::MotionHistory> history,
                                 ResMut<ExtractedFrame> out);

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

// System parameter: rays cast against the world's meshes, for systems that
// pick (read only; it needs no resource).
class MeshRayCast {
 public:
  explicit MeshRayCast(const World& world) : world_(&world) {}
  std::vector<RayHit> cast_ray(const Ray& ray, const RayCastSettings& settings = {}) const {
    return ray_cast(*world_, ray, settings);
  }
  // What the hits are: their components, read only.
  const World& world() const { return *world_; }

 private:
  const World* world_;
};

}  // namespace engine::render

namespace engine {

template <>
struct SystemParam<render::MeshRayCast> {
  struct State {};
  static State init(World&) { return {}; }
  static std::string_view missing(World&, State&) { return {}; }
  static render::MeshRayCast get(World& w, State&, const SystemMeta&) { return render::MeshRayCast(w); }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

}  // namespace engine
