// The window plugin under SDL's offscreen driver (no display) and in headless
// mode.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/window/window.hpp"

namespace engine::window {
namespace {

// One frame is run so that systems have had their chance: the input snapshot must exist, while no
// backend resource may appear and no exit may be pending.
TEST(WindowPlugin, HeadlessModeHasTheSnapshotAndNoWindow) {
  App app;
  app.add_plugins(WindowPlugin::headless_mode());
  app.update(std::chrono::milliseconds(16));
  EXPECT_NE(app.world().resource<input::InputSnapshot>(), nullptr);
  EXPECT_EQ(app.world().resource<WindowBackend>(), nullptr);
  EXPECT_FALSE(app.take_exit());
}

TEST(WindowPlugin, OffscreenWindowFillsSnapshotAndExitsOnClose) {
  // RTLD_NODELETE keeps these libraries mapped until the process ends, even after their last
  // dlclose. The result is ignored, so a machine lacking one of them carries on.
  for (const char* lib : {"libEGL_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  }
  // Must come before the plugin starts SDL's video, which picks its driver then; the 1 overrides a
  // value already in the environment.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  {
    App app;
    WindowPlugin p;
    p.primary_window.title = "test";
    p.primary_window.resolution = {160, 96};
    p.primary_window.visible = false;
    app.add_plugins(p);
    ASSERT_NE(app.world().resource<WindowBackend>(), nullptr);
    const auto* backend = app.world().resource<WindowBackend>();
    EXPECT_EQ(backend->context->drawable_size(), (std::pair<int, int>{160, 96}));
    // A key typed through SDL's queue reaches the snapshot in PreUpdate.
    SDL_Event e;
    // SDL_Event is a union, so it is cleared whole. That leaves repeat at 0 and keysym.sym unset:
    // "KeyW" below can only come from the scancode.
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_W;
    SDL_PushEvent(&e);
    app.update(std::chrono::milliseconds(16));
    const auto* snap = app.world().resource<input::InputSnapshot>();
    EXPECT_TRUE(snap->keys.just_pressed(input::key("KeyW")));
    EXPECT_FALSE(app.take_exit());
    // Changing the component retitles the window at the end of the frame.
    for (Entity w : app.world().entities()) {
      if (app.world().has<PrimaryWindow>(w)) app.world().get_mut<Window>(w)->title = "renamed";
    }
    app.update(std::chrono::milliseconds(16));
    // Asks SDL rather than the component, which proves the new title reached the real window.
    EXPECT_STREQ(SDL_GetWindowTitle(backend->context->window()), "renamed");
    std::memset(&e, 0, sizeof e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    app.update(std::chrono::milliseconds(16));
    // The exit is looked at only after this second frame, so the test doesn't pin which of the two
    // raises it.
    app.update(std::chrono::milliseconds(16));
    auto exit = app.take_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->is_success());
  }
}

}  // namespace
}  // namespace engine::window
