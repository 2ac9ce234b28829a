/*
 * Renders without a visible window and hands the pixels back to tests, in two ways.
 * OffscreenRenderer owns a headless GL context and a renderer: a view aimed at the image kTarget
 * is drawn, then that image is read back. The app helpers instead set up a whole engine App with a
 * hidden window, whose picture is taken by a pass inside the frame or by a screenshot file. Both
 * choose SDL's video driver through the environment, so they must run before SDL's video starts.
 */
#include "kelvo/testing/gl_render.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <SDL.h>
#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/testing/gl_process.hpp"

// Mesa keeps a few driver-global allocations until exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libLLVM\nleak:swrast_dri\nleak:libGLX_mesa\nleak:libgallium\nleak:libdbus\nleak:libSDL2\n";
}

// The sanitizer runtime of this compiler guesses the bounds of a dynamically
// loaded library's thread-local block from a header older glibc versions put
// before it; with this glibc it reads garbage whenever LLVM's block (used by
// Mesa on the frame thread) happens to sit 16 bytes into a page, and the leak
// check at exit crashes. Only the driver's libraries have such blocks: ours
// are static, so not tracking them loses nothing.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace kelvo::testing {

namespace render = engine::render;

namespace {

// SDL's offscreen driver, and under the sanitizers the driver's set-up for
// them (it leaves the rasteriser without threads, which benchmarks and
// plain builds keep); once a process is enough, more is harmless.
void prepare_offscreen() {
#if defined(__SANITIZE_ADDRESS__)
  gl_test::prepare_process();
#endif
  // Overwrites a value already set, so a run on a desktop does not open windows there.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

}  // namespace

std::filesystem::path source_assets() { return std::filesystem::path(KELVO_SOURCE_DIR) / "assets"; }
std::filesystem::path source_shaders() { return source_assets() / "shaders"; }

// Makes the folder as well, so a caller can write to the returned path directly.
std::filesystem::path picture_path(std::string_view name) {
  const std::filesystem::path dir = std::filesystem::path(KELVO_BINARY_DIR) / "test-pictures";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir / (std::string(name) + ".png");
}

kelvo::Result<std::filesystem::path> keep_picture(const render::Image& picture, std::string_view name) {
  const std::filesystem::path path = picture_path(name);
  if (auto ok = render::write_png(path, picture); !ok) return std::unexpected(ok.error());
  return path;
}

// The weights add up to 1, so the result keeps the scale of the channels: (255, 0, 0) gives about
// 54, white 255.
float luma(const render::Image& picture, int x, int y) {
  const auto p = picture.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// ---- a renderer on its own ---------------------------------------------------------

kelvo::Result<std::unique_ptr<OffscreenRenderer>> OffscreenRenderer::create(glm::ivec2 size,
                                                                           render::RendererOptions options) {
  prepare_offscreen();
  auto ctx = render::GlContext::create_headless(size.x, size.y);
  if (!ctx) return std::unexpected(ctx.error());
  // The object takes the context before the renderer is made, so a failure further down still
  // tears both down through the destructor, with renderer_ possibly empty.
  std::unique_ptr<OffscreenRenderer> out(new OffscreenRenderer(std::move(*ctx), size));
  // The repository's shaders are the fallback only when the caller named neither a shader source
  // nor a root.
  if (!options.shaders && options.shader_root.empty()) options.shader_root = source_shaders();
  auto r = render::Renderer::create(options);
  if (!r) return std::unexpected(r.error());
  out->renderer_ = std::move(*r);
  // Views from view_from draw into kTarget, so it has to exist before the first frame.
  if (auto ok = out->reset_target(); !ok) return std::unexpected(ok.error());
  return out;
}

OffscreenRenderer::~OffscreenRenderer() {
  // Deleting GL objects acts on the current context, and a test may have made another one current
  // since. The renderer goes here, by hand, while its context is still alive.
  context_.make_current();
  renderer_.reset();
}

// Puts a blank image of size_ in place of the target, dropping whatever earlier frames drew.
kelvo::Result<void> OffscreenRenderer::reset_target() {
  return renderer_->set_image(kTarget, render::Image::blank(static_cast<std::uint32_t>(size_.x),
                                                            static_cast<std::uint32_t>(size_.y)));
}

// lookAt gives the view-from-world matrix and the camera wants the opposite, hence the inverse.
// `up` must not be parallel to the line from eye to at, or the matrix degenerates. With no tone
// mapping, drawn colours are not bent by a tone curve before a test compares them.
render::ViewDesc OffscreenRenderer::view_from(glm::vec3 eye, glm::vec3 at, glm::vec3 up) const {
  render::ViewDesc v;
  v.camera.world_from_view = glm::inverse(glm::lookAt(eye, at, up));
  v.projection.fov_y = glm::radians(45.0f);
  v.projection.near = 0.1f;
  v.target_image = kTarget;
  v.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
  v.tonemapping = render::Tonemapping::None;
  return v;
}

render::Image OffscreenRenderer::draw(const render::Frame& frame, render::FrameStats* stats) {
  return draw(*renderer_, frame, stats);
}

// The renderer passed in needs its own kTarget image, as renderer_with_shaders gives it; the frame
// is rendered at this object's size_. A failed read returns an empty Image rather than an error,
// so check its size before reading pixels.
render::Image OffscreenRenderer::draw(render::Renderer& renderer, const render::Frame& frame,
                                      render::FrameStats* stats) {
  render::FrameStats s = renderer.render(frame, size_);
  if (stats) *stats = std::move(s);
  auto img = renderer.read_image(kTarget);
  return img ? std::move(*img) : render::Image{};
}

// Uses the same projection as the view to tell where a world point should land. The aspect comes
// from the view's viewport if it has one, else from the whole target: a 200 x 100 viewport gives
// 2. The viewport's position is not added here. A point that world_to_viewport cannot place comes
// back as (-1, -1).
glm::vec2 OffscreenRenderer::project(const render::ViewDesc& view, glm::vec3 world) const {
  glm::vec2 size = size_;
  if (view.viewport) size = glm::vec2(view.viewport->size);
  render::CameraView cv = view.camera;
  cv.clip_from_view = render::clip_from_view(view, size.x / size.y);
  cv.viewport_size = size;
  return render::world_to_viewport(cv, world).value_or(glm::vec2(-1.0f));
}

// Copies the engine's shaders under root and then lays `files` over them, their names relative to
// root, so an entry named like an engine shader replaces it. The renderer returned lives in this
// object's context and must be destroyed before it.
kelvo::Result<std::unique_ptr<render::Renderer>> OffscreenRenderer::renderer_with_shaders(
    const std::filesystem::path& root, const std::vector<std::pair<std::string, std::string>>& files) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(root, ec);
  // Overwriting lets a root left by an earlier run be used again.
  fs::copy(source_shaders() / "engine", root / "engine", fs::copy_options::recursive | fs::copy_options::overwrite_existing,
           ec);
  if (ec) return kelvo::failf("copying the engine's shaders to {}: {}", root.string(), ec.message());
  for (const auto& [name, text] : files) {
    fs::create_directories((root / name).parent_path(), ec);
    // The stream is a temporary, closed at the end of the statement, so the text is on file before
    // the renderer is created.
    std::ofstream(root / name) << text;
  }
  // The new renderer creates its GL objects in whichever context is current.
  context_.make_current();
  render::RendererOptions options;
  options.shader_root = root;
  auto r = render::Renderer::create(options);
  if (!r) return std::unexpected(r.error());
  auto ok = (*r)->set_image(kTarget, render::Image::blank(static_cast<std::uint32_t>(size_.x),
                                                          static_cast<std::uint32_t>(size_.y)));
  if (!ok) return std::unexpected(ok.error());
  return std::move(*r);
}

// ---- an app ----------------------------------------------------------------------

engine::window::WindowPlugin offscreen_window(glm::uvec2 size) {
  prepare_offscreen();
  engine::window::WindowPlugin w;
  w.primary_window.resolution = size;
  w.primary_window.visible = false;
  // Without vsync, frames are not held back to a display's refresh rate.
  w.primary_window.present_mode = engine::window::PresentMode::AutoNoVsync;
  return w;
}

void add_offscreen_render_plugins(engine::App& app, const OffscreenAppOptions& options) {
  if (options.task_pools) app.add_plugins(*options.task_pools);
  app.add_plugins(engine::TransformPlugin{}, engine::VisibilityPlugin{}, offscreen_window(options.size),
                  engine::AssetPlugin{options.assets.string()}, render::RenderPlugin{});
}

// A failed read keeps the previous picture and leaves `frames` as it was, so a rise in that count
// tells a test that the picture is new.
void Grab::run_frame(render::FrameContext& f) {
  if (auto img = f.renderer.read_window(f.window_size)) {
    picture = std::move(*img);
    ++frames;
  }
}

// The app's pass and the caller share the Grab, so the test can read the picture after an update.
// Placed after `label`, it sees the window as that pass left it.
std::shared_ptr<Grab> grab_after(engine::App& app, render::PassLabel label) {
  auto grab = std::make_shared<Grab>();
  render::add_render_pass(app, "test_grab", grab).after(label).before(render::CorePass::Screenshot);
  return grab;
}

// Zeroing the event first leaves the fields not set here, the relative motion among them, at 0.
// SDL copies the event into its queue, where it waits until the app polls.
void push_mouse_motion(int x, int y) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
}

// A click takes two calls, down and then up. The position travels in the event alone; SDL's own
// record of the mouse does not change.
void push_mouse_button(int x, int y, bool down) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

kelvo::Result<render::Image> screenshot(engine::App& app, const std::filesystem::path& png) {
  std::error_code ec;
  // An old file must go first, or a failed capture would read back as a success.
  std::filesystem::remove(png, ec);
  app.world().resource_mut<render::ScreenshotRequests>()->save_primary_window_to(png);
  // The request is served by a frame, so one update has to run between asking and flushing; the
  // flush then comes before the file is read.
  app.update(std::chrono::milliseconds(16));
  render::flush_screenshots(app.world());
  return render::read_png(png);
}

}  // namespace kelvo::testing
