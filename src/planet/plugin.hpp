#pragma once
// The planet in the app. At start-up the terrain material and the probe; every
// frame one chain, in this order:
//   sync_graphics       PlanetConfig from the graphics terrain level; all chunks
//                       dropped when the terrain or foliage level changes
//   tune_exaggeration   "/exaggeration", "/riverscale", "/treescale", "/foliage"
//   toggle_layers       "/layer"
//   drive_lod           the level-of-detail walk: RenderSet, use times, builds
//   poll_chunk_tasks    finished builds become entities and height grids
//   spawn_pending_tree_layers  tree layers within 800 trees a frame, felled and cleared trees left out
//   apply_visibility    chunk entities shown when drawn and their layer is on
//   evict_stale_chunks  chunks unused for a while leave the store
//   update_debug_stats  the drawn, loaded and building counters
//
//   app.add_plugins(materials::GrassPlugin{}, materials::RiversPlugin{}, planet::PlanetPlugin{},
//                   materials::OceanPlugin{});

#include <optional>

#include "camera/orbit.hpp"
#include "graphics/changed.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "materials/plugins.hpp"
#include "materials/tree.hpp"
#include "net/settings.hpp"
#include "game_state/console_command.hpp"
#include "planet/commands.hpp"
#include "planet/resources.hpp"
#include "planet/tree_layer.hpp"
#include "planet/world_data.hpp"

namespace planet {

// Resource, for tests and tools: where the chunk builds take their world data
// from instead of the process-wide values.
struct WorldSource {
  std::function<BuildWorld()> get;
};

// The per-frame tree budget and the impostor distance of a foliage level.
inline constexpr std::uint64_t TREE_BUDGET = 800;
float impostor_distance(std::uint8_t foliage);

void sync_graphics(engine::MessageReader<graphics::GraphicsChanged> changes, engine::Res<net::Settings> settings,
                   engine::ResMut<PlanetConfig> config, engine::ResMut<ChunkStore> store,
                   engine::ResMut<TerrainHeights> heights, engine::ResMut<PendingTreeLayers> pending,
                   engine::Local<bool> applied, engine::Commands commands);
void tune_exaggeration(engine::MessageReader<game::ConsoleCommand> commands_in, engine::ResMut<PlanetConfig> config,
                       engine::ResMut<ChunkStore> store, engine::ResMut<TerrainHeights> heights,
                       engine::ResMut<net::Settings> settings, engine::Commands commands);
void toggle_layers(engine::MessageReader<game::ConsoleCommand> commands_in, engine::ResMut<LayerToggles> toggles);
void drive_lod(engine::Res<PlanetConfig> config, engine::Res<camera::OrbitCam> cam, engine::Res<engine::Time> time,
               engine::Res<net::Settings> settings, engine::Res<TerrainMaterial> material,
               engine::Res<engine::AsyncComputeTaskPool> pool, std::optional<engine::Res<GameTimeSource>> clock,
               std::optional<engine::Res<WorldSource>> source, engine::ResMut<ChunkStore> store,
               engine::ResMut<RenderSet> render_set);
void poll_chunk_tasks(engine::ResMut<ChunkStore> store, engine::Res<TerrainMaterial> material,
                      std::optional<engine::Res<materials::WaterMaterialHandle>> water,
                      std::optional<engine::Res<materials::RiverMaterialHandle>> river,
                      engine::ResMut<PendingTreeLayers> pending, engine::ResMut<TerrainHeights> heights,
                      engine::ResMut<engine::Assets<engine::render::Mesh>> meshes, engine::Commands commands);
void spawn_pending_tree_layers(engine::ResMut<PendingTreeLayers> pending, engine::ResMut<ChunkStore> store,
                               std::optional<engine::Res<materials::TreeMaterialHandle>> material,
                               std::optional<engine::Res<TreeModelMeshes>> models, engine::Res<net::Settings> settings,
                               engine::Res<camera::OrbitCam> cam, engine::Commands commands);
void apply_visibility(engine::Res<ChunkStore> store, engine::Res<RenderSet> render_set,
                      engine::Res<LayerToggles> toggles, engine::Query<engine::Mut<engine::Visibility>> visibility);
void evict_stale_chunks(engine::ResMut<ChunkStore> store, engine::Res<RenderSet> render_set,
                        engine::Res<engine::Time> time, engine::ResMut<TerrainHeights> heights,
                        engine::Commands commands);
// Also logs "[pianeta] vista completa: …" each time the drawn view comes to
// want no chunk and no tree layer more, and "[pianeta] vista in costruzione"
// each time it wants some again.
void update_debug_stats(engine::Res<ChunkStore> store, engine::Res<RenderSet> render_set,
                        std::optional<engine::Res<PendingTreeLayers>> trees, engine::Local<bool> complete,
                        engine::ResMut<DebugStats> stats);

// The candidates of the size rule: level 3 or more, unused for more than 6 s,
// not drawn, not building; oldest first.
std::vector<ChunkKey> stale_chunks(const ChunkStore& store, const RenderSet& drawn, float now);
// Removes one chunk with its entities and heights.
void evict_chunk(ChunkStore& store, TerrainHeights& heights, const ChunkKey& key, engine::Commands& commands);
// Drops every chunk: entities despawned, running builds cancelled.
void drop_all_chunks(ChunkStore& store, TerrainHeights& heights, engine::Commands& commands);

struct PlanetPlugin {
  void build(engine::App& app);
};

}  // namespace planet
