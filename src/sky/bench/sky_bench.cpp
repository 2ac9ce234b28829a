// The fog of war's costs, each against a baseline timed in the same run:
// - one frame's block of 32 discs built and written into 1,000 fog-aware
//   materials, against copying 1,000 blocks of 1,040 bytes ("ratio": fog
//   over copy);
// - a frame of the start view at 1280x720 on the software rasteriser at the
//   Medium preset with the fog on (3 octaves of haze) against the same frame
//   with the fog off ("ratio": on over off).
// The sample world comes from the build tree (target sample-world) when it is
// there, else it is generated first.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "graphics/plugin.hpp"
#include "graphics/presets.hpp"
#include "kelvo/base/env.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/protocol/balance.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "materials/plugins.hpp"
#include "materials/river.hpp"
#include "materials/tree.hpp"
#include "planet/bench/start_view.hpp"
#include "planet/plugin.hpp"
#include "sky/clock.hpp"
#include "sky/fog.hpp"
#include "sky/weather_plugin.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using engine::render::Material;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

protocol::PlayerId me() {
  protocol::PlayerId id{};
  id[0] = 1;
  return id;
}

glm::dvec3 dir(double lat_deg, double lon_deg) {
  const double la = lat_deg * 0.017453292519943295, lo = lon_deg * 0.017453292519943295;
  return {std::cos(la) * std::sin(lo), std::sin(la), std::cos(la) * std::cos(lo)};
}

void BM_FogDiscsIntoAThousandMaterialsAgainstCopyingTheBlocks(benchmark::State& state) {
  engine::Assets<Material> store;
  std::vector<engine::Handle<Material>> keep;
  for (int i = 0; i < 1000; ++i) {
    switch (i % 4) {
      case 0: keep.push_back(store.add(materials::material(materials::GrassExtension{}, {}))); break;
      case 1: keep.push_back(store.add(materials::material(materials::TreeMaterial{}))); break;
      case 2: keep.push_back(store.add(materials::material(materials::RiverExtension{}, {}))); break;
      default: keep.push_back(store.add(materials::material(materials::FogExtension{}, {}))); break;
    }
  }
  game::Session session;
  session.my_id = me();
  for (int i = 0; i < 32; ++i) {
    protocol::PlayerId owner = me();
    owner[1] = static_cast<std::uint8_t>(i);
    session.territories[owner] = protocol::make_territory_entry(owner, dir(i, 2.0 * i), 140.0);
  }
  sky::fog::FogInputs in;
  in.session = &session;
  in.clouds = 3;
  std::vector<protocol::PlayerId> guild;
  for (const auto& [owner, t] : session.territories) guild.push_back(owner);
  in.guild_members = guild;
  std::vector<std::vector<std::uint8_t>> blocks(1000, std::vector<std::uint8_t>(1040));
  const std::vector<std::uint8_t> source(1040, 7);

  double fog = 0, copy = 0;
  for (auto _ : state) {
    (void)store.take_events();
    const auto t0 = Clock::now();
    // What update_fog_discs does in a frame.
    in.scout_vision = balance::balance_current().people.scout_vision_gu;
    in.test = kelvo::env_var("KELVO_FOG_TEST");
    const auto block = sky::fog::fog_block(in);
    sky::fog::deliver(store, *block);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    for (auto& b : blocks) std::memcpy(b.data(), source.data(), source.size());
    benchmark::DoNotOptimize(blocks.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    fog += seconds(t0, t1);
    copy += seconds(t1, t2);
  }
  state.counters["fog_us"] = fog * 1e6 / state.iterations();
  state.counters["copy_us"] = copy * 1e6 / state.iterations();
  state.counters["ratio"] = fog / copy;
}
BENCHMARK(BM_FogDiscsIntoAThousandMaterialsAgainstCopyingTheBlocks)->Unit(benchmark::kMicrosecond);

void BM_StartViewFrameWithTheFogOnAgainstOff(benchmark::State& state) {
  planet_bench::enter_sample_world();
  net::Settings settings;
  graphics::apply_preset(settings.graphics, net::GraphicsPreset::Medium);
  settings.graphics.clouds = 3;  // three octaves of haze
  engine::App app;
  planet_bench::add_start_view_window(app, settings);
  game::GameClock noon;
  noon.time = 194 * 86'400.0 + 43'200.0 - 11.8 / 15 * 3'600.0;  // noon at the start view
  noon.speed = 0.0;
  app.insert_resource(noon);
  game::Session session;
  session.my_id = me();
  app.insert_resource(session);
  app.add_plugins(graphics::GraphicsPlugin{}, materials::GrassPlugin{}, materials::RiversPlugin{},
                  sky::clock::ClockPlugin{}, sky::weather::WeatherPlugin{}, planet::PlanetPlugin{},
                  materials::OceanPlugin{}, sky::fog::FogPlugin{});
  if (!planet_bench::settle(app)) {
    state.SkipWithError("the start view never finished building");
    return;
  }
  // On: the player's territory about the spawn clears a disc, the rest is
  // veiled; off: a player without a source sees no fog at all.
  auto frame = [&](bool fog) {
    auto& s = *app.world().resource_mut<game::Session>();
    if (fog) {
      s.territory = protocol::Territory{dir(42.5, 12.5), 140.0};
    } else {
      s.territory.reset();
    }
    app.update(16ms);
  };
  planet_bench::time_on_against_off(state, frame, "fog_on_ms", "fog_off_ms");
}
BENCHMARK(BM_StartViewFrameWithTheFogOnAgainstOff)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(3.0))->UseRealTime();

}  // namespace
