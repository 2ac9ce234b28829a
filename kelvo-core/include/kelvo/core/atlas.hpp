#pragma once
// The atlas: the planet's heights and land-cover classes as square tiles of
// 65 x 65 samples on the cube faces, levels 0 to 6, read through the mount and
// never written by the game. `Atlas` answers point queries from the level-6
// tiles through one locked cache per layer.

#include <cstdint>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/tile_cache.hpp"

namespace atlas {

inline constexpr std::size_t TILE_EDGE = 65;
inline constexpr std::size_t TILE_SAMPLES = TILE_EDGE * TILE_EDGE;  // 4,225
inline constexpr std::uint8_t SAMPLER_LEVEL = 6;
inline constexpr std::uint32_t PIXELS_PER_FACE = 4096;
// A cache drops all its tiles when a miss finds more entries than this.
inline constexpr std::size_t CACHE_FLUSH_ABOVE = 8192;
// The biome class the sampler gives where no tile exists.
inline constexpr std::uint8_t NO_BIOME = 255;
// The land-cover class of lakes and seas: no unit walks, no tree grows and no
// building stands on it (unless its kind allows water).
inline constexpr std::uint8_t WATER_CLASS = 12;

struct HeightTile {
  std::int16_t min = 0;
  std::int16_t max = 0;
  std::vector<std::int16_t> samples;  // metres, i + 65 j
  KELVO_CODEC_FIELDS(min, max, samples)
  // Every sample a sampler can index is there.
  bool complete() const { return samples.size() >= TILE_SAMPLES; }
};

struct BiomeTile {
  std::vector<std::uint8_t> classes;  // land-cover class code per sample
  std::vector<std::uint8_t> weight;   // percent per sample
  KELVO_CODEC_FIELDS(classes, weight)
  bool complete() const { return classes.size() >= TILE_SAMPLES && weight.size() >= TILE_SAMPLES; }
};

enum class Layer : std::uint8_t { Height, Biome };

// KELVO_ATLAS_DIR when set and valid UTF-8 (an empty value is used as it is:
// the current directory), else "assets/atlas".
std::filesystem::path dir_from_env();

// dir / "height" | "biome" / "<face>/<level>/<tx>_<ty>.hgt|bio".
std::filesystem::path tile_path(const std::filesystem::path& dir, Layer layer, const cube::ChunkKey& key);

class Atlas {
 public:
  // An atlas over a directory; reads nothing until asked.
  explicit Atlas(std::filesystem::path dir);
  // Over dir_from_env().
  static Atlas from_env();

  const std::filesystem::path& dir() const { return dir_; }

  // The level-6 tile holding a direction, from the cache (or read into it).
  std::shared_ptr<const HeightTile> height_tile(const cube::ChunkKey& key) const;
  std::shared_ptr<const BiomeTile> biome_tile(const cube::ChunkKey& key) const;

  std::size_t cached_heights() const { return heights_->size(); }
  std::size_t cached_biomes() const { return biomes_->size(); }
  // The tile reads the system refused (core::refused): those tiles count as
  // missing, so what is derived from this atlas is not what its files hold.
  std::uint64_t refused_reads() const { return refused_->load(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<core::TileCache<HeightTile>> heights_;
  std::unique_ptr<core::TileCache<BiomeTile>> biomes_;
  std::unique_ptr<std::atomic<std::uint64_t>> refused_;
};

// The height at a direction in metres, or nothing where the tile is missing.
std::optional<float> sample_height(const Atlas& atlas, const glm::dvec3& dir);
// (class code, weight fraction), or (255, 0.0) where the tile is missing.
std::pair<std::uint8_t, float> sample_biome(const Atlas& atlas, const glm::dvec3& dir);
// Metres of height per metre of ground; 0 where any of the four samples is missing.
float slope_at(const Atlas& atlas, const glm::dvec3& dir);
// The ground between slope_at's opposite probes, in metres: its slope is the
// larger height difference of the two pairs over this.
inline constexpr double SLOPE_RUN_M = 4886.49579980971;

}  // namespace atlas

namespace tile_format {

// The tile records in their envelope; sequence lengths are not checked.
kelvo::Result<atlas::HeightTile> read_height_tile(const std::filesystem::path& path);
kelvo::Result<atlas::BiomeTile> read_biome_tile(const std::filesystem::path& path);

}  // namespace tile_format
