/*
 * Turns a direction from the planet's centre into a height, a biome or a slope read from tile
 * files. The direction becomes a pixel at one fixed level, the pixel's tile comes from a cache
 * with one map per layer, and the value is picked from the tile's sample arrays. A tile that
 * cannot be read or is incomplete is cached as null, and each sampler turns that null into its own
 * fallback. Reads that the system refused are also counted, so a caller can tell them from plain
 * absence.
 */
#include "kelvo/core/atlas.hpp"

#include <cmath>

#include <fmt/format.h>

#include "kelvo/base/env.hpp"
#include "kelvo/core/read_file.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/core/tile_format.hpp"

namespace tile_format {

kelvo::Result<atlas::HeightTile> read_height_tile(const std::filesystem::path& path) {
  return read_envelope<atlas::HeightTile>(path);
}
kelvo::Result<atlas::BiomeTile> read_biome_tile(const std::filesystem::path& path) {
  return read_envelope<atlas::BiomeTile>(path);
}

}  // namespace tile_format

namespace atlas {

namespace {

struct Pixel {
  cube::ChunkKey key;
  std::size_t index;
};

// A tile spans 64 pixels but stores rows of 65 samples, hence the two different factors. With p =
// 130 and q = 70 the tile is (2, 1), the column 2 and the row 6, so the index is 2 + 65 * 6 = 392.
// The 65th column and row are not picked here.
Pixel pixel_of(const glm::dvec3& dir) {
  const cube::FaceUv f = cube::dir_to_face_uv(sphere::normalise(dir));
  const std::uint32_t p = cube::cell_index(f.u, PIXELS_PER_FACE);
  const std::uint32_t q = cube::cell_index(f.v, PIXELS_PER_FACE);
  return Pixel{{p / 64, q / 64, f.face, SAMPLER_LEVEL}, static_cast<std::size_t>(p % 64 + 65 * (q % 64))};
}

}  // namespace

// Face 2, level 6, x 5, y 9 gives height/2/6/5_9.hgt or biome/2/6/5_9.bio below the directory.
std::filesystem::path tile_path(const std::filesystem::path& dir, Layer layer, const cube::ChunkKey& key) {
  const bool h = layer == Layer::Height;
  return dir / (h ? "height" : "biome") /
         fmt::format("{}/{}/{}_{}.{}", key.face, key.level, key.x, key.y, h ? "hgt" : "bio");
}

// The caches and the counter sit behind pointers, so the const tile lookups can still fill and
// count through them.
Atlas::Atlas(std::filesystem::path dir)
    : dir_(std::move(dir)),
      heights_(std::make_unique<core::TileCache<HeightTile>>(CACHE_FLUSH_ABOVE)),
      biomes_(std::make_unique<core::TileCache<BiomeTile>>(CACHE_FLUSH_ABOVE)),
      refused_(std::make_unique<std::atomic<std::uint64_t>>(0)) {}

std::filesystem::path dir_from_env() {
  if (auto v = kelvo::env_var("KELVO_ATLAS_DIR")) return std::filesystem::path(*v);
  return "assets/atlas";
}

Atlas Atlas::from_env() { return Atlas(dir_from_env()); }

// The reader runs on a cache miss, under that cache's lock. Its null is cached too, so a refused
// read is counted per miss and not per sample.
std::shared_ptr<const HeightTile> Atlas::height_tile(const cube::ChunkKey& key) const {
  return heights_->get(key, [&]() -> std::shared_ptr<const HeightTile> {
    auto t = tile_format::read_height_tile(tile_path(dir_, Layer::Height, key));
    if (!t && core::refused(t.error())) refused_->fetch_add(1);
    // A short tile would be indexed out of its samples: it counts as missing.
    if (!t || !t->complete()) return nullptr;
    return std::make_shared<const HeightTile>(std::move(*t));
  });
}

std::shared_ptr<const BiomeTile> Atlas::biome_tile(const cube::ChunkKey& key) const {
  return biomes_->get(key, [&]() -> std::shared_ptr<const BiomeTile> {
    auto t = tile_format::read_biome_tile(tile_path(dir_, Layer::Biome, key));
    if (!t && core::refused(t.error())) refused_->fetch_add(1);
    if (!t || !t->complete()) return nullptr;
    return std::make_shared<const BiomeTile>(std::move(*t));
  });
}

std::optional<float> sample_height(const Atlas& atlas, const glm::dvec3& dir) {
  const Pixel px = pixel_of(dir);
  auto tile = atlas.height_tile(px.key);
  if (!tile) return std::nullopt;
  return static_cast<float>(tile->samples[px.index]);
}

// The stored weight is in hundredths: 75 comes back as 0.75. Without a tile the weight is 0 and
// the class NO_BIOME, which callers must tell apart from a real class.
std::pair<std::uint8_t, float> sample_biome(const Atlas& atlas, const glm::dvec3& dir) {
  const Pixel px = pixel_of(dir);
  auto tile = atlas.biome_tile(px.key);
  if (!tile) return {NO_BIOME, 0.0f};
  return {tile->classes[px.index], static_cast<float>(tile->weight[px.index]) / 100.0f};
}

// Compares the heights one small step east and west, then north and south, and divides the larger
// difference by the run: differences of 6 and 2 give 6 / SLOPE_RUN_M. If one of the four heights
// is missing the result is 0, the same as for flat ground.
float slope_at(const Atlas& atlas, const glm::dvec3& dir) {
  const glm::dvec3 n = sphere::normalise(dir);
  const sphere::LocalFrame f = sphere::local_frame(n);
  constexpr double d = 0.0003834951969714103;
  const auto h1 = sample_height(atlas, sphere::normalise(n + d * f.east));
  const auto h2 = sample_height(atlas, sphere::normalise(n - d * f.east));
  const auto h3 = sample_height(atlas, sphere::normalise(n + d * f.north));
  const auto h4 = sample_height(atlas, sphere::normalise(n - d * f.north));
  if (!h1 || !h2 || !h3 || !h4) return 0.0f;
  const double a = std::fabs(static_cast<double>(*h1) - static_cast<double>(*h2));
  const double b = std::fabs(static_cast<double>(*h3) - static_cast<double>(*h4));
  return static_cast<float>(std::fmax(a, b) / SLOPE_RUN_M);
}

}  // namespace atlas
