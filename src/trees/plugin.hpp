#pragma once
// The forests in the app. The planet's chunk builds make each chunk's tree
// layer and spawn it as tree entities below a root per chunk; this plugin
// gives them their models, material and behaviour:
//
//   pre-start-up  load_tree_models → setup_tree_material   the catalogue, the material
//   start-up      build_model_meshes                       the shared meshes and cards
//   every frame   update_tree_lighting (250 ms, after the clock)  wind, sun, fades, season
//                 seasonal_swap        (500 ms, after the clock)  winter models per hemisphere
//                 impostor_swap        (200 ms)  full model near, card far
//                 measure_trees        (500 ms)  the "trees" statistics domain
//                 fall_animation, chop_input ("/treepick"), apply_server_cuts
//                 → clear_building_sites  (trees/clearing.hpp) no tree inside a site that clears its ground
//
//   app.add_plugins(trees::TreesPlugin{});  // after the rivers' materials, before the clock

#include <cstdint>
#include <optional>

#include "camera/orbit.hpp"
#include "game_state/console_command.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/diagnostics.hpp"
#include "kelvo/engine/render/components.hpp"
#include "materials/tree.hpp"
#include "net/settings.hpp"
#include "planet/tree_layer.hpp"
#include "stats/domain.hpp"
#include "trees/felling.hpp"

namespace trees {

// Resource: the "trees" statistics domain.
struct TreesDiag {
  stats::DomainPaths paths;
};

// The wind until the weather writes one.
game::Wind default_wind();

// The near/far swap distance N of a foliage level (a near tree turns far
// beyond N, a far one near within 0.92 N) and its swaps per run.
float swap_distance(std::uint8_t foliage);
std::uint32_t swap_budget(std::uint8_t foliage);
inline constexpr std::uint32_t SEASON_BUDGET = 2000;

// The diagnostics log's bucket of f cards among n trees (steps of 5 %).
std::uint32_t card_bucket(std::uint64_t n, std::uint64_t f);

// Pre-start-up, once: the catalogue loaded, sorted and baked, or nothing
// when it is already set. Its lines go to the trees' log.
void load_tree_models();
// Pre-start-up, after the catalogue: the material, `TreeMaterialHandle`.
void setup_tree_material(engine::ResMut<engine::AssetServer> server, engine::ResMut<engine::Assets<engine::render::Image>> images,
                         engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands);
// Start-up, once: the shared meshes, then the planet's share of the
// catalogue, so no chunk build places a tree before it can be drawn.
void build_model_meshes(engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                        engine::ResMut<planet::TreeModelMeshes> models);

void update_tree_lighting(engine::Res<game::Wind> wind, engine::Res<game::GameClock> clock,
                          engine::Res<net::Settings> settings, engine::Res<materials::TreeMaterialHandle> handle,
                          engine::ResMut<engine::Assets<engine::render::Material>> materials);

using SwapQuery = engine::Query<engine::Mut<planet::Tree>, engine::Mut<engine::render::Mesh3d>, const engine::Transform&>;
void impostor_swap(engine::Res<net::Settings> settings, engine::Res<camera::OrbitCam> cam,
                   engine::Res<planet::TreeModelMeshes> models, SwapQuery trees);
void seasonal_swap(engine::Res<game::GameClock> clock, engine::Res<planet::TreeModelMeshes> models,
                   engine::Query<engine::Mut<planet::Tree>, engine::Mut<engine::render::Mesh3d>,
                                 engine::Mut<engine::render::Aabb>, const engine::Transform&>
                       trees);

void measure_trees(engine::Query<const planet::Tree&> trees, engine::Res<planet::TreeModelMeshes> models,
                   engine::Res<TreesDiag> diag, engine::Diagnostics diagnostics, engine::Local<std::uint32_t> bucket);

using FellQuery = engine::Query<engine::Entity, const planet::Tree&, const engine::Transform&>;
void fall_animation(engine::Res<engine::Time> time,
                    engine::Query<engine::Entity, engine::Mut<FallingTree>, engine::Mut<engine::Transform>> falling,
                    engine::Query<engine::Entity, const StumpDecay&> stumps, engine::Commands commands);
void chop_input(engine::MessageReader<game::ConsoleCommand> console, engine::Res<camera::OrbitCam> cam,
                std::optional<engine::Res<materials::TreeMaterialHandle>> material,
                engine::Res<planet::TreeModelMeshes> models, engine::Res<engine::Time> time, FellQuery trees,
                engine::Commands commands);
void apply_server_cuts(engine::MessageReader<game::TreesMsg> messages,
                       std::optional<engine::Res<materials::TreeMaterialHandle>> material,
                       engine::Res<planet::TreeModelMeshes> models, engine::Res<engine::Time> time, FellQuery trees,
                       engine::Commands commands);

struct TreesPlugin {
  void build(engine::App& app);
};

}  // namespace trees
