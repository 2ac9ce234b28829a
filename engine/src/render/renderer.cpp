// The renderer's core: the items and views of a frame, the buffers and
// bindings they are drawn with, and the pass list that draws them. The GPU
// caches live in gpu_assets.cpp, the programs in programs.cpp, the passes in
// *_pass.cpp.

#include "kelvo/engine/render/renderer.hpp"

#include <algorithm>

#include "kelvo/engine/render/skinning.hpp"
#include "renderer_impl.hpp"

namespace engine::render {

namespace {

Std140Layout view_layout() {
  Std140Layout l;
  l.field("clip_from_world", Std140Type::Mat4);
  l.field("view_from_world", Std140Type::Mat4);
  l.field("camera_position", Std140Type::Vec4);
  l.field("fog_color", Std140Type::Vec4);
  l.field("fog_params", Std140Type::Vec4);
  l.field("viewport", Std140Type::Vec4);
  return l;
}

Std140Layout lights_layout() {
  Std140Layout l;
  l.field("sun_direction", Std140Type::Vec4);
  l.field("sun_color", Std140Type::Vec4);
  l.field("ambient", Std140Type::Vec4);
  l.field("shadow_params", Std140Type::Vec4);
  l.field("cascade_far", Std140Type::Vec4);
  l.field("cascade_texel", Std140Type::Vec4);
  l.field("cascade_depth_range", Std140Type::Vec4);
  l.array("cascade_clip_from_world", Std140Type::Mat4, kCascades);
  l.array("point_position_range", Std140Type::Vec4, kMaxPointLights);
  l.array("point_color", Std140Type::Vec4, kMaxPointLights);
  l.field("point_count", Std140Type::IVec4);
  return l;
}

}  // namespace

// ---- buffers and bindings --------------------------------------------------------

namespace {

// Writes `bytes` into a stream buffer, growing it (true) when they do not fit
// and else orphaning its storage so the driver need not wait for earlier draws.
bool upload_stream(GlBuffer& buffer, std::size_t& capacity, std::size_t minimum, const void* data,
                   std::size_t bytes) {
  const bool grow = !buffer || bytes > capacity;
  if (grow) {
    capacity = std::max(bytes * 3 / 2, minimum);
    GLuint id = 0;
    glCreateBuffers(1, &id);
    buffer = GlBuffer(id);
  }
  glNamedBufferData(buffer.id(), static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_DRAW);
  glNamedBufferSubData(buffer.id(), 0, static_cast<GLsizeiptr>(bytes), data);
  return grow;
}

}  // namespace

void Renderer::Impl::upload_instances(const std::vector<glm::mat4>& data) {
  if (data.empty()) return;
  if (upload_stream(instance_buffer, instance_capacity, 64 * 1024, data.data(), data.size() * sizeof(glm::mat4))) {
    // Every mesh's VAO reads instances from this buffer.
    for (auto& [_, m] : meshes) {
      glVertexArrayVertexBuffer(m.vao.id(), kInstanceBinding, instance_buffer.id(), 0, sizeof(glm::mat4));
    }
  }
}

void Renderer::Impl::upload_joints(const std::vector<glm::mat4>& data) {
  if (data.empty()) return;
  upload_stream(joint_buffer, joint_capacity, 16 * 1024, data.data(), data.size() * sizeof(glm::mat4));
}

void Renderer::Impl::use(DrawState& state, GLuint program, const GpuMaterial& material) const {
  if (program != state.program) {
    state.program = program;
    glUseProgram(program);
  }
  if (&material != state.material) {
    state.material = &material;
    bind_material(material);
    apply_raster_state(material.material.standard);
  }
}

void Renderer::Impl::bind_joints(const Prepared& p, const DrawItem& item) const {
  glBindBufferRange(GL_SHADER_STORAGE_BUFFER, kJointsBinding, joint_buffer.id(), static_cast<GLintptr>(p.joint_offset),
                    static_cast<GLsizeiptr>(std::size_t{item.joint_count} * sizeof(glm::mat4)));
}

bool Renderer::Impl::bind_image(AssetKey key, GLuint unit) const {
  auto it = images.find(key);
  if (it == images.end()) return false;
  glBindTextureUnit(unit, it->second.texture.id());
  glBindSampler(unit, it->second.sampler.id());
  return true;
}

bool Renderer::Impl::bind_image(const Handle<Image>& image, GLuint unit) const {
  return image.valid() && bind_image(image.id().value, unit);
}

void Renderer::Impl::bind_material(const GpuMaterial& m) const {
  glBindBufferBase(GL_UNIFORM_BUFFER, kMaterialBinding, m.standard_block.id());
  const StandardMaterial& s = m.material.standard;
  const Handle<Image>* tex[5] = {&s.base_color_texture, &s.emissive_texture, &s.metallic_roughness_texture,
                                 &s.normal_map_texture, &s.occlusion_texture};
  for (GLuint unit = 0; unit < 5; ++unit) bind_image(*tex[unit], unit);
  for (const auto& [point, buf] : m.blocks) glBindBufferBase(GL_UNIFORM_BUFFER, point, buf.id());
  for (const auto& t : m.material.textures) {
    if (auto point = gl_binding_point(t.binding)) bind_image(t.image, *point);
  }
}

void Renderer::Impl::apply_raster_state(const StandardMaterial& s) {
  if (s.cull_mode == CullMode::None) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(s.cull_mode == CullMode::Back ? GL_BACK : GL_FRONT);
  }
  if (s.depth_bias != 0.0f) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(0.0f, s.depth_bias);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
}

void Renderer::Impl::draw_mesh(const GpuMesh& mesh, GLsizei instances, GLuint base_instance) {
  glBindVertexArray(mesh.vao.id());
  if (mesh.indexed) {
    glDrawElementsInstancedBaseInstance(mesh.mode, mesh.count, GL_UNSIGNED_INT, nullptr, instances, base_instance);
  } else {
    glDrawArraysInstancedBaseInstance(mesh.mode, 0, mesh.count, instances, base_instance);
  }
}

void Renderer::Impl::fullscreen() const {
  glBindVertexArray(empty_vao.id());
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

void Renderer::Impl::ensure_shadow_map(int size) {
  if (shadow_map && shadow_size == size) return;
  shadow_map = make_texture(GL_TEXTURE_2D_ARRAY);
  glTextureStorage3D(shadow_map.id(), 1, GL_DEPTH_COMPONENT32F, size, size, kCascades);
  glTextureParameteri(shadow_map.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTextureParameteri(shadow_map.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTextureParameteri(shadow_map.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(shadow_map.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTextureParameteri(shadow_map.id(), GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTextureParameteri(shadow_map.id(), GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
  for (int i = 0; i < kCascades; ++i) {
    shadow_fbo[i] = make_framebuffer();
    glNamedFramebufferTextureLayer(shadow_fbo[i].id(), GL_DEPTH_ATTACHMENT, shadow_map.id(), 0, i);
    glNamedFramebufferDrawBuffer(shadow_fbo[i].id(), GL_NONE);
    glNamedFramebufferReadBuffer(shadow_fbo[i].id(), GL_NONE);
  }
  shadow_size = size;
}

ViewTargets& Renderer::Impl::targets_for(const std::optional<AssetKey>& image, std::size_t view_index, int w, int h,
                                         bool hdr) {
  ViewTargets& t = targets[{image, static_cast<int>(view_index)}];
  if (t.width == w && t.height == h && t.hdr == hdr && t.color) return t;
  t = ViewTargets{};
  t.width = w;
  t.height = h;
  t.hdr = hdr;
  t.color = make_texture(GL_TEXTURE_2D);
  glTextureStorage2D(t.color.id(), 1, hdr ? GL_RGBA16F : GL_SRGB8_ALPHA8, w, h);
  t.depth = make_texture(GL_TEXTURE_2D);
  glTextureStorage2D(t.depth.id(), 1, GL_DEPTH_COMPONENT32F, w, h);
  t.scene_fbo = make_framebuffer();
  glNamedFramebufferTexture(t.scene_fbo.id(), GL_COLOR_ATTACHMENT0, t.color.id(), 0);
  glNamedFramebufferTexture(t.scene_fbo.id(), GL_DEPTH_ATTACHMENT, t.depth.id(), 0);
  for (int i = 0; i < 2; ++i) {
    t.ldr[i] = make_texture(GL_TEXTURE_2D);
    glTextureStorage2D(t.ldr[i].id(), 1, GL_RGBA8, w, h);
    t.ldr_fbo[i] = make_framebuffer();
    glNamedFramebufferTexture(t.ldr_fbo[i].id(), GL_COLOR_ATTACHMENT0, t.ldr[i].id(), 0);
  }
  return t;
}

// ---- the frame ------------------------------------------------------------------

void Renderer::Impl::prepare_items(const Frame& frame) {
  prepared.assign(frame.items.size(), Prepared{});
  palette.clear();
  for (std::size_t i = 0; i < frame.items.size(); ++i) {
    const DrawItem& it = frame.items[i];
    auto m = meshes.find(it.mesh);
    auto mat = materials.find(it.material);
    if (m == meshes.end() || mat == materials.end() || m->second.empty) continue;
    Prepared& p = prepared[i];
    p.mesh = &m->second;
    p.material = &mat->second;
    const std::span<const glm::mat4> joints = frame.joints_of(it);
    if (it.aabb) {
      p.box = *it.aabb;
    } else if (!joints.empty()) {
      p.box = skinned_bounds(m->second.aabb, joints);
    } else {
      p.box = m->second.aabb;
    }
    if (!joints.empty()) {
      // Each palette starts at an offset the driver can bind.
      while ((palette.size() * sizeof(glm::mat4)) % storage_alignment != 0) palette.emplace_back(1.0f);
      p.joint_offset = palette.size() * sizeof(glm::mat4);
      palette.insert(palette.end(), joints.begin(), joints.end());
    }
  }
  upload_joints(palette);
}

void Renderer::Impl::prepare_view(const Frame& frame, ViewContext& view) {
  ViewData& data = view.data;
  const ViewDesc& vd = view.desc;
  const CameraView& cam = view.camera;
  data.clip_from_world = cam.clip_from_world();
  data.view_from_world = cam.view_from_world();
  data.frustum = Frustum::from_clip_from_world(data.clip_from_world);
  data.bloom_texture = 0;
  const bool shadows = frame.lights.sun && frame.lights.sun->shadows;
  data.variant = 0;
  if (frame.lights.sun) data.variant |= kSun;
  if (shadows) data.variant |= kSunShadows;
  if (shadows && vd.shadow_filter == ShadowFilter::Gaussian) data.variant |= kGaussianShadows;
  if (!frame.lights.points.empty()) data.variant |= kPointLights;
  if (vd.fog) data.variant |= kDistanceFog;

  data.opaque.clear();
  data.transparent.clear();
  for (std::size_t i = 0; i < frame.items.size(); ++i) {
    const DrawItem& it = frame.items[i];
    const Prepared& p = prepared[i];
    if (!p.mesh) continue;
    if (!data.frustum.intersects_obb(p.box, it.world_from_local)) continue;
    std::uint32_t bits = data.variant;
    if (it.skinned()) bits |= kSkinned;
    if (p.mesh->vertex_colors) bits |= kVertexColors;
    const GLuint prog = variant(*p.material, bits);
    if (prog == 0) continue;
    const glm::vec3 pos = glm::vec3(it.world_from_local[3]);
    const float dist = -(data.view_from_world * glm::vec4(pos, 1.0f)).z;
    (p.material->transparent() ? data.transparent : data.opaque).push_back({i, p.mesh, p.material, prog, dist});
  }
  view.stats.visible_items = static_cast<std::uint32_t>(data.opaque.size() + data.transparent.size());
  // Within a batch nearest first: hidden fragments then fail the early depth
  // test instead of being shaded.
  std::stable_sort(data.opaque.begin(), data.opaque.end(), [](const Visible& a, const Visible& b) {
    if (a.program != b.program) return a.program < b.program;
    if (a.material != b.material) return a.material < b.material;
    if (a.mesh != b.mesh) return a.mesh < b.mesh;
    return a.distance < b.distance;
  });
  std::stable_sort(data.transparent.begin(), data.transparent.end(), [&](const Visible& a, const Visible& b) {
    if (a.distance != b.distance) return a.distance > b.distance;
    return frame.items[a.index].order < frame.items[b.index].order;
  });

  data.cascades.clear();
  if (shadows) {
    const SunLight& sun = *frame.lights.sun;
    const int size = std::clamp(frame.lights.shadow_map_size, 64, 8192);
    ensure_shadow_map(size);
    data.cascades = build_cascades(sun.cascades, cam, view.projection.fov_y, view.projection.aspect, sun.direction, size);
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
    glNamedBufferSubData(view_ubo.id(), 0, static_cast<GLsizeiptr>(vw.bytes().size()), vw.bytes().data());
  }
  {
    // Which cascades hold casters is known once the shadow pass has run.
    Std140Writer lw(lights_l);
    if (frame.lights.sun) {
      const SunLight& sun = *frame.lights.sun;
      lw.set("sun_direction", glm::vec4(-glm::normalize(sun.direction), 1.0f));
      lw.set("sun_color", glm::vec4(sun.color * sun.illuminance, shadows ? 1.0f : 0.0f));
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
    lw.set("ambient", glm::vec4(frame.lights.ambient_color * frame.lights.ambient_brightness, 0.0f));
    const int np = static_cast<int>(std::min<std::size_t>(frame.lights.points.size(), kMaxPointLights));
    for (int i = 0; i < np; ++i) {
      const auto& p = frame.lights.points[static_cast<std::size_t>(i)];
      lw.set(fmt::format("point_position_range[{}]", i), glm::vec4(p.position, p.range));
      lw.set(fmt::format("point_color[{}]", i), glm::vec4(p.color * p.intensity, 0.0f));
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

void batch_items(const Frame& frame, const std::vector<Visible>& items, std::vector<glm::mat4>& instances,
                 std::vector<Batch>& batches) {
  instances.clear();
  batches.clear();
  for (const Visible& v : items) {
    const bool skinned = frame.items[v.index].skinned();
    const bool join = frame.instancing && !skinned && !batches.empty() && batches.back().mesh == v.mesh &&
                      batches.back().material == v.material && batches.back().program == v.program &&
                      batches.back().skinned_item == kNotSkinned;
    if (join) {
      ++batches.back().count;
    } else {
      batches.push_back({v.mesh, v.material, v.program, static_cast<GLuint>(instances.size()), 1,
                         skinned ? v.index : kNotSkinned});
    }
    instances.push_back(frame.items[v.index].world_from_local);
  }
}

FrameStats Renderer::Impl::render(Renderer& self, const Frame& frame, glm::ivec2 window_size, const World* world) {
  FrameStats stats;
  glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  // Defaults of attributes a mesh lacks (read when the array is disabled).
  glVertexAttrib3f(1, 0.0f, 1.0f, 0.0f);
  glVertexAttrib2f(2, 0.0f, 0.0f);
  glVertexAttrib2f(3, 0.0f, 0.0f);
  glVertexAttrib4f(4, 1.0f, 1.0f, 1.0f, 1.0f);
  glVertexAttrib4f(5, 0.0f, 0.0f, 0.0f, 0.0f);
  glVertexAttrib4f(6, 0.0f, 0.0f, 0.0f, 0.0f);
  glVertexAttrib4f(7, 0.0f, 0.0f, 0.0f, 0.0f);
  for (PassScope scope : {PassScope::View, PassScope::Frame}) {
    for (PassConfig* p : passes.ordered(scope)) {
      if (p->ready || p->failed) continue;
      if (auto ok = p->pass->init(self); !ok) {
        p->failed = true;
        logger->error("render pass {} left out: {}", p->name, ok.error().chain());
      } else {
        p->ready = true;
      }
    }
  }
  prepare_items(frame);

  FrameContext fc{self, frame, window_size, world, stats};
  const std::vector<PassConfig*>& view_passes = passes.ordered(PassScope::View);
  ViewData& data = view_data;
  data.renderer = this;
  stats.views.reserve(frame.views.size());
  for (std::size_t vi = 0; vi < frame.views.size(); ++vi) {
    const ViewDesc& vd = frame.views[vi];
    ViewStats& vs = stats.views.emplace_back();
    int w = window_size.x, h = window_size.y;
    GpuImage* target_image = nullptr;
    if (vd.target_image) {
      auto it = images.find(*vd.target_image);
      if (it == images.end()) continue;
      target_image = &it->second;
      w = static_cast<int>(target_image->width);
      h = static_cast<int>(target_image->height);
    }
    if (w <= 0 || h <= 0) continue;
    PerspectiveProjection proj = vd.projection;
    proj.aspect = static_cast<float>(w) / static_cast<float>(h);
    CameraView cam = vd.camera;
    cam.clip_from_view = perspective_reversed_z(proj);
    cam.viewport_size = {static_cast<float>(w), static_cast<float>(h)};
    ViewTargets& t = targets_for(vd.target_image, vi, w, h, vd.hdr);
    GLuint output = 0;
    if (target_image) {
      if (!target_image->fbo) {
        target_image->fbo = make_framebuffer();
        glNamedFramebufferTexture(target_image->fbo.id(), GL_COLOR_ATTACHMENT0, target_image->texture.id(), 0);
      }
      output = target_image->fbo.id();
    }
    data.targets = &t;
    ViewContext view{fc,  vi, vd, cam, proj, {w, h}, t.scene_fbo.id(), t.color.id(), t.depth.id(), output, vs,
                     data};
    prepare_view(frame, view);
    view.bind_scene();
    if (vd.clear) {
      glClearColor(vd.clear_color.x, vd.clear_color.y, vd.clear_color.z, vd.clear_color.w);
      glClearDepth(0.0);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    for (PassConfig* p : view_passes) {
      if (p->ready) p->pass->run(view);
    }
  }
  for (PassConfig* p : passes.ordered(PassScope::Frame)) {
    if (p->ready) p->pass->run_frame(fc);
  }
  glDisable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  glUseProgram(0);
  return stats;
}

void ViewContext::bind_scene() const {
  const Renderer::Impl& r = *data.renderer;
  glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
  glViewport(0, 0, size.x, size.y);
  if (desc.hdr) {
    glDisable(GL_FRAMEBUFFER_SRGB);
  } else {
    glEnable(GL_FRAMEBUFFER_SRGB);
  }
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_GREATER);
  glDepthMask(GL_TRUE);
  glBindBufferBase(GL_UNIFORM_BUFFER, kViewBinding, r.view_ubo.id());
  glBindBufferBase(GL_UNIFORM_BUFFER, kLightsBinding, r.lights_ubo.id());
  glBindTextureUnit(kShadowUnit, data.cascades.empty() ? r.dummy_shadow.id() : r.shadow_map.id());
  glBindSampler(kShadowUnit, 0);
}

void ViewContext::bind_output() const {
  glBindFramebuffer(GL_FRAMEBUFFER, output_framebuffer);
  glViewport(0, 0, size.x, size.y);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_DEPTH_TEST);
}

// ---- the public face ----------------------------------------------------------------

kelvo::Result<std::unique_ptr<Renderer>> Renderer::create(const RendererOptions& options) {
  std::unique_ptr<Renderer> r(new Renderer());
  r->impl_ = std::make_unique<Impl>();
  Impl& impl = *r->impl_;
  if (options.shaders) {
    impl.resolve = options.shaders;
  } else if (!options.shader_root.empty()) {
    impl.resolve = directory_resolver(options.shader_root);
  } else {
    return kelvo::fail("starting the renderer: no shader source");
  }
  impl.view_l = view_layout();
  impl.lights_l = lights_layout();
  GLint align = 0;
  glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &align);
  if (align > 0) impl.storage_alignment = static_cast<std::size_t>(align);
  impl.empty_vao = make_vertex_array();
  impl.view_ubo = make_buffer(nullptr, impl.view_l.size());
  impl.lights_ubo = make_buffer(nullptr, impl.lights_l.size());
  // A 1x1 depth array for views without shadows: the shadow sampler always
  // has a complete texture of its type.
  impl.dummy_shadow = make_texture(GL_TEXTURE_2D_ARRAY);
  glTextureStorage3D(impl.dummy_shadow.id(), 1, GL_DEPTH_COMPONENT32F, 1, 1, kCascades);
  glTextureParameteri(impl.dummy_shadow.id(), GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTextureParameteri(impl.dummy_shadow.id(), GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
  impl.post_sampler = make_sampler();
  glSamplerParameteri(impl.post_sampler.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(impl.post_sampler.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(impl.post_sampler.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(impl.post_sampler.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The standard material's common program is built up front so a broken
  // engine shader fails the start, not the first frame.
  std::vector<std::string> common;
  add_variant_defines(kSun | kSunShadows, common);
  if (auto p = impl.program(ProgramKey{"engine/pbr.vert", "engine/pbr.frag", common}); !p) {
    return std::unexpected(p.error().context("starting the renderer"));
  }
  PassList& passes = impl.passes;
  passes.add("shadows", make_shadow_pass(impl)).in_set(CorePass::Shadows);
  passes.add("opaque", make_opaque_pass(impl)).in_set(CorePass::Opaque).after(CorePass::Shadows);
  passes.add("transparent", make_transparent_pass(impl)).in_set(CorePass::Transparent).after(CorePass::Opaque);
  passes.add("gizmos", make_gizmo_pass(impl)).in_set(CorePass::Gizmos).after(CorePass::Transparent);
  passes.add("bloom", make_bloom_pass(impl)).in_set(CorePass::Bloom).after(CorePass::Gizmos);
  passes.add("tonemap", make_tonemap_pass(impl)).in_set(CorePass::Tonemap).after(CorePass::Bloom);
  passes.add("screenshot", make_screenshot_pass(impl)).in_set(CorePass::Screenshot);
  for (PassScope scope : {PassScope::View, PassScope::Frame}) {
    for (PassConfig* p : passes.ordered(scope)) {
      if (auto ok = p->pass->init(*r); !ok) {
        return std::unexpected(ok.error().context(fmt::format("starting the renderer's {} pass", p->name)));
      }
      p->ready = true;
    }
  }
  return r;
}

Renderer::~Renderer() = default;
FrameStats Renderer::render(const Frame& frame, glm::ivec2 window_size, const World* world) {
  return impl_->render(*this, frame, window_size, world);
}

PassList& Renderer::passes() { return impl_->passes; }

kelvo::Result<std::uint32_t> Renderer::program(std::string_view vertex, std::string_view fragment,
                                               const std::vector<std::string>& defines) {
  return impl_->program(ProgramKey{std::string(vertex), std::string(fragment), defines});
}

void Renderer::draw_fullscreen_triangle() { impl_->fullscreen(); }

bool Renderer::bind_image(AssetKey key, std::uint32_t unit) const { return impl_->bind_image(key, unit); }

kelvo::Result<Image> Renderer::read_image(AssetKey key) {
  auto it = impl_->images.find(key);
  if (it == impl_->images.end()) return kelvo::failf("no image {} on the GPU", key);
  return read_image_pixels(it->second);
}

kelvo::Result<Image> Renderer::read_window(glm::ivec2 size) { return read_window_pixels(size); }

}  // namespace engine::render