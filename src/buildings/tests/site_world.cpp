/*
 * Builds the fixture world for the site rules by writing real atlas tiles and then reading them
 * back through an Atlas. The constructor writes four height and biome tile pairs into the
 * temporary directory, opens the atlas on that directory, and builds the river index in memory
 * from a two-point river. Centre and offset give the tests directions on those tiles, so a site
 * can be placed a known number of surface units from a feature.
 */
#include "site_world.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kelvo/base/file.hpp"
#include "kelvo/core/tile_format.hpp"

namespace game::buildings::test {

namespace {

// Class and weight are uniform over the tile, while the height depends on the column i alone, so a
// tile is flat or rises along one axis. The ASSERTs leave this function but not its caller.
void write_tile(const std::filesystem::path& root, const cube::ChunkKey& key, std::uint8_t cls, std::uint8_t weight,
                const std::function<std::int16_t(int i)>& height) {
  atlas::HeightTile h;
  atlas::BiomeTile b;
  h.samples.resize(atlas::TILE_SAMPLES);
  b.classes.assign(atlas::TILE_SAMPLES, cls);
  b.weight.assign(atlas::TILE_SAMPLES, weight);
  // The extremes start inverted so that the first sample replaces both.
  h.min = INT16_MAX;
  h.max = INT16_MIN;
  for (int j = 0; j < 65; ++j) {
    for (int i = 0; i < 65; ++i) {
      const auto k = static_cast<std::size_t>(i + 65 * j);
      h.samples[k] = height(i);
      h.min = std::min(h.min, h.samples[k]);
      h.max = std::max(h.max, h.samples[k]);
    }
  }
  const auto hp = atlas::tile_path(root, atlas::Layer::Height, key);
  const auto bp = atlas::tile_path(root, atlas::Layer::Biome, key);
  std::filesystem::create_directories(hp.parent_path());
  std::filesystem::create_directories(bp.parent_path());
  kelvo::WriteOptions quick;
  quick.sync = false;
  ASSERT_TRUE(kelvo::write_file_atomic(hp, tile_format::to_envelope(h), quick));
  ASSERT_TRUE(kelvo::write_file_atomic(bp, tile_format::to_envelope(b), quick));
}

// Returns latitude first, then longitude, in radians, with y as the polar axis and longitude 0 at
// +z.
std::pair<float, float> lat_lon(const glm::dvec3& d) {
  const glm::dvec3 n = sphere::normalise(d);
  return {static_cast<float>(std::asin(n.y)), static_cast<float>(std::atan2(n.x, n.z))};
}

}  // namespace

glm::dvec3 centre(const cube::ChunkKey& key) { return cube::cell_center_dir(key); }

// Dividing by the planet's radius turns surface units into the angle of the step.
glm::dvec3 offset(const glm::dvec3& from, double units) {
  const glm::dvec3 u = sphere::normalise(from);
  return sphere::step_from(u, sphere::local_frame(u), 1.0, 0.0, units / sphere::PLANET_RADIUS);
}

SiteFixture::SiteFixture() {
  const std::filesystem::path root = dir.path();
  const auto flat = [](std::int16_t h) { return [h](int) { return h; }; };
  write_tile(root, SPARSE, 3, 2, flat(300));
  write_tile(root, WOODS, 3, 200, flat(300));
  write_tile(root, WATER, 12, 100, flat(-30));
  // Columns 0 to 64 give heights 0 to 2560, well inside int16.
  write_tile(root, RAMP, 3, 2, [](int i) { return static_cast<std::int16_t>(40 * i); });
  atlas = std::make_unique<atlas::Atlas>(root);
  // A river of 500 m (about 20 units across its bed) crossing the sparse
  // tile's centre; far enough from the other tiles' centres.
  ::rivers::River r;
  r.width = 500.0f;
  r.order = 3;
  const glm::dvec3 c = centre(SPARSE);
  const sphere::LocalFrame f = sphere::local_frame(c);
  const glm::dvec3 a = sphere::normalise(c + f.north * (60.0 / sphere::PLANET_RADIUS));
  const glm::dvec3 b = sphere::normalise(c - f.north * (60.0 / sphere::PLANET_RADIUS));
  r.points = {lat_lon(a), lat_lon(b)};
  r.profile = {0.0f, 0.0f};
  r.widths = {500.0f, 500.0f};
  river_index = rivers::ClientRiverIndex::build({r});
}

}  // namespace game::buildings::test
