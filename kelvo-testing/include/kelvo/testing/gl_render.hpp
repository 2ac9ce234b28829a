#pragma once
// Offscreen GL for render tests and benchmarks (kelvo-testing-gl): Mesa's
// software rasteriser through SDL's offscreen video driver, no display needed.
// Two ways in:
//
// - A renderer on its own drawing hand-built frames into an image that is
//   read back (`OffscreenRenderer`; with GoogleTest, `GlRenderTest` in
//   gl_render_test.hpp keeps one per test suite):
//
//     auto gl = kelvo::testing::OffscreenRenderer::create({128, 128});
//     engine::render::Frame f;
//     f.views.push_back((*gl)->view_from({0, 0, 4}, {0, 0, 0}));
//     ... f.items ...
//     const engine::render::Image picture = (*gl)->draw(f);
//
// - An app with the engine's window and renderer in a hidden window, whose
//   picture is taken at a place in the pass list or saved as a PNG:
//
//     engine::App app;
//     kelvo::testing::add_offscreen_render_plugins(app, {.size = {160, 96}});
//     auto grab = kelvo::testing::grab_after(app, engine::render::CorePass::Tonemap);
//     ... spawn a camera and meshes, app.update(...) ...
//     grab->picture;
//
// Each process opening a context gets the sanitizer settings the driver needs
// from this library (see gl_render.cpp): a test binary linking it defines no
// `__lsan_default_suppressions` or `__asan_default_options` of its own.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/window/window.hpp"

namespace kelvo::testing {

// The repository's `assets` folder, and its shaders.
std::filesystem::path source_assets();
std::filesystem::path source_shaders();

// Where render tests keep their pictures for a person to look at:
// <build folder>/test-pictures/<name>.png (the folder is made).
std::filesystem::path picture_path(std::string_view name);
// Writes `picture` there; a failure is returned, not thrown.
kelvo::Result<std::filesystem::path> keep_picture(const engine::render::Image& picture, std::string_view name);

// Luminance (0-255) of an 8-bit picture's pixel.
float luma(const engine::render::Image& picture, int x, int y);

class OffscreenRenderer {
 public:
  // The image drawn into: its key lies far above the ids of asset stores.
  static constexpr engine::render::AssetKey kTarget = engine::render::AssetKey{1} << 40;

  // A context and a renderer drawing into a `size` target, reading the
  // shaders of `options` (none given: the repository's).
  static kelvo::Result<std::unique_ptr<OffscreenRenderer>> create(glm::ivec2 size,
                                                                   engine::render::RendererOptions options = {});
  ~OffscreenRenderer();
  OffscreenRenderer(const OffscreenRenderer&) = delete;
  OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

  engine::render::Renderer& renderer() { return *renderer_; }
  engine::render::GlContext& context() { return context_; }
  glm::ivec2 size() const { return size_; }

  // The target again, black and at the fixture's size (what a test found).
  kelvo::Result<void> reset_target();
  // A view into the target from `eye` towards `at`: 45° field, near plane
  // 0.1, black clear, no tone curve (pixels are the shaded colours, encoded).
  engine::render::ViewDesc view_from(glm::vec3 eye, glm::vec3 at, glm::vec3 up = {0.0f, 1.0f, 0.0f}) const;
  // Draws `frame` (through `renderer`, by default this one) and reads the
  // target back, top row first.
  engine::render::Image draw(const engine::render::Frame& frame, engine::render::FrameStats* stats = nullptr);
  engine::render::Image draw(engine::render::Renderer& renderer, const engine::render::Frame& frame,
                             engine::render::FrameStats* stats = nullptr);
  // Where a world point lands in `view`'s picture (pixels, top-left origin).
  glm::vec2 project(const engine::render::ViewDesc& view, glm::vec3 world) const;

  // Another renderer on this context reading the engine's shaders plus files
  // of the test's own (name, text), from a copy of the shader folder made in
  // `root` (which the caller removes), with its own target.
  kelvo::Result<std::unique_ptr<engine::render::Renderer>> renderer_with_shaders(
      const std::filesystem::path& root, const std::vector<std::pair<std::string, std::string>>& files);

 private:
  OffscreenRenderer(engine::render::GlContext context, glm::ivec2 size)
      : context_(std::move(context)), size_(size) {}
  engine::render::GlContext context_;
  std::unique_ptr<engine::render::Renderer> renderer_;  // released before the context
  glm::ivec2 size_{0};
};

struct OffscreenAppOptions {
  glm::uvec2 size{128, 128};
  std::filesystem::path assets = source_assets();
  // Added first when set (the asset loads and background work of the app).
  std::optional<engine::TaskPoolPlugin> task_pools{};
};

// A hidden window of `size` on SDL's offscreen driver (no display needed),
// presenting without waiting for a vertical blank.
engine::window::WindowPlugin offscreen_window(glm::uvec2 size);

// The engine's plugins for an app that draws: the task pools when given,
// transforms, visibility, the offscreen window, assets read from
// `options.assets`, and the renderer.
void add_offscreen_render_plugins(engine::App& app, const OffscreenAppOptions& options = {});

// The window's picture (top row first) as it is when the pass runs.
struct Grab final : engine::render::RenderPass {
  engine::render::Image picture;
  int frames = 0;  // pictures taken
  engine::render::PassScope scope() const override { return engine::render::PassScope::Frame; }
  void run_frame(engine::render::FrameContext& f) override;
};

// A grab right after `label` (a frame pass, so after every view's passes),
// before screenshots are taken.
std::shared_ptr<Grab> grab_after(engine::App& app, engine::render::PassLabel label);

// Synthetic pointer events as the window system delivers them, for the next
// frame of an app with a window: the mouse moved to (x, y) in the window, and
// the left button pressed or let go there.
void push_mouse_motion(int x, int y);
void push_mouse_button(int x, int y, bool down);

// Runs one more frame whose window picture is saved as `png`, waits for the
// file and reads it back.
kelvo::Result<engine::render::Image> screenshot(engine::App& app, const std::filesystem::path& png);

}  // namespace kelvo::testing
