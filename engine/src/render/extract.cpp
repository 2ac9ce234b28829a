#include <algorithm>

#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/render/skinning.hpp"
#include "kelvo/engine/window/window.hpp"

namespace engine::render {

namespace {

template <class T>
std::optional<T> copy_of(const World& w, Entity e) {
  if (const T* p = w.get<T>(e)) return *p;
  return std::nullopt;
}

bool visible_in_hierarchy(const World& w, Entity e) {
  if (const auto* iv = w.get<InheritedVisibility>(e)) return iv->visible;
  if (const auto* v = w.get<Visibility>(e)) return *v != Visibility::Hidden;
  return true;
}

std::optional<Aabb> bounds_of(const World& w, Entity e, AssetKey mesh) {
  if (const auto* a = w.get<Aabb>(e)) return *a;
  if (const auto* cpu = w.resource<CpuMeshes>()) {
    if (const auto* entry = cpu->find(mesh)) return entry->aabb;
  }
  return std::nullopt;
}

}  // namespace

namespace {
template <class A, class F, class G>
void drain(MessageReader<AssetEvent<A>>& events, F&& changed, G&& removed) {
  std::vector<std::uint64_t> ids;
  std::vector<std::uint64_t> gone;
  for (const AssetEvent<A>& e : events.read()) {
    auto& list = e.kind == AssetEvent<A>::Kind::Removed ? gone : ids;
    if (std::find(list.begin(), list.end(), e.id.value) == list.end()) list.push_back(e.id.value);
  }
  for (std::uint64_t id : ids) changed(id);
  for (std::uint64_t id : gone) removed(id);
}
}  // namespace

void sync_render_assets(MessageReader<AssetEvent<Mesh>> mesh_events, MessageReader<AssetEvent<Image>> image_events,
                        MessageReader<AssetEvent<Material>> material_events, Res<Assets<Mesh>> meshes,
                        Res<Assets<Image>> images, Res<Assets<Material>> materials, ResMut<RenderUploads> uploads) {
  drain(
      image_events,
      [&](std::uint64_t id) {
        if (const Image* i = images->get(AssetId<Image>{id})) uploads->set_image(store_key(id), *i);
      },
      [&](std::uint64_t id) { uploads->removed_images.push_back(store_key(id)); });
  drain(
      mesh_events,
      [&](std::uint64_t id) {
        if (const Mesh* m = meshes->get(AssetId<Mesh>{id})) uploads->set_mesh(store_key(id), *m);
      },
      [&](std::uint64_t id) { uploads->removed_meshes.push_back(store_key(id)); });
  drain(
      material_events,
      [&](std::uint64_t id) {
        if (const Material* m = materials->get(AssetId<Material>{id})) uploads->set_material(store_key(id), *m);
      },
      [&](std::uint64_t id) { uploads->removed_materials.push_back(store_key(id)); });
}

void extract_render_frame(World& world) {
  // The CPU keeps every mesh too, for culling bounds and ray casts, with or
  // without a GPU; the render system uploads the same queue afterwards.
  if (auto* uploads = world.resource_untracked<RenderUploads>()) {
    if (auto* cpu = world.resource_untracked<CpuMeshes>()) {
      for (AssetKey k : uploads->removed_meshes) cpu->meshes.erase(k);
      for (const auto& [k, mesh] : uploads->meshes) {
        cpu->meshes[k] = CpuMeshes::Entry{std::make_shared<const Mesh>(mesh), mesh.compute_aabb()};
      }
    }
  }
  auto* rf = world.resource_untracked<RenderFrame>();
  if (!rf) return;
  Frame& frame = rf->frame;

  // Cameras, lowest order first; equal orders keep entity order.
  struct Cam {
    Entity e;
    int order;
  };
  std::vector<Cam> cams;
  for (Entity e : world.query<Entity, With<Camera3d>>().entities()) {
    const auto* c = world.get<Camera3d>(e);
    if (c && c->is_active && world.has<GlobalTransform>(e)) cams.push_back({e, c->order});
  }
  std::stable_sort(cams.begin(), cams.end(), [](const Cam& a, const Cam& b) { return a.order < b.order; });
  std::optional<CameraView> first_view;
  if (!world.query<Entity, With<Camera3d>>().entities().empty()) {
    frame.views.clear();
    for (const Cam& c : cams) {
      const Camera3d& cam = *world.get<Camera3d>(c.e);
      ViewDesc v;
      v.camera.world_from_view = world.get<GlobalTransform>(c.e)->matrix;
      v.projection = copy_of<PerspectiveProjection>(world, c.e).value_or(PerspectiveProjection{});
      v.target_image = cam.target_image;
      v.clear_color = cam.clear_color;
      v.hdr = world.has<Hdr>(c.e);
      v.tonemapping = copy_of<Tonemapping>(world, c.e).value_or(Tonemapping::ReinhardLuminance);
      v.bloom = copy_of<BloomSettings>(world, c.e);
      v.fxaa = copy_of<FxaaSettings>(world, c.e);
      v.fog = copy_of<DistanceFog>(world, c.e);
      v.shadow_filter = copy_of<ShadowFilter>(world, c.e).value_or(ShadowFilter::Hardware2x2);
      frame.views.push_back(v);
      if (!first_view) {
        // The aspect of the target is known only when drawing: the window's
        // size or the image's; culling uses the window's when there is one.
        PerspectiveProjection p = v.projection;
        glm::vec2 size{1280.0f, 720.0f};
        for (Entity w : world.query<Entity, With<window::PrimaryWindow>>().entities()) {
          if (const auto* win = world.get<window::Window>(w); win && win->physical_size.x > 0) {
            size = glm::vec2(win->physical_size);
          }
        }
        p.aspect = size.y > 0.0f ? size.x / size.y : 1.0f;
        first_view = CameraView{v.camera.world_from_view, perspective_reversed_z(p), size};
      }
    }
  }

  // Lights.
  const auto& suns = world.query<Entity, With<DirectionalLight>>().entities();
  if (!suns.empty() || world.contains_resource<AmbientLight>()) {
    frame.lights.sun.reset();
    for (Entity e : suns) {
      const auto* g = world.get<GlobalTransform>(e);
      if (!g || !visible_in_hierarchy(world, e)) continue;
      const DirectionalLight& d = *world.get<DirectionalLight>(e);
      SunLight s;
      s.direction = g->forward();
      s.color = d.color;
      s.illuminance = d.illuminance;
      s.shadows = d.shadows_enabled;
      s.depth_bias = d.shadow_depth_bias;
      s.normal_bias = d.shadow_normal_bias;
      s.cascades = copy_of<CascadeShadowConfig>(world, e).value_or(CascadeShadowConfig{});
      frame.lights.sun = s;
      break;
    }
    if (const auto* a = world.resource<AmbientLight>()) {
      frame.lights.ambient_color = a->color;
      frame.lights.ambient_brightness = a->brightness;
    }
  }
  if (const auto* sm = world.resource<DirectionalLightShadowMap>()) frame.lights.shadow_map_size = sm->size;
  frame.lights.points.clear();
  for (Entity e : world.query<Entity, With<PointLight>>().entities()) {
    const auto* g = world.get<GlobalTransform>(e);
    if (!g || !visible_in_hierarchy(world, e)) continue;
    const PointLight& p = *world.get<PointLight>(e);
    frame.lights.points.push_back({g->translation(), p.color, p.intensity, p.range});
  }

  // Mesh entities.
  std::optional<Frustum> frustum;
  if (first_view) frustum = Frustum::from_clip_from_world(first_view->clip_from_world());
  const std::vector<Entity> meshes = world.query<Entity, With<Mesh3d>>().entities();  // copy: inserts below
  for (Entity e : meshes) {
    const auto* m = world.get<Mesh3d>(e);
    const auto* mat = world.get<MeshMaterial3d>(e);
    const auto* g = world.get<GlobalTransform>(e);
    bool visible = m && mat && g && visible_in_hierarchy(world, e);
    std::optional<Aabb> box;
    if (visible) {
      DrawItem item;
      box = bounds_of(world, e, m->mesh);
      if (const auto* skin = world.get<SkinnedMesh>(e)) {
        item.joint_matrices = joint_matrices_of(world, *skin, g->matrix);
        // A deformed mesh may leave its bind-pose box: cull by the box the
        // joints can move it to (an explicit `Aabb` is taken as given).
        if (box && !world.has<Aabb>(e)) box = skinned_bounds(*box, item.joint_matrices);
      }
      if (frustum && box) visible = frustum->intersects_obb(*box, g->matrix);
      item.mesh = m->mesh;
      item.material = mat->material;
      item.world_from_local = g->matrix;
      item.casts_shadows = !world.has<NotShadowCaster>(e);
      item.aabb = world.has<Aabb>(e) || !item.joint_matrices.empty() ? box : std::nullopt;
      item.order = e.to_bits();
      // Off-screen and shadow views cull for themselves: every shown entity goes in.
      frame.items.push_back(item);
    }
    const auto* vv = world.get<ViewVisibility>(e);
    if (!vv) {
      world.insert(e, ViewVisibility{visible});
    } else if (vv->visible != visible) {
      world.get_mut<ViewVisibility>(e)->visible = visible;
    }
  }
}

std::vector<RayHit> ray_cast(const World& world, const Ray& ray, const RayCastSettings& settings) {
  std::vector<RayHit> hits;
  const auto* cpu = world.resource<CpuMeshes>();
  if (!cpu) return hits;
  for (Entity e : const_cast<World&>(world).query<Entity, With<Mesh3d>>().entities()) {
    const auto* m = world.get<Mesh3d>(e);
    const auto* g = world.get<GlobalTransform>(e);
    if (!m || !g) continue;
    if (settings.visible_only) {
      const auto* vv = world.get<ViewVisibility>(e);
      if (!vv || !vv->visible) continue;
    }
    const auto* entry = cpu->find(m->mesh);
    if (!entry || !entry->mesh) continue;
    std::optional<Aabb> box = world.has<Aabb>(e) ? std::optional<Aabb>(*world.get<Aabb>(e)) : entry->aabb;
    const auto* skin = world.get<SkinnedMesh>(e);
    std::vector<glm::mat4> palette;
    if (skin) {
      palette = joint_matrices_of(world, *skin, g->matrix);
      if (box && !world.has<Aabb>(e)) box = skinned_bounds(*box, palette);
    }
    const glm::mat4 inv = glm::inverse(g->matrix);
    Ray local{glm::vec3(inv * glm::vec4(ray.origin, 1.0f)), glm::vec3(inv * glm::vec4(ray.direction, 0.0f))};
    const float scale = glm::length(local.direction);
    if (!(scale > 0.0f)) continue;
    local.direction /= scale;
    if (box && !ray_aabb(local, box->min(), box->max())) continue;
    if (settings.filter && !settings.filter(world, e)) continue;
    std::optional<MeshHit> hit;
    if (skin) {
      // Picking follows the pose: the triangles as the shader deforms them.
      const Mesh& bind = *entry->mesh;
      Mesh posed;
      posed.topology = bind.topology;
      posed.indices = bind.indices;
      posed.positions.reserve(bind.positions.size());
      for (std::size_t i = 0; i < bind.positions.size(); ++i) {
        const glm::u16vec4 j = i < bind.joints.size() ? bind.joints[i] : glm::u16vec4(0);
        const glm::vec4 w = i < bind.weights.size() ? bind.weights[i] : glm::vec4(0.0f);
        posed.positions.push_back(glm::vec3(skin_matrix(palette, j, w) * glm::vec4(bind.positions[i], 1.0f)));
      }
      hit = ray_cast_mesh(posed, local);
    } else {
      hit = ray_cast_mesh(*entry->mesh, local);
    }
    if (!hit) continue;
    const glm::vec3 p = glm::vec3(g->matrix * glm::vec4(hit->position, 1.0f));
    glm::vec3 n = glm::vec3(glm::transpose(inv) * glm::vec4(hit->normal, 0.0f));
    const float nl = glm::length(n);
    hits.push_back({e, glm::length(p - ray.origin), p, nl > 0.0f ? n / nl : n});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const RayHit& a, const RayHit& b) { return a.distance < b.distance; });
  return hits;
}

}  // namespace engine::render
