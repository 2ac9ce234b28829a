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
#include "kelvo/testing/temp_dir.hpp"
#include "screens/settings.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace settings_ui = game::settings_ui;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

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
  double with = 0, without = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    on.app.update(16ms);
    const auto t1 = Clock::now();
    off.app.update(16ms);
    const auto t2 = Clock::now();
    with += seconds(t0, t1);
    without += seconds(t1, t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["frame_ms"] = with * 1e3 / n;
  state.counters["off_ms"] = without * 1e3 / n;
  state.counters["panel_ms"] = (with - without) * 1e3 / n;
  state.counters["ratio"] = with / without;
  state.counters["binding_boxes"] = static_cast<double>(
      on.app.world().query<engine::Entity, engine::With<settings_ui::BindingValue>>().count());
}
BENCHMARK(BM_ControlsPageFrameAgainstTheFrameWithThePanelClosed)->Unit(benchmark::kMillisecond);

}  // namespace
