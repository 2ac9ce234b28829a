/*
 * Samples the 65 by 65 grid a chunk is built from out of one processed tile: heights, classes,
 * water levels, a coast field, slopes, colours, grass and sand. sample_chunk drives the steps, and
 * their order matters: the first also fills the directions and jittered positions kept in
 * TileWindow, finer cover then replaces the coast on coarse levels, rivers are carved from level
 * 8, and colours come last because they read those results. The 2D noise is looked up by face-wide
 * coordinates, so chunks of one face read equal noise along a shared edge.
 */
#include "planet/sampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/core/noise.hpp"
#include "planet/carving.hpp"
#include "planet/helpers.hpp"

namespace planet {

namespace {

constexpr std::uint64_t SEED_JITTER_A = 33894848416ull;
constexpr std::uint64_t SEED_JITTER_B = 33894848419ull;
constexpr std::uint64_t SEED_DETAIL_64 = 33894825985ull;
constexpr std::uint64_t SEED_DETAIL_16 = 29599858689ull;
constexpr std::uint64_t SEED_DETAIL_4 = 25304891393ull;
constexpr std::uint64_t SEED_VARIATION = 33894830454ull;
constexpr std::uint64_t SEED_PATCHES = 33894506012ull;
constexpr std::uint64_t SEED_RIVER_BED = 33894854359ull;

int clamp64(long long v) { return static_cast<int>(std::clamp<long long>(v, 0, 64)); }
std::size_t idx(int c, int r) { return static_cast<std::size_t>(c + 65 * r); }
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// A tile cell, its indices clamped.
template <class A>
auto cell(const A& a, long long c, long long r) {
  return a[idx(clamp64(c), clamp64(r))];
}

bool wet(const ProcessedTile& t, std::size_t i) {
  return t.biome[i] == WATER_CLASS || (t.biome[i] == NO_DATA_CLASS && t.heights[i] < 0.0f);
}

// Passes through p1 at t = 0 and p2 at t = 1, but can overshoot between them: 0, 0, 0, 100 at t =
// 0.5 gives -6.25.
double catmull_rom(double p0, double p1, double p2, double p3, double t) {
  return 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t +
                (3.0 * p1 - p0 - 3.0 * p2 + p3) * t * t * t);
}

struct Colors {
  glm::vec3 palette[256];
  glm::vec3 shallow, shelf, deep, rock, alpine, snow, patch, river_bed;
  Colors() {
    const glm::vec3 other = srgb_to_linear(198, 174, 124);
    for (auto& p : palette) p = other;
    const std::uint8_t table[][4] = {{1, 52, 88, 56},    {2, 56, 112, 48},   {3, 84, 126, 56},   {4, 64, 108, 52},
                                     {5, 134, 136, 82},  {6, 148, 158, 88},  {7, 128, 144, 66},  {8, 84, 122, 96},
                                     {9, 148, 140, 126}, {10, 238, 242, 246}, {255, 238, 242, 246}};
    for (const auto& row : table) palette[row[0]] = srgb_to_linear(row[1], row[2], row[3]);
    shallow = srgb_to_linear(186, 172, 132);
    shelf = srgb_to_linear(64, 88, 92);
    deep = srgb_to_linear(22, 34, 50);
    rock = srgb_to_linear(133, 112, 88);
    alpine = srgb_to_linear(142, 142, 148);
    snow = srgb_to_linear(238, 242, 246);
    patch = srgb_to_linear(188, 168, 92);
    river_bed = srgb_to_linear(150, 142, 128);
  }
};

const Colors& colors() {
  static const Colors c;
  return c;
}

// Shallow turns to shelf over the first 140 m, while the square root brings the deep colour in
// early, complete at 3,500 m. At -35 m the shares are 0.1 deep, 0.225 shelf and 0.675 shallow.
glm::vec3 water_color(float e) {
  const Colors& k = colors();
  e = std::min(e, 0.0f);
  const float deep = std::sqrt(std::clamp(e / -3500.0f, 0.0f, 1.0f));
  const float shelf = std::clamp(e / -140.0f, 0.0f, 1.0f);
  return deep * k.deep + (1.0f - deep) * (shelf * k.shelf + (1.0f - shelf) * k.shallow);
}

// Up to level 6 every vertex of a chunk is one atlas sample, so a coast or a
// border between two classes can only run half-way between two vertices: a
// staircase of samples, plain from orbit on the coarse levels. Levels up to
// FINER_COVER_LEVEL look two levels deeper into the atlas (one at the last,
// so as to stay on the levels every tile of is there): each vertex takes the
// share of water and of each class among the finer samples within one of its
// own cells (tent-weighted), so both cross between two vertices where the
// finer samples put them.
struct Cover {
  float water = 0.0f;
  std::vector<std::pair<std::uint8_t, float>> classes;  // shares, water included
};

constexpr int DEEPEST_FULL_LEVEL = 5;

std::optional<std::vector<Cover>> finer_cover(const ChunkKey& key) {
  if (key.level > FINER_COVER_LEVEL) return std::nullopt;
  // Two levels deeper at level 3 and one at level 4, so the lookup never passes level 5.
  const int depth = std::min(2, DEEPEST_FULL_LEVEL - key.level);
  const int f = 1 << depth, pad = f - 1;
  const std::optional<ClassGrid> fine = finer_classes(key, depth, pad);
  if (!fine) return std::nullopt;
  // The tent weights of one axis sum to f squared, so this makes the shares of a vertex sum to 1:
  // with f = 4, 1 + 2 + 3 + 4 + 3 + 2 + 1 = 16 and the total is 256.
  const float total = static_cast<float>(f * f * f * f);
  std::vector<Cover> out(SAMPLES);
  for (int j = 0; j < 65; ++j) {
    for (int i = 0; i < 65; ++i) {
      Cover& c = out[idx(i, j)];
      for (int dy = -pad; dy <= pad; ++dy) {
        for (int dx = -pad; dx <= pad; ++dx) {
          const float w = static_cast<float>((f - std::abs(dx)) * (f - std::abs(dy))) / total;
          const std::uint8_t cls = fine->at(i * f + pad + dx, j * f + pad + dy);
          if (cls == WATER_CLASS) c.water += w;
          auto it = std::find_if(c.classes.begin(), c.classes.end(), [&](const auto& e) { return e.first == cls; });
          if (it == c.classes.end()) {
            c.classes.emplace_back(cls, w);
          } else {
            it->second += w;
          }
        }
      }
    }
  }
  return out;
}

}  // namespace

ChunkSamples::ChunkSamples() : water_level(SAMPLES, std::numeric_limits<float>::infinity()) {}

// Colours are blended as linear light, so bytes go through the sRGB curve: up to 10 its straight
// part applies, above that the power, and 128 becomes about 0.216.
glm::vec3 srgb_to_linear(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto f = [](std::uint8_t v) {
    const double c = v / 255.0;
    return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  };
  return {f(r), f(g), f(b)};
}

float grass_of_biome(std::uint8_t c) {
  switch (c) {
    case 1: return 0.35f;
    case 2: return 0.4f;
    case 3: return 0.55f;
    case 4: return 0.5f;
    case 5: return 0.4f;
    case 6: return 1.0f;
    case 7: return 0.9f;
    case 8: return 0.7f;
    default: return 0.0f;
  }
}

float sand_of_biome(std::uint8_t c) {
  switch (c) {
    case 5: return 0.55f;
    case 6: return 0.2f;
    case 9: return 0.4f;
    case 11: return 1.0f;
    default: return 0.0f;
  }
}

// Class numbers cannot be averaged, so each of the four cells is looked up first and the results
// are blended: halfway between classes 6 and 9 the grass is 0.5 and the sand 0.3.
float blend_biome_table(const ProcessedTile& t, int cx, int cy, float fx, float fy, float (*table)(std::uint8_t)) {
  auto T = [&](int c, int r) { return table(cell(t.biome, c, r)); };
  return fy * (T(cx + 1, cy + 1) * fx + T(cx, cy + 1) * (1.0f - fx)) + (1.0f - fy) * (T(cx + 1, cy) * fx + T(cx, cy) * (1.0f - fx));
}

glm::vec4 biome_color(const ProcessedTile& tile, int a, int b, const ColorInputs& in) {
  return class_color(cell(tile.biome, a, b), in);
}

// Water, and no-data cells below sea level, take a depth colour; everything else starts from the
// palette and is overlaid with rock, alpine grey and snow by height, slope and latitude.
glm::vec4 class_color(std::uint8_t c, const ColorInputs& in) {
  const Colors& k = colors();
  const float h = in.height;
  glm::vec3 rgb;
  if (c == WATER_CLASS) {
    const float cc = std::min(std::clamp(in.coast, 0.0f, 0.85f) / 0.85f, 1.0f);
    const float p = 15.0f * smooth(cc) + 2.5f;
    float e;
    if (h >= 0.0f) {
      e = -p;
    } else {
      // Near the shore an assumed depth p, 2.5 to 17.5 m, stands in for the real one, which takes
      // over as coast goes from 0.25 to 0.9: with h = -100 and coast 0.575, t is 0.5, p about 13.8
      // and e about -56.9.
      const float t = smooth(std::clamp((in.coast - 0.25f) / 0.65f, 0.0f, 1.0f));
      e = h * t - (1.0f - t) * p;
    }
    rgb = water_color(e);
  } else if (c == NO_DATA_CLASS && h < 0.0f) {
    rgb = water_color(h);
  } else {
    const glm::vec3 base = k.palette[c];
    const float hp = std::max(h, 0.0f);
    const float slope_rock = std::clamp((in.slope - 0.25f) * 4.0f, 0.0f, 1.0f) * std::clamp((hp - 150.0f) / 300.0f, 0.0f, 1.0f);
    const float alpine = std::clamp((hp - 2200.0f) / 1200.0f, 0.0f, 1.0f);
    const float high = std::clamp((hp - 1500.0f) / 900.0f, 0.0f, 1.0f);
    const float w = 0.92f * std::max(high, slope_rock);
    // About 3,700 m at the equator and 985 m at 60 degrees; near the poles it is negative, which
    // whitens land down to sea level. The max matters because a cosine a hair below zero, raised
    // to 1.5, would be NaN.
    const float snow_line = 4200.0f * std::pow(std::max(std::cos(in.latitude), 0.0f), 1.5f) - 500.0f;
    const float snow = std::clamp((hp - snow_line) / 300.0f, 0.0f, 1.0f);
    rgb = snow * k.snow + (1.0f - snow) * (w * (alpine * k.alpine + (1.0f - alpine) * k.rock) + (1.0f - w) * base);
  }
  if (c == 7) {
    const float tp = std::clamp((in.np - 0.25f) / 0.35f, 0.0f, 1.0f);
    const float wp = 0.5f * tp * in.detail;
    rgb = wp * k.patch + (1.0f - wp) * rgb * (1.0f + 0.13f * in.detail * in.nv);
  } else {
    rgb = rgb * (1.0f + 0.08f * in.detail * in.nv);
  }
  return glm::vec4(rgb, 1.0f);
}

namespace {

// Where a chunk's grid falls in its tile, as the sampling steps share it.
struct TileWindow {
  // References, so the key and the tile must outlive the window; sample_chunk holds the tile's
  // shared pointer for that.
  const ChunkKey& key;
  const ProcessedTile& tile;
  int L = 0;
  double s = 0.0, ox = 0.0, oy = 0.0;  // the grid's span and corner in tile cells
  double kk = 0.0;                     // the noise coordinates' step a grid cell
  double jd = 0.0;                     // divides the class jitter
  float A = 0.0f;                      // the amplitude of the close-up relief
  double g = 0.0;                      // a grid cell's arc
  float gm = 0.0f;                     // a grid cell in metres
  std::vector<glm::dvec3> dirs = std::vector<glm::dvec3>(SAMPLES);
  std::vector<glm::dvec2> jittered = std::vector<glm::dvec2>(SAMPLES);

  TileWindow(const ChunkKey& key, const ProcessedTile& tile) : key(key), tile(tile), L(key.level) {
    const ChunkKey tk = tile_key(key);
    // Down to level 6 the chunk spans the whole tile; deeper ones take a part of it. At level 8 a
    // chunk is 16 cells wide, and the fourth column within its tile starts at ox = 48.
    s = L <= 6 ? 64.0 : 64.0 / std::ldexp(1.0, L - 6);
    ox = L >= 7 ? (key.x - tk.x * std::ldexp(1.0, L - 6)) * s : 0.0;
    oy = L >= 7 ? (key.y - tk.y * std::ldexp(1.0, L - 6)) * s : 0.0;
    // A place on a face keeps its noise coordinates at every level: 64 x 1 x 2 at level 8 and 64 x
    // 2 x 1 at level 9 are both 128.
    kk = std::ldexp(1.0, 9 - L);
    // Turns the shift from noise units into tile cells, so a border between classes wanders by the
    // same ground distance on every level.
    jd = L >= 7 ? 8.0 : kk;
    A = L >= 7 ? std::clamp(0.05f * tile.relief, 1.5f, 45.0f) : 0.0f;
    g = chunk_arc(key.level) / 64.0;
    gm = static_cast<float>(HALF_PI / std::ldexp(1.0, L) * 6371000.0 / 64.0);
  }
};

// Heights (bicubic, with close-up relief), classes through a jittered
// lookup, water levels and the coast field, a sample each.
void sample_heights_and_classes(TileWindow& win, ChunkSamples& out) {
  const ChunkKey& key = win.key;
  const ProcessedTile& tile = win.tile;
  const int L = win.L;
  const double s = win.s, ox = win.ox, oy = win.oy, kk = win.kk, jd = win.jd, g = win.g;
  const float A = win.A;
  std::vector<glm::dvec3>& dirs = win.dirs;
  std::vector<glm::dvec2>& jittered = win.jittered;
  auto H = [&](long long c, long long r) { return static_cast<double>(cell(tile.heights, c, r)); };

  for (int j = 0; j < 65; ++j) {
    for (int i = 0; i < 65; ++i) {
      const std::size_t k = idx(i, j);
      dirs[k] = grid_dir(key, i, j);
      const double px = ox + (i / 64.0) * s, py = oy + (j / 64.0) * s;
      const auto cx = static_cast<long long>(std::floor(px)), cy = static_cast<long long>(std::floor(py));
      const double fx = px - static_cast<double>(cx), fy = py - static_cast<double>(cy);
      const double U = (64.0 * key.x + i) * kk, V = (64.0 * key.y + j) * kk;

      const double bl = (1.0 - fy) * ((1.0 - fx) * H(cx, cy) + fx * H(cx + 1, cy)) +
                        fy * ((1.0 - fx) * H(cx, cy + 1) + fx * H(cx + 1, cy + 1));
      double rows[4];
      for (int q = 0; q < 4; ++q) {
        const long long r = cy - 1 + q;
        rows[q] = catmull_rom(H(cx - 1, r), H(cx, r), H(cx + 1, r), H(cx + 2, r), fx);
      }
      const double cr = catmull_rom(rows[0], rows[1], rows[2], rows[3], fy);
      // The cubic may overshoot zero where the plain blend does not; the blend then wins, so that
      // interpolation alone makes no false shore.
      float h = static_cast<float>((cr < 0.0) == (bl < 0.0) ? cr : bl);

      const double ja = noise::value_noise_2d(SEED_JITTER_A, key.face, U, V, 14.0);
      const double jb = noise::value_noise_2d(SEED_JITTER_B, key.face, U, V, 14.0);
      // Fades the jitter out over the last cell before the tile's edge, so positions on the edge
      // itself are not moved.
      const double w = std::clamp(std::min({px, 64.0 - px, py, 64.0 - py}), 0.0, 1.0);
      const double qx = px + 2.2 * w * ja / jd, qy = py + 2.2 * w * jb / jd;
      jittered[k] = {qx, qy};
      std::size_t pj = idx(clamp64(std::llround(qx)), clamp64(std::llround(qy)));
      const std::size_t pn = idx(clamp64(std::llround(px)), clamp64(std::llround(py)));

      std::uint8_t cls = tile.biome[pj];
      std::uint8_t weight = tile.weight[pj];
      bool water = false;
      if (cls == WATER_CLASS) {
        // Water on ground of 12 m or more is kept only if the unshifted cell is water too, as for
        // a high lake; otherwise the jitter has carried it uphill and the unshifted cell is taken.
        // pj moves as well, since the lake level is read through it.
        if (h >= 12.0f && tile.biome[pn] != WATER_CLASS) {
          pj = pn;
          cls = tile.biome[pn];
          weight = tile.weight[pn];
        } else {
          water = true;
        }
      }
      if (!water && A > 0.0f) {
        auto relief = [&](long long a, long long b) {
          return std::max(std::fabs(H(a + 1, b) - H(a - 1, b)), std::fabs(H(a, b + 1) - H(a, b - 1)));
        };
        // Relief strength follows the local height differences, from 1 m on flat ground up to A,
        // whose floor of 1.5 keeps the clamp's bounds in order.
        const double R = 0.4 * ((1.0 - fy) * ((1.0 - fx) * relief(cx, cy) + fx * relief(cx + 1, cy)) +
                                fy * ((1.0 - fx) * relief(cx, cy + 1) + fx * relief(cx + 1, cy + 1)));
        // Two grid cells in noise units: an octave joins only once its own cell is at least that
        // wide. Levels 7 to 10 give 8, 4, 2 and 1, so the finest octave starts at level 8.
        const double reach = std::ldexp(1.0, 10 - L);
        double f = 0.0;
        if (reach <= 64.0) f += noise::value_noise_2d(SEED_DETAIL_64, key.face, U, V, 64.0);
        if (reach <= 16.0) f += 0.45 * noise::value_noise_2d(SEED_DETAIL_16, key.face, U, V, 16.0);
        if (reach <= 4.0) f += 0.18 * noise::value_noise_2d(SEED_DETAIL_4, key.face, U, V, 4.0);
        h = static_cast<float>(h + f * std::clamp(R, 1.0, static_cast<double>(A)));
        // Noise must not sink known land under the sea; cells without data are exempt and may stay
        // below zero.
        if (cls != NO_DATA_CLASS) h = std::max(h, 1.0f);
      }

      out.height[k] = h;
      out.biome[k] = cls;
      out.biome_weight[k] = weight;
      out.lake_level[k] = tile.lake_level[pj];
      // Read at the unshifted cell, so the water surface does not follow the jitter that moves the
      // classes.
      out.water_level[k] = wet(tile, pn) ? std::max(tile.lake_level[pn], 0.0f) : tile.shore_level[pn];

      const int wx = clamp64(static_cast<long long>(std::floor(qx))), wy = clamp64(static_cast<long long>(std::floor(qy)));
      const float wfx = static_cast<float>(std::clamp(qx - wx, 0.0, 1.0)), wfy = static_cast<float>(std::clamp(qy - wy, 0.0, 1.0));
      auto wet_at = [&](int a, int b) { return wet(tile, idx(clamp64(a), clamp64(b))) ? 1.0f : 0.0f; };
      const float wf = (1.0f - wfy) * ((1.0f - wfx) * wet_at(wx, wy) + wfx * wet_at(wx + 1, wy)) +
                       wfy * ((1.0f - wfx) * wet_at(wx, wy + 1) + wfx * wet_at(wx + 1, wy + 1));
      float m = 0.0f;
      const glm::vec3 P = glm::vec3(dirs[k] * RADIUS);
      // Shore noise is added only when its period, 1 / 0.35 or 1 / 1.15 game units, spans more
      // than 2.5 grid cells; a coarser grid could not follow it.
      if (2.5 * g < 2.857143) m += (value_noise3(0.35f * P) - 0.5f) * 0.85f;
      if (2.5 * g < 0.86956525) m += (value_noise3(1.15f * P) - 0.5f) * 0.5f;
      out.coast[k] = 2.0f * wf - 1.0f + m;
    }
  }
}

// Height difference over two cells in metres per metre, the steeper axis counting: 100 m across
// two level 10 cells of about 152.7 m gives 0.33.
void fill_slopes(ChunkSamples& out, float gm) {
  for (int j = 0; j < 65; ++j) {
    for (int i = 0; i < 65; ++i) {
      auto hh = [&](int c, int r) { return out.height[idx(std::clamp(c, 0, 64), std::clamp(r, 0, 64))]; };
      out.slope[idx(i, j)] = std::max(std::fabs(hh(i + 1, j) - hh(i - 1, j)), std::fabs(hh(i, j + 1) - hh(i, j - 1))) / (2.0f * gm);
    }
  }
}

// Colours, grass and sand: the class colours (or the finer cover's shares)
// blended over the grid, darkened where a river bed runs.
void paint_samples(const TileWindow& win, const std::optional<std::vector<Cover>>& cover, ChunkSamples& out) {
  const ChunkKey& key = win.key;
  const ProcessedTile& tile = win.tile;
  const int L = win.L;
  const double kk = win.kk;
  const std::vector<glm::dvec3>& dirs = win.dirs;
  const std::vector<glm::dvec2>& jittered = win.jittered;
  const float detail = L >= 5 ? 1.0f : 0.35f;
  const Colors& k = colors();
  for (int j = 0; j < 65; ++j) {
    for (int i = 0; i < 65; ++i) {
      const std::size_t n = idx(i, j);
      const double U = (64.0 * key.x + i) * kk, V = (64.0 * key.y + j) * kk;
      ColorInputs in;
      in.height = out.height[n];
      in.slope = out.slope[n];
      in.coast = out.coast[n];
      in.latitude = static_cast<float>(std::asin(std::clamp(dirs[n].y, -1.0, 1.0)));
      in.nv = static_cast<float>(noise::value_noise_2d(SEED_VARIATION, key.face, U, V, 9.0));
      in.np = static_cast<float>(noise::value_noise_2d(SEED_PATCHES, key.face, U, V, 26.0));
      in.detail = detail;
      const float nr = static_cast<float>(noise::value_noise_2d(SEED_RIVER_BED, key.face, U, V, 4.0));
      const float r = std::clamp(out.river[n], 0.0f, 1.0f);
      const auto [qx, qy] = jittered[n];
      const int cx = clamp64(static_cast<long long>(std::floor(qx))), cy = clamp64(static_cast<long long>(std::floor(qy)));
      const float fx = static_cast<float>(std::clamp(qx - cx, 0.0, 1.0)), fy = static_cast<float>(std::clamp(qy - cy, 0.0, 1.0));
      glm::vec4 c(0.0f);
      if (cover) {
        for (const auto& [cls, share] : (*cover)[n].classes) c += share * class_color(cls, in);
      } else {
        c = (1.0f - fy) * ((1.0f - fx) * biome_color(tile, cx, cy, in) + fx * biome_color(tile, cx + 1, cy, in)) +
            fy * ((1.0f - fx) * biome_color(tile, cx, cy + 1, in) + fx * biome_color(tile, cx + 1, cy + 1, in));
      }
      // Noise frays the bank. With nr = 0.5 the bed begins at r = 0.18 and is full at 0.82; r =
      // 0.5 gives a bed of 0.45.
      const float t = std::clamp((r + (nr - 0.5f) * 0.5f - 0.18f) / 0.64f, 0.0f, 1.0f);
      const float bed = 0.9f * smooth(t);
      if (bed > 0.0f) {
        const float wetness = std::clamp((r - 0.3f) / 0.65f, 0.0f, 1.0f);
        const float dark = 1.0f - 0.38f * smooth(wetness);
        const float bright = 1.0f + 0.1f * in.nv;
        c = glm::vec4(glm::vec3(c) * (1.0f - bed) + k.river_bed * dark * bright * bed, c.w);
      }
      out.color[n] = glm::vec4(glm::vec3(c), 1.0f);
      const float gcover = blend_biome_table(tile, cx, cy, fx, fy, grass_of_biome);
      const float scover = blend_biome_table(tile, cx, cy, fx, fy, sand_of_biome);
      const float hh = std::max(in.height, 0.0f);
      const float as = std::clamp((in.slope - 0.35f) / 0.35f, 0.0f, 1.0f);
      const float ah = std::clamp((hh - 1400.0f) / 900.0f, 0.0f, 1.0f);
      const bool under = in.height < 0.0f;
      // Grass thins from 1,400 to 2,300 m and from slope 0.35 to 0.7, and gives way to the river
      // bed, which adds up to 0.45 sand instead.
      out.grass[n] = std::clamp((1.0f - bed) * (under ? 0.0f : gcover * (1.0f - smooth(ah)) * (1.0f - smooth(as))), 0.0f, 1.0f);
      out.sand[n] = std::clamp(0.5f * bed + (under ? 0.0f : scover), 0.0f, 1.0f);
    }
  }
}

}  // namespace

std::optional<ChunkSamples> sample_chunk(const ChunkKey& key, float river_scale, const rivers::ClientRiverIndex* rivers) {
  std::shared_ptr<const ProcessedTile> tile_ptr = processed_tile(key, rivers);
  if (!tile_ptr) return std::nullopt;
  TileWindow win(key, *tile_ptr);
  ChunkSamples out;
  sample_heights_and_classes(win, out);
  const std::optional<std::vector<Cover>> cover = finer_cover(key);
  if (cover) {
    // Replaces the noisy coast field with the finer water share on the same -1 to 1 scale; it has
    // to happen before painting, which takes water depth from it.
    for (std::size_t k = 0; k < SAMPLES; ++k) out.coast[k] = 2.0f * (*cover)[k].water - 1.0f;
  }
  if (key.level >= 8) carve_rivers(key, out, win.dirs, river_scale, rivers);
  // Slopes are taken after the carving, so that they belong to the heights finally handed out.
  fill_slopes(out, win.gm);
  paint_samples(win, cover, out);
  return out;
}

}  // namespace planet
