#include "kelvo/server/nav/trees.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include <sys/mman.h>

#include "kelvo/base/log.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/order.hpp"
#include "per_face.hpp"

namespace nav {

namespace {

constexpr float kMinWeight = 0.02f;
constexpr float kMinHeight = 1.0f;
constexpr double kMaxSlope = 0.55;
constexpr double kRiverClearance = 0.5;
constexpr double kRiverWidthScale = 40.0;
constexpr double kVeinClearance = 0.6;
constexpr std::uint32_t kPixelsPerTile = 64;
constexpr std::uint32_t kTilesPerFace = atlas::PIXELS_PER_FACE / kPixelsPerTile;

constinit kelvo::log::Logger logger("kelvo_server::nav");

// The pixel-level part of the rule: biome and height.
bool pixel_may_hold_trees(std::uint8_t cls, float weight, std::optional<float> height) {
  if (!(weight > kMinWeight) || cls == atlas::WATER_CLASS || cls == atlas::NO_BIOME) return false;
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

// The placement build proves the rule's costly tests passed for whole areas
// at once and tests cell by cell only where it cannot. Its radii bound the
// great-circle distance from an area's centre point to every fine cell
// centre in it: a cell spans at most one fine cell angle (FINE_CELL_RAD)
// along either grid line of the equi-angular faces, so a centre m cells
// along u and n along v lies within (m + n) cell angles. Half a cell of
// slack covers rounding.
constexpr std::uint32_t kPixelsPerBlock = 4;  // 16 fine cells: one river bucket
constexpr std::uint32_t kBlocksPerTile = kPixelsPerTile / kPixelsPerBlock;
static_assert(kBlocksPerTile * kTilesPerFace == rivers::BUCKETS);
constexpr double kPixelReachRad = 3.5 * FINE_CELL_RAD;            // 1.5 + 1.5 cells
constexpr double kPixelReachGu = 3.5 * FINE_CELL_GU;
constexpr double kBlockReachRad = 15.5 * FINE_CELL_RAD;           // 7.5 + 7.5 cells
constexpr double kBlockReachGu = 15.5 * FINE_CELL_GU;
constexpr double kTileReachRad = 255.5 * FINE_CELL_RAD;           // 127.5 + 127.5 cells
// vein_near(radius 0.6) looks for a vein nearer than 2.6 game units; a
// hundredth more covers the rounding of the arc cosine near 0.
constexpr double kVeinReachRad = (kVeinClearance + 2.0 + 0.01) / PLANET_RADIUS_GU;

// The ore veins in cubes of 3D space, to find those near an area quickly.
class VeinGrid {
 public:
  explicit VeinGrid(std::vector<Vec3> positions) : positions_(std::move(positions)) {
    for (std::uint32_t i = 0; i < positions_.size(); ++i) {
      const Vec3& p = positions_[i];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
      cells_[key(index(p.x), index(p.y), index(p.z))].push_back(i);
    }
  }

  // Appends the veins less than `angle` radians from a unit direction. The
  // chord to a point is never longer than the arc, so every such vein lies in
  // the box of half-width `angle` around the direction.
  void near(const Vec3& centre, double angle, std::vector<Vec3>& out) const {
    if (cells_.empty()) return;
    const double limit = std::cos(angle);
    for (std::int64_t x = index(centre.x - angle); x <= index(centre.x + angle); ++x) {
      for (std::int64_t y = index(centre.y - angle); y <= index(centre.y + angle); ++y) {
        for (std::int64_t z = index(centre.z - angle); z <= index(centre.z + angle); ++z) {
          auto it = cells_.find(key(x, y, z));
          if (it == cells_.end()) continue;
          for (std::uint32_t i : it->second) {
            if (sphere::dot(centre, positions_[i]) > limit) out.push_back(positions_[i]);
          }
        }
      }
    }
  }

 private:
  static constexpr double kEdge = 0.02;  // about 250 game units
  static std::int64_t index(double t) { return static_cast<std::int64_t>(std::floor(t / kEdge)); }
  static std::uint64_t key(std::int64_t x, std::int64_t y, std::int64_t z) {
    // |t| <= 1 gives indices of -50 to 50.
    return static_cast<std::uint64_t>(x + 64) << 16 | static_cast<std::uint64_t>(y + 64) << 8 |
           static_cast<std::uint64_t>(z + 64);
  }
  std::vector<Vec3> positions_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
};

// The points of `from` less than `angle` radians (well below a right angle)
// from a unit direction, into `out`. The dot product rounds far less than
// the radii's slack.
void keep_near(const std::vector<Vec3>& from, const Vec3& centre, double angle, std::vector<Vec3>& out) {
  out.clear();
  const double limit = std::cos(angle);
  for (const Vec3& p : from) {
    if (sphere::dot(centre, p) > limit) out.push_back(p);
  }
}

// The heights of a tile and of kReach pixels around it, from the tiles beside
// it on the same face, for the slope test. slope_at probes one pixel angle
// (at a face centre) east, west, north and south of a cell centre, which on
// the equi-angular face is at most 1.42 pixels along either axis: every probe
// of a pixel's cells lands within 2 pixels of it. Where every height present
// in that window differs from the others by no more than the rule allows,
// each cell's slope is within the limit (a probe on a missing tile makes the
// slope 0, which passes too); a window reaching past the face edge, where
// probes may land on another face, proves nothing.
class SlopeWindow {
 public:
  void fill(const atlas::Atlas& atlas, const cube::ChunkKey& key) {
    std::shared_ptr<const atlas::HeightTile> around[3][3];
    bool beyond[3][3];
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const std::int64_t x = static_cast<std::int64_t>(key.x) + dx, y = static_cast<std::int64_t>(key.y) + dy;
        beyond[dy + 1][dx + 1] = x < 0 || y < 0 || x >= kTilesPerFace || y >= kTilesPerFace;
        if (beyond[dy + 1][dx + 1]) continue;
        around[dy + 1][dx + 1] = atlas.height_tile(
            cube::ChunkKey{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), key.face, key.level});
      }
    }
    // Where the whole padded tile lies within the limit, so does every
    // window inside it: most tiles settle here without the windows.
    {
      Span all;
      for (int ty = 0; ty < 3; ++ty) {
        for (int tx = 0; tx < 3; ++tx) {
          all.beyond = all.beyond || beyond[ty][tx];
          const auto& t = around[ty][tx];
          if (!t) continue;
          const int x0 = tx == 0 ? static_cast<int>(kPixelsPerTile) - kReach : 0;
          const int x1 = tx == 2 ? kReach : static_cast<int>(kPixelsPerTile);
          const int y0 = ty == 0 ? static_cast<int>(kPixelsPerTile) - kReach : 0;
          const int y1 = ty == 2 ? kReach : static_cast<int>(kPixelsPerTile);
          for (int y = y0; y < y1; ++y) {
            const std::int16_t* row = &t->samples[atlas::TILE_EDGE * static_cast<std::size_t>(y)];
            for (int x = x0; x < x1; ++x) {
              all.lo = std::min<std::int32_t>(all.lo, row[x]);
              all.hi = std::max<std::int32_t>(all.hi, row[x]);
            }
          }
        }
      }
      if (!all.beyond && (all.hi < all.lo || within_limit(all.hi - all.lo))) {
        flat_.fill(true);
        return;
      }
    }
    // Each padded row's spans of 2 kReach + 1 samples, then their columns.
    std::array<Span, kSpan * kPixelsPerTile> rows;
    for (int Y = 0; Y < kSpan; ++Y) {
      const int y = Y - kReach;
      const int ty = y < 0 ? 0 : y < static_cast<int>(kPixelsPerTile) ? 1 : 2;
      const int ly = y - (ty - 1) * static_cast<int>(kPixelsPerTile);
      std::array<Span, kSpan> row;
      for (int X = 0; X < kSpan; ++X) {
        const int x = X - kReach;
        const int tx = x < 0 ? 0 : x < static_cast<int>(kPixelsPerTile) ? 1 : 2;
        const int lx = x - (tx - 1) * static_cast<int>(kPixelsPerTile);
        Span& s = row[X];
        if (beyond[ty][tx]) {
          s.beyond = true;
        } else if (const auto& t = around[ty][tx]) {
          s.lo = s.hi = t->samples[static_cast<std::size_t>(lx) + atlas::TILE_EDGE * static_cast<std::size_t>(ly)];
        }
      }
      for (std::uint32_t k = 0; k < kPixelsPerTile; ++k) {
        Span s;
        for (int X = static_cast<int>(k); X <= static_cast<int>(k) + 2 * kReach; ++X) s.take(row[X]);
        rows[static_cast<std::size_t>(Y) * kPixelsPerTile + k] = s;
      }
    }
    for (std::uint32_t j = 0; j < kPixelsPerTile; ++j) {
      for (std::uint32_t k = 0; k < kPixelsPerTile; ++k) {
        Span s;
        for (std::uint32_t Y = j; Y <= j + 2 * kReach; ++Y) s.take(rows[Y * kPixelsPerTile + k]);
        const bool none = s.hi < s.lo;
        flat_[k + kPixelsPerTile * j] = !s.beyond && (none || within_limit(s.hi - s.lo));
      }
    }
  }

  bool flat(std::uint32_t k, std::uint32_t j) const { return flat_[k + kPixelsPerTile * j]; }

 private:
  static constexpr int kReach = 3;
  static constexpr int kSpan = static_cast<int>(kPixelsPerTile) + 2 * kReach;

  // The heights present in a span and whether it reaches past the face.
  struct Span {
    std::int32_t lo = std::numeric_limits<std::int32_t>::max();
    std::int32_t hi = std::numeric_limits<std::int32_t>::min();
    bool beyond = false;
    void take(const Span& o) {
      lo = std::min(lo, o.lo);
      hi = std::max(hi, o.hi);
      beyond = beyond || o.beyond;
    }
  };

  // slope_at's arithmetic on a height difference (in whole metres, as the
  // samples are): rounding is monotone, so a smaller difference passes too.
  static bool within_limit(std::int32_t rise) {
    return static_cast<double>(static_cast<float>(static_cast<double>(rise) / atlas::SLOPE_RUN_M)) <= kMaxSlope;
  }

  std::array<bool, kPixelsPerTile * kPixelsPerTile> flat_{};
};

}  // namespace

std::uint64_t tree_seed_hash(std::uint64_t seed) { return kelvo::splitmix(seed ^ 0x77eeu); }

double tree_draw(std::uint64_t cell_key, std::uint64_t seed_hash) {
  const std::uint64_t c1 = kelvo::splitmix(cell_key ^ seed_hash);
  return kelvo::unit_f64(kelvo::splitmix(c1 | 1u));
}

double tree_probability(float weight) { return std::min(0.95, static_cast<double>(0.6f * weight)); }

bool holds_tree(const atlas::Atlas& atlas, const NavData& nav, const NavCell& cell, std::uint64_t seed_hash) {
  const Vec3 c = cell_center(cell, FINE_N);
  const auto [cls, weight] = atlas::sample_biome(atlas, c);
  const auto height = atlas::sample_height(atlas, c);
  if (!pixel_may_hold_trees(cls, weight, height)) return false;
  return cell_passes(atlas, nav, cell, weight, height, seed_hash);
}

namespace {

// The bits of a face as the build sets them. In the face's layout the rows
// of a tile's cells lie 2 KiB apart and would fight over a few cache sets, so
// a tile's bits go into a dense buffer that stays in the first-level cache; a
// row of tiles makes a strip, which is the face's next 512 KiB; and the face
// grows strip by strip in order, each of its 32 MiB written once.
class FaceWords {
 public:
  // Four neighbouring cells' bits at a row's cell u (a multiple of four) and
  // row v of the current tile, both counted from the tile's corner; without
  // a branch on whether any is set, which no predictor can guess.
  void set(std::uint32_t u, std::uint32_t v, std::uint64_t bits) {
    tile_[v * kTileRowWords + u / 64] |= bits << (u % 64);
    tile_any_ = tile_any_ || bits != 0;
  }

  void end_tile(std::uint32_t tx) {
    if (!tile_any_) return;
    for (std::uint32_t v = 0; v < kCellsPerTile; ++v) {
      std::copy_n(&tile_[v * kTileRowWords], kTileRowWords, &strip_[v * kFaceRowWords + tx * kTileRowWords]);
    }
    tile_.fill(0);
    tile_any_ = false;
    strip_any_ = true;
  }

  void end_strip(std::uint32_t ty) {
    if (!strip_any_) return;
    if (words_.empty()) reserve();
    words_.resize(static_cast<std::size_t>(ty) * kStripWords);
    words_.insert(words_.end(), strip_.begin(), strip_.end());
    std::fill(strip_.begin(), strip_.end(), 0);
    strip_any_ = false;
  }

  // The face's words, or none for a face without trees.
  std::vector<std::uint64_t> finish() {
    if (!words_.empty()) words_.resize(tree_index::WORDS_PER_FACE);
    return std::move(words_);
  }

 private:
  static constexpr std::uint32_t kCellsPerTile = FINE_N / kTilesPerFace;
  static constexpr std::uint32_t kTileRowWords = kCellsPerTile / 64;
  static constexpr std::uint32_t kFaceRowWords = FINE_N / 64;
  static constexpr std::size_t kStripWords = std::size_t{kFaceRowWords} * kCellsPerTile;
  static_assert(kStripWords * kTilesPerFace == tree_index::WORDS_PER_FACE);

  // First touched page by page, a face's 32 MiB cost thousands of page
  // faults, which the six face threads take on one address space; asked for
  // huge pages (the kernel may refuse), a few dozen.
  void reserve() {
    words_.reserve(tree_index::WORDS_PER_FACE);
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(words_.data());
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + tree_index::FACE_BYTES) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }

  std::array<std::uint64_t, std::size_t{kCellsPerTile} * kTileRowWords> tile_{};
  std::vector<std::uint64_t> strip_ = std::vector<std::uint64_t>(kStripWords, 0);
  std::vector<std::uint64_t> words_;
  bool tile_any_ = false;
  bool strip_any_ = false;
};

// The set bits of each row of four cells.
constexpr std::array<std::uint8_t, 16> kBitsSet{0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// tree_occupancy_face, counting the trees as it sets them: a second pass over
// the 32 MiB of a face would cost more.
std::vector<std::uint64_t> place_face(const std::filesystem::path& atlas_dir, const NavData& nav, std::uint64_t seed,
                                      std::uint8_t face, std::stop_token stop, std::uint64_t& trees) {
  std::uint64_t set = 0;
  // Each face thread samples through its own caches: the six share no lock.
  const atlas::Atlas local(atlas_dir);
  const std::uint64_t S = tree_seed_hash(seed);
  const rivers::RiverIndex* river_index = nav.rivers.get();
  const VeinIndex* vein_index = nav.veins.get();
  const VeinGrid veins(vein_index != nullptr ? vein_index->positions : std::vector<Vec3>{});
  SlopeWindow slopes;
  std::vector<Vec3> tile_veins, block_veins, pixel_veins;
  std::vector<rivers::SegmentRef> block_segments, pixel_segments;
  std::vector<rivers::ReadySegment> block_ready;
  FaceWords words;
  // Pixels are visited tile by tile: a missing tile makes all its pixels
  // treeless (class 255), and every pixel's samples come from its own tile,
  // so the order of the visit changes nothing in the result.
  for (std::uint32_t ty = 0; ty < kTilesPerFace; ++ty) {
    if (stop.stop_requested()) {
      trees = set;
      return words.finish();
    }
    for (std::uint32_t tx = 0; tx < kTilesPerFace; ++tx) {
      const cube::ChunkKey key{tx, ty, face, atlas::SAMPLER_LEVEL};
      const auto biome = local.biome_tile(key);
      if (!biome) continue;
      const auto heights = local.height_tile(key);
      if (!heights) continue;
      auto pixel_ok = [&](std::size_t idx) {
        return pixel_may_hold_trees(biome->classes[idx], static_cast<float>(biome->weight[idx]) / 100.0f,
                                    static_cast<float>(heights->samples[idx]));
      };
      bool any = false;
      for (std::uint32_t j = 0; j < kPixelsPerTile && !any; ++j) {
        for (std::uint32_t k = 0; k < kPixelsPerTile && !any; ++k) any = pixel_ok(k + atlas::TILE_EDGE * j);
      }
      if (!any) continue;

      // What each pixel's cells need tested one by one: the slope where the
      // heights around are steep, rivers and veins where one is close enough.
      slopes.fill(local, key);
      tile_veins.clear();
      if (vein_index != nullptr) {
        veins.near(cell_center(NavCell{tx, ty, face}, kTilesPerFace), kTileReachRad + kVeinReachRad, tile_veins);
      }
      for (std::uint32_t by = 0; by < kBlocksPerTile; ++by) {
        for (std::uint32_t bx = 0; bx < kBlocksPerTile; ++bx) {
          const NavCell block{kBlocksPerTile * tx + bx, kBlocksPerTile * ty + by, face};
          const Vec3 block_centre = cell_center(block, rivers::BUCKETS);
          // Every cell centre of a block lies well inside the block's river
          // bucket (bucket edges fall on every 16th fine cell edge), so the
          // segments is_near examines for them are this bucket's.
          block_segments.clear();
          if (river_index != nullptr) {
            river_index->candidates(rivers::BucketKey{face, block.u, block.v}, block_centre, kBlockReachGu,
                                    kRiverClearance, kRiverWidthScale, block_segments);
            river_index->ready(block_segments, kRiverClearance, kRiverWidthScale, block_ready);
          }
          keep_near(tile_veins, block_centre, kBlockReachRad + kVeinReachRad, block_veins);
          for (std::uint32_t j = kPixelsPerBlock * by; j < kPixelsPerBlock * (by + 1); ++j) {
            for (std::uint32_t k = kPixelsPerBlock * bx; k < kPixelsPerBlock * (bx + 1); ++k) {
              const std::size_t idx = k + atlas::TILE_EDGE * j;
              if (!pixel_ok(idx)) continue;
              const std::uint32_t px = tx * kPixelsPerTile + k;
              const std::uint32_t py = ty * kPixelsPerTile + j;
              const bool flat = slopes.flat(k, j);
              pixel_segments.clear();
              pixel_veins.clear();
              if (!block_segments.empty() || !block_veins.empty()) {
                const Vec3 centre = cell_center(NavCell{px, py, face}, atlas::PIXELS_PER_FACE);
                if (!block_segments.empty()) {
                  rivers::RiverIndex::candidates_among(block_ready, centre, kPixelReachGu, pixel_segments);
                }
                keep_near(block_veins, centre, kPixelReachRad + kVeinReachRad, pixel_veins);
              }
              // The cells' own river test looks only at the pixel's
              // candidates: is_near finds no other segment for them.
              const bool dry = pixel_segments.empty();
              const double p = tree_probability(static_cast<float>(biome->weight[idx]) / 100.0f);
              const bool sure = flat && dry && pixel_veins.empty();
              for (std::uint32_t b = 0; b < 4; ++b) {
                // A row of the pixel's cells is four neighbouring bits of one
                // word. Where the other tests are settled for the pixel the
                // draws go in without a branch on their outcome, which no
                // predictor can guess.
                const NavCell first{4 * px, 4 * py + b, face};
                std::uint64_t row = 0;
                if (sure) {
                  for (std::uint32_t a = 0; a < 4; ++a) {
                    row |= std::uint64_t{p >= tree_draw(first.key() + (std::uint64_t{a} << 24), S)} << a;
                  }
                } else {
                  for (std::uint32_t a = 0; a < 4; ++a) {
                    const NavCell cell{first.u + a, first.v, face};
                    // The rule's order: the draw, then (the height being the
                    // pixel's, tested above) the slope, the rivers, the veins.
                    if (!(p >= tree_draw(cell.key(), S))) continue;
                    const Vec3 C = cell_center(cell, FINE_N);
                    if (!flat && !(static_cast<double>(atlas::slope_at(local, C)) <= kMaxSlope)) continue;
                    if (!dry && river_index->near_among(pixel_segments, C, kRiverClearance, kRiverWidthScale, 0.0)) {
                      continue;
                    }
                    if (vein_within_among(nav, C, kVeinClearance + 2.0, pixel_veins)) continue;
                    row |= std::uint64_t{1} << a;
                  }
                }
                words.set(4 * k, 4 * j + b, row);
                set += kBitsSet[row];
              }
            }
          }
        }
      }
      words.end_tile(tx);
    }
    words.end_strip(ty);
  }
  // Its own atlas read tiles the shared one never saw.
  if (local.refused_reads() > 0) nav.world_data_refused.store(true);
  trees = set;
  return words.finish();
}

}  // namespace

std::vector<std::uint64_t> tree_occupancy_face(const std::filesystem::path& atlas_dir, const NavData& nav,
                                               std::uint64_t seed, std::uint8_t face, std::stop_token stop) {
  std::uint64_t trees = 0;
  return place_face(atlas_dir, nav, seed, face, std::move(stop), trees);
}

std::uint64_t tree_index_cache_word(std::uint64_t seed) {
  // 1: rivers looked for on one face only; 2: across the cube's seams too.
  constexpr std::uint64_t kPlacementRule = 2;
  return kelvo::splitmix(seed ^ (kPlacementRule << 56));
}

void build_tree_index(NavData& nav, std::uint64_t seed, std::stop_token stop) {
  if (tree_index_ready(nav) || stop.stop_requested()) return;
  const std::uint64_t B = nav.world_fingerprint();
  const std::uint64_t word = tree_index_cache_word(seed);
  if (auto payload = cache::load("tree_index", word, B)) {
    if (auto index = tree_index::TreeIndex::from_bytes(*payload)) {
      logger->info("nav: indice alberi da cache ({} alberi)", index->count());
      nav.publish_trees(std::make_shared<const tree_index::TreeIndex>(std::move(*index)));
      return;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  std::array<std::vector<std::uint64_t>, 6> faces;
  std::array<std::uint64_t, 6> counts{};
  detail::run_per_face(nav, [&](std::uint8_t f) { faces[f] = place_face(nav.atlas_dir, nav, seed, f, stop, counts[f]); });
  if (stop.stop_requested()) return;
  auto index = std::make_shared<tree_index::TreeIndex>();
  std::uint64_t count = 0;
  for (std::uint8_t f = 0; f < 6; ++f) {
    index->set_face_words(f, std::move(faces[f]));
    count += counts[f];
  }
  const std::chrono::duration<float> secs = std::chrono::steady_clock::now() - started;
  logger->info("nav: indice alberi costruito ({} alberi, {:.1f}s)", count, secs.count());
  if (B != 0 && !cache::disabled() && detail::cacheable(nav, "l'indice alberi"))
    cache::store("tree_index", word, B, index->to_bytes());
  nav.publish_trees(std::move(index));
}

bool tree_index_ready(const NavData& nav) { return nav.published_trees() != nullptr; }

std::vector<tree_index::TreeHit> trees_near(const NavData& nav, const Vec3& centre, double radius,
                                            const std::unordered_set<std::uint64_t>& leave_out, std::uint64_t seed) {
  radius = std::min(radius, MAX_TREE_QUERY_GU);  // a NaN stays NaN: it scans nothing
  if (auto index = nav.published_trees()) return index->query_radius(centre, radius, leave_out);
  if (!nav.atlas) return {};

  // The cells the index query would read, each tested by the rule, in the
  // index query's order: the same trees either way.
  const Vec3 P = normalise(centre);
  const std::uint64_t S = tree_seed_hash(seed);
  std::vector<tree_index::TreeHit> out;
  for (const cube::CellWindow& w : cube::cells_over_cap(P, radius / PLANET_RADIUS_GU, FINE_N)) {
    for (std::uint32_t iv = w.v0; iv <= w.v1; ++iv) {
      for (std::uint32_t iu = w.u0; iu <= w.u1; ++iu) {
        const NavCell cell{iu, iv, w.face};
        const std::uint64_t key = cell.key();
        if (leave_out.contains(key)) continue;
        const Vec3 c = cube::pixel_key_dir(key);
        if (!(radius >= angle(P, c) * PLANET_RADIUS_GU)) continue;
        if (holds_tree(*nav.atlas, nav, cell, S)) out.push_back({key, c});
      }
    }
  }
  tree_index::order_nearest_first(P, out);
  return out;
}

}  // namespace nav
