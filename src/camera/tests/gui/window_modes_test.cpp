// The pointer's ray through the window's far corner in every window mode, on
// SDL's offscreen driver (one display of 1024 x 768, a game window of
// 1280 x 720): in borderless and exclusive fullscreen the window takes the
// display's size, and the ray must be the one the picture is drawn with there
// (the drawable's size and shape), not the windowed size's.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <SDL.h>

#include "camera/pointer.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/testing/gl_render.hpp"

namespace camera {
namespace {

using engine::window::Window;
using engine::window::WindowMode;

TEST(PointerRayInWindowModes, TheCornersRayIsTheDrawnPicturesCornerInEveryMode) {
  engine::App app;
  engine::window::WindowPlugin p = kelvo::testing::offscreen_window({1280, 720});
  p.primary_window.visible = true;  // a hidden window keeps its size in every mode
  app.add_plugins(p);
  engine::World& w = app.world();
  const engine::GlobalTransform eye(
      engine::Transform::from_xyz(3.0f, 40.0f, 25.0f).looking_at({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}));
  w.spawn(engine::render::Camera3d{}, eye);
  auto window = [&]() -> Window& {
    for (engine::Entity e : w.entities())
      if (w.has<engine::window::PrimaryWindow>(e)) return *w.get_mut<Window>(e);
    std::abort();
  };
  for (const WindowMode mode : {WindowMode::Windowed, WindowMode::BorderlessFullscreen, WindowMode::Fullscreen,
                                WindowMode::Windowed}) {
    window().mode = mode;
    for (int i = 0; i < 2; ++i) app.update(std::chrono::milliseconds(16));
    // The pointer on the last pixel, where SDL puts it (logical window
    // pixels), and the same place in the drawable's pixels.
    int lw = 0, lh = 0, dw = 0, dh = 0;
    SDL_Window* sdl = w.resource<engine::window::WindowBackend>()->context->window();
    SDL_GetWindowSize(sdl, &lw, &lh);
    SDL_GL_GetDrawableSize(sdl, &dw, &dh);
    const glm::vec2 pointer(static_cast<float>(lw) - 0.5f, static_cast<float>(lh) - 0.5f);
    const glm::vec2 drawable(static_cast<float>(dw), static_cast<float>(dh));
    input::InputState in;
    in.pointer = pointer;
    const auto ray = cursor_ray(in, w.query<const Window&>(),
                                w.query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                                        const engine::render::PerspectiveProjection*>());
    ASSERT_TRUE(ray) << static_cast<int>(mode);
    const auto drawn = engine::render::viewport_to_world(window_view(eye, nullptr, drawable),
                                                         pointer * drawable / glm::vec2(lw, lh));
    ASSERT_TRUE(drawn);
    EXPECT_LT(glm::distance(ray->direction, drawn->direction), 1e-4f)
        << "mode " << static_cast<int>(mode) << ", window " << lw << "x" << lh << ", resolution "
        << window().resolution.x << "x" << window().resolution.y;
  }
}

}  // namespace
}  // namespace camera
