// From the world to the renderer's frame: the asset stores' changes into the
// upload queue, and cameras, lights and mesh entities into the frame.

#include <algorithm>
#include <cmath>

#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/render/skinning.hpp"
#include "kelvo/engine/window/window.hpp"
#include "plugin_internal.hpp"

namespace engine::render {

namespace {

// Work runs in two steps that meet in MeshBounds. sync_render_assets turns asset events into
// upload entries and keeps one box per mesh id; extract_render_frame and ray_cast later look those
// boxes up by mesh key. The extraction refills a single Frame in place, building the views first
// because the front one supplies the frustum and layers behind the ViewVisibility flags. Skinned
// items append their matrices to one shared joint array and refer to it by index. ray_cast reads
// the world rather than the frame, but can filter by the flags the extraction left.
bool visible_in_hierarchy(const InheritedVisibility* inherited, const Visibility* own) {
  // The inherited result wins over the entity's own setting, so an entity that is not Hidden
  // itself still drops out when inherited->visible is false.
  if (inherited) return inherited->visible;
  if (own) return *own != Visibility::Hidden;
  return true;
}

template <class T>
std::optional<T> copy_of(const T* p) {
  if (p) return *p;
  return std::nullopt;
}

// The store ids changed and removed this frame, each once.
template <class A, class F, class G>
void drain(MessageReader<AssetEvent<A>>& events, F&& changed, G&& removed) {
  std::vector<std::uint64_t> ids;
  std::vector<std::uint64_t> gone;
  for (const AssetEvent<A>& e : events.read()) {
    auto& list = e.kind == AssetEvent<A>::Kind::Removed ? gone : ids;
    // Repeats are dropped and first-seen order is kept: changes to ids 5, 7, 5 give {5, 7}.
    if (std::find(list.begin(), list.end(), e.id.value) == list.end()) list.push_back(e.id.value);
  }
  for (std::uint64_t id : ids) changed(id);
  for (std::uint64_t id : gone) removed(id);
}

}  // namespace

float Exposure::scale() const { return 1.0f / (1.2f * std::exp2(ev100)); }

void sync_render_assets(MessageReader<AssetEvent<Mesh>> mesh_events, MessageReader<AssetEvent<Image>> image_events,
                        MessageReader<AssetEvent<Material>> material_events, Res<Assets<Mesh>> meshes,
                        Res<Assets<Image>> images, Res<Assets<Material>> materials,
                        ResMut<detail::PendingUploads> uploads, ResMut<MeshBounds> bounds) {
  drain(
      image_events,
      [&](std::uint64_t id) {
        // The event carries only an id, and the image may have left the store since, so a null
        // result is skipped. The queue holds a shared pointer, which keeps the image alive until
        // the upload even if the store drops it.
        if (auto i = images->get_shared(AssetId<Image>{id})) uploads->images.emplace_back(id, std::move(i));
      },
      [&](std::uint64_t id) { uploads->removed_images.push_back(id); });
  drain(
      mesh_events,
      [&](std::uint64_t id) {
        auto m = meshes->get_shared(AssetId<Mesh>{id});
        if (!m) return;
        if (auto box = m->compute_aabb()) {
          bounds->boxes[id] = *box;
        } else {
          // A mesh that no longer yields a box must lose its old one, or culling and picking would
          // test against stale bounds. With no entry the box test is skipped.
          bounds->boxes.erase(id);
        }
        uploads->meshes.emplace_back(id, std::move(m));
      },
      [&](std::uint64_t id) {
        uploads->removed_meshes.push_back(id);
        bounds->boxes.erase(id);
      });
  drain(
      material_events,
      [&](std::uint64_t id) {
        if (auto m = materials->get_shared(AssetId<Material>{id})) uploads->materials.emplace_back(id, std::move(m));
      },
      [&](std::uint64_t id) { uploads->removed_materials.push_back(id); });
}

void extract_render_frame(CameraQuery cameras, SunQuery suns, PointLightQuery points, MeshEntityQuery meshes,
                          Query<Mut<ViewVisibility>> view_visibility, Query<const GlobalTransform&> transforms,
                          Query<const window::Window&, With<window::PrimaryWindow>> windows,
                          std::optional<Res<AmbientLight>> ambient,
                          std::optional<Res<DirectionalLightShadowMap>> shadow_map, Res<MeshBounds> bounds,
                          ResMut<Gizmos> gizmos, ResMut<ScreenshotRequests> screenshots, ResMut<ExtractedFrame> out,
                          Commands commands) {
  // Written through the untracked reference: the frame is rebuilt every frame.
  Frame& frame = out.bypass_change_detection().frame;
  frame.views.clear();
  frame.items.clear();
  frame.joints.clear();
  // The swap takes this frame's lines without copying and hands the gizmos the previous frame's
  // buffer. That buffer has to be cleared afterwards, or its old lines would be drawn again.
  frame.lines.swap(gizmos.bypass_change_detection().lines);
  gizmos.bypass_change_detection().lines.clear();
  frame.screenshots.clear();
  // Requests without an image carry nullopt as their target. Paths and sinks are moved out, so the
  // three request lists must be cleared below; otherwise the next frame would repeat them with
  // emptied values.
  for (auto& p : screenshots->primary_window) frame.screenshots.push_back({std::nullopt, std::move(p)});
  for (auto& [image, p] : screenshots->images) frame.screenshots.push_back({image.id().value, std::move(p)});
  for (auto& [image, sink] : screenshots->image_sinks) frame.screenshots.push_back({image.id().value, {}, std::move(sink)});
  screenshots->primary_window.clear();
  screenshots->images.clear();
  screenshots->image_sinks.clear();

  // Cameras, lowest order first; equal orders keep entity order.
  struct Cam {
    ViewDesc view;
    int order;
  };
  std::vector<Cam> cams;
  for (auto [e, cam, global, projection, orthographic, exposure, layers, hdr, tonemapping, bloom, fxaa, fog, filter] :
       cameras) {
    if (!cam.is_active) continue;
    ViewDesc v;
    v.camera_entity = e;
    v.camera.world_from_view = global.matrix;
    v.projection = projection ? *projection : PerspectiveProjection{};
    v.orthographic = copy_of(orthographic);
    if (cam.target_image.valid()) v.target_image = cam.target_image.id().value;
    v.viewport = cam.viewport;
    v.layers = layers ? layers->bits : RenderLayers{}.bits;
    v.clear_color = cam.clear_color;
    v.clear = cam.clear;
    v.gizmos = cam.gizmos;
    // A camera without Exposure gets a factor of 1, not the scale() of a default-made Exposure.
    v.exposure = exposure ? exposure->scale() : 1.0f;
    v.hdr = hdr;
    v.tonemapping = tonemapping ? *tonemapping : Tonemapping::ReinhardLuminance;
    v.bloom = copy_of(bloom);
    v.fxaa = copy_of(fxaa);
    v.fog = copy_of(fog);
    v.shadow_filter = filter ? *filter : ShadowFilter::Hardware2x2;
    cams.push_back({v, cam.order});
  }
  std::stable_sort(cams.begin(), cams.end(), [](const Cam& a, const Cam& b) { return a.order < b.order; });
  for (const Cam& c : cams) frame.views.push_back(c.view);

  // The first view culls the visible-in-view flags. The size of an image
  // target is known only when drawing: culling takes the window's.
  std::optional<Frustum> frustum;
  // Read only when the frustum is set, so this zero hides nothing in a frame without views; the
  // flags then follow the hierarchy, material and transform alone.
  std::uint64_t first_layers = 0;
  if (!frame.views.empty()) {
    const ViewDesc& first = frame.views.front();
    glm::vec2 size{1280.0f, 720.0f};
    for (const window::Window& win : windows) {
      // A window of zero width is passed over, which leaves the 1280 by 720 fallback in place.
      if (win.physical_size.x > 0) size = glm::vec2(win.physical_size);
    }
    // A viewport replaces the window's size entirely, since it changes the aspect: half of a
    // 1920x1080 window, 960x1080, gives 0.889 instead of 1.778, and culling with the latter would
    // keep entities outside the picture.
    if (first.viewport && first.viewport->size.x > 0 && first.viewport->size.y > 0) {
      size = glm::vec2(first.viewport->size);
    }
    const CameraView view{first.camera.world_from_view, clip_from_view(first, size.y > 0.0f ? size.x / size.y : 1.0f),
                          size};
    frustum = Frustum::from_clip_from_world(view.clip_from_world());
    first_layers = first.layers;
  }

  // Lights: each view takes the first visible sun on its layers.
  frame.lights.sun.reset();
  frame.lights.more_suns.clear();
  for (auto [d, global, cascades, layers, inherited, own] : suns) {
    if (!visible_in_hierarchy(inherited, own)) continue;
    SunLight s;
    s.direction = global.forward();
    s.color = d.color;
    s.illuminance = d.illuminance;
    s.shadows = d.shadows_enabled;
    s.depth_bias = d.shadow_depth_bias;
    s.normal_bias = d.shadow_normal_bias;
    s.cascades = cascades ? *cascades : CascadeShadowConfig{};
    s.layers = layers ? layers->bits : RenderLayers{}.bits;
    // The first shown sun in query order fills `sun` and later ones go to `more_suns`, so an empty
    // `sun` means there are none at all. Each keeps its layers for the choice per view.
    if (frame.lights.sun) {
      frame.lights.more_suns.push_back(s);
    } else {
      frame.lights.sun = s;
    }
  }
  // The first star unwraps the optional, the second the resource.
  const AmbientLight lit = ambient ? **ambient : AmbientLight{};
  frame.lights.ambient_color = lit.color;
  frame.lights.ambient_brightness = lit.brightness;
  frame.lights.shadow_map_size = shadow_map ? (*shadow_map)->size : DirectionalLightShadowMap{}.size;
  frame.lights.points.clear();
  for (auto [p, global, layers, inherited, own] : points) {
    if (!visible_in_hierarchy(inherited, own)) continue;
    frame.lights.points.push_back(
        {global.translation(), p.color, p.intensity, p.range, layers ? layers->bits : RenderLayers{}.bits});
  }

  // Mesh entities.
  for (auto [e, mesh, material, global, inherited, own, explicit_box, skin, layers, not_caster, has_flag, rank,
             forms] : meshes) {
    // Material and transform are dereferenced only inside the branch below. An entity lacking
    // either one yields no item, yet still reaches the end of the loop and has its flag set to
    // false.
    bool visible = material && global && visible_in_hierarchy(inherited, own);
    const std::uint64_t on = layers ? layers->bits : RenderLayers{}.bits;
    if (visible) {
      DrawItem item;
      // An explicit box takes precedence over the mesh's computed one. With neither, the entity is
      // never culled by the frustum.
      std::optional<Aabb> box = explicit_box ? std::optional<Aabb>(*explicit_box) : copy_of(bounds->find(mesh.key()));
      if (skin) {
        append_joint_matrices(
            global->matrix, skin->joints.size(),
            [&](std::size_t i) {
              const GlobalTransform* g = transforms.get(skin->joints[i]);
              return g ? &g->matrix : nullptr;
            },
            inverse_bindposes_of(*skin), frame.joints);
        // The range is found by counting back from the end of the array, which relies on one
        // matrix having been appended per joint: 10 earlier matrices and 4 joints give a size of
        // 14 and a first index of 10. Both fields must be set before joints_of(item) is called.
        item.joint_count = static_cast<std::uint32_t>(skin->joints.size());
        item.joint_first = static_cast<std::uint32_t>(frame.joints.size() - item.joint_count);
        // A deformed mesh may leave its bind-pose box: cull by the box the
        // joints can move it to (an explicit `Aabb` is taken as given).
        if (box && !explicit_box) box = skinned_bounds(*box, frame.joints_of(item));
      }
      if (frustum && box) visible = frustum->intersects_obb(*box, global->matrix);
      // One shared bit is enough: layers 0b0110 against 0b0010 stay visible, against 0b0001 they
      // do not. This affects the flag only, as the item is pushed either way.
      if (frustum) visible = visible && (on & first_layers) != 0;
      item.layers = on;
      item.mesh = mesh.key();
      item.material = material->key();
      item.world_from_local = global->matrix;
      item.casts_shadows = !not_caster;
      // A rigid item without an explicit box is sent with none, and prepare_items then falls back
      // to the box stored with the GPU mesh.
      item.aabb = explicit_box || item.skinned() ? box : std::nullopt;
      item.order = e.to_bits();  // also how the motion history finds the entity's item
      item.rank = rank ? rank->rank : 0;
      item.forms = forms ? forms->bits : 0;
      // Off-screen and shadow views cull for themselves: every shown entity goes in.
      frame.items.push_back(item);
    }
    // A missing flag is inserted through commands, as the component set cannot change during the
    // query. Later frames write it in place, and set_if_neq avoids signalling a change when the
    // value is the same.
    if (!has_flag) {
      commands.entity(e).insert(ViewVisibility{visible});
    } else if (auto flag = view_visibility.get(e)) {
      flag->set_if_neq(ViewVisibility{visible});
    }
  }
}

// Each mesh is tested in its own space: the ray goes through the inverse transform, and the hit
// comes back through the forward one. Distances are measured in world units, so hits on
// differently scaled entities sort correctly together.
std::vector<RayHit> ray_cast(const World& world, const Ray& ray, const RayCastSettings& settings) {
  std::vector<RayHit> hits;
  const auto* store = world.resource<Assets<Mesh>>();
  const auto* bounds = world.resource<MeshBounds>();
  if (!store || !bounds) return hits;
  World& w = const_cast<World&>(world);  // queries are built on a mutable world; nothing is written
  for (auto [e, mesh, g, flag, explicit_box, skin] :
       w.query<Entity, const Mesh3d&, const GlobalTransform&, const ViewVisibility*, const Aabb*, const SkinnedMesh*>()) {
    // An entity that has not received its flag yet counts as not visible.
    if (settings.visible_only && (!flag || !flag->visible)) continue;
    const Mesh* cpu = store->get(mesh.handle);
    if (!cpu) continue;
    std::optional<Aabb> box = explicit_box ? std::optional<Aabb>(*explicit_box) : copy_of(bounds->find(mesh.key()));
    std::vector<glm::mat4> palette;
    if (skin) {
      // The palette is computed from the world's present joints, so picking does not depend on an
      // extracted frame.
      palette = joint_matrices_of(world, *skin, g.matrix);
      if (box && !explicit_box) box = skinned_bounds(*box, palette);
    }
    const glm::mat4 inv = glm::inverse(g.matrix);
    // With w = 1 the origin takes the translation; with w = 0 the direction ignores it.
    Ray local{glm::vec3(inv * glm::vec4(ray.origin, 1.0f)), glm::vec3(inv * glm::vec4(ray.direction, 0.0f))};
    const float scale = glm::length(local.direction);
    // Written as a negation so that NaN, which a non-invertible matrix can produce, is rejected
    // along with zero. A uniform scale of 2 turns a unit direction into length 0.5, hence the
    // division that follows.
    if (!(scale > 0.0f)) continue;
    local.direction /= scale;
    if (box && !ray_aabb(local, box->min(), box->max())) continue;
    // The caller's filter runs after the cheap box test and before the costly triangle test.
    if (settings.filter && !settings.filter(world, e)) continue;
    std::optional<MeshHit> hit;
    if (skin) {
      // Picking follows the pose: the triangles as the shader deforms them.
      Mesh posed;
      posed.topology = cpu->topology;
      posed.indices = cpu->indices;
      posed.positions.reserve(cpu->positions.size());
      for (std::size_t i = 0; i < cpu->positions.size(); ++i) {
        // Vertices beyond the end of the joint or weight arrays get joint 0 and zero weights
        // instead of an out-of-range read.
        const glm::u16vec4 j = i < cpu->joints.size() ? cpu->joints[i] : glm::u16vec4(0);
        const glm::vec4 wt = i < cpu->weights.size() ? cpu->weights[i] : glm::vec4(0.0f);
        posed.positions.push_back(glm::vec3(skin_matrix(palette, j, wt) * glm::vec4(cpu->positions[i], 1.0f)));
      }
      hit = ray_cast_mesh(posed, local);
    } else {
      hit = ray_cast_mesh(*cpu, local);
    }
    if (!hit) continue;
    const glm::vec3 p = glm::vec3(g.matrix * glm::vec4(hit->position, 1.0f));
    // Normals need the inverse transpose to stay perpendicular under uneven scale: with scale (2,
    // 1, 1), the direction (1, 1, 0) becomes (0.5, 1, 0) before normalising. A zero-length normal
    // is passed on undivided.
    glm::vec3 n = glm::vec3(glm::transpose(inv) * glm::vec4(hit->normal, 0.0f));
    const float nl = glm::length(n);
    hits.push_back({e, glm::length(p - ray.origin), p, nl > 0.0f ? n / nl : n});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const RayHit& a, const RayHit& b) { return a.distance < b.distance; });
  return hits;
}

}  // namespace engine::render
