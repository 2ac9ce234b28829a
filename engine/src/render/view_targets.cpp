// The textures a view draws into: its scene colour and depth, the two
// display-range targets the post chain alternates, the shadow cascades, and
// how a pass binds them.

#include <utility>

#include "renderer_impl.hpp"

namespace engine::render {

GlTexture view_texture(GLenum format, int w, int h, GLint filter) {
  GlTexture t = make_texture(GL_TEXTURE_2D);
  glTextureStorage2D(t.id(), 1, format, w, h);
  glTextureParameteri(t.id(), GL_TEXTURE_MIN_FILTER, filter);
  glTextureParameteri(t.id(), GL_TEXTURE_MAG_FILTER, filter);
  glTextureParameteri(t.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(t.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return t;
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

void ViewContext::bind_scene() const {
  const Renderer::Impl& r = *data.renderer;
  glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
  glViewport(0, 0, size.x, size.y);
  if (desc.hdr) {
    glDisable(GL_FRAMEBUFFER_SRGB);
  } else {
    glEnable(GL_FRAMEBUFFER_SRGB);
  }
  if (data.held_picture) {
    // Drawing into the scene after temporal anti-aliasing: into a copy of its
    // picture, so that what the next frame blends with stays as resolved.
    glBlitNamedFramebuffer(data.held_framebuffer, scene_framebuffer, 0, 0, size.x, size.y, 0, 0, size.x, size.y,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    data.held_picture = data.held_framebuffer = 0;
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

namespace {

// The display picture held in ldr[1] into the viewport's part of the output.
void show_held_display(const ViewContext& view) {
  if (!view.data.display_held) return;
  view.data.display_held = false;
  // Copied as it is, encoded already.
  glDisable(GL_FRAMEBUFFER_SRGB);
  glBlitNamedFramebuffer(view.data.targets->ldr_fbo[1].id(), view.output_framebuffer, 0, 0, view.size.x, view.size.y,
                         view.output_offset.x, view.output_offset.y, view.output_offset.x + view.size.x,
                         view.output_offset.y + view.size.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

}  // namespace

void Renderer::Impl::finish_view(ViewContext& view) {
  show_held_display(view);
  view.data.targets->display_read = view.data.display_read;
}

void ViewContext::bind_output() const {
  // A pass drawing over the output draws over the display picture.
  show_held_display(*this);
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
    if (data.held_picture) {
      // The picture is temporal anti-aliasing's history: the next one goes
      // into the scene colour, which the resolve has read.
      out.source = data.held_picture;
      data.held_picture = data.held_framebuffer = 0;
    } else {
      std::swap(t.color, t.color_next);
      std::swap(t.scene_fbo, t.scene_fbo_next);
      out.source = t.color_next.id();
    }
    scene_color = t.color.id();
    scene_framebuffer = t.scene_fbo.id();
    bind_scene();
    glDisable(GL_DEPTH_TEST);
  } else {
    data.display_read = true;
    if (data.display_held) {
      // The tone curve left the picture where this pass reads it.
      data.display_held = false;
    } else {
      // The display picture lives in the output, which may be the window: a
      // copy of the viewport's part is what the pass reads.
      glBlitNamedFramebuffer(output_framebuffer, t.ldr_fbo[1].id(), output_offset.x, output_offset.y,
                             output_offset.x + size.x, output_offset.y + size.y, 0, 0, size.x, size.y,
                             GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    out.source = t.ldr[1].id();
    bind_output();
  }
  glDepthMask(GL_FALSE);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  return out;
}

}  // namespace engine::render
