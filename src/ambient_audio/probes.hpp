#pragma once
// What the world probes measure around the listener, refreshed every 0.18 s,
// and the cache of atlas tiles they sample (level 5, loaded in the background,
// at most 128 kept). All zero until the first sampling.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "kelvo/core/atlas.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/engine/tasks.hpp"

namespace ambient_audio::probes {

// Daylight, season and weather at the listener, each 0 to 1.
struct WorldContext {
  float daylight = 0.0f;
  float summer = 0.0f;
  float rain = 0.0f;
  float wind = 0.0f;
  float storm = 0.0f;
  float lightning = 0.0f;
};

// The ground around one probe point, each 0 to 1.
struct ProbeSample {
  float woods = 0.0f;
  float meadow = 0.0f;
  float shore = 0.0f;
  float normal_river = 0.0f;
  float big_river = 0.0f;
};

struct StereoProbes {
  ProbeSample right;
  ProbeSample left;
  float ambient_fade = 0.0f;
  float music_fade = 0.0f;
};

// One level-5 tile of both layers, shared read-only.
struct ProbeTile {
  atlas::HeightTile height;
  atlas::BiomeTile biome;
};

struct CachedTile {
  std::shared_ptr<const ProbeTile> tile;  // none: known missing
  std::uint64_t last_used = 0;
};

struct ProbeTileCache {
  std::unordered_map<cube::ChunkKey, CachedTile, cube::ChunkKeyHash> tiles;
  std::unordered_map<cube::ChunkKey, engine::Task<std::optional<ProbeTile>>, cube::ChunkKeyHash> pending;
  std::uint64_t clock = 0;
};

}  // namespace ambient_audio::probes
