// The planet's frame as the game draws it (the clock's sun at noon, the
// camera's exposure, the weather's distance fog, the fog of war about the
// player's territory at the spawn), at 1280x720 on the software rasteriser,
// in the start view and 300, 60 and 20 units over the spawn, at the Potato
// and Medium presets. Each against two baselines drawn in turns with it in
// the same run:
// - the floor: the same chunk meshes in the same view with the engine's
//   plainest lit material (the standard one, opaque, no textures, no fog);
//   "ratio" is the planet's frame over it;
// - the empty frame: every planet layer hidden ("empty_ms").
// The figures are medians of the frames drawn. This benchmark lives with the
// sky because the sky is the lowest domain that sees every part of the
// game's frame.

#include <benchmark/benchmark.h>

#include <chrono>

#include "graphics/plugin.hpp"
#include "graphics/presets.hpp"
#include "materials/plugins.hpp"
#include "planet/bench/start_view.hpp"
#include "planet/plugin.hpp"
#include "sky/clock.hpp"
#include "sky/fog.hpp"
#include "sky/weather_plugin.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace std::chrono_literals;

void BM_PlanetFrameAgainstPlainFloor(benchmark::State& state) {
  planet_bench::enter_sample_world();
  net::Settings settings;
  graphics::apply_preset(settings.graphics, static_cast<net::GraphicsPreset>(state.range(0)));
  const auto view = static_cast<std::size_t>(state.range(1));
  engine::App app;
  planet_bench::add_start_view_window(app, settings);
  app.insert_resource(planet_bench::view_camera(view));
  game::GameClock noon;
  noon.time = 194 * 86'400.0 + 43'200.0 - 11.8 / 15 * 3'600.0;  // noon at the start view
  noon.speed = 0.0;
  app.insert_resource(noon);
  game::Session session;
  protocol::PlayerId me{};
  me[0] = 1;
  session.my_id = me;
  session.territory = protocol::Territory{worldgen::lat_lon_dir(42.5, 12.5), 140.0};
  app.insert_resource(session);
  app.add_plugins(graphics::GraphicsPlugin{}, materials::GrassPlugin{}, materials::RiversPlugin{},
                  sky::clock::ClockPlugin{}, sky::weather::WeatherPlugin{}, planet::PlanetPlugin{},
                  materials::OceanPlugin{}, sky::fog::FogPlugin{});
  if (!planet_bench::settle(app)) {
    state.SkipWithError("the view never finished building");
    return;
  }
  planet_bench::PlainFloor floor(app);
  auto frame = [&](std::size_t kind) {
    auto& t = *app.world().resource_untracked<planet::LayerToggles>();
    t.water = t.terrain = t.river = t.trees = kind != 2;
    floor.use(kind == 1);
    app.update(16ms);
  };
  planet_bench::time_in_turns<3>(state, frame, {"planet_ms", "floor_ms", "empty_ms"});
  state.counters["drawn"] = static_cast<double>(app.world().resource<planet::DebugStats>()->drawn);
}
BENCHMARK(BM_PlanetFrameAgainstPlainFloor)
    ->ArgNames({"preset", "view"})
    ->ArgsProduct({{static_cast<int>(net::GraphicsPreset::Potato), static_cast<int>(net::GraphicsPreset::Medium)},
                   {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kelvo::testing::bench_min_time(2.0))
    ->UseRealTime();

}  // namespace
