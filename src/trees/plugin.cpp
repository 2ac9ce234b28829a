/*
 * Registers the tree systems with the app and measures the standing forest. The catalogue loaded
 * in pre-start-up feeds first the material, then the shared meshes built at start-up, which the
 * running systems swap between. The measuring system counts the tree entities afresh on each run
 * and keeps only the last logged share of cards between runs.
 */
#include "trees/plugin.hpp"

#include <chrono>

#include "kelvo/base/log.hpp"
#include "materials/plugins.hpp"
#include "sky/clock.hpp"
#include "trees/clearing.hpp"

namespace trees {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::trees");

// The main memory of one tree entity and its graphics memory per instance,
// for the statistics.
constexpr std::uint64_t TREE_RAM = 16;
constexpr std::uint64_t TREE_VRAM = 64;

}  // namespace

// The direction has unit length (0.944² + 0.330² ≈ 1) and no y part.
game::Wind default_wind() { return game::Wind{{0.9438583f, 0.0f, 0.3303504f}, 0.16f}; }

// Integer division rounds down: 7 cards among 40 trees give 140 / 40 = 3, the step from 15 % up to
// 20 %. All cards give 20.
std::uint32_t card_bucket(std::uint64_t n, std::uint64_t f) {
  return n == 0 ? 0 : static_cast<std::uint32_t>((20 * f) / n);
}

void measure_trees(engine::Query<const planet::Tree&> trees, engine::Res<planet::TreeModelMeshes> models,
                   engine::Res<TreesDiag> diag, engine::Diagnostics diagnostics, engine::Local<std::uint32_t> bucket) {
  std::uint64_t n = 0, f = 0;
  for (const planet::Tree& t : trees) {
    ++n;
    f += t.far ? 1 : 0;
  }
  if (n > 0) {
    const std::uint32_t b = card_bucket(n, f);
    // Logs only when the share enters another step, so a steady forest doesn't repeat its line
    // twice a second.
    if (b != *bucket) {
      *bucket = b;
      logger->info("[alberi] {} in scena, {} a cartoncino ({}%)", n, f, (100 * f) / n);
    }
  }
  const stats::DomainPaths& p = diag->paths;
  diagnostics.add_measurement(p.count, [&] { return static_cast<double>(n); });
  diagnostics.add_measurement(p.ram, [&] { return static_cast<double>(TREE_RAM * n); });
  // The shared meshes count once, however many trees use them; only the 64 bytes grow per tree.
  diagnostics.add_measurement(p.vram, [&] { return static_cast<double>(TREE_VRAM * n + models->gpu_bytes); });
}

void TreesPlugin::build(engine::App& app) {
  using namespace std::chrono_literals;
  app.insert_resource(TreesDiag{stats::register_domain(app, "trees")});
  app.add_plugins(materials::MaterialPlugin<materials::TreeMaterial>{});
  // A wind already inserted is kept.
  if (!app.world().contains_resource<game::Wind>()) app.insert_resource(default_wind());
  app.init_resource<planet::TreeModelMeshes>();
  app.add_message<game::TreesMsg>().add_message<game::ConsoleCommand>();
  app.init_asset<engine::render::Mesh>().init_asset<engine::render::Image>().init_asset<engine::render::Material>();

  // Chained because the material takes its impostor picture from the catalogue; run first, it
  // would keep the placeholder.
  app.add_systems(engine::PreStartup, engine::chain<load_tree_models, setup_tree_material>());
  app.add_systems(engine::Startup, engine::system<build_model_meshes>());
  app.add_systems(engine::Update,
                  engine::system<update_tree_lighting>().after(sky::ClockSystems::Advance).run_if(engine::on_timer(250ms)),
                  engine::system<seasonal_swap>().after(sky::ClockSystems::Advance).run_if(engine::on_timer(500ms)),
                  engine::system<impostor_swap>().run_if(engine::on_timer(200ms)),
                  engine::system<measure_trees>().run_if(engine::on_timer(500ms)), engine::system<fall_animation>(),
                  engine::system<chop_input>(),
                  // The cuts first: a tree the server fells topples, even on a
                  // site that clears it in the same frame.
                  engine::chain<apply_server_cuts, clear_building_sites>());
}

}  // namespace trees
