// The renderer's frame: each view's target and viewport, then the pass list
// run over it. The buffers and bindings live in bindings.cpp, the view
// targets in view_targets.cpp, the items' preparation in frame_items.cpp,
// the start in renderer_setup.cpp, the GPU caches in gpu_assets.cpp, the
// programs in programs.cpp, the passes in *_pass.cpp.

#include "kelvo/engine/render/renderer.hpp"

#include <algorithm>

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

// The GL state every frame starts from, whatever ran before it.
void start_frame_state() {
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
}

// Passes a plugin added since the last frame start here; one that fails is
// left out of every frame after.
void init_new_passes(PassList& passes, Renderer& self) {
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
}

// The part of its target a view draws to, top-left origin as the window
// reports it; nothing when the target is missing or the part is empty.
struct ViewArea {
  GpuImage* target_image = nullptr;  // null: the window
  int target_w = 0, target_h = 0;
  int x = 0, y = 0, w = 0, h = 0;
};

std::optional<ViewArea> view_area(const ViewDesc& vd, glm::ivec2 window_size,
                                  std::unordered_map<AssetKey, GpuImage>& images) {
  ViewArea a;
  a.target_w = window_size.x;
  a.target_h = window_size.y;
  if (vd.target_image) {
    auto it = images.find(*vd.target_image);
    if (it == images.end()) return std::nullopt;
    a.target_image = &it->second;
    a.target_w = static_cast<int>(a.target_image->width);
    a.target_h = static_cast<int>(a.target_image->height);
  }
  const int tw = a.target_w, th = a.target_h;
  if (tw <= 0 || th <= 0) return std::nullopt;
  a.w = tw;
  a.h = th;
  if (vd.viewport) {
    a.x = static_cast<int>(std::min<std::uint32_t>(vd.viewport->position.x, static_cast<std::uint32_t>(tw)));
    a.y = static_cast<int>(std::min<std::uint32_t>(vd.viewport->position.y, static_cast<std::uint32_t>(th)));
    a.w = static_cast<int>(std::min<std::uint32_t>(vd.viewport->size.x, static_cast<std::uint32_t>(tw - a.x)));
    a.h = static_cast<int>(std::min<std::uint32_t>(vd.viewport->size.y, static_cast<std::uint32_t>(th - a.y)));
  }
  if (a.w <= 0 || a.h <= 0) return std::nullopt;
  return a;
}

// The framebuffer a view's picture ends in: its image's, or the window's.
// The window's old contents are undefined after a swap: whatever its first
// view leaves uncovered is black. An image keeps what it held.
GLuint view_output(const ViewDesc& vd, const ViewArea& a, bool& window_started) {
  if (a.target_image) {
    if (!a.target_image->fbo) {
      a.target_image->fbo = make_framebuffer();
      glNamedFramebufferTexture(a.target_image->fbo.id(), GL_COLOR_ATTACHMENT0, a.target_image->texture.id(), 0);
    }
    return a.target_image->fbo.id();
  }
  if (!window_started) {
    window_started = true;
    if (!vd.clear || a.w != a.target_w || a.h != a.target_h) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glViewport(0, 0, a.target_w, a.target_h);
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
  }
  return 0;
}

// A view that does not clear starts from nothing at all (alpha 0), and
// tonemapping lays only what it drew over the output.
void clear_scene(const ViewDesc& vd) {
  const glm::vec4 clear = vd.clear ? vd.clear_color : glm::vec4(0.0f);
  glClearColor(clear.x, clear.y, clear.z, clear.w);
  glClearDepth(0.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// What the next user of the context (the UI, a debug overlay) expects.
void end_frame_state() {
  glDisable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  glUseProgram(0);
}

}  // namespace

FrameStats Renderer::Impl::render(Renderer& self, const Frame& frame, glm::ivec2 window_size, const World* world) {
  FrameStats stats;
  start_frame_state();
  init_new_passes(passes, self);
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
    const std::optional<ViewArea> area = view_area(vd, window_size, images);
    if (!area) continue;
    const int w = area->w, h = area->h;
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    PerspectiveProjection proj = vd.projection;
    proj.aspect = aspect;
    CameraView cam = vd.camera;
    cam.clip_from_view = clip_from_view(vd, aspect);
    cam.viewport_size = {static_cast<float>(w), static_cast<float>(h)};
    ViewTargets& t = targets_for(vd.target_image, vi, w, h, vd.hdr);
    const GLuint output = view_output(vd, *area, window_started);
    data.targets = &t;
    data.output_8bit = !area->target_image || area->target_image->internal_format == GL_SRGB8_ALPHA8 ||
                       area->target_image->internal_format == GL_RGBA8;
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
                     {area->x, area->target_h - area->y - h},
                     vs,
                     data};
    prepare_view(frame, view);
    view.bind_scene();
    clear_scene(vd);
    for (PassConfig* p : view_passes) {
      if (p->ready) p->pass->run(view);
    }
    finish_view(view);
  }
  for (PassConfig* p : passes.ordered(PassScope::Frame)) {
    if (p->ready) p->pass->run_frame(fc);
  }
  end_frame_state();
  return stats;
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

Renderer::~Renderer() = default;
FrameStats Renderer::render(const Frame& frame, glm::ivec2 window_size, const World* world) {
  return impl_->render(*this, frame, window_size, world);
}

PassList& Renderer::passes() { return impl_->passes; }

void Renderer::keep_full_programs(bool keep) { impl_->keep_full_programs = keep; }

kelvo::Result<std::uint32_t> Renderer::program(std::string_view vertex, std::string_view fragment,
                                               const std::vector<std::string>& defines) {
  return impl_->program(ProgramKey{std::string(vertex), std::string(fragment), defines});
}

kelvo::Result<std::uint32_t> Renderer::compute_program(std::string_view compute,
                                                       const std::vector<std::string>& defines) {
  return impl_->program(ProgramKey{std::string(compute), std::string(), defines, true});
}

std::size_t Renderer::program_count() const { return impl_->programs.size(); }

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
