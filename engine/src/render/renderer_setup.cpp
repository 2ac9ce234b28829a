// The renderer's start: the layouts of its view and light blocks, the
// stand-in textures, the programs that must build before the first frame and
// the engine's passes in their order.

#include <array>

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

// The order of these calls fixes each field's byte offset, so it must match the uniform block the
// shaders declare. Under std140 a Mat4 takes 64 bytes and a Vec4 16: `camera_position` starts at
// 128, `unjittered_clip_from_world` at 208, and the block ends at 352. Inserting a field shifts
// everything after it.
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
  l.field("viewport_inverse", Std140Type::Vec4);
  return l;
}

// Seven vectors fill the first 112 bytes, then the arrays follow: three cascade matrices at 112,
// eight point positions at 304, eight colours at 432, and `point_count` at 560. Changing
// `kCascades` or `kMaxPointLights` moves what follows, so the shaders' array sizes must change
// with them.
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

// A 1x1 (x1) texture holding one RGBA8 texel.
GlTexture one_texel(GLenum target, std::array<std::uint8_t, 4> rgba) {
  GlTexture t = make_texture(target);
  if (target == GL_TEXTURE_2D) {
    glTextureStorage2D(t.id(), 1, GL_RGBA8, 1, 1);
    glTextureSubImage2D(t.id(), 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  } else {
    // For an array target the last extent counts layers, for a 3D one it is depth; 1 suits both.
    glTextureStorage3D(t.id(), 1, GL_RGBA8, 1, 1, 1);
    glTextureSubImage3D(t.id(), 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  }
  glTextureParameteri(t.id(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(t.id(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return t;
}

}  // namespace

// Needs a current GL context. An early error return destroys the half-built renderer through `r`,
// so the caller gets either a fully started one or none.
kelvo::Result<std::unique_ptr<Renderer>> Renderer::create(const RendererOptions& options) {
  std::unique_ptr<Renderer> r(new Renderer());
  r->impl_ = std::make_unique<Impl>();
  Impl& impl = *r->impl_;
  // A resolver given in the options wins over `shader_root`. One must be set before the first
  // `program` call below.
  if (options.shaders) {
    impl.resolve = options.shaders;
  } else if (!options.shader_root.empty()) {
    impl.resolve = directory_resolver(options.shader_root);
  } else {
    return kelvo::fail("starting the renderer: no shader source");
  }
  impl.view_l = view_layout();
  impl.lights_l = lights_layout();
  // If the query leaves `align` at 0, the default of 256 stays. Offsets at which ranges of a
  // storage buffer are bound must be multiples of this.
  GLint align = 0;
  glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &align);
  if (align > 0) impl.storage_alignment = static_cast<std::size_t>(align);
  impl.empty_vao = make_vertex_array();
  // Allocated without contents, sized from the layouts made above; `prepare_view` fills both
  // blocks for each view.
  impl.view_ubo = make_buffer(nullptr, impl.view_l.size());
  impl.lights_ubo = make_buffer(nullptr, impl.lights_l.size());
  // A 1x1 depth array for views without shadows: the shadow sampler always
  // has a complete texture of its type.
  impl.dummy_shadow = make_texture(GL_TEXTURE_2D_ARRAY);
  glTextureStorage3D(impl.dummy_shadow.id(), 1, GL_DEPTH_COMPONENT32F, 1, 1, kCascades);
  // A shadow sampler needs comparison mode. GEQUAL suits reversed depth, where nearer means
  // larger: a reference of 0.6 passes against a stored 0.5.
  glTextureParameteri(impl.dummy_shadow.id(), GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTextureParameteri(impl.dummy_shadow.id(), GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
  impl.neutral_2d = one_texel(GL_TEXTURE_2D, {255, 255, 255, 255});
  impl.neutral_2d_array = one_texel(GL_TEXTURE_2D_ARRAY, {255, 255, 255, 255});
  impl.neutral_3d = one_texel(GL_TEXTURE_3D, {255, 255, 255, 255});
  // Decoded as c * 2 - 1, 128 / 255 gives about 0.004 and 255 gives 1, so the normal points almost
  // exactly along +z.
  impl.flat_normal = one_texel(GL_TEXTURE_2D, {128, 128, 255, 255});
  impl.post_sampler = make_sampler();
  glSamplerParameteri(impl.post_sampler.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(impl.post_sampler.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Clamping keeps linear filtering at a picture's border from mixing in texels of the opposite
  // edge.
  glSamplerParameteri(impl.post_sampler.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(impl.post_sampler.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The standard material's common program is built up front so a broken
  // engine shader fails the start, not the first frame.
  std::vector<std::string> common;
  add_variant_defines(kSun | kSunShadows, common);
  if (auto p = impl.program(ProgramKey{"engine/pbr.vert", "engine/pbr.frag", common}); !p) {
    return std::unexpected(p.error().context("starting the renderer"));
  }
  // The passes are given a reference to `impl`, which stays valid after the return because the
  // renderer holds it on the heap. Each `after` names the preceding stage, so bloom and
  // tonemapping read the picture temporal anti-aliasing has resolved.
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
      // A failure here ends the start, while a pass added later that fails in `init_new_passes` is
      // only left out.
      if (auto ok = p->pass->init(*r); !ok) {
        return std::unexpected(ok.error().context(fmt::format("starting the renderer's {} pass", p->name)));
      }
      // Keeps `init_new_passes` from initialising the pass again in the first frame, and lets
      // `render` run it.
      p->ready = true;
    }
  }
  return r;
}

}  // namespace engine::render
