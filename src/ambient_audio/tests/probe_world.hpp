#pragma once
// A small world for the probe tests: level-5 tiles written as make_world
// writes them (envelopes at their atlas paths below the test's own folder,
// which becomes the current directory), each sample given by a function of
// its direction, and river sets given by hand.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include <glm/geometric.hpp>

#include "ambient_audio/probes.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/core/tile_format.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace ambient_audio::probes::testing {

struct Ground {
  std::int16_t height = 0;
  std::uint8_t klass = 0;
  std::uint8_t weight = 0;
};
using GroundAt = std::function<Ground(const glm::dvec3& dir)>;

inline glm::dvec3 sample_dir(const cube::ChunkKey& key, std::uint32_t column, std::uint32_t row) {
  const double u = (key.x + column / 64.0) / PROBE_TILES_PER_EDGE;
  const double v = (key.y + row / 64.0) / PROBE_TILES_PER_EDGE;
  return cube::face_uv_dir(key.face, u, v);
}

inline ProbeTile make_tile(const cube::ChunkKey& key, const GroundAt& ground) {
  ProbeTile t;
  for (std::uint32_t row = 0; row < atlas::TILE_EDGE; ++row) {
    for (std::uint32_t column = 0; column < atlas::TILE_EDGE; ++column) {
      const Ground g = ground(sample_dir(key, column, row));
      t.height.samples.push_back(g.height);
      t.biome.classes.push_back(g.klass);
      t.biome.weight.push_back(g.weight);
    }
  }
  return t;
}

inline cube::ChunkKey tile_key(std::uint8_t face, std::uint32_t x, std::uint32_t y) {
  return cube::ChunkKey{x, y, face, PROBE_LEVEL};
}

// The current directory moves into a fresh folder for the test's life.
class ProbeWorld {
 public:
  ProbeWorld() { std::filesystem::current_path(dir_.path()); }

  template <class T>
  void write(atlas::Layer layer, const cube::ChunkKey& key, const T& record) {
    const std::filesystem::path path = atlas::tile_path(dir_ / PROBE_ATLAS_DIR, layer, key);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(kelvo::write_file_atomic(path, tile_format::to_envelope(record)));
  }
  void write_tile(const cube::ChunkKey& key, const ProbeTile& tile) {
    write(atlas::Layer::Height, key, tile.height);
    write(atlas::Layer::Biome, key, tile.biome);
  }
  // Every tile within one of the key's on its face.
  void write_around(const cube::ChunkKey& key, const GroundAt& ground) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const cube::ChunkKey k = tile_key(key.face, key.x + dx, key.y + dy);
        write_tile(k, make_tile(k, ground));
      }
  }

  // Samples once to start the loads, collects them (the pool runs them at
  // once), and samples again.
  ProbeSample sample_loaded(const glm::dvec3& dir) {
    sample_probes(dir, cache, pool);
    collect(cache);
    return sample_probes(dir, cache, pool);
  }

  const std::filesystem::path& folder() const { return dir_.path(); }

  engine::AsyncComputeTaskPool pool{engine::TaskPool::RunInline{}};
  ProbeTileCache cache;

 private:
  kelvo::testing::CwdGuard cwd_;
  kelvo::testing::TempDir dir_{"ambient-probes"};
};

// A river set of the given rivers, each filed in the buckets of its points.
inline RiverSet river_set(std::vector<rivers::ClientRiver> list) {
  rivers::ClientRiverIndex index;
  index.rivers = std::move(list);
  for (std::uint32_t id = 0; id < index.rivers.size(); ++id)
    for (const glm::dvec3& p : index.rivers[id].points) {
      auto& ids = index.buckets[rivers::bucket_key(p)];
      if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
  return std::make_shared<const rivers::ClientRiverIndex>(std::move(index));
}

// A two-point river whose nearest point to `at` is its first, `distance`
// world units away along `toward` (a unit tangent at `at`).
inline rivers::ClientRiver river_at(const glm::dvec3& at, const glm::dvec3& toward, double distance, float width,
                                    std::uint8_t order) {
  // The chord of the angle a is 2 sin(a/2) on the unit sphere.
  const double a = 2.0 * std::asin(distance / (2.0 * 12742.0));
  auto along = [&](double angle) { return glm::normalize(at * std::cos(angle) + toward * std::sin(angle)); };
  rivers::ClientRiver r;
  r.points = {along(a), along(a + 0.01)};
  r.width = width;
  r.order = order;
  return r;
}

}  // namespace ambient_audio::probes::testing
