// A view's share of the frame before its passes run: its lights, its visible
// items culled and sorted, its sun's cascades, the projection with this
// frame's jitter and the view and light blocks the shaders read.

#include <algorithm>
#include <cmath>
#include <optional>

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

// The projection moved by `jitter` pixels: a translation of the clip space,
// so perspective and orthographic views alike shift by that much on screen.
glm::mat4 jittered(const glm::mat4& clip_from_view, glm::vec2 jitter, glm::vec2 viewport) {
  glm::mat4 shift(1.0f);
  shift[3] = glm::vec4(2.0f * jitter.x / viewport.x, 2.0f * jitter.y / viewport.y, 0.0f, 1.0f);
  return shift * clip_from_view;
}

// How far the pixels of a visible item may lie from the eye, for the fog: its
// box's farthest point and what its own vertex stage may add; none when that
// cannot be bounded.
std::optional<float> farthest_pixel(const Prepared& p, const DrawItem& it, glm::vec3 eye) {
  const Material& m = p.material->material;
  float reach = 0.0f;
  if (p.material->own_vertex_stage) {
    if (!m.vertex_reach || !(*m.vertex_reach >= 0.0f)) return std::nullopt;
    const glm::mat3 axes(it.world_from_local);
    reach = *m.vertex_reach *
            std::max({glm::length(axes[0]), glm::length(axes[1]), glm::length(axes[2])});
  }
  const float d = farthest_box_distance(p.box, it.world_from_local, eye) + reach;
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Whether a pixel `farthest` away may lie at `start` or beyond, as a shader
// measures its float distance to an interpolated point: with some room.
bool may_reach(float farthest, float start) { return farthest * 1.001f + 0.01f >= start; }

}  // namespace

void Renderer::Impl::prepare_view(const Frame& frame, ViewContext& view) {
  ViewData& data = view.data;
  const ViewDesc& vd = view.desc;
  const CameraView& cam = view.camera;
  data.view_from_world = cam.view_from_world();
  data.unjittered_clip_from_world = cam.clip_from_world();
  // Culling and the cascades keep the steady projection: the jitter moves
  // the picture by less than a pixel.
  data.frustum = Frustum::from_clip_from_world(data.unjittered_clip_from_world);
  data.temporal = vd.taa.has_value();
  data.jitter = data.temporal ? vd.jitter : glm::vec2(0.0f);
  data.clip_from_world = data.temporal ? jittered(cam.clip_from_view, data.jitter, cam.viewport_size) *
                                             data.view_from_world
                                       : data.unjittered_clip_from_world;
  data.bloom_texture = 0;
  data.tonemapped = data.display_held = data.display_read = false;
  data.grading = {};
  data.prepass_depth = data.prepass_normal = data.occlusion = data.motion = 0;
  data.held_picture = data.held_framebuffer = 0;
  set_mip_bias(data.temporal ? vd.mip_bias : 0.0f);
  data.sun = nullptr;
  if (frame.lights.sun && (frame.lights.sun->layers & vd.layers) != 0) data.sun = &*frame.lights.sun;
  for (std::size_t i = 0; !data.sun && i < frame.lights.more_suns.size(); ++i) {
    if ((frame.lights.more_suns[i].layers & vd.layers) != 0) data.sun = &frame.lights.more_suns[i];
  }
  data.points.clear();
  for (const PointLightDesc& p : frame.lights.points) {
    if ((p.layers & vd.layers) != 0 && data.points.size() < kMaxPointLights) data.points.push_back(&p);
  }
  const bool shadows = data.sun && data.sun->shadows;
  data.variant = 0;
  if (data.sun) data.variant |= kSun;
  if (shadows) data.variant |= kSunShadows;
  if (shadows && vd.shadow_filter == ShadowFilter::Gaussian) data.variant |= kGaussianShadows;
  if (!data.points.empty()) data.variant |= kPointLights;
  if (vd.fog) data.variant |= kDistanceFog;

  data.opaque.clear();
  data.transparent.clear();
  const glm::vec3 eye = cam.position();
  // A linear fog is 0 before its start, and the shaders' mix with 0 leaves
  // the colour exactly as it was: an item wholly nearer than the start is
  // drawn by its program without the fog, so none of its pixels pays for it.
  // The exponential fall-off tints every distance a little: it stays.
  const bool may_drop_fog = vd.fog && vd.fog->falloff == DistanceFog::Falloff::Linear &&
                            std::isfinite(vd.fog->start) && !keep_full_programs;
  std::uint32_t fogged = 0;
  for (std::size_t i = 0; i < frame.items.size(); ++i) {
    const DrawItem& it = frame.items[i];
    const Prepared& p = prepared[i];
    if (!p.mesh || (it.layers & vd.layers) == 0) continue;
    if (!data.frustum.intersects_obb(p.box, it.world_from_local)) continue;
    std::uint32_t bits = data.variant;
    // Blended surfaces lie over what the occlusion was measured on.
    if (vd.ssao && !p.material->transparent()) bits |= kAmbientOcclusion;
    if (it.skinned()) bits |= kSkinned;
    if (p.mesh->vertex_colors) bits |= kVertexColors;
    if (!keep_full_programs) bits |= ((it.forms | p.mesh->forms) & p.material->form_mask) << kFormShift;
    const bool fog_test = may_drop_fog && p.material->takes_fog;
    const bool near = p.material->material.near_form && !keep_full_programs;
    if (fog_test || near) {
      const std::optional<float> far = farthest_pixel(p, it, eye);
      if (fog_test && far && !may_reach(*far, vd.fog->start)) bits &= ~kDistanceFog;
      if (near && far && !may_reach(*far, p.material->material.near_form->within)) bits |= kNearForm;
    }
    const GLuint prog = variant(*p.material, bits);
    if (prog == 0) continue;
    if ((bits & kDistanceFog) && p.material->takes_fog) ++fogged;
    const glm::vec3 pos = glm::vec3(it.world_from_local[3]);
    const float dist = -(data.view_from_world * glm::vec4(pos, 1.0f)).z;
    if (p.material->transparent())
      data.transparent.push_back({i, p.mesh, p.material, prog, dist});
    else
      data.opaque.push_back({i, p.mesh, p.material, prog, dist, box_distance(p.box, it.world_from_local, eye)});
  }
  view.stats.visible_items = static_cast<std::uint32_t>(data.opaque.size() + data.transparent.size());
  view.stats.fogged_items = fogged;
  order_opaque(data.opaque, [&](const Visible& v) {
    return OpaqueOrder{frame.items[v.index].rank, v.program, v.material, v.mesh, v.box};
  });
  std::stable_sort(data.transparent.begin(), data.transparent.end(), [&](const Visible& a, const Visible& b) {
    const std::int32_t ra = frame.items[a.index].rank, rb = frame.items[b.index].rank;
    if (ra != rb) return ra < rb;
    if (a.distance != b.distance) return a.distance > b.distance;
    return frame.items[a.index].order < frame.items[b.index].order;
  });

  data.cascades.clear();
  if (shadows) {
    const SunLight& sun = *data.sun;
    const int size = std::clamp(frame.lights.shadow_map_size, 64, 8192);
    ensure_shadow_map(size);
    data.cascades = build_cascades(sun.cascades, cam, view.spread, sun.direction, size);
    data.cascades.resize(std::min<std::size_t>(data.cascades.size(), kCascades));
  }

  {
    Std140Writer vw(view_l);
    vw.set("clip_from_world", data.clip_from_world);
    vw.set("view_from_world", data.view_from_world);
    vw.set("camera_position", glm::vec4(cam.position(), 1.0f));
    if (vd.fog) {
      vw.set("fog_color", vd.fog->color);
      vw.set("fog_params", glm::vec4(vd.fog->start, vd.fog->end, vd.fog->density,
                                     vd.fog->falloff == DistanceFog::Falloff::Linear ? 1.0f : 2.0f));
    }
    vw.set("viewport", glm::vec4(0.0f, 0.0f, cam.viewport_size.x, cam.viewport_size.y));
    vw.set("viewport_inverse", glm::vec4(1.0f / cam.viewport_size.x, 1.0f / cam.viewport_size.y, 0.0f, 0.0f));
    vw.set("time", glm::vec4(frame.time, 0.0f, 0.0f, 0.0f));
    vw.set("unjittered_clip_from_world", data.unjittered_clip_from_world);
    const TemporalHistory& history = data.targets->effects.history;
    vw.set("previous_clip_from_world",
           history.valid ? glm::mat4(history.clip_from_world) : data.unjittered_clip_from_world);
    glNamedBufferSubData(view_ubo.id(), 0, static_cast<GLsizeiptr>(vw.bytes().size()), vw.bytes().data());
  }
  {
    // Which cascades hold casters is known once the shadow pass has run.
    // Every light reaches the shaders already scaled by the view's exposure.
    const float exposure = vd.exposure;
    Std140Writer lw(lights_l);
    if (data.sun) {
      const SunLight& sun = *data.sun;
      lw.set("sun_direction", glm::vec4(-glm::normalize(sun.direction), 1.0f));
      lw.set("sun_color", glm::vec4(sun.color * sun.illuminance * exposure, shadows ? 1.0f : 0.0f));
      lw.set("shadow_params", glm::vec4(sun.depth_bias, sun.normal_bias,
                                        vd.shadow_filter == ShadowFilter::Gaussian ? 1.0f : 0.0f, 0.0f));
      glm::vec4 fars(0.0f), texels(0.0f), ranges(1.0f);
      for (std::size_t c = 0; c < data.cascades.size(); ++c) {
        fars[static_cast<int>(c)] = data.cascades[c].far_bound;
        texels[static_cast<int>(c)] = data.cascades[c].texel_size;
        ranges[static_cast<int>(c)] = data.cascades[c].depth_range;
        lw.set(fmt::format("cascade_clip_from_world[{}]", c), data.cascades[c].clip_from_world);
      }
      lw.set("cascade_far", fars);
      lw.set("cascade_texel", texels);
      lw.set("cascade_depth_range", ranges);
    }
    lw.set("ambient", glm::vec4(frame.lights.ambient_color * frame.lights.ambient_brightness * exposure, 0.0f));
    const int np = static_cast<int>(data.points.size());
    for (int i = 0; i < np; ++i) {
      const PointLightDesc& p = *data.points[static_cast<std::size_t>(i)];
      lw.set(fmt::format("point_position_range[{}]", i), glm::vec4(p.position, p.range));
      lw.set(fmt::format("point_color[{}]", i), glm::vec4(p.color * p.intensity * exposure, 0.0f));
    }
    lw.set("point_count", glm::ivec4(np, 0, 0, 0));
    glNamedBufferSubData(lights_ubo.id(), 0, static_cast<GLsizeiptr>(lw.bytes().size()), lw.bytes().data());
  }
}

void Renderer::Impl::set_filled_cascades(std::uint32_t bits) {
  const float value = static_cast<float>(bits);
  const auto offset = lights_l.offset_of("shadow_params") + 12;
  glNamedBufferSubData(lights_ubo.id(), static_cast<GLintptr>(offset), sizeof value, &value);
}


}  // namespace engine::render
