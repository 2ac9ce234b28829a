// The window-facing plugins on a real window (SDL's offscreen driver, Mesa's
// software rasteriser): the icon, the first-run preset for the adapter the
// driver names, and the graphics settings applied to window and camera.

#include <gtest/gtest.h>

#include <cstdlib>

#include "camera/plugin.hpp"
#include "graphics/plugin.hpp"
#include "input/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/gl_process.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "window/icon.hpp"
#include "window/ui_font.hpp"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libLLVM\nleak:swrast_dri\nleak:libGLX_mesa\nleak:libgallium\nleak:libdbus\nleak:libSDL2\n";
}
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace {

TEST(GameWindow, IconFirstRunPresetAndSettingsReachWindowAndCamera) {
  gl_test::prepare_process();
  kelvo::testing::ScopedEnv video{"SDL_VIDEODRIVER", "offscreen"};
  kelvo::testing::TempDir dir;
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  kelvo::testing::ScopedEnv preset{"KELVO_PRESET", std::nullopt};
  net::Settings settings;  // a first run
  settings.graphics.vsync = false;
  {
    engine::App app;
    engine::window::WindowPlugin wp;
    wp.primary_window.resolution = {320, 200};
    wp.primary_window.visible = false;
    app.insert_resource(settings);
    app.add_plugins(engine::HeadlessPlugins{}.set(engine::AssetPlugin{KELVO_SOURCE_DIR "/assets"}), wp,
                    engine::render::RenderPlugin{}, engine::ui::UiPlugin{});
    app.add_plugins(input::InputPlugin{}, ui_font::UiFontPlugin{}, window_icon::WindowIconPlugin{},
                    graphics::GraphicsPlugin{}, camera::OrbitCameraPlugin{});
    ASSERT_FALSE(app.failed());
    for (int i = 0; i < 3; ++i) app.update(std::chrono::milliseconds(16));

    const auto* hw = app.world().resource<graphics::HwInfo>();
    EXPECT_EQ(hw->backend, "OpenGL");
    // Mesa's software rasteriser is the lowest tier, chosen and saved at once.
    EXPECT_EQ(hw->device_type, "cpu") << hw->adapter_name;
    const net::Settings& now = *app.world().resource<net::Settings>();
    EXPECT_EQ(now.graphics.preset, net::GraphicsPreset::Potato);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "kelvo/kelvo-game/settings.json"));

    for (const auto& w : app.world().query<const engine::window::Window&>()) {
      ASSERT_TRUE(w.icon);
      EXPECT_EQ(w.icon->width, 256u);
      EXPECT_EQ(w.present_mode, engine::window::PresentMode::AutoNoVsync);
      EXPECT_TRUE(w.cursor_visible);
    }
    // Potato: no anti-aliasing, no bloom, so no high dynamic range either.
    std::size_t cameras = 0;
    for (auto [e, cam] : app.world().query<engine::Entity, const engine::render::Camera3d&>()) {
      ++cameras;
      EXPECT_FALSE(app.world().has<engine::render::FxaaSettings>(e));
      EXPECT_FALSE(app.world().has<engine::render::BloomSettings>(e));
      EXPECT_FALSE(app.world().has<engine::render::Hdr>(e));
    }
    EXPECT_EQ(cameras, 1u);
    EXPECT_GE(app.world().resource<engine::render::RenderDiagnostics>()->frames, 3u);
  }
}

}  // namespace
