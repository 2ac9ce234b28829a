// Frames at 1280x720 on whatever GL the machine has (Mesa's llvmpipe in CI)
// with 20 GPU emitters in view, the five effects in turn, against the same
// app and view with none ("empty"). "steady" warms the emitters up to their
// live counts at their own rates; "full rings" emits enough to keep every
// ring of 2048 particles alive, the most an instance can draw.

#include <benchmark/benchmark.h>

#include <chrono>

#include "composite/gpu_effects.hpp"
#include "composite/plugin.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/testing/gl_render.hpp"

namespace {

using namespace std::chrono_literals;
using namespace game::composite;

enum class Load { Empty, Steady, FullRings };

void frames(benchmark::State& state, Load load) {
  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(app, {.size = {1280, 720}});
  app.add_plugins(CompositePlugin{});
  engine::World& w = app.world();
  w.spawn(engine::Transform::from_xyz(0, 2.0f, 9.0f).looking_at({0, 1.0f, 0}, {0, 1, 0}), engine::GlobalTransform{},
          engine::render::Camera3d{});
  app.update(16ms);  // start-up: the effect assets
  if (load == Load::FullRings) {
    auto& store = *w.resource_mut<engine::Assets<engine::effects::EffectAsset>>();
    for (const auto& [key, handle] : w.resource<GpuEffects>()->effects) {
      auto* a = store.get_mut(handle);
      // A ring's worth per shortest life keeps every slot alive.
      a->rate = static_cast<float>(a->capacity) / a->spawn.lifetime_min;
    }
  }
  if (load != Load::Empty) {
    for (int i = 0; i < 20; ++i) {
      const auto t = engine::Transform::from_xyz(static_cast<float>(i % 5) * 1.6f - 3.2f, 0.0f,
                                                 static_cast<float>(i / 5) * -1.5f);
      w.spawn(t, engine::GlobalTransform(t), CompositeEmitter{std::string(GPU_EFFECT_KEYS[i % 5]), {1, 1, 1, 1}, 1});
    }
  }
  for (int i = 0; i < 120; ++i) app.update(33ms);  // live counts settle
  for (auto _ : state) {
    app.update(16ms);
    glFinish();  // offscreen swaps do not force rendering
  }
  const auto* counts = w.resource<engine::effects::EffectsDiagnostics>()->last.get();
  state.counters["drawn"] = counts->drawn;
  state.counters["simulated"] = counts->simulated;
}

BENCHMARK_CAPTURE(frames, empty, Load::Empty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(frames, steady, Load::Steady)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(frames, full_rings, Load::FullRings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
