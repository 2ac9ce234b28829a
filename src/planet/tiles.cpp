/*
 * Turns raw atlas tiles into the smoothed terrain samples that chunks read, and keeps the results
 * for the whole process. A request is mapped to its tile key, looked up under the cache's mutex
 * and, when absent, processed with no lock held. Processing runs a fixed chain over one widened
 * grid: classes settle first, then the sign of the heights parts sea from land, each side is
 * smoothed by itself, and lake levels are taken before the shores are blended. A separate reader
 * assembles biome classes from finer tiles straight from disk, without the cache.
 */
#include "planet/tiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>

#include "kelvo/core/sphere.hpp"
#include "planet/helpers.hpp"

namespace planet {

namespace {

constexpr int W = 81;       // working grid edge: 65 + 2 x 8
// Smoothing draws on samples one step away in each pass and shore blending on water up to 6 steps
// away, so the tile's own edge needs real neighbour data around it. Tile sample (0, 0) sits at
// column 8, row 8 of the grid.
constexpr int B = 8;        // border
constexpr float INF = std::numeric_limits<float>::infinity();

struct Grid {
  std::vector<float> h = std::vector<float>(W * W);
  std::vector<std::uint8_t> c = std::vector<std::uint8_t>(W * W);
  std::vector<std::uint8_t> w = std::vector<std::uint8_t>(W * W);
};

int at(int c, int r) { return c + W * r; }

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Every chunk build of the process shares the processed tiles through this
// one map, under its one mutex.
struct TileCache {
  std::mutex mutex;
  std::unordered_map<ChunkKey, std::shared_ptr<const ProcessedTile>, ChunkKeyHash> tiles;
};
TileCache TILE_CACHE;

using Pair = std::pair<atlas::HeightTile, atlas::BiomeTile>;

// Step 1: the tile's samples with a border from its neighbours on the same
// face, each neighbour read at most once; a missing one repeats the edge.
void fill(Grid& g, const ChunkKey& t, const Pair& own) {
  const std::int64_t n = std::int64_t{1} << t.level;
  std::array<std::optional<Pair>, 9> near;
  // Tells a neighbour not yet asked for from one that failed to load, so a missing tile is not
  // opened again for each border sample.
  std::array<bool, 9> tried{};
  near[4] = own;
  tried[4] = true;
  auto neighbour = [&](int dx, int dy) -> const Pair* {
    const int slot = (dy + 1) * 3 + (dx + 1);
    if (!tried[slot]) {
      tried[slot] = true;
      const std::int64_t x = std::int64_t{t.x} + dx, y = std::int64_t{t.y} + dy;
      // A position past the face's edge counts as missing; the adjoining face is not consulted.
      if (x >= 0 && y >= 0 && x < n && y < n) {
        near[slot] = load_tile_pair(ChunkKey{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), t.face, t.level});
      }
    }
    return near[slot] ? &*near[slot] : nullptr;
  };
  for (int r = 0; r < W; ++r) {
    for (int c = 0; c < W; ++c) {
      const int dx = c < B ? -1 : (c >= B + 65 ? 1 : 0);
      const int dy = r < B ? -1 : (r >= B + 65 ? 1 : 0);
      const Pair* src = dx == 0 && dy == 0 ? &own : neighbour(dx, dy);
      int sc, sr;
      if (src) {
        // Tiles on a face share their edge samples, so the neighbour's copy of the shared one is
        // skipped: column 7 reads sample 63 of the left tile, column 73 reads sample 1 of the
        // right tile.
        sc = dx < 0 ? 56 + c : (dx > 0 ? c - 72 : c - B);
        sr = dy < 0 ? 56 + r : (dy > 0 ? r - 72 : r - B);
      } else {
        src = &own;
        sc = std::clamp(c - B, 0, 64);
        sr = std::clamp(r - B, 0, 64);
      }
      const std::size_t i = static_cast<std::size_t>(sc + 65 * sr);
      g.h[at(c, r)] = static_cast<float>(src->first.samples[i]);
      g.c[at(c, r)] = src->second.classes[i];
      g.w[at(c, r)] = src->second.weight[i];
    }
  }
}

// Step 2: isolated water pixels above sea level along a river become river pixels.
void river_pixels(Grid& g, const ChunkKey& t, const rivers::ClientRiverIndex& data) {
  const std::vector<std::uint32_t> ids = rivers_for_chunk(data, t, 10.0);
  if (ids.empty()) return;
  // Neighbours are counted on the classes as they were, so a pixel already turned into river still
  // counts as water for the next ones and the scan order does not matter.
  const std::vector<std::uint8_t> copy = g.c;
  const double n = std::ldexp(1.0, t.level);
  // The reach is 2.5 sample spacings in metres, at least 2000, divided by 500. At level 6 a
  // spacing is about 2443 m, which gives 6108 / 500, about 12.2.
  const double dmax = std::max(2.5 * HALF_PI / n * 6371000.0 / 64.0, 2000.0) / 500.0;
  for (int r = 0; r < W; ++r) {
    for (int c = 0; c < W; ++c) {
      if (g.c[at(c, r)] != WATER_CLASS || g.h[at(c, r)] < 0.0f) continue;
      int water = 0, cells = 0;
      for (int dr = -2; dr <= 2; ++dr) {
        for (int dc = -2; dc <= 2; ++dc) {
          const int cc = c + dc, rr = r + dr;
          if (cc < 0 || rr < 0 || cc >= W || rr >= W) continue;
          ++cells;
          if (copy[at(cc, rr)] == WATER_CLASS) ++water;
        }
      }
      // The pixel counts itself, and cells outside the grid are left out of the total. With all 25
      // cells present, 13 water cells still pass and 14 are too many (0.55 x 25 = 13.75).
      if (static_cast<double>(water) > 0.55 * cells) continue;
      const double u = t.x / n + (c - B) / (64.0 * n), v = t.y / n + (r - B) / (64.0 * n);
      const glm::dvec3 p = face_dir(t.face, u, v) * RADIUS;
      bool near = false;
      for (std::uint32_t id : ids) {
        const auto& pts = data.rivers[id].points;
        if (pts.size() < 2) continue;
        for (std::size_t s = 0; s + 1 < pts.size() && !near; ++s) {
          near = closest_on_segment(p, pts[s] * RADIUS, pts[s + 1] * RADIUS).distance < dmax;
        }
        if (near) break;
      }
      if (near) g.c[at(c, r)] = RIVER_CLASS;
    }
  }
}

// Makes the sign of the height agree with the class: land and river pixels rise to at least 1,
// water from 0 up to 4 drops to -0.5 and counts as sea from here on. Water that stays at or above
// zero is therefore at least 4 high, and the later steps treat it as a lake. No-data samples keep
// their height.
void sea_level(Grid& g) {
  for (int i = 0; i < W * W; ++i) {
    const std::uint8_t c = g.c[i];
    if (c != WATER_CLASS && c != NO_DATA_CLASS && g.h[i] < 1.0f) g.h[i] = 1.0f;
    if (c == WATER_CLASS && g.h[i] >= 0.0f && g.h[i] < 4.0f) g.h[i] = -0.5f;
  }
}

// Averages each sample below zero with its neighbours below zero, four times over. The snapshot
// makes a pass independent of scan order, and the cap at -0.5 keeps the sea from reaching the
// surface. The sample itself always qualifies, so the count is never zero.
void smooth_underwater(Grid& g) {
  for (int pass = 0; pass < 4; ++pass) {
    const std::vector<float> s = g.h;
    for (int r = 0; r < W; ++r) {
      for (int c = 0; c < W; ++c) {
        if (!(s[at(c, r)] < 0.0f)) continue;
        float sum = 0.0f;
        int cnt = 0;
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            const int cc = c + dc, rr = r + dr;
            if (cc < 0 || rr < 0 || cc >= W || rr >= W || !(s[at(cc, rr)] < 0.0f)) continue;
            sum += s[at(cc, rr)];
            ++cnt;
          }
        }
        g.h[at(c, r)] = std::min(sum / static_cast<float>(cnt), -0.5f);
      }
    }
  }
}

// Smooths flat ground and leaves steep ground alone, using only non-water samples at or above zero
// so that neither lakes nor sea pull the land down.
void smooth_land(Grid& g) {
  for (int pass = 0; pass < 3; ++pass) {
    const std::vector<float> s = g.h;
    for (int r = 0; r < W; ++r) {
      for (int c = 0; c < W; ++c) {
        const int i = at(c, r);
        if (g.c[i] == WATER_CLASS || !(s[i] >= 0.0f)) continue;
        float sum = 0.0f, lo = INF, hi = -INF;
        int cnt = 0;
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            const int cc = c + dc, rr = r + dr;
            if (cc < 0 || rr < 0 || cc >= W || rr >= W) continue;
            const int j = at(cc, rr);
            if (g.c[j] == WATER_CLASS || !(s[j] >= 0.0f)) continue;
            sum += s[j];
            lo = std::min(lo, s[j]);
            hi = std::max(hi, s[j]);
            ++cnt;
          }
        }
        // The height range in the 3 x 3 window sets the strength: up to 8 the sample becomes the
        // plain average, from 45 it is untouched, and at 26.5 (t = 0.5) the two are mixed half and
        // half.
        const float t = std::clamp((hi - lo - 8.0f) / 37.0f, 0.0f, 1.0f);
        const float a = 1.0f - smooth(t);
        if (a > 0.0f) {
          float h = s[i] * (1.0f - a) + a * (sum / static_cast<float>(cnt));
          if (g.c[i] != NO_DATA_CLASS) h = std::max(h, 1.0f);
          g.h[i] = h;
        }
      }
    }
  }
}

// Step 6: the lowest level carried through connected water at or above sea level.
std::vector<float> level_lakes(const Grid& g) {
  std::vector<float> L = g.h;
  // Connectivity is judged on the unchanged grid while only L is lowered. The levels go out beside
  // the heights; a lake's own height samples are not flattened.
  auto lake = [&](int i) { return g.c[i] == WATER_CLASS && g.h[i] >= 0.0f; };
  for (int round = 0; round < 3; ++round) {
    for (int r = 0; r < W; ++r) {
      for (int c = 0; c < W; ++c) {
        const int i = at(c, r);
        if (!lake(i)) continue;
        if (c > 0 && lake(i - 1)) L[i] = std::min(L[i], L[i - 1]);
        if (r > 0 && lake(i - W)) L[i] = std::min(L[i], L[i - W]);
      }
    }
    for (int r = W - 1; r >= 0; --r) {
      for (int c = W - 1; c >= 0; --c) {
        const int i = at(c, r);
        if (!lake(i)) continue;
        if (c < W - 1 && lake(i + 1)) L[i] = std::min(L[i], L[i + 1]);
        if (r < W - 1 && lake(i + W)) L[i] = std::min(L[i], L[i + W]);
      }
    }
  }
  return L;
}

// Step 7: 4-neighbour steps to the nearest water and that water's level.
void water_distance(const Grid& g, const std::vector<float>& L, std::vector<std::uint8_t>& dist,
                    std::vector<float>& level) {
  dist.assign(W * W, 255);
  level.assign(W * W, INF);
  for (int i = 0; i < W * W; ++i) {
    // No-data samples below zero count as water too. The level is floored at 0, so sea carries
    // level 0, which the shore blend then ignores.
    if (g.c[i] == WATER_CLASS || (g.c[i] == NO_DATA_CLASS && g.h[i] < 0.0f)) {
      dist[i] = 0;
      level[i] = std::max(L[i], 0.0f);
    }
  }
  auto take = [&](int i, int j) {
    // 255 means not reached. The longest path across the grid is 160 steps, so a real distance
    // never collides with it.
    if (dist[j] < 255 && dist[j] + 1 < dist[i]) {
      dist[i] = static_cast<std::uint8_t>(dist[j] + 1);
      level[i] = level[j];
    }
  };
  for (int round = 0; round < 2; ++round) {
    for (int r = 0; r < W; ++r) {
      for (int c = 0; c < W; ++c) {
        if (c > 0) take(at(c, r), at(c - 1, r));
        if (r > 0) take(at(c, r), at(c, r - 1));
      }
    }
    for (int r = W - 1; r >= 0; --r) {
      for (int c = W - 1; c >= 0; --c) {
        if (c < W - 1) take(at(c, r), at(c + 1, r));
        if (r < W - 1) take(at(c, r), at(c, r + 1));
      }
    }
  }
}

// Pulls land near a lake down towards 1.5 above its level, and never raises any. One step from a
// lake at level 10, s is 0.83, so a height of 30 becomes about 14.6; at 6 steps s is 0 and the
// blend ends without a ledge.
void blend_shores(Grid& g, const std::vector<std::uint8_t>& dist, const std::vector<float>& level) {
  for (int i = 0; i < W * W; ++i) {
    const std::uint8_t c = g.c[i];
    if (c == WATER_CLASS || (c == NO_DATA_CLASS && g.h[i] < 0.0f)) continue;
    if (dist[i] >= 7 || !(level[i] > 0.0f) || !(g.h[i] > level[i] + 1.5f)) continue;
    const float s = 0.9f * smooth(std::clamp(1.0f - static_cast<float>(dist[i]) / 6.0f, 0.0f, 1.0f));
    g.h[i] = (level[i] + 1.5f) * s + g.h[i] * (1.0f - s);
  }
}

}  // namespace

std::filesystem::path atlas_tile_path(std::string_view layer, const ChunkKey& tile, std::string_view extension) {
  return std::filesystem::path("assets/atlas") / layer / fmt::format("{}", tile.face) / fmt::format("{}", tile.level) /
         fmt::format("{}_{}.{}", tile.x, tile.y, extension);
}

std::optional<std::pair<atlas::HeightTile, atlas::BiomeTile>> load_tile_pair(const ChunkKey& tile) {
  auto h = tile_format::read_height_tile(atlas_tile_path("height", tile, "hgt"));
  if (!h || !h->complete()) return std::nullopt;
  auto b = tile_format::read_biome_tile(atlas_tile_path("biome", tile, "bio"));
  if (!b || !b->complete()) return std::nullopt;
  return std::make_pair(std::move(*h), std::move(*b));
}

// Addresses samples by their position on the whole face, 64 per tile plus one closing sample.
// Chunk x = 1 with depth 1 and pad 2 starts at 2 x 64 - 2 = 126, which is sample 62 of tile 1.
std::optional<ClassGrid> finer_classes(const ChunkKey& chunk, int depth, int pad) {
  const int level = chunk.level + depth;
  if (depth < 0 || pad < 0 || level > 6) return std::nullopt;
  const std::int64_t tiles = std::int64_t{1} << level;
  const std::int64_t last = 64 * tiles;
  const std::int64_t x0 = (std::int64_t{chunk.x} << depth) * 64 - pad, y0 = (std::int64_t{chunk.y} << depth) * 64 - pad;
  ClassGrid g;
  g.edge = (64 << depth) + 1 + 2 * pad;
  g.classes.resize(static_cast<std::size_t>(g.edge) * static_cast<std::size_t>(g.edge));
  std::unordered_map<std::int64_t, atlas::BiomeTile> read;
  for (int gy = 0; gy < g.edge; ++gy) {
    const std::int64_t Y = std::clamp<std::int64_t>(y0 + gy, 0, last);
    // The closing sample of the face would fall into a tile that does not exist, so it is read as
    // sample 64 of the last one.
    const std::int64_t ty = std::min(Y / 64, tiles - 1);
    for (int gx = 0; gx < g.edge; ++gx) {
      const std::int64_t X = std::clamp<std::int64_t>(x0 + gx, 0, last);
      const std::int64_t tx = std::min(X / 64, tiles - 1);
      auto it = read.find(tx + tiles * ty);
      if (it == read.end()) {
        const ChunkKey key{static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), chunk.face, static_cast<std::uint8_t>(level)};
        auto b = tile_format::read_biome_tile(atlas_tile_path("biome", key, "bio"));
        // One unreadable tile gives up the whole grid, unlike the border fill, which repeats its
        // own edge instead.
        if (!b || !b->complete()) return std::nullopt;
        it = read.emplace(tx + tiles * ty, std::move(*b)).first;
      }
      g.classes[static_cast<std::size_t>(gx + g.edge * gy)] =
          it->second.classes[static_cast<std::size_t>((X - 64 * tx) + 65 * (Y - 64 * ty))];
    }
  }
  return g;
}

ChunkKey tile_key(const ChunkKey& chunk) {
  if (chunk.level <= 6) return chunk;
  // Two chunk levels halve the position once each: x = 1000 at level 10 is shifted by 4 and lands
  // in tile 62.
  const int s = chunk.level - 6;
  return ChunkKey{chunk.x >> s, chunk.y >> s, chunk.face, 6};
}

std::shared_ptr<const ProcessedTile> process_tile(const ChunkKey& t, const rivers::ClientRiverIndex* rivers) {
  auto own = load_tile_pair(t);
  if (!own) return nullptr;
  Grid g;
  fill(g, t, *own);
  if (t.level >= 5 && rivers) river_pixels(g, t, *rivers);
  sea_level(g);
  smooth_underwater(g);
  smooth_land(g);
  // Levels are taken from the smoothed heights before the blend; blending first would put lowered
  // shores into the lake_level of land samples.
  const std::vector<float> L = level_lakes(g);
  std::vector<std::uint8_t> dist;
  std::vector<float> level;
  water_distance(g, L, dist, level);
  blend_shores(g, dist, level);

  auto out = std::make_shared<ProcessedTile>();
  for (int r = 0; r < 65; ++r) {
    for (int c = 0; c < 65; ++c) {
      const std::size_t i = static_cast<std::size_t>(c + 65 * r);
      const int j = at(c + B, r + B);
      out->heights[i] = g.h[j];
      out->biome[i] = g.c[j];
      out->weight[i] = g.w[j];
      out->lake_level[i] = L[j];
      out->shore_level[i] = level[j];
    }
  }
  // The difference is cut to 16 bits, so a span above 32767 comes out negative: 40000 becomes
  // -25536.
  out->relief = static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(own->first.max) -
                                                              static_cast<std::uint16_t>(own->first.min)));
  return out;
}

std::shared_ptr<const ProcessedTile> processed_tile(const ChunkKey& chunk, const rivers::ClientRiverIndex* rivers) {
  const ChunkKey key = tile_key(chunk);
  {
    std::lock_guard lock(TILE_CACHE.mutex);
    auto it = TILE_CACHE.tiles.find(key);
    if (it != TILE_CACHE.tiles.end()) return it->second;
  }
  // Two threads may process the same tile at once. The later insert replaces the earlier one, and
  // holders of the first copy keep it through their shared pointer.
  std::shared_ptr<const ProcessedTile> tile = process_tile(key, rivers);
  if (!tile) return nullptr;
  std::lock_guard lock(TILE_CACHE.mutex);
  // Flushing drops only the map's references, so tiles still in use by a chunk build stay alive.
  if (TILE_CACHE.tiles.size() > TILE_CACHE_FLUSH_ABOVE) TILE_CACHE.tiles.clear();
  TILE_CACHE.tiles.insert_or_assign(key, tile);
  return tile;
}

std::size_t tile_cache_size() {
  std::lock_guard lock(TILE_CACHE.mutex);
  return TILE_CACHE.tiles.size();
}

}  // namespace planet
