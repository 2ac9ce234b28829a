#pragma once
// The planet's shared state in the ECS world: its configuration, the chunk
// store, the height grids, the drawn set, the counters, the tree layers
// waiting to be spawned, the layer switches and the terrain material.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/world.hpp"
#include "planet/chunk.hpp"
#include "planet/heights.hpp"
#include "planet/records.hpp"

namespace planet {

struct PlanetConfig {
  double lod_factor = 4.0;    // split distance of the walk, in chunk arcs
  float exaggeration = 7.0f;  // relief, "/exaggeration": 1 to 40
  float river_scale = 40.0f;  // river widths, "/riverscale": 1 to 400
  float tree_scale = 1.0f;    // "/treescale": 0.2 to 8
  std::uint8_t max_level = 10;
  std::uint8_t min_level = 0;  // shallower chunks always split
  bool operator==(const PlanetConfig&) const = default;
};

// The level-of-detail values of a graphics `terrain` level (above 4 counts as 4).
PlanetConfig lod_config(PlanetConfig base, std::uint8_t terrain_level);

// A chunk whose build task is running; dropping the task cancels it.
struct Building {
  engine::Task<std::optional<ChunkBuild>> task;
};
// A built chunk's entities; `trees` comes later, from the tree-layer spawning.
struct Ready {
  engine::Entity terrain;
  std::optional<engine::Entity> water;
  std::optional<engine::Entity> rivers;
  std::optional<engine::Entity> trees;
  std::optional<ChunkShell> shell;  // where the terrain mesh lies; none from a build that gave none
};
// The build gave nothing (no terrain data): not asked for again while it stays.
struct Empty {};

struct ChunkEntry {
  std::variant<Building, Ready, Empty> state;
  float last_seen = 0.0f;  // the frame clock's elapsed seconds when the walk last passed
};

struct ChunkStore {
  std::unordered_map<ChunkKey, ChunkEntry, ChunkKeyHash> chunks;
  bool ready(const ChunkKey& k) const {
    auto it = chunks.find(k);
    return it != chunks.end() && std::holds_alternative<Ready>(it->second.state);
  }
};

// The chunks drawn this frame, and how many more the level of detail wants
// that are not built yet.
struct RenderSet {
  std::unordered_set<ChunkKey, ChunkKeyHash> keys;
  std::size_t wanted = 0;
};

struct DebugStats {
  std::uint64_t drawn = 0;
  std::uint64_t loaded = 0;
  std::uint64_t building = 0;
  bool operator==(const DebugStats&) const = default;
};

// Finished tree layers waiting for their entities, newest last.
struct PendingTreeLayers {
  std::vector<std::pair<ChunkKey, TreeLayerData>> layers;
};

struct LayerToggles {
  bool water = true;
  bool terrain = true;
  bool river = true;
  bool trees = true;
  bool operator==(const LayerToggles&) const = default;

  // A layer is hidden when the text holds its word, case-sensitive, anywhere.
  static LayerToggles from_text(std::string_view hide);
};
// From `KELVO_HIDE` (unset or not UTF-8: nothing hidden).
LayerToggles layer_toggles_from_env();

// The one terrain material, made at start-up.
struct TerrainMaterial {
  engine::Handle<engine::render::Material> handle;
};

// Its two twins, made with it and kept equal to it but for their program: a
// chunk wholly within a disc of the fog of war's clear core is drawn with
// the first, which leaves out the veil, and one wholly beyond every disc with
// the second, which leaves out the discs' test (materials::FOG_OF_WAR_CLEAR,
// FOG_OF_WAR_HIDDEN): the same pixels for less work.
struct TerrainFogTwins {
  engine::Handle<engine::render::Material> clear;
  engine::Handle<engine::render::Material> hidden;
};

// The terrain material and its two fog twins once more, each without the farm
// plots' loop (FARM_PLOTS left out): a chunk whose land no plot's rectangle
// reaches is drawn with these, where every turn of the loop would mix in
// nothing and the software rasteriser would still run each one for every
// pixel.
struct TerrainPlotlessTwins {
  engine::Handle<engine::render::Material> full;
  engine::Handle<engine::render::Material> clear;
  engine::Handle<engine::render::Material> hidden;
};

// The terrain material, its fog twins and their plotless forms once more,
// each without the ground detail (materials::GROUND_DETAIL_OUT_OF_REACH): a
// chunk whose land lies wholly beyond the detail's reach from every camera
// is drawn with these, where the detail would mix in exactly nothing and the
// software rasteriser would still pay for its lookups on every pixel.
struct TerrainDetailFreeTwins {
  engine::Handle<engine::render::Material> full;
  engine::Handle<engine::render::Material> clear;
  engine::Handle<engine::render::Material> hidden;
  TerrainPlotlessTwins plotless;
};

// Terrain materials that each hold only some of the block's plots, in the
// block's order, for the chunks that only those reach: a chunk under one
// farm among many would otherwise take a turn of the loop for every plot of
// the block on every pixel. One per form (of the fog, with or without the
// ground detail) and set of plots in use, at most MAX; an entry no chunk
// takes any more is given to the next set, and a chunk that finds none free
// keeps the whole block (the same picture).
struct TerrainPlotSubsets {
  static constexpr std::size_t MAX = 24;
  struct Entry {
    int form = 0;  // 0 the fog of war's Mixed form, 1 its Clear twin's, 2 its Hidden twin's
    bool detail_free = false;  // made from that form's twin without the ground detail
    std::uint64_t plots = 0;  // bit i: the block's plot i
    engine::Handle<engine::render::Material> handle;
  };
  std::vector<Entry> entries;
};

// How drive_lod reads the game time (seconds) for the season of the trees;
// without it the season is that of time 0. The clock's owner provides it.
struct GameTimeSource {
  std::function<double()> seconds;
};

}  // namespace planet
