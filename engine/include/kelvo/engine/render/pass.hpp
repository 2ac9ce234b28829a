#pragma once
// The frame as an ordered list of passes. The engine's own passes run in the
// order of `CorePass`; a plugin adds a pass by naming its place relative to
// them (or to another plugin's labels), as system sets are ordered:
//
//   struct OutlinePass : render::RenderPass {
//     kelvo::Result<void> init(render::Renderer& r) override { ...build programs... }
//     void run(render::ViewContext& view) override {
//       view.bind_scene();  // the HDR target, reversed-Z depth, view and light blocks
//       ...
//     }
//   };
//   render::add_render_pass(app, "outline", std::make_shared<OutlinePass>())
//       .after(render::CorePass::Opaque)
//       .before(render::CorePass::Transparent);
//
// View passes run once per camera view, in order; frame passes run once after
// every view is drawn (overlays on the window, screenshots). Passes keep no GL
// state for the next one: each binds the target and sets the state it needs.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/engine/type.hpp"

namespace engine::render {

// The engine's passes, each in the label of the same name.
enum class CorePass : std::uint8_t {
  Shadows,               // view: the sun's cascades
  Prepass,               // view: normals and depth of the prepass items (normal prepass, ambient occlusion)
  AmbientOcclusion,      // view: screen-space ambient occlusion for the opaque pass's ambient light
  Opaque,                // view: opaque and cut-out items into the scene target
  MotionVectors,         // view: the motion of the items that moved (temporal anti-aliasing)
  Transparent,           // view: blended items, back to front
  Gizmos,                // view: immediate-mode lines
  TemporalAntiAliasing,  // view: the scene colour blended into its history
  Bloom,                 // view: the glow chain of HDR views
  Tonemap,               // view: scene colour to the output (window or image), FXAA
  Screenshot,            // frame: reads back the requested pictures
};

// A place in the pass order: any enumerator, e.g. `CorePass::Tonemap` or a
// plugin's own `enum class UiPass { Draw }`.
struct PassLabel {
  TypeKey type = nullptr;
  std::int64_t value = 0;
  PassLabel() = default;
  template <class E>
    requires std::is_enum_v<E>
  PassLabel(E e) : type(type_key<E>()), value(static_cast<std::int64_t>(e)) {}
  bool operator==(const PassLabel&) const = default;
};

enum class PassScope : std::uint8_t { View, Frame };

struct FrameContext {
  Renderer& renderer;
  const Frame& frame;
  glm::ivec2 window_size{0};
  const World* world = nullptr;  // the app's world; none outside an app
  FrameStats& stats;
};

struct ViewData;  // what the engine's passes share about a view

struct ViewContext {
  FrameContext& frame;
  std::size_t index = 0;  // in frame.frame.views
  // The view as extracted; `desc.camera_entity` names its camera, whose other
  // components a pass may read through `frame.world`.
  const ViewDesc& desc;
  // The camera with the viewport's size and aspect applied.
  CameraView camera;
  // The perspective projection with the viewport's aspect (an orthographic
  // view's box is `desc.orthographic`), and how wide the view is at each depth.
  PerspectiveProjection projection;
  ViewSpread spread;
  glm::ivec2 size{0};  // of the viewport, and of every texture of the view
  // Scene colour (RGBA16F with HDR, else sRGB) and float depth, drawn by the
  // passes up to tonemapping.
  GLuint scene_framebuffer = 0;
  GLuint scene_color = 0;
  GLuint scene_depth = 0;
  // Where tonemapping writes the display picture and overlays go: the window
  // (0) or the target image, at `output_offset` (GL's pixels from the
  // bottom-left corner) with the viewport's size.
  GLuint output_framebuffer = 0;
  glm::ivec2 output_offset{0};
  ViewStats& stats;
  ViewData& data;

  // Binds the scene target with its viewport, the reversed-Z depth test
  // (GL_GREATER, depth writes on), sRGB encoding for non-HDR views, and the
  // view block (binding 0), light block (binding 1) and shadow map (unit 7)
  // that `engine/pbr.glsl` reads.
  void bind_scene() const;
  // Binds the output target with the view's viewport; depth testing off.
  // After tonemapping the display picture is there once this is called (the
  // tone curve may leave it aside for a pass that reads it), so a pass that
  // draws over the output binds it through here.
  void bind_output() const;

  // The view's picture so far and its depth, for a pass that makes the next
  // picture from them. Both textures are complete without a sampler object
  // (bind sampler 0 to their units, or one's own).
  struct PostProcess {
    GLuint source = 0;  // colour
    GLuint depth = 0;   // reversed: 1 at the near plane, 0 at the far one (and where nothing was drawn)
  };
  // Binds where the next picture goes, with the viewport, depth testing and
  // blending off; the pass then covers every pixel (a full-screen triangle).
  // Before tonemapping (e.g. between `CorePass::Transparent` and
  // `CorePass::Bloom`) the picture is the scene colour, linear with alpha
  // premultiplied, and what the pass writes is the scene colour the later
  // passes read. From tonemapping on it is the display picture, sRGB-encoded,
  // and the pass writes it into the output.
  PostProcess post_process();

  // Colour grading of the display picture by up to three 3-D colour tables
  // (RGBA images, looked up at texel centres, filtered linearly and clamped):
  // `tables[0]` as it is, `tables[1]` mixed over it by `weights[1]`,
  // `tables[2]` over the two by `weights[2]`, and the graded colour mixed
  // over the ungraded one by `strength`. A pass before `CorePass::Tonemap`
  // hands it for this view and the tone curve applies it in the draw that
  // writes the display picture (after FXAA), so grading costs no pass of its
  // own. The colour is graded at the 8-bit levels the display keeps. A view
  // laid over the output (no clear) is graded before its coverage; a table
  // not on the GPU leaves the view ungraded.
  struct DisplayGrading {
    std::array<AssetKey, 3> tables{};
    std::array<float, 3> weights{1.0f, 0.0f, 0.0f};
    int count = 0;  // tables used, from the first; 0: no grading
    float strength = 1.0f;
  };
  void grade_display(const DisplayGrading& grading);

  // What this frame's prepasses made, for the passes after them (0 where one
  // did not run): the normal prepass's depth (reversed, as the scene's) and
  // view-space normals (n / 2 + 1 / 2), at the ambient occlusion's
  // resolution when the view has it, the ambient occlusion (r: the share
  // of ambient light that reaches, at half the view's resolution for the low
  // and medium levels) and the moved items' motion since the last frame (uv
  // units; 32 or more where no item moved).
  struct Prepasses {
    GLuint depth = 0;
    GLuint normal = 0;
    GLuint occlusion = 0;
    GLuint motion = 0;
  };
  Prepasses prepasses() const;
};

class RenderPass {
 public:
  virtual ~RenderPass() = default;
  virtual PassScope scope() const { return PassScope::View; }
  // Once, with the context current, before the pass first runs: build
  // programs and buffers. A pass whose init fails is logged and left out.
  virtual kelvo::Result<void> init(Renderer&) { return {}; }
  virtual void run(ViewContext&) {}
  virtual void run_frame(FrameContext&) {}
};

// Where one pass goes: the labels it is in and the labels it runs before and
// after. Without constraints passes keep the order they were added in.
class PassConfig {
 public:
  PassConfig& in_set(PassLabel label) {
    sets.push_back(label);
    return *this;
  }
  PassConfig& before(PassLabel label) {
    before_sets.push_back(label);
    return *this;
  }
  PassConfig& after(PassLabel label) {
    after_sets.push_back(label);
    return *this;
  }

  std::string name;
  std::shared_ptr<RenderPass> pass;
  std::vector<PassLabel> sets, before_sets, after_sets;
  bool ready = false;   // init ran and succeeded
  bool failed = false;  // init failed: left out
};

class PassList {
 public:
  // The returned reference is valid until the next `add`.
  PassConfig& add(std::string name, std::shared_ptr<RenderPass> pass);
  // Moves every pass of `other` to the end of this list.
  void append(PassList&& other);
  bool empty() const { return passes_.empty(); }
  // Passes of one scope in run order (a stable topological order of the
  // constraints; a cycle is logged and falls back to the order of adding).
  const std::vector<PassConfig*>& ordered(PassScope scope);
  std::vector<std::string> ordered_names(PassScope scope);

 private:
  std::vector<std::unique_ptr<PassConfig>> passes_;
  std::vector<PassConfig*> ordered_[2];
  bool dirty_ = true;
};

}  // namespace engine::render
