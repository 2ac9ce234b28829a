/*
 * Turns one chunk's terrain samples into the buffers it is drawn from. `build_chunk` samples the
 * ground and fills a shared `ChunkGrid` in a fixed order: `mark_water` decides which vertices are
 * wet and at what level, then `shape_grid` uses that to place each vertex. The water surface, land
 * grid and skirt only read the grid, and the skirt must follow the land grid because it appends to
 * the same buffers. Ribbons work from the samples, trees from the finished positions. Heights stay
 * in metres until the factor `k` turns them into world units.
 */
#include "planet/build.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <glm/geometric.hpp>

#include "planet/helpers.hpp"
#include "planet/ribbons.hpp"
#include "planet/sampling.hpp"
#include "planet/tiles.hpp"
#include "planet/tree_points.hpp"

namespace planet {

namespace {

// Eases 0..1 with zero slope at both ends (0.25 gives about 0.156). It does not clamp, so callers
// must.
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

}  // namespace

// `q` is negative on land and grows into the water. A `w` that is not finite means no water level
// is near, which switches off both the inland bed and the bank below.
float shaped_height(float h, std::uint8_t b, float q, float w) {
  if (b == NO_DATA_CLASS && h < 0.0f) return h;
  if (h < 0.0f) {
    // Near the shore the bed follows a set curve, from 2.5 m down at q = 0 to 17.5 m at q = 0.85.
    // The sampled depth takes over between q = 0.25 and 0.9: h = -200 at q = 0.575 gives a = 0.5
    // and about -107 m.
    const float a = smooth(std::clamp((q - 0.25f) / 0.65f, 0.0f, 1.0f));
    const float d = std::clamp(std::min(std::max(q, 0.0f), 0.85f) / 0.85f, 0.0f, 1.0f);
    return a * h - (1.0f - a) * (smooth(d) * 15.0f + 2.5f);
  }
  const bool water_near = std::isfinite(w);
  if (water_near && q >= 0.0f) {
    // The same curve, hung from the water's own level: w = 100 puts the bed at 97.5 m at q = 0 and
    // at 82.5 m from q = 0.85 on.
    const float d = std::clamp(std::min(q, 0.85f) / 0.85f, 0.0f, 1.0f);
    return w - (smooth(d) * 15.0f + 2.5f);
  }
  if (water_near && q > -0.5f) {
    // The bank eases from the land's height at q = -0.5 to 1 m above the water at q = 0. With h =
    // 50, w = 10 and q = -0.25 it gives 30.5 m. The `min` below lets it lower ground but not raise
    // it.
    const float H = std::max(h, 2.5f), R = std::max(w + 1.0f, 2.5f);
    const float a = smooth(std::clamp((q + 0.5f) * 2.0f, 0.0f, 1.0f));
    return std::min(H, (1.0f - a) * H + a * R);
  }
  return std::max(h, 2.5f);
}

namespace {

// One chunk's 65 × 65 grid as the build steps share it: the samples, each
// vertex's direction, shaped height and position, and where water lies.
struct ChunkGrid {
  // Both are references, so the key and the samples must outlive the grid.
  const ChunkKey& key;
  const ChunkSamples& s;
  float k = 0.0f;  // metres of height to world units
  std::vector<glm::vec3> pos = std::vector<glm::vec3>(SAMPLES), dir = std::vector<glm::vec3>(SAMPLES);
  std::vector<float> shaped = std::vector<float>(SAMPLES);
  // Wet vertices and their water level; `dry_land` false for water itself.
  std::vector<bool> wet = std::vector<bool>(SAMPLES, false), dry_land = std::vector<bool>(SAMPLES, true);
  // In metres, and meaningful only where `wet` is set.
  std::vector<float> level = std::vector<float>(SAMPLES, 0.0f);

  ChunkGrid(const ChunkKey& key, const ChunkSamples& s, float k) : key(key), s(s), k(k) {}

  // A dry vertex drawn in the water takes the mean level of its wet
  // neighbours (none: sea level, and it is in no water quad).
  std::pair<float, bool> level_at(std::size_t i) const {
    if (wet[i]) return std::pair{level[i], true};
    // Row-major index: 66 is column 1, row 1. Neighbours beyond the chunk's border are skipped, so
    // an edge vertex averages fewer of them.
    const int c = static_cast<int>(i % 65), r = static_cast<int>(i / 65);
    float sum = 0.0f;
    int n = 0;
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        if ((dr == 0 && dc == 0) || c + dc < 0 || r + dr < 0 || c + dc > 64 || r + dr > 64) continue;
        const std::size_t j = static_cast<std::size_t>(c + dc + 65 * (r + dr));
        if (wet[j]) {
          sum += level[j];
          ++n;
        }
      }
    }
    return std::pair{n > 0 ? sum / static_cast<float>(n) : 0.0f, n > 0};
  }
};

// Must run before `shape_grid` and `build_water`, which read its marks through `level_at`. Samples
// that match no case stay dry at level 0.
void mark_water(ChunkGrid& g) {
  const ChunkSamples& s = g.s;
  for (std::size_t i = 0; i < SAMPLES; ++i) {
    const float h = s.height[i];
    if (s.biome[i] == WATER_CLASS) {
      g.wet[i] = true;
      g.dry_land[i] = false;
      g.level[i] = h < 0.0f ? 0.0f : std::max(s.lake_level[i], 0.0f);
    } else if (s.biome[i] == NO_DATA_CLASS && h < 0.0f) {
      g.wet[i] = true;
      g.dry_land[i] = false;
    } else if (std::isfinite(s.water_level[i])) {
      // Land this close to water is wet too, so the surface runs on beneath the bank instead of
      // stopping at the shoreline. `dry_land` stays true, which lets `shape_grid` sink it.
      g.wet[i] = s.coast[i] > -0.75f;
      g.level[i] = s.water_level[i];
    }
  }
}

// On the coarse levels the shore is where the water fades out along the
// coast field; land in a water quad would rise through the water first,
// at its own sample, so it is sunk just below the surface there.
void shape_grid(ChunkGrid& g, std::vector<float>& heights) {
  const ChunkSamples& s = g.s;
  const bool sink_shores = g.key.level <= FINER_COVER_LEVEL;
  heights.resize(SAMPLES);
  for (int r = 0; r < 65; ++r) {
    for (int c = 0; c < 65; ++c) {
      const std::size_t i = static_cast<std::size_t>(c + 65 * r);
      g.dir[i] = glm::vec3(grid_dir(g.key, c, r));
      g.shaped[i] = shaped_height(s.height[i], s.biome[i], s.coast[i], s.water_level[i]);
      if (sink_shores && g.dry_land[i]) {
        // Sinks only, through the `min`: with water at 0 m, land at 2.5 m goes to -0.5 m, while a
        // bed already lower stays.
        if (const auto [lv, in_water] = g.level_at(i); in_water) g.shaped[i] = std::min(g.shaped[i], lv - 0.5f);
      }
      const float rho = g.shaped[i] * g.k + static_cast<float>(RADIUS);
      g.pos[i] = g.dir[i] * rho;
      // Height above the sphere in world units, without the radius that `pos` includes.
      heights[i] = g.shaped[i] * g.k;
    }
  }
}

// The water surface, its vertices made as the quads that need them ask.
std::optional<MeshBuffers> build_water(const ChunkGrid& g) {
  const ChunkSamples& s = g.s;
  MeshBuffers water;
  // The largest index stands for "not made yet", so quads that share a corner share one vertex.
  std::vector<std::uint32_t> water_index(SAMPLES, std::numeric_limits<std::uint32_t>::max());
  auto water_vertex = [&](std::size_t i) {
    if (water_index[i] != std::numeric_limits<std::uint32_t>::max()) return water_index[i];
    const float lv = g.level_at(i).first;
    const float q = s.coast[i];
    float depth = 0.0f;
    // Below the sea the depth comes from the shaped bed, so it matches the land mesh. Elsewhere it
    // follows the shore curve from `q`, and is 0 on the land side.
    if (s.height[i] < 0.0f) {
      depth = -g.shaped[i];
    } else if (q > 0.0f) {
      depth = smooth(std::clamp(std::min(q, 0.85f) / 0.85f, 0.0f, 1.0f)) * 15.0f + 2.5f;
    }
    water_index[i] = static_cast<std::uint32_t>(water.positions.size());
    water.positions.push_back(g.dir[i] * (lv * g.k + static_cast<float>(RADIUS)));
    water.normals.push_back(g.dir[i]);
    water.uv0.push_back({depth, q});
    return water_index[i];
  };
  for (int r = 0; r < 64; ++r) {
    for (int c = 0; c < 64; ++c) {
      const std::size_t i0 = static_cast<std::size_t>(c + 65 * r), i1 = i0 + 1, i2 = i0 + 66, i3 = i0 + 65;
      // One wet corner is enough for a quad. Its dry corners then have a wet neighbour, so
      // `level_at` finds them a level instead of falling back to 0.
      if (!(g.wet[i0] || g.wet[i1] || g.wet[i2] || g.wet[i3])) continue;
      const std::uint32_t a = water_vertex(i0), b = water_vertex(i1), cc = water_vertex(i2), d = water_vertex(i3);
      water.indices.insert(water.indices.end(), {a, b, cc, a, cc, d});
    }
  }
  if (water.positions.empty()) return std::nullopt;
  return water;
}

// The land grid: a vertex a sample, its normal from its neighbours, and two
// triangles a quad; close up, quads a river crosses in part are marked.
void build_land_grid(const ChunkGrid& g, MeshBuffers& land) {
  const ChunkSamples& s = g.s;
  land.positions.reserve(LAND_VERTICES);
  land.normals.reserve(LAND_VERTICES);
  land.colors.reserve(LAND_VERTICES);
  land.uv0.reserve(LAND_VERTICES);
  land.indices.reserve(LAND_INDICES);
  for (int r = 0; r < 65; ++r) {
    for (int c = 0; c < 65; ++c) {
      const std::size_t i = static_cast<std::size_t>(c + 65 * r);
      auto at = [&](int cc, int rr) {
        return g.pos[static_cast<std::size_t>(std::clamp(cc, 0, 64) + 65 * std::clamp(rr, 0, 64))];
      };
      // Central differences over the neighbours. At the border the clamp repeats the edge vertex,
      // which makes them one-sided.
      const glm::vec3 A = at(c + 1, r) - at(c - 1, r), B = at(c, r + 1) - at(c, r - 1);
      glm::vec3 n = glm::cross(A, B);
      n = n / glm::length(n);
      // A zero cross product divides to NaN. It becomes zero here, and the vertex then takes the
      // outward direction, as does a normal that points inwards.
      if (!(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z))) n = glm::vec3(0.0f);
      const bool zero = n == glm::vec3(0.0f);
      land.positions.push_back(g.pos[i]);
      land.normals.push_back(zero || glm::dot(n, g.dir[i]) < 0.0f ? g.dir[i] : n);
      land.colors.push_back(glm::vec4(glm::vec3(s.color[i]), 1.0f));
      land.uv0.push_back({s.grass[i], s.sand[i]});
    }
  }
  for (int r = 0; r < 64; ++r) {
    for (int c = 0; c < 64; ++c) {
      const auto i = static_cast<std::uint32_t>(c + 65 * r);
      // Below level 7 each quad counts as mixed. From there on, river covers of 0, 0, 0.5 and 1
      // are mixed, while four zeros or four ones are not.
      bool mixed = true;
      if (g.key.level >= 7) {
        const float r0 = s.river[i], r1 = s.river[i + 1], r2 = s.river[i + 66], r3 = s.river[i + 65];
        const float hi = std::max({std::max(r0, 0.0f), r1, r2, r3});
        const float lo = std::min({std::min(r0, 1.0f), r1, r2, r3});
        mixed = hi > 0.02f && lo < 0.98f;
      }
      // Alpha carries the mark: 0 for mixed, 1 otherwise, 0.5 on the skirt. It sits on the quad's
      // first corner, which opens both its triangles.
      if (mixed) land.colors[i].w = 0.0f;
      land.indices.insert(land.indices.end(), {i, i + 1, i + 66, i, i + 66, i + 65});
    }
  }
}

// A skirt hanging from the grid's border, so that neighbours of another
// level show no gap between them.
void build_skirt(const ChunkGrid& g, MeshBuffers& land) {
  const ChunkSamples& s = g.s;
  // The border walked once around, 64 vertices a side, so each corner appears once.
  std::array<std::uint32_t, 256> loop{};
  {
    std::size_t p = 0;
    for (std::uint32_t c = 0; c < 64; ++c) loop[p++] = c;
    for (std::uint32_t r = 0; r < 64; ++r) loop[p++] = 64 + 65 * r;
    for (std::uint32_t c = 64; c >= 1; --c) loop[p++] = c + 65 * 64;
    for (std::uint32_t r = 64; r >= 1; --r) loop[p++] = 65 * r;
  }
  // 400 m of exaggerated height plus half the chunk's edge length, so coarser chunks hang deeper
  // skirts.
  const float depth = static_cast<float>(400.0 * g.k + (HALF_PI / std::ldexp(1.0, g.key.level)) * RADIUS / 2.0);
  for (std::uint32_t i : loop) {
    const glm::vec4 color(glm::vec3(s.color[i]), 0.5f);
    const glm::vec2 uv(s.grass[i], s.sand[i]);
    land.positions.push_back(g.pos[i]);
    land.positions.push_back(g.pos[i] - depth * g.dir[i]);
    for (int twice = 0; twice < 2; ++twice) {
      land.normals.push_back(g.dir[i]);
      land.colors.push_back(color);
      land.uv0.push_back(uv);
    }
  }
  // Skirt vertices start at 4225 (65 × 65), in pairs of top and bottom, so the land grid must
  // already be complete. The modulo joins pair 255 back to pair 0.
  for (std::uint32_t p = 0; p < 256; ++p) {
    const std::uint32_t a = 4225 + 2 * p, b = 4225 + 2 * ((p + 1) % 256);
    land.indices.insert(land.indices.end(), {a, a + 1, b + 1, a, b + 1, b});
  }
}

}  // namespace

std::optional<ChunkBuild> build_chunk(const BuildInputs& in, const BuildWorld& world) {
  const ChunkKey& key = in.key;
  const rivers::ClientRiverIndex* river_data = world.rivers.get();
  std::optional<ChunkSamples> samples = sample_chunk(key, in.river_scale, river_data);
  if (!samples) return std::nullopt;
  const ChunkSamples& s = *samples;

  std::vector<std::uint32_t> river_list;
  // The list stays empty without river data, which is what makes the dereference for the ribbons
  // below valid.
  if (key.level >= 4 && river_data) river_list = rivers_for_chunk(*river_data, key, 2.0);

  ChunkBuild out;
  ChunkGrid g(key, s, in.exaggeration / 500.0f);
  mark_water(g);
  shape_grid(g, out.heights);
  out.water = build_water(g);
  build_land_grid(g, out.terrain);
  build_skirt(g, out.terrain);
  // Taken after the skirt, so its lower edge is included.
  out.shell = shell_of(out.terrain.positions);

  if (!river_list.empty()) out.rivers = build_ribbons(key, river_list, *river_data, s, in.exaggeration, in.river_scale);

  TreeInputs trees;
  trees.tree_scale = in.tree_scale;
  trees.season = in.season;
  trees.eye = in.eye;
  trees.tree_range = in.tree_range;
  trees.tree_cap = in.tree_cap;
  out.trees = place_trees(key, trees, g.pos, g.dir, world);
  return out;
}

// Takes the buffers by value, so callers should move them in to avoid a copy.
engine::render::Mesh chunk_mesh(MeshBuffers b) {
  engine::render::Mesh m;
  m.positions = std::move(b.positions);
  m.normals = std::move(b.normals);
  m.colors = std::move(b.colors);
  m.uv0 = std::move(b.uv0);
  m.uv1 = std::move(b.uv1);
  if (!b.indices.empty()) m.indices = std::move(b.indices);
  return m;
}

}  // namespace planet
