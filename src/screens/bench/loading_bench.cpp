// A frame in the loading screen against the same frame without the screen
// and without UI, timed in one run: the loading systems rewrite the six rows,
// the bar and the peer list every frame with what they already show, so the
// UI layer should find nothing to lay out again. "ui_ms" is the frame with
// the screen less the frame without (the target is under 0.5 ms); "ratio"
// their quotient.

#include <benchmark/benchmark.h>

#include <chrono>

#include "game/session.hpp"
#include "game/vein_assets.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/frames_in_turns.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "screens/loading.hpp"

namespace {

using namespace std::chrono_literals;
using game::AppState;


struct LoadingFrame {
  engine::App app;
  rt::Receiver<net::NetCommand> commands;
  rt::Sender<net::NetEvent> events;

  explicit LoadingFrame(bool screen) {
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    commands = std::move(cmd_rx);
    events = std::move(ev_tx);
    app.add_plugins(engine::window::WindowPlugin::headless_mode(), engine::HeadlessPlugins{});
    if (screen) app.add_plugins(engine::ui::UiPlugin{});
    app.insert_resource(engine::ui::UiViewport{{1280.0f, 720.0f}, 1.0f});
    app.init_state(AppState::Loading);
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    app.init_resource<game::veins::VeinRegistry>();
    game::Session session;
    protocol::PlayerEntry me, a, b, c;
    a.id[0] = 1, a.name = "Aurelia", a.loading = 100;
    b.id[0] = 2, b.name = "Bruno", b.loading = 50;
    c.id[0] = 3, c.name = "Cleto", c.loading = 16;
    session.my_id = me.id;
    session.lobby = protocol::ServerMsg::PlayerList{protocol::GamePhase::Lobby, {a, me, b, c}, 2, 8};
    app.insert_resource(std::move(session));
    game::LoadStatus status;
    status.progress = protocol::ServerMsg::ServerLoading{};
    status.progress->rivers = {true, 412, 0};
    status.progress->nav_fine = {false, 4, 6};
    app.insert_resource(std::move(status));
    if (screen) app.add_plugins(game::loading::LoadingPlugin{});
    // The screen spawned and shown once, so the timed frames are the steady ones.
    for (int i = 0; i < 3; ++i) app.update(16ms);
    while (commands.try_recv()) {
    }
  }
};

void BM_LoadingFrameAgainstTheFrameWithoutTheScreen(benchmark::State& state) {
  LoadingFrame on(true), off(false);
  const auto t = kelvo::testing::frames_in_turns(state, on.app, off.app);
  state.counters["frame_ms"] = t.with_ms;
  state.counters["off_ms"] = t.without_ms;
  state.counters["ui_ms"] = t.with_ms - t.without_ms;
  state.counters["ratio"] = t.with_ms / t.without_ms;
  state.counters["nodes"] = static_cast<double>(on.app.world().query<engine::Entity, engine::With<engine::ui::Node>>().count());
}
BENCHMARK(BM_LoadingFrameAgainstTheFrameWithoutTheScreen)->Unit(benchmark::kMillisecond);

}  // namespace
