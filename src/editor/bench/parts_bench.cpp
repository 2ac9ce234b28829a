// A structural edit of a 60-part description: the editor's rebuild (the old
// tree despawned, the new one spawned, then the value, tint and material
// systems of the same frame) against spawning the same entities directly
// into an app with the same plugins, timed in the same run ("ratio":
// rebuild over direct).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "composite/spawn.hpp"
#include "editor/parts.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "sixty_parts.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace composite_editor;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Both apps get their engine plugins here, so the ratio compares the spawning work and not two
// different setups.
void add_engine(engine::App& app, const std::filesystem::path& assets) {
  app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{assets.string()}, engine::TransformPlugin{},
                  engine::VisibilityPlugin{}, engine::gltf::GltfPlugin{});
}

void BM_RebuildOf60PartsAgainstSpawningThem(benchmark::State& state) {
  // No model file is written to this directory, so neither side's time includes decoding a model.
  kelvo::testing::TempDir dir("kelvo-editor-bench");
  const composite::CompositeDef def = editor_bench::sixty_parts();

  engine::App editor;
  add_engine(editor, dir.path());
  Doc doc;
  doc.def = def;
  doc.selected = 0;
  editor.insert_resource(std::move(doc));
  // Chained because the later systems work on the parts that the rebuild has just spawned; the
  // whole chain falls within the one timed update.
  editor.add_systems(engine::Update,
                     engine::chain(engine::system<rebuild_parts>(), engine::system<sync_origin>(),
                                   engine::system<sync_parts>(), engine::system<retint_parts>(),
                                   engine::system<collect_materials>()));
  editor.world().spawn(EditorRootTag{}, engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Inherited);

  engine::App direct;
  add_engine(direct, dir.path());
  engine::World& dw = direct.world();
  // The owner outlives the iterations and only its children are replaced, as a rebuild replaces
  // the parts.
  const engine::Entity owner = dw.spawn(engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Inherited);

  double rebuild = 0, spawn = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Set again in each iteration, otherwise the later frames would time an editor with nothing to
    // rebuild.
    editor.world().resource_mut<Doc>()->needs_rebuild = true;
    editor.update(std::chrono::milliseconds(16));
    auto t1 = Clock::now();
    {
      // The despawns and spawns are recorded first and reach the world only at apply, so the loop
      // over the children does not change the list it walks. The first iteration finds no children
      // to despawn.
      engine::CommandQueue queue;
      engine::Commands commands(dw, queue);
      for (const engine::Entity c : dw.children_of(owner)) commands.despawn(c);
      engine::ChildSpawner spawner(commands, owner);
      game::composite::spawn_composite(spawner, *dw.resource<engine::AssetServer>(), def, std::nullopt);
      queue.apply(dw);
    }
    // The direct side pays for a full frame too, since the rebuild's time contains one.
    direct.update(std::chrono::milliseconds(16));
    auto t2 = Clock::now();
    rebuild += seconds(t0, t1);
    spawn += seconds(t1, t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rebuild_us"] = rebuild * 1e6 / n;
  state.counters["direct_us"] = spawn * 1e6 / n;
  // A ratio of the summed times, in which the iteration count cancels out.
  state.counters["ratio"] = rebuild / spawn;
}
BENCHMARK(BM_RebuildOf60PartsAgainstSpawningThem)->MinTime(kelvo::testing::bench_min_time(1.0));

}  // namespace
