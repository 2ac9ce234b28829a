// The HUD's systems for one game frame with 500 selected units (a tenth of
// them villagers) and a selected warehouse holding goods, against the same
// app's frame without the HUD plugin, timed in the same run: "hud_ms" and
// "base_ms" per frame, and "added_ms", what the HUD adds to a frame.

#include <benchmark/benchmark.h>

#include <chrono>

#include "binding/bindings.hpp"
#include "camera/orbit.hpp"
#include "game/building_registry.hpp"
#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "game_state/state.hpp"
#include "hud/selection.hpp"
#include "ingame_hud/components.hpp"
#include "ingame_hud/plugin.hpp"
#include "ingame_hud/tests/game_resources.hpp"
#include "input/state.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/testing/frames_in_turns.hpp"
#include "net/net.hpp"
#include "sky/weather.hpp"
#include "units/registry.hpp"
#include "units/selection.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace std::chrono_literals;


// One app set up for the measurement. Both variants go through the same constructor, so the plugin
// is the only difference in their setup.
struct GameFrame {
  engine::App app;
  explicit GameFrame(bool with_hud) {
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    // Kept as a member so that the receiving end of the command channel lives as long as the app
    // that sends into it.
    commands = std::move(cmd_rx);
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    app.add_plugins(engine::TransformPlugin{});
    hud_test::insert_game_resources(app);
    app.world().resource_mut<sky::weather::Weather>()->intensity = 0.5f;
    app.insert_resource(engine::ui::HoverMap{});
    app.init_resource<hud::SelectedBuilding>();
    game::buildings::BuildingRegistry registry;
    // The key matches the building id selected below; the HUD reports a selected building only
    // while the registry knows its id.
    registry.records[17] = hud_test::warehouse_record();
    app.insert_resource(std::move(registry));
    app.init_state(game::AppState::InGame);
    if (with_hud) app.add_plugins(hud::HudPlugin{});
    // Ids start at 1, so the multiples of ten from 10 to 500 give 50 villagers and 450 soldiers.
    for (std::uint64_t id = 1; id <= 500; ++id)
      hud_test::spawn_unit(app.world(), id, id % 10 == 0 ? protocol::UnitKind::Villager : protocol::UnitKind::Soldier);
    app.world().resource_mut<hud::SelectedBuilding>()->building = protocol::BuildingId{17};
    // Runs a few frames before any timing, so start-up work is done and the selection has been
    // folded by the time the benchmark checks it.
    for (int i = 0; i < 3; ++i) app.update(16ms);
  }
  rt::Receiver<net::NetCommand> commands;
};

void BM_HudFrameWith500SelectedUnitsAgainstNoHud(benchmark::State& state) {
  GameFrame hud(true), base(false);
  const auto* folded = hud.app.world().resource<hud::HudSelection>();
  // Guards against timing a HUD that has nothing to show. An empty building also compares unequal
  // to 17, so a missing registry record ends the run here as well.
  if (!folded || folded->units != 500 || folded->building != 17u) {
    state.SkipWithError("the HUD did not fold the selection");
    return;
  }
  // The HUD app goes first: with_ms belongs to it and without_ms to the base app.
  const auto t = kelvo::testing::frames_in_turns(state, hud.app, base.app);
  state.counters["hud_ms"] = t.with_ms;
  state.counters["base_ms"] = t.without_ms;
  // A plain difference of two measurements, so noise can push it below zero when the HUD's cost is
  // small.
  state.counters["added_ms"] = t.with_ms - t.without_ms;
}
// Real time makes the library count wall-clock time rather than the main thread's CPU time towards
// the minimum duration.
BENCHMARK(BM_HudFrameWith500SelectedUnitsAgainstNoHud)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(2.0))->UseRealTime();

}  // namespace
