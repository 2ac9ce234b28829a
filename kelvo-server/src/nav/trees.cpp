#include "kelvo/server/nav/trees.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>

#include "kelvo/base/log.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/core/mix.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/order.hpp"
#include "per_face.hpp"

namespace nav {

namespace {

constexpr float kMinWeight = 0.02f;
constexpr std::uint8_t kWater = 12;
constexpr float kMinHeight = 1.0f;
constexpr double kMaxSlope = 0.55;
constexpr double kRiverClearance = 0.5;
constexpr double kRiverWidthScale = 40.0;
constexpr double kVeinClearance = 0.6;
constexpr std::uint32_t kPixelsPerTile = 64;
constexpr std::uint32_t kTilesPerFace = atlas::PIXELS_PER_FACE / kPixelsPerTile;

auto logger() { return kelvo::log::get("kelvo_server::nav"); }

// The pixel-level part of the rule: biome and height.
bool pixel_may_hold_trees(std::uint8_t cls, float weight, std::optional<float> height) {
  if (!(weight > kMinWeight) || cls == kWater || cls == atlas::NO_BIOME) return false;
  return height && *height >= kMinHeight;
}

// The cell-level part after the pixel tests, in the rule's order: the draw,
// then the height and slope at the cell centre, the rivers, the veins.
bool cell_passes(const atlas::Atlas& atlas, const NavData& nav, const NavCell& cell, float weight,
                 std::optional<float> height_at_centre, std::uint64_t seed_hash) {
  if (!(tree_probability(weight) >= tree_draw(cell.key(), seed_hash))) return false;
  if (!height_at_centre || !(*height_at_centre >= kMinHeight)) return false;
  const Vec3 c = cell_center(cell, FINE_N);
  if (!(static_cast<double>(atlas::slope_at(atlas, c)) <= kMaxSlope)) return false;
  if (const rivers::RiverIndex* r = nav.rivers.get(); r && r->is_near(c, kRiverClearance, kRiverWidthScale, 0.0)) {
    return false;
  }
  return !vein_near(nav, c, kVeinClearance);
}

}  // namespace

std::uint64_t tree_seed_hash(std::uint64_t seed) { return core::splitmix(seed ^ 0x77eeu); }

double tree_draw(std::uint64_t cell_key, std::uint64_t seed_hash) {
  const std::uint64_t c1 = core::splitmix(cell_key ^ seed_hash);
  return core::unit_f64(core::splitmix(c1 | 1u));
}

double tree_probability(float weight) { return std::min(0.95, static_cast<double>(0.6f * weight)); }

bool holds_tree(const atlas::Atlas& atlas, const NavData& nav, const NavCell& cell, std::uint64_t seed_hash) {
  const Vec3 c = cell_center(cell, FINE_N);
  const auto [cls, weight] = atlas::sample_biome(atlas, c);
  const auto height = atlas::sample_height(atlas, c);
  if (!pixel_may_hold_trees(cls, weight, height)) return false;
  return cell_passes(atlas, nav, cell, weight, height, seed_hash);
}

std::vector<std::uint64_t> place_trees_face(const std::filesystem::path& atlas_dir, const NavData& nav,
                                            std::uint64_t seed, std::uint8_t face, std::stop_token stop) {
  // Each face thread samples through its own caches: the six share no lock.
  const atlas::Atlas local(atlas_dir);
  const std::uint64_t S = tree_seed_hash(seed);
  std::vector<std::uint64_t> words;
  // Pixels are visited tile by tile: a missing tile makes all its pixels
  // treeless (class 255), and every pixel's samples come from its own tile,
  // so the order of the visit changes nothing in the result.
  for (std::uint32_t ty = 0; ty < kTilesPerFace; ++ty) {
    if (stop.stop_requested()) return words;
    for (std::uint32_t tx = 0; tx < kTilesPerFace; ++tx) {
      const cube::ChunkKey key{tx, ty, face, atlas::SAMPLER_LEVEL};
      const auto biome = local.biome_tile(key);
      if (!biome) continue;
      const auto heights = local.height_tile(key);
      if (!heights) continue;
      for (std::uint32_t j = 0; j < kPixelsPerTile; ++j) {
        for (std::uint32_t k = 0; k < kPixelsPerTile; ++k) {
          const std::size_t idx = k + atlas::TILE_EDGE * j;
          const float weight = static_cast<float>(biome->weight[idx]) / 100.0f;
          // A cell centre lies well inside its pixel, so the pixel's height
          // is also the height at each of its 16 cell centres.
          const std::optional<float> height = static_cast<float>(heights->samples[idx]);
          if (!pixel_may_hold_trees(biome->classes[idx], weight, height)) continue;
          const std::uint32_t px = tx * kPixelsPerTile + k;
          const std::uint32_t py = ty * kPixelsPerTile + j;
          for (std::uint32_t b = 0; b < 4; ++b) {
            for (std::uint32_t a = 0; a < 4; ++a) {
              const NavCell cell{4 * px + a, 4 * py + b, face};
              if (!cell_passes(local, nav, cell, weight, height, S)) continue;
              if (words.empty()) words.assign(tree_index::WORDS_PER_FACE, 0);
              const std::size_t i = static_cast<std::size_t>(cell.u) + static_cast<std::size_t>(FINE_N) * cell.v;
              words[i >> 6] |= std::uint64_t{1} << (i & 63);
            }
          }
        }
      }
    }
  }
  return words;
}

void build_tree_index(NavData& nav, std::uint64_t seed, std::stop_token stop) {
  if (tree_index_ready(nav) || stop.stop_requested()) return;
  const std::uint64_t B = cache::world_data_fingerprint(nav.atlas_dir);
  if (auto payload = cache::load("tree_index", seed, B)) {
    if (auto index = tree_index::TreeIndex::from_bytes(*payload)) {
      logger()->info("nav: indice alberi da cache ({} alberi)", index->count());
      nav.publish_trees(std::make_shared<const tree_index::TreeIndex>(std::move(*index)));
      return;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  std::array<std::vector<std::uint64_t>, 6> faces;
  detail::run_per_face([&](std::uint8_t f) { faces[f] = place_trees_face(nav.atlas_dir, nav, seed, f, stop); });
  if (stop.stop_requested()) return;
  auto index = std::make_shared<tree_index::TreeIndex>();
  for (std::uint8_t f = 0; f < 6; ++f) index->set_face_words(f, std::move(faces[f]));
  const std::uint64_t count = index->count();
  const std::chrono::duration<float> secs = std::chrono::steady_clock::now() - started;
  logger()->info("nav: indice alberi costruito ({} alberi, {:.1f}s)", count, secs.count());
  if (B != 0 && !cache::disabled()) cache::store("tree_index", seed, B, index->to_bytes());
  nav.publish_trees(std::move(index));
}

bool tree_index_ready(const NavData& nav) { return nav.published_trees() != nullptr; }

std::vector<tree_index::TreeHit> trees_near(const NavData& nav, const Vec3& centre, double radius,
                                            const std::unordered_set<std::uint64_t>& leave_out, std::uint64_t seed) {
  radius = std::min(radius, MAX_TREE_QUERY_GU);  // a NaN stays NaN: it scans nothing
  if (auto index = nav.published_trees()) return index->query_radius(centre, radius, leave_out);
  if (!nav.atlas) return {};

  const Vec3 P = normalise(centre);
  const Tangent tb = tangent_basis(P);
  // A NaN or negative radius scans nothing beyond the point's own cell.
  const std::int64_t n =
      std::max<std::int64_t>(0, kelvo::saturating_cast<std::int64_t>(std::ceil(radius / FINE_CELL_GU)));
  const std::uint64_t S = tree_seed_hash(seed);
  std::unordered_set<std::uint64_t> seen;
  std::vector<server::TreeHit> found;
  for (std::int64_t i = -n; i <= n; ++i) {
    for (std::int64_t j = -n; j <= n; ++j) {
      const Vec3 q = sphere::step_from(P, tb, static_cast<double>(j), static_cast<double>(i), FINE_CELL_RAD);
      const cube::FaceUv f = cube::dir_to_face_uv(q);
      const std::int64_t iu = std::max<std::int64_t>(0, kelvo::saturating_cast<std::int64_t>(std::floor(f.u * FINE_N)));
      const std::int64_t iv = std::max<std::int64_t>(0, kelvo::saturating_cast<std::int64_t>(std::floor(f.v * FINE_N)));
      if (iu >= FINE_N || iv >= FINE_N) continue;
      const NavCell cell{static_cast<std::uint32_t>(iu), static_cast<std::uint32_t>(iv), f.face};
      const std::uint64_t key = cell.key();
      if (!seen.insert(key).second || leave_out.contains(key)) continue;
      if (!holds_tree(*nav.atlas, nav, cell, S)) continue;
      // The same centre and distance as the index query gives.
      const Vec3 c = cube::pixel_key_dir(key);
      const double d = angle(P, c);
      if (d * PLANET_RADIUS_GU <= radius) found.push_back({d, server::TreeId{key}, c});
    }
  }
  server::sort_tree_hits(found);
  std::vector<tree_index::TreeHit> out;
  out.reserve(found.size());
  for (const auto& h : found) out.push_back({h.id.value, h.direction});
  return out;
}

}  // namespace nav
