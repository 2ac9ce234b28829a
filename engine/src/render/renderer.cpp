// The renderer's core: the items and views of a frame, the buffers and
// bindings they are drawn with, and the pass list that draws them. The GPU
// caches live in gpu_assets.cpp, the programs in programs.cpp, the passes in
// *_pass.cpp.

#include "kelvo/engine/render/renderer.hpp"

#include <algorithm>
#include <array>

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
  l.field("time", Std140Type::Vec4);
  l.field("unjittered_clip_from_world", Std140Type::Mat4);
  l.field("previous_clip_from_world", Std140Type::Mat4);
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

GlTexture view_texture(GLenum format, int w, int h, GLint filter) {
  GlTexture t = make_texture(GL_TEXTURE_2D);
  glTextureStorage2D(t.id(), 1, format, w, h);
  glTextureParameteri(t.id(), GL_TEXTURE_MIN_FILTER, filter);
  glTextureParameteri(t.id(), GL_TEXTURE_MAG_FILTER, filter);
  glTextureParameteri(t.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(t.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return t;
}

namespace {

// A 1x1 (x1) texture holding one RGBA8 texel.
GlTexture one_texel(GLenum target, std::array<std::uint8_t, 4> rgba) {
  GlTexture t = make_texture(target);
  if (target == GL_TEXTURE_2D) {
    glTextureStorage2D(t.id(), 1, GL_RGBA8, 1, 1);
    glTextureSubImage2D(t.id(), 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  } else {
    glTextureStorage3D(t.id(), 1, GL_RGBA8, 1, 1, 1);
    glTextureSubImage3D(t.id(), 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  }
  glTextureParameteri(t.id(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(t.id(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return t;
}

}  // namespace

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

void Renderer::Impl::bind_image_or_neutral(const Handle<Image>& image, GLuint unit, bool normal_map) const {
  if (bind_image(image, unit)) return;
  glBindTextureUnit(unit, normal_map ? flat_normal.id() : neutral_2d.id());
  glBindTextureUnit(unit, neutral_2d_array.id());
  glBindTextureUnit(unit, neutral_3d.id());
  glBindSampler(unit, 0);
}

void Renderer::Impl::bind_material(const GpuMaterial& m) const {
  glBindBufferBase(GL_UNIFORM_BUFFER, kMaterialBinding, m.standard_block.id());
  const StandardMaterial& s = m.material.standard;
  const Handle<Image>* tex[5] = {&s.base_color_texture, &s.emissive_texture, &s.metallic_roughness_texture,
                                 &s.normal_map_texture, &s.occlusion_texture};
  constexpr GLuint kNormalMapUnit = 3;
  for (GLuint unit = 0; unit < 5; ++unit) {
    if (tex[unit]->valid()) bind_image_or_neutral(*tex[unit], unit, unit == kNormalMapUnit);
  }
  for (const auto& [point, buf] : m.blocks) glBindBufferBase(GL_UNIFORM_BUFFER, point, buf.id());
  for (const auto& t : m.material.textures) {
    if (auto point = gl_binding_point(t.binding)) bind_image_or_neutral(t.image, *point);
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
  t.color = view_texture(hdr ? GL_RGBA16F : GL_SRGB8_ALPHA8, w, h, GL_LINEAR);
  t.depth = view_texture(GL_DEPTH_COMPONENT32F, w, h, GL_NEAREST);
  t.scene_fbo = make_framebuffer();
  glNamedFramebufferTexture(t.scene_fbo.id(), GL_COLOR_ATTACHMENT0, t.color.id(), 0);
  glNamedFramebufferTexture(t.scene_fbo.id(), GL_DEPTH_ATTACHMENT, t.depth.id(), 0);
  for (int i = 0; i < 2; ++i) {
    t.ldr[i] = view_texture(GL_RGBA8, w, h, GL_LINEAR);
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
  bool window_started = false;
  for (std::size_t vi = 0; vi < frame.views.size(); ++vi) {
    const ViewDesc& vd = frame.views[vi];
    ViewStats& vs = stats.views.emplace_back();
    int tw = window_size.x, th = window_size.y;
    GpuImage* target_image = nullptr;
    if (vd.target_image) {
      auto it = images.find(*vd.target_image);
      if (it == images.end()) continue;
      target_image = &it->second;
      tw = static_cast<int>(target_image->width);
      th = static_cast<int>(target_image->height);
    }
    if (tw <= 0 || th <= 0) continue;
    // The viewport cut to the target; top-left origin as the window reports it.
    int x = 0, y = 0, w = tw, h = th;
    if (vd.viewport) {
      x = static_cast<int>(std::min<std::uint32_t>(vd.viewport->position.x, static_cast<std::uint32_t>(tw)));
      y = static_cast<int>(std::min<std::uint32_t>(vd.viewport->position.y, static_cast<std::uint32_t>(th)));
      w = static_cast<int>(std::min<std::uint32_t>(vd.viewport->size.x, static_cast<std::uint32_t>(tw - x)));
      h = static_cast<int>(std::min<std::uint32_t>(vd.viewport->size.y, static_cast<std::uint32_t>(th - y)));
    }
    if (w <= 0 || h <= 0) continue;
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    PerspectiveProjection proj = vd.projection;
    proj.aspect = aspect;
    CameraView cam = vd.camera;
    cam.clip_from_view = clip_from_view(vd, aspect);
    cam.viewport_size = {static_cast<float>(w), static_cast<float>(h)};
    ViewTargets& t = targets_for(vd.target_image, vi, w, h, vd.hdr);
    GLuint output = 0;
    if (target_image) {
      if (!target_image->fbo) {
        target_image->fbo = make_framebuffer();
        glNamedFramebufferTexture(target_image->fbo.id(), GL_COLOR_ATTACHMENT0, target_image->texture.id(), 0);
      }
      output = target_image->fbo.id();
    } else if (!window_started) {
      // The window's old contents are undefined after a swap: whatever its
      // first view leaves uncovered is black. An image keeps what it held.
      window_started = true;
      if (!vd.clear || w != tw || h != th) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, tw, th);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
      }
    }
    data.targets = &t;
    ViewContext view{fc,
                     vi,
                     vd,
                     cam,
                     proj,
                     spread_of(vd, aspect),
                     {w, h},
                     t.scene_fbo.id(),
                     t.color.id(),
                     t.depth.id(),
                     output,
                     {x, th - y - h},
                     vs,
                     data};
    prepare_view(frame, view);
    view.bind_scene();
    // A view that does not clear starts from nothing at all (alpha 0), and
    // tonemapping lays only what it drew over the output.
    const glm::vec4 clear = vd.clear ? vd.clear_color : glm::vec4(0.0f);
    glClearColor(clear.x, clear.y, clear.z, clear.w);
    glClearDepth(0.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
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
  glBindTextureUnit(kAmbientOcclusionUnit, data.occlusion ? data.occlusion : r.neutral_2d.id());
  glBindSampler(kAmbientOcclusionUnit, 0);
}

void ViewContext::bind_output() const {
  glBindFramebuffer(GL_FRAMEBUFFER, output_framebuffer);
  glViewport(output_offset.x, output_offset.y, size.x, size.y);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_DEPTH_TEST);
}

ViewContext::PostProcess ViewContext::post_process() {
  ViewTargets& t = *data.targets;
  PostProcess out{0, t.depth.id()};
  if (!data.tonemapped) {
    if (!t.color_next) {
      t.color_next = view_texture(t.hdr ? GL_RGBA16F : GL_SRGB8_ALPHA8, t.width, t.height, GL_LINEAR);
      t.scene_fbo_next = make_framebuffer();
      glNamedFramebufferTexture(t.scene_fbo_next.id(), GL_COLOR_ATTACHMENT0, t.color_next.id(), 0);
      glNamedFramebufferTexture(t.scene_fbo_next.id(), GL_DEPTH_ATTACHMENT, t.depth.id(), 0);
    }
    std::swap(t.color, t.color_next);
    std::swap(t.scene_fbo, t.scene_fbo_next);
    scene_color = t.color.id();
    scene_framebuffer = t.scene_fbo.id();
    out.source = t.color_next.id();
    bind_scene();
    glDisable(GL_DEPTH_TEST);
  } else {
    // The display picture lives in the output, which may be the window: a
    // copy of the viewport's part is what the pass reads.
    glBlitNamedFramebuffer(output_framebuffer, t.ldr_fbo[1].id(), output_offset.x, output_offset.y,
                           output_offset.x + size.x, output_offset.y + size.y, 0, 0, size.x, size.y,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    out.source = t.ldr[1].id();
    bind_output();
  }
  glDepthMask(GL_FALSE);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  return out;
}

// ---- the public face ----------------------------------------------------------------

glm::mat4 clip_from_view(const ViewDesc& view, float aspect) {
  if (view.orthographic) return orthographic_reversed_z(*view.orthographic, aspect);
  PerspectiveProjection p = view.projection;
  p.aspect = aspect;
  return perspective_reversed_z(p);
}

ViewSpread spread_of(const ViewDesc& view, float aspect) {
  if (view.orthographic) return ViewSpread::orthographic(*view.orthographic, aspect);
  return ViewSpread::perspective(view.projection.fov_y, aspect);
}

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
  impl.neutral_2d = one_texel(GL_TEXTURE_2D, {255, 255, 255, 255});
  impl.neutral_2d_array = one_texel(GL_TEXTURE_2D_ARRAY, {255, 255, 255, 255});
  impl.neutral_3d = one_texel(GL_TEXTURE_3D, {255, 255, 255, 255});
  impl.flat_normal = one_texel(GL_TEXTURE_2D, {128, 128, 255, 255});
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
  passes.add("prepass", make_prepass(impl)).in_set(CorePass::Prepass).after(CorePass::Shadows);
  passes.add("ambient-occlusion", make_ambient_occlusion_pass(impl))
      .in_set(CorePass::AmbientOcclusion)
      .after(CorePass::Prepass);
  passes.add("opaque", make_opaque_pass(impl)).in_set(CorePass::Opaque).after(CorePass::AmbientOcclusion);
  passes.add("motion-vectors", make_motion_vector_pass(impl)).in_set(CorePass::MotionVectors).after(CorePass::Opaque);
  passes.add("transparent", make_transparent_pass(impl)).in_set(CorePass::Transparent).after(CorePass::MotionVectors);
  passes.add("gizmos", make_gizmo_pass(impl)).in_set(CorePass::Gizmos).after(CorePass::Transparent);
  passes.add("temporal-anti-aliasing", make_temporal_anti_aliasing_pass(impl))
      .in_set(CorePass::TemporalAntiAliasing)
      .after(CorePass::Gizmos);
  passes.add("bloom", make_bloom_pass(impl)).in_set(CorePass::Bloom).after(CorePass::TemporalAntiAliasing);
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

kelvo::Result<std::uint32_t> Renderer::compute_program(std::string_view compute,
                                                       const std::vector<std::string>& defines) {
  return impl_->program(ProgramKey{std::string(compute), std::string(), defines, true});
}

void Renderer::draw_fullscreen_triangle() { impl_->fullscreen(); }

bool Renderer::bind_image(AssetKey key, std::uint32_t unit) const { return impl_->bind_image(key, unit); }

FilterMode Renderer::image_mag_filter(AssetKey key) const {
  auto it = impl_->images.find(key);
  return it == impl_->images.end() ? FilterMode::Linear : it->second.mag_filter;
}

std::optional<std::uint32_t> Renderer::display_texture(AssetKey key) {
  auto it = impl_->images.find(key);
  if (it == impl_->images.end() || it->second.target != GL_TEXTURE_2D) return std::nullopt;
  GpuImage& g = it->second;
  if (!g.display) {
    GLint levels = 1;
    glGetTextureParameteriv(g.texture.id(), GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    // A view must be a name never bound before: generated, not created.
    GLuint view = 0;
    glGenTextures(1, &view);
    const GLenum format = g.internal_format == GL_SRGB8_ALPHA8 ? GL_RGBA8 : g.internal_format;
    glTextureView(view, GL_TEXTURE_2D, g.texture.id(), format, 0, static_cast<GLuint>(levels), 0, 1);
    g.display = GlTexture(view);
    glTextureParameteri(view, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTextureParameteri(view, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(view, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(view, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  return g.display.id();
}

kelvo::Result<Image> Renderer::read_image(AssetKey key) {
  auto it = impl_->images.find(key);
  if (it == impl_->images.end()) return kelvo::failf("no image {} on the GPU", key);
  return read_image_pixels(it->second);
}

kelvo::Result<Image> Renderer::read_window(glm::ivec2 size) { return read_window_pixels(size); }

}  // namespace engine::render