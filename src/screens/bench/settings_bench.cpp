// A frame with the settings panel open on the Controls page against the same
// frame with the panel closed, timed in one run. Open, the label systems
// rewrite every binding box (86 of them, each scanning the other actions for
// a shared input), flag and number every frame, and the UI lays the page
// out. "panel_ms" is the open frame less the closed one (the target is under
// 1 ms of CPU); "ratio" their quotient.

#include <benchmark/benchmark.h>

#include <chrono>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/frames_in_turns.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "screens/settings.hpp"

namespace {

using namespace std::chrono_literals;
namespace settings_ui = game::settings_ui;


struct SettingsFrame {
  engine::App app;

  explicit SettingsFrame(bool open) {
    app.add_plugins(engine::window::WindowPlugin::headless_mode(), engine::HeadlessPlugins{});
    app.add_plugins(engine::ui::UiPlugin{});
    app.insert_resource(engine::ui::UiViewport{{1280.0f, 720.0f}, 1.0f});
    app.insert_resource(net::Settings{});
    app.insert_resource(input::Bindings::defaults());
    app.init_resource<input::InputState>();
    app.insert_resource(input::Platform::Linux);
    app.init_resource<input::PadInfo>();
    app.init_resource<graphics::HwInfo>();
    app.init_resource<menu::FormState>();
    app.init_resource<engine::input::InputSnapshot>();
    hud::init_skins(app);
    app.add_plugins(settings_ui::SettingsUiPlugin{});
    app.world().spawn(engine::window::Monitor{"bench", {1920, 1080}});
    *app.world().resource_mut<settings_ui::SettingsPage>() = settings_ui::SettingsPage::Controls;
    if (open) app.world().spawn(settings_ui::panel_node(), settings_ui::SettingsPanel{false});
    // The page built and laid out once, so the timed frames are the steady ones.
    for (int i = 0; i < 3; ++i) app.update(16ms);
  }
};

void BM_ControlsPageFrameAgainstTheFrameWithThePanelClosed(benchmark::State& state) {
  kelvo::testing::TempDir dir{"kelvo-settings-bench"};
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  SettingsFrame on(true), off(false);
  const auto t = kelvo::testing::frames_in_turns(state, on.app, off.app);
  state.counters["frame_ms"] = t.with_ms;
  state.counters["off_ms"] = t.without_ms;
  state.counters["panel_ms"] = t.with_ms - t.without_ms;
  state.counters["ratio"] = t.with_ms / t.without_ms;
  state.counters["binding_boxes"] = static_cast<double>(
      on.app.world().query<engine::Entity, engine::With<settings_ui::BindingValue>>().count());
}
BENCHMARK(BM_ControlsPageFrameAgainstTheFrameWithThePanelClosed)->Unit(benchmark::kMillisecond);

}  // namespace
