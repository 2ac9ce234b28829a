#include "worldgen/make_world.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/base/parallel.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/rivers.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/core/tile_format.hpp"
#include "kelvo/core/veins.hpp"

namespace worldgen {

namespace fs = std::filesystem;

namespace {

constexpr double PI = 3.141592653589793;
constexpr double GU = sphere::PLANET_RADIUS;  // game units per radian
constexpr std::int64_t PIXELS = atlas::PIXELS_PER_FACE;
constexpr double PIXEL_RAD = (PI / 2.0) / static_cast<double>(PIXELS);

// The class codes the game reads (the server's site rules, the terrain palette,
// the tree groups and the ambient probes all speak them).
enum Biome : std::uint8_t {
  BEACH = 0,
  RAINFOREST = 1,
  TROPICAL_FOREST = 2,
  TEMPERATE_FOREST = 3,
  BOREAL_FOREST = 4,
  SCRUB = 5,
  GRASSLAND = 6,
  STEPPE = 7,
  WETLAND = 8,
  TUNDRA = 9,
  SNOW = 10,
  DESERT = 11,
  WATER = atlas::WATER_CLASS,
};

// ---- noise on the sphere (3-D, so there are no seams between faces) ---------

double lattice(std::uint64_t seed, std::int64_t x, std::int64_t y, std::int64_t z) {
  const std::uint64_t k = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                          static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
                          static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ull;
  return kelvo::unit_f64(kelvo::splitmix(seed ^ k)) * 2.0 - 1.0;
}

double smooth(double t) { return t * t * (3.0 - 2.0 * t); }
double smoothstep(double a, double b, double x) { return smooth(std::clamp((x - a) / (b - a), 0.0, 1.0)); }
double mix(double a, double b, double t) { return a + (b - a) * t; }

double value3(std::uint64_t seed, glm::dvec3 p) {
  const double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
  const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy), iz = static_cast<std::int64_t>(fz);
  const double tx = smooth(p.x - fx), ty = smooth(p.y - fy), tz = smooth(p.z - fz);
  double c[2][2][2];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int d = 0; d < 2; ++d) c[a][b][d] = lattice(seed, ix + a, iy + b, iz + d);
  const double x00 = mix(c[0][0][0], c[1][0][0], tx), x10 = mix(c[0][1][0], c[1][1][0], tx);
  const double x01 = mix(c[0][0][1], c[1][0][1], tx), x11 = mix(c[0][1][1], c[1][1][1], tx);
  return mix(mix(x00, x10, ty), mix(x01, x11, ty), tz);
}

// Octaves above `limit` (lattice cells per radian) would alias on the grid
// being sampled: they fade out over the octave below the limit, so a coarse
// atlas level holds the smooth form of the finer ones instead of noise.
double fbm(std::uint64_t seed, const glm::dvec3& p, double freq, int octaves, double limit, double gain = 0.5) {
  double sum = 0.0, amp = 1.0, norm = 0.0;
  for (int o = 0; o < octaves; ++o) {
    const double keep = 1.0 - smoothstep(0.5 * limit, limit, freq);
    norm += amp;
    if (keep <= 0.0) break;
    sum += keep * amp * value3(kelvo::splitmix(seed + static_cast<std::uint64_t>(o)), p * freq);
    amp *= gain;
    freq *= 2.0;
  }
  return sum / norm;
}

// Sharp crests where the noise crosses zero: mountain ridges.
double ridged(std::uint64_t seed, const glm::dvec3& p, double freq, int octaves, double limit) {
  double sum = 0.0, amp = 1.0, norm = 0.0, weight = 1.0;
  for (int o = 0; o < octaves; ++o) {
    const double keep = 1.0 - smoothstep(0.5 * limit, limit, freq);
    norm += amp;
    if (keep <= 0.0) break;
    double r = 1.0 - std::fabs(value3(kelvo::splitmix(seed + 0x51u + static_cast<std::uint64_t>(o)), p * freq));
    r *= r;
    sum += keep * amp * r * weight;
    weight = std::clamp(r * 1.6, 0.0, 1.0);
    amp *= 0.5;
    freq *= 2.0;
  }
  return sum / norm;
}

// The largest noise frequency a grid of this spacing (radians) can hold.
double limit_for(double spacing) { return 0.5 / spacing; }

std::int16_t to_i16(double h) { return static_cast<std::int16_t>(std::clamp(std::round(h), -11000.0, 8800.0)); }

// ---- the relief ----------------------------------------------------------------

// What the relief knows at a point: heights in metres, climate in rough terms.
struct Ground {
  double height = 0.0;
  double temperature = 0.0;  // degrees, yearly mean at the ground
  double moisture = 0.0;     // 0 dry .. 1 wet
  double clearing = 0.0;     // -1 .. 1, opens the woods
  double meadow = 0.0;       // -1 .. 1, opens the grass and scrub
  double grove = 0.0;        // percent of trees added to open land
};

// Distance in game units from point p to segment ab in the plane.
double to_segment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / std::max(dx * dx + dy * dy, 1e-9), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The knoll of the capital's plain: a rocky rise whose top lies high enough
// for the ore vein on it to be stone. The lowland's veins are mostly clay,
// and the first house wants stone, so a player who founds anywhere in the
// start territory finds stone in it. The knoll stands under a vein of the
// in-process server's world (its vein seed): the nearest to the spawn, off
// the capital's walls and inside the territory, of the veins that stand
// wherever the ground lets them and turn out stone on an upland.
constexpr double KNOLL_NEAR_GU = 50.0, KNOLL_FAR_GU = 95.0;
constexpr double KNOLL_TOP_M = 420.0;  // within the upland band of 300 to 800 metres
constexpr double KNOLL_FLAT_GU = 5.0, KNOLL_FOOT_GU = 10.0;

std::optional<glm::dvec3> stone_knoll(const glm::dvec3& spawn, std::uint64_t vein_seed) {
  const std::uint64_t stream = veins::world_stream(vein_seed);
  const cube::FaceUv f = cube::dir_to_face_uv(spawn);
  const std::int64_t ci = cube::cell_index(f.u, veins::GRID), cj = cube::cell_index(f.v, veins::GRID);
  std::optional<glm::dvec3> best;
  double nearest = KNOLL_FAR_GU;
  for (std::int64_t j = cj - 4; j <= cj + 4; ++j) {
    for (std::int64_t i = ci - 4; i <= ci + 4; ++i) {
      if (i < 0 || j < 0 || i >= std::int64_t{veins::GRID} || j >= std::int64_t{veins::GRID}) continue;
      const veins::Candidate c =
          veins::candidate(stream, f.face, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
      const double d = sphere::distance(spawn, c.pos);
      // Kept at the lowest chance any ground gives, stone at the knoll's height.
      if (d < KNOLL_NEAR_GU || d > nearest || c.keep >= 0.07125 ||
          veins::kind_at(c.kind_draw, static_cast<float>(KNOLL_TOP_M)) != veins::VeinKind::Stone)
        continue;
      nearest = d;
      best = c.pos;
    }
  }
  return best;
}

struct Relief {
  std::uint64_t seed;
  glm::dvec3 spawn;
  sphere::LocalFrame frame;
  std::optional<glm::dvec3> knoll;

  Relief(std::uint64_t s, const glm::dvec3& sp, std::uint64_t vein_seed)
      : seed(s), spawn(sp), frame(sphere::local_frame(sp)), knoll(stone_knoll(sp, vein_seed)) {}

  // Game units east and north of the spawn on its tangent plane (far points
  // only feed functions that have faded out by then).
  std::pair<double, double> local(const glm::dvec3& p) const {
    const double c = std::max(sphere::dot(p, spawn), 1e-3);
    return {sphere::dot(p, frame.east) / c * GU, sphere::dot(p, frame.north) / c * GU};
  }

  // The continental shape: below 0 sea, above 0 land.
  double continent(const glm::dvec3& p, double limit) const {
    const glm::dvec3 warp(fbm(seed ^ 0xA1, p, 2.0, 2, limit), fbm(seed ^ 0xA2, p, 2.0, 2, limit),
                          fbm(seed ^ 0xA3, p, 2.0, 2, limit));
    double e = fbm(seed ^ 0xC0A57, p + 0.35 * warp, 1.3, 7, limit) * 2.6 - 0.08;
    // Coasts wander at every scale down to a few kilometres.
    e += 0.16 * fbm(seed ^ 0xC0A58, p, 40.0, 5, limit);
    const auto [x, y] = local(p);
    const double d = std::hypot(x, y);
    // Around the spawn the land is laid out: a wide gulf south and
    // south-west of the spawn, the land rising from its shore, so that the
    // water of the whole disc finds the sea.
    const double gulf = std::hypot(x + 0.45 * 2900.0, y + 0.89 * 2900.0) - 2100.0;
    const double designed = gulf / 900.0 + 0.9 * fbm(seed ^ 0xC0A59, p, 22.0, 6, limit, 0.55);
    const double w = std::exp(-(d / 2600.0) * (d / 2600.0));
    return mix(e, designed, w);
  }

  // Mountain height in metres: ranges where a slow noise crosses zero, and
  // the range north-east of the spawn.
  double mountains(const glm::dvec3& p, double limit, double x, double y, bool peaks = true) const {
    const double band = std::fabs(fbm(seed ^ 0x3A27, p, 2.4, 3, limit));
    double mask = 1.0 - smoothstep(0.03, 0.11, band);
    mask *= smoothstep(0.0, 0.45, fbm(seed ^ 0x3A28, p, 1.1, 2, limit) + 0.25);
    // The spawn's range, bending a little, across the north-east.
    const double along = x * 0.93 + y * -0.37, across = x * 0.37 + y * 0.93;
    const double bend = 160.0 * std::sin(along / 700.0);
    const double range = std::exp(-std::pow((across - 1050.0 - bend) / 300.0, 2.0)) *
                         (1.0 - smoothstep(1200.0, 2000.0, std::fabs(along - 200.0)));
    const double d = std::hypot(x, y);
    mask = mix(mask, range, std::exp(-(d / 2300.0) * (d / 2300.0)));
    if (mask <= 0.0) return 0.0;
    if (!peaks) return mask * 1500.0;
    const double r = ridged(seed ^ 0x21D6E, p, 45.0, 6, limit);
    return mask * (600.0 + 3600.0 * r * r);
  }

  // The capital's plain, the lake basin, the valley past the spawn: metres
  // added to the land.
  double designed(double x, double y, const glm::dvec3& p, double limit) const {
    double h = 0.0;
    // The lake basin west-north-west of the spawn, its rim irregular.
    const double lx = x + 290.0, ly = y - 80.0;
    const double lr = std::hypot(lx, ly) / (95.0 * (1.0 + 0.35 * fbm(seed ^ 0x1A4E, p, 260.0, 3, limit)));
    h += -130.0 * (1.0 - smoothstep(0.0, 1.0, lr)) + 35.0 * std::exp(-std::pow((lr - 1.25) / 0.3, 2.0));
    // The capital's plain swells a little, so the streams from the hills
    // pass it by on either side.
    h += 60.0 * std::exp(-(x * x + y * y) / (160.0 * 160.0));
    // A valley from the mountains past the spawn to the coast.
    static constexpr double V[][2] = {{520, 880}, {330, 520}, {170, 230}, {105, 20}, {85, -260}, {20, -560}, {-30, -900}};
    double dv = 1e9;
    for (std::size_t k = 0; k + 1 < std::size(V); ++k) dv = std::min(dv, to_segment(x, y, V[k][0], V[k][1], V[k + 1][0], V[k + 1][1]));
    h -= 45.0 * (1.0 - smoothstep(0.0, 90.0, dv));
    return h;
  }

  // `climate`: also under water (for a coarse sample whose pixels are mostly land).
  Ground ground(const glm::dvec3& p, double limit, bool climate = false) const {
    const auto [x, y] = local(p);
    const double d = std::hypot(x, y);
    const double e = continent(p, limit);
    Ground g;
    double h;
    if (e < 0.0) {
      // A shelf falling as gently as the coastal plain rises (so that the
      // shore drawn between two coarse samples lies where it should), then
      // the deep sea.
      h = e > -0.06 ? e * 140.0 : -8.4 - (e + 0.06) * -3000.0;
    } else {
      h = 140.0 * std::min(e, 1.6) + 60.0 * std::max(e - 1.6, 0.0);
      // Rolling hills, stronger away from the spawn's plain.
      const double hills = fbm(seed ^ 0x4177, p, 160.0, 5, limit, 0.55);
      const double amount = mix(0.25, 1.0, smoothstep(0.0, 0.6, fbm(seed ^ 0x4178, p, 9.0, 2, limit) + 0.2));
      const double near_plain = smoothstep(120.0, 420.0, d);
      h += (30.0 + 330.0 * amount * near_plain) * hills * smoothstep(0.0, 0.25, e) + 40.0 * near_plain * amount;
      h += mountains(p, limit, x, y) * smoothstep(0.05, 0.4, e);
      // Metres of unevenness a few pixels across: water on a smooth slope
      // would run down it in a ruled line.
      h += 7.0 * fbm(seed ^ 0x4179, p, 700.0, 2, limit);
      h += designed(x, y, p, limit);
      if (knoll) {
        const double k = sphere::distance(*knoll, p);
        h = std::max(h, KNOLL_TOP_M * (1.0 - smoothstep(KNOLL_FLAT_GU, KNOLL_FOOT_GU, k)));
      }
      h = std::max(h, 1.0);
    }
    g.height = h;
    // Water needs no climate: its class is water whatever the weather.
    if (h <= 0.0 && !climate) return g;

    const double lat = std::asin(std::clamp(p.y, -1.0, 1.0)) * 180.0 / PI;
    g.temperature = 29.0 - 0.0085 * lat * lat - 0.0065 * std::max(h, 0.0) + 2.5 * fbm(seed ^ 0x7E11, p, 6.0, 2, limit);
    // Wet tropics and mid-latitudes, dry belts at the tropics' edges and the poles.
    double m = 0.5 + 0.33 * std::cos(lat * PI / 180.0 * 6.9);
    m -= 0.3 * smoothstep(0.5, 1.8, e);  // far inland
    // Rain shadow: the wind (westerlies away from the tropics, trade winds
    // within them) drops its rain on the mountains upwind.
    const sphere::LocalFrame f = sphere::local_frame(p);
    const double wind = std::fabs(lat) < 28.0 ? 1.0 : -1.0;  // +1 from the east
    double shadow = 0.0;
    for (const double reach : {250.0, 700.0}) {
      const glm::dvec3 q = sphere::normalise(p + f.east * (wind * reach / GU));
      const auto [qx, qy] = local(q);
      shadow = std::max(shadow, mountains(q, std::min(limit, 20.0), qx, qy, false) * (1.0 - reach / 1400.0));
    }
    m -= 0.35 * smoothstep(400.0, 2500.0, shadow - 0.5 * h);
    m += 0.22 * fbm(seed ^ 0x3015, p, 7.0, 3, limit);
    // Ragged edges a few pixels deep: borders of woods and steppe wander
    // instead of following the sample grid.
    m += 0.07 * fbm(seed ^ 0x3016, p, 500.0, 2, limit);
    // The spawn's plain is open land with woods close by.
    m = mix(m, 0.5, std::exp(-(d / 70.0) * (d / 70.0)));
    m += 0.14 * std::exp(-std::pow((d - 160.0) / 90.0, 2.0));
    g.moisture = std::clamp(m, 0.0, 1.0);
    g.clearing = fbm(seed ^ 0x7A1, p, 350.0, 2, limit);
    g.meadow = fbm(seed ^ 0x3EAD0, p, 260.0, 3, limit);
    // Copses on the capital's plain, meadows between them: the first wood is
    // at hand, and so is open ground to build on.
    g.grove = 10.0 * std::exp(-(d / 120.0) * (d / 120.0)) * smoothstep(0.0, 0.2, fbm(seed ^ 0x6C07, p, 420.0, 2, limit));
    return g;
  }
};

// Where the noises open the land, as real land lies open: above these a wood
// has a clearing or a glade and the grass or scrub a meadow, patches of a few
// tens of units where buildings that keep clear of trees find room. Faded out
// (on the coarse levels) the noises are about 0, where the land keeps its
// trees.
constexpr double CLEARING_FROM = 0.27;
constexpr double MEADOW_FROM = 0.04;
constexpr double GLADE_FROM = 0.16;

// Land cover from altitude, temperature and moisture; `wet` (0..1) is the
// nearness of a lake, the sea or a river.
std::pair<std::uint8_t, std::uint8_t> classify(const Ground& g, double height, double wet) {
  if (height < 5.0) return {BEACH, 2};
  const double t = g.temperature - 0.0065 * (height - g.height);
  const double m = std::clamp(g.moisture + 0.22 * wet, 0.0, 1.0);
  std::uint8_t c;
  if (t < -9.0 || (height > 2000.0 && t < 0.0)) {
    c = SNOW;
  } else if (t < -2.0) {
    c = TUNDRA;
  } else if (t < 4.0) {
    c = m > 0.42 ? BOREAL_FOREST : TUNDRA;
  } else if (t < 9.0) {
    c = m > 0.5 ? BOREAL_FOREST : (m > 0.32 ? GRASSLAND : STEPPE);
  } else if (t < 19.0) {
    c = m > 0.6 ? TEMPERATE_FOREST : (m > 0.42 ? GRASSLAND : (m > 0.3 ? SCRUB : (m > 0.17 ? STEPPE : DESERT)));
  } else {
    c = m > 0.68 ? RAINFOREST : (m > 0.5 ? TROPICAL_FOREST : (m > 0.32 ? STEPPE : (m > 0.2 ? SCRUB : DESERT)));
  }
  if (wet > 0.7 && height < 80.0 && m > 0.62 && c != SNOW) c = WETLAND;
  // Clearings in the woods, open at their heart and thinned at their edge;
  // meadows in the open land, a few trees and copses between them. A weight
  // of 2 or less holds no tree.
  const double k = g.clearing;
  const bool meadow = g.meadow > MEADOW_FROM && g.grove < 1.0;
  double w;
  switch (c) {
    case RAINFOREST:
    case TROPICAL_FOREST:
    case TEMPERATE_FOREST:
    case BOREAL_FOREST:
      w = k > CLEARING_FROM || g.meadow > GLADE_FROM ? 0.0 : (k > 0.2 ? 12.0 : 34.0 - 16.0 * std::max(k, 0.0));
      break;
    case SCRUB: w = meadow ? 0.0 : 8.0 + 3.0 * k; break;
    case GRASSLAND: w = meadow ? 0.0 : 2.5 + 1.5 * k + g.grove; break;
    case STEPPE: w = meadow ? 0.0 : 3.0 + 1.0 * k; break;
    case WETLAND: w = 12.0; break;
    case TUNDRA: w = 2.0; break;
    default: w = 0.0; break;
  }
  return {c, static_cast<std::uint8_t>(std::clamp(std::round(w), 0.0, 100.0))};
}

// ---- threads -------------------------------------------------------------------

// fn(i) for i < n on the given threads; the first failure stops the rest.
kelvo::Result<void> parallel_for(std::size_t n, unsigned threads, const std::function<kelvo::Result<void>(std::size_t)>& fn) {
  std::mutex err_mutex;
  std::optional<kelvo::Error> first_error;
  std::atomic<bool> failed{false};
  try {
    kelvo::run_jobs(n, threads, "", [&](std::size_t i) {
      if (failed.load(std::memory_order_relaxed)) return;
      if (auto r = fn(i); !r) {
        std::lock_guard lock(err_mutex);
        if (!first_error) first_error = r.error();
        failed = true;
      }
    });
  } catch (const std::system_error& e) {
    return kelvo::fail(fmt::format("make_world: thread refused: {}", e.what()));
  }
  if (first_error) return kelvo::fail(*first_error);
  return {};
}

// ---- the water around the spawn --------------------------------------------------

constexpr std::int32_t NONE = -1;
constexpr std::size_t MAX_LAKES = 14;
constexpr float RIM_WALL = 60.0f;
constexpr double SPAWN_DRY_GU = 170.0;
constexpr double SPAWN_RIVERLESS_GU = 45.0;
constexpr std::array<std::array<int, 2>, 8> STEPS = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}}};

// The level-6 pixels of the disc: pixel (px, py) of a face stands for the
// atlas sample at its corner u = px / 4096, v = py / 4096, which is the value
// every sampler reads anywhere in that pixel.
struct Basin {
  struct FaceBox {
    std::int64_t x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<std::int32_t> index;  // w * h, NONE outside the disc
  };
  std::array<FaceBox, 6> faces;
  std::vector<std::uint8_t> face;
  std::vector<std::int32_t> px, py;
  std::vector<std::array<std::int32_t, 8>> near;  // STEPS order, NONE where missing
  std::vector<Ground> ground;
  std::vector<float> raw, height;  // before and after the water, metres
  std::vector<std::uint8_t> kind;  // LAND, SEA, LAKE
  std::vector<std::uint8_t> rim;   // on the edge of the disc
  std::vector<std::int32_t> down;  // where the water goes; NONE for the sea and the rim
  std::vector<float> lake_level;
  std::vector<std::uint8_t> cls, weight;
  std::vector<rivers::River> rivers;
  std::size_t lakes = 0;

  enum : std::uint8_t { LAND = 0, SEA = 1, LAKE = 2 };

  std::size_t size() const { return face.size(); }

  std::int32_t at(std::uint8_t f, std::int64_t x, std::int64_t y) const {
    const FaceBox& b = faces[f];
    if (x < b.x0 || y < b.y0 || x >= b.x0 + b.w || y >= b.y0 + b.h) return NONE;
    return b.index[static_cast<std::size_t>((y - b.y0) * b.w + (x - b.x0))];
  }

  // The node of a corner, also one just beyond its face's edge (then on the
  // face the corner's direction falls on).
  std::int32_t at_corner(std::uint8_t f, std::int64_t x, std::int64_t y) const {
    if (x >= 0 && y >= 0 && x < PIXELS && y < PIXELS) return at(f, x, y);
    const glm::dvec3 d = cube::face_uv_dir(f, static_cast<double>(x) / PIXELS, static_cast<double>(y) / PIXELS);
    const cube::FaceUv uv = cube::dir_to_face_uv(d);
    const auto cx = static_cast<std::int64_t>(std::llround(uv.u * PIXELS));
    const auto cy = static_cast<std::int64_t>(std::llround(uv.v * PIXELS));
    // A corner on the far edge of that face is its last one.
    return at(uv.face, std::clamp<std::int64_t>(cx, 0, PIXELS - 1), std::clamp<std::int64_t>(cy, 0, PIXELS - 1));
  }

  glm::dvec3 centre(std::int32_t n) const {
    return cube::face_uv_dir(face[n], (px[n] + 0.5) / static_cast<double>(PIXELS), (py[n] + 0.5) / static_cast<double>(PIXELS));
  }
};

std::pair<float, float> lat_lon_of(const glm::dvec3& d) {
  return {static_cast<float>(std::asin(std::clamp(d.y, -1.0, 1.0))), static_cast<float>(std::atan2(d.x, d.z))};
}

void collect_nodes(Basin& b, const glm::dvec3& spawn) {
  const double cos_r = std::cos(HYDRO_RADIUS);
  for (std::uint8_t f = 0; f < 6; ++f) {
    std::int64_t x0 = PIXELS, y0 = PIXELS, x1 = -1, y1 = -1;
    for (std::uint32_t ty = 0; ty < 64; ++ty) {
      for (std::uint32_t tx = 0; tx < 64; ++tx) {
        if (sphere::angle(cube::cell_center_dir({tx, ty, f, 6}), spawn) > HYDRO_RADIUS + 0.04) continue;
        x0 = std::min<std::int64_t>(x0, tx * 64);
        y0 = std::min<std::int64_t>(y0, ty * 64);
        x1 = std::max<std::int64_t>(x1, tx * 64 + 63);
        y1 = std::max<std::int64_t>(y1, ty * 64 + 63);
      }
    }
    Basin::FaceBox& box = b.faces[f];
    if (x1 < 0) continue;
    box.x0 = x0;
    box.y0 = y0;
    box.w = x1 - x0 + 1;
    box.h = y1 - y0 + 1;
    box.index.assign(static_cast<std::size_t>(box.w * box.h), NONE);
    for (std::int64_t y = y0; y <= y1; ++y) {
      for (std::int64_t x = x0; x <= x1; ++x) {
        const glm::dvec3 d = cube::face_uv_dir(f, static_cast<double>(x) / PIXELS, static_cast<double>(y) / PIXELS);
        if (sphere::dot(d, spawn) < cos_r) continue;
        // A corner on the face's edge belongs to the face the projection picks.
        if (cube::dir_to_face_uv(d).face != f) continue;
        box.index[static_cast<std::size_t>((y - y0) * box.w + (x - x0))] = static_cast<std::int32_t>(b.face.size());
        b.face.push_back(f);
        b.px.push_back(static_cast<std::int32_t>(x));
        b.py.push_back(static_cast<std::int32_t>(y));
      }
    }
  }
  b.near.resize(b.size());
  for (std::size_t n = 0; n < b.size(); ++n) {
    for (std::size_t s = 0; s < STEPS.size(); ++s) {
      b.near[n][s] = b.at_corner(b.face[n], b.px[n] + STEPS[s][0], b.py[n] + STEPS[s][1]);
    }
  }
}

// Fills every depression up to its spill point, walking up from the sea and
// the disc's rim lowest first: each pixel drains to the neighbour it was
// reached from, never uphill. Returns the order of the walk (downstream first).
std::vector<std::int32_t> flood(Basin& b, const glm::dvec3& spawn, std::vector<float>& filled, std::vector<std::uint8_t>& to_sea) {
  const std::size_t n = b.size();
  filled.assign(n, 0.0f);
  to_sea.assign(n, 0);
  b.down.assign(n, NONE);
  b.rim.assign(n, 0);
  std::vector<std::uint8_t> seen(n, 0);
  struct Item {
    float key;  // the fill level, the rim's wall added on its side
    // Ties (a filled hollow is flat) go in a scrambled order, so that
    // water crosses a flat in a wandering line, not a ruled one.
    std::uint64_t order;
    std::int32_t node;
    bool operator<(const Item& o) const { return key != o.key ? key > o.key : order > o.order; }
  };
  std::vector<float> key(n, 0.0f);
  // Water finds its way around the capital's site rather than across it.
  std::vector<float> wall(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    if (sphere::distance(spawn, b.centre(static_cast<std::int32_t>(i))) < SPAWN_RIVERLESS_GU) wall[i] = 300.0f;
  }
  std::priority_queue<Item> queue;
  for (std::size_t i = 0; i < n; ++i) {
    const bool rim = std::any_of(b.near[i].begin(), b.near[i].end(), [](std::int32_t m) { return m == NONE; });
    b.rim[i] = rim;
    if (b.kind[i] == Basin::SEA || rim) {
      seen[i] = 1;
      // The rim drains what lies behind the heights, not what merely finds
      // it first: below a few hundred metres above it, water keeps looking
      // for the sea inside the disc.
      filled[i] = b.raw[i];
      key[i] = b.kind[i] == Basin::SEA ? b.raw[i] : b.raw[i] + RIM_WALL;
      to_sea[i] = b.kind[i] == Basin::SEA;
      queue.push({key[i], kelvo::splitmix(i), static_cast<std::int32_t>(i)});
    }
  }
  std::vector<std::int32_t> walk;
  walk.reserve(n);
  while (!queue.empty()) {
    const std::int32_t cur = queue.top().node;
    queue.pop();
    walk.push_back(cur);
    for (std::size_t s = 0; s < STEPS.size(); ++s) {
      const std::int32_t m = b.near[cur][s];
      if (m == NONE || seen[m]) continue;
      // Two diagonal links may not cross: rivers would cut through each other.
      if (s >= 4 && b.face[m] == b.face[cur]) {
        const std::int32_t a = b.at(b.face[cur], b.px[cur] + STEPS[s][0], b.py[cur]);
        const std::int32_t c = b.at(b.face[cur], b.px[cur], b.py[cur] + STEPS[s][1]);
        if (a != NONE && c != NONE && (b.down[a] == c || b.down[c] == a)) continue;
      }
      seen[m] = 1;
      filled[m] = std::max(b.raw[m], filled[cur]);
      key[m] = std::max(b.raw[m] + (to_sea[cur] ? 0.0f : RIM_WALL) + wall[m], key[cur]);
      b.down[m] = cur;
      to_sea[m] = to_sea[cur];
      queue.push({key[m], kelvo::splitmix(static_cast<std::uint64_t>(m)), m});
    }
  }
  return walk;
}

// Depressions deep and wide enough become lakes at their spill level; the
// rest stay land, raised to it. Only lakes whose water finds the sea: a
// lake against the rim of the disc would spill out of it.
void make_lakes(Basin& b, const std::vector<float>& filled, const std::vector<std::uint8_t>& to_sea, const glm::dvec3& spawn) {
  const std::size_t n = b.size();
  b.lake_level.assign(n, 0.0f);
  std::vector<std::uint8_t> done(n, 0);
  std::vector<std::vector<std::int32_t>> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    b.height[i] = filled[i];
    if (done[i] || b.kind[i] != Basin::LAND || !(filled[i] > b.raw[i] + 0.5f)) continue;
    std::vector<std::int32_t> part{static_cast<std::int32_t>(i)};
    done[i] = 1;
    float deepest = 0.0f;
    bool by_rim = false;
    for (std::size_t k = 0; k < part.size(); ++k) {
      const std::int32_t c = part[k];
      deepest = std::max(deepest, filled[c] - b.raw[c]);
      for (std::int32_t m : b.near[c]) {
        if (m == NONE || b.rim[m]) by_rim = true;
        if (m == NONE || done[m] || b.kind[m] != Basin::LAND) continue;
        if (!(filled[m] > b.raw[m] + 0.5f) || filled[m] != filled[c]) continue;
        done[m] = 1;
        part.push_back(m);
      }
    }
    // Below 5 m the terrain would take the water for the sea; shallow and
    // small hollows stay land, filled up to their rim.
    if (part.size() < 500 || deepest < 20.0f || filled[i] < 6.0f || !to_sea[i] || by_rim) continue;
    // The capital's land stays dry: its site wants nine tenths land within
    // 140 game units.
    const bool by_spawn = std::any_of(part.begin(), part.end(), [&](std::int32_t c) {
      return sphere::distance(spawn, b.centre(c)) < SPAWN_DRY_GU;
    });
    if (by_spawn) continue;
    candidates.push_back(std::move(part));
  }
  // Only the largest few, the nearer the spawn the likelier: a plain dotted
  // with ponds looks like noise.
  auto score = [&](const std::vector<std::int32_t>& part) {
    const double d = sphere::distance(spawn, b.centre(part.front()));
    return static_cast<double>(part.size()) / (1.0 + (d / 700.0) * (d / 700.0));
  };
  std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& c) { return score(a) > score(c); });
  if (candidates.size() > MAX_LAKES) candidates.resize(MAX_LAKES);
  for (const auto& part : candidates) {
    ++b.lakes;
    for (std::int32_t c : part) {
      b.kind[c] = Basin::LAKE;
      b.lake_level[c] = filled[c];
    }
  }
}

struct Channel {
  std::vector<std::int32_t> nodes;  // downstream order; the last one is the water it ends in
  bool tributary = false;
};

// Rivers where enough water gathers: from every mouth up the main stem (the
// branch draining most), each other branch a tributary ending where it joins.
void trace_rivers(Basin& b, const std::vector<std::int32_t>& walk, const std::vector<std::uint8_t>& to_sea) {
  const std::size_t n = b.size();
  std::vector<float> acc(n, 1.0f);
  for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
    if (b.down[*it] != NONE) acc[b.down[*it]] += acc[*it];
  }
  constexpr float SOURCE = 2000.0f;  // pixels of catch, about 48,000 square game units
  auto channel = [&](std::int32_t m) { return b.kind[m] == Basin::LAND && to_sea[m] && acc[m] >= SOURCE; };
  std::vector<std::vector<std::int32_t>> ups(n);
  for (std::int32_t m : walk) {
    if (channel(m) && b.down[m] != NONE && channel(b.down[m])) ups[b.down[m]].push_back(m);
  }
  // Strahler order, upstream first.
  std::vector<std::uint8_t> order(n, 0);
  for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
    const std::int32_t m = *it;
    if (!channel(m)) continue;
    std::uint8_t best = 0, count = 0;
    for (std::int32_t u : ups[m]) {
      if (order[u] > best) {
        best = order[u];
        count = 1;
      } else if (order[u] == best) {
        ++count;
      }
    }
    order[m] = best == 0 ? 1 : static_cast<std::uint8_t>(std::min(250, best + (count > 1 ? 1 : 0)));
  }
  auto widest_up = [&](std::int32_t m, std::int32_t skip) {
    std::int32_t best = NONE;
    for (std::int32_t u : ups[m]) {
      if (u == skip) continue;
      if (best == NONE || acc[u] > acc[best] || (acc[u] == acc[best] && u < best)) best = u;
    }
    return best;
  };

  std::vector<Channel> channels;
  struct Start {
    std::int32_t node, end;  // the first channel pixel and the water (or river) below it
    bool tributary;
  };
  std::vector<Start> todo;
  for (std::int32_t m : walk) {
    if (channel(m) && b.down[m] != NONE && !channel(b.down[m])) todo.push_back({m, b.down[m], false});
  }
  for (std::size_t t = 0; t < todo.size(); ++t) {
    const Start s = todo[t];
    std::vector<std::int32_t> up{s.end};
    for (std::int32_t m = s.node; m != NONE; m = widest_up(m, NONE)) up.push_back(m);
    // Short side streams are left to the terrain, with what drains into
    // them; a stream with much water at its head leaves a lake and stays.
    if (up.size() < 8 && acc[up.back()] < 2.0f * SOURCE) continue;
    for (std::size_t k = 1; k < up.size(); ++k) {
      const std::int32_t main = k + 1 < up.size() ? up[k + 1] : NONE;
      for (std::int32_t u : ups[up[k]]) {
        if (u != main) todo.push_back({u, up[k], true});
      }
    }
    Channel c;
    c.nodes.assign(up.rbegin(), up.rend());
    c.tributary = s.tributary;
    channels.push_back(std::move(c));
  }

  // Valleys: the land near a river sinks towards it, never below it.
  std::vector<float> carved = b.height;
  {
    struct Seed {
      float h;
      float reach;
    };
    std::vector<float> dist(n, 1e9f);
    std::vector<Seed> from(n, Seed{0.0f, 0.0f});
    std::vector<std::int32_t> frontier;
    for (const Channel& c : channels) {
      for (std::size_t k = 0; k + 1 < c.nodes.size(); ++k) {
        const std::int32_t m = c.nodes[k];
        const float reach = 2.5f + 1.6f * static_cast<float>(order[m]);
        if (dist[m] > 0.0f || from[m].reach < reach) {
          dist[m] = 0.0f;
          from[m] = {b.height[m], std::max(from[m].reach, reach)};
          frontier.push_back(m);
        }
      }
    }
    // A few relaxations of an 8-neighbour distance, enough for the reach.
    for (int pass = 0; pass < 14 && !frontier.empty(); ++pass) {
      std::vector<std::int32_t> next;
      for (std::int32_t c : frontier) {
        for (std::size_t s = 0; s < STEPS.size(); ++s) {
          const std::int32_t m = b.near[c][s];
          if (m == NONE || b.kind[m] != Basin::LAND) continue;
          const float d = dist[c] + (s >= 4 ? 1.41421356f : 1.0f);
          if (d > from[c].reach || !(d < dist[m])) continue;
          dist[m] = d;
          from[m] = from[c];
          next.push_back(m);
        }
      }
      std::sort(next.begin(), next.end());
      next.erase(std::unique(next.begin(), next.end()), next.end());
      frontier = std::move(next);
    }
    for (std::size_t m = 0; m < n; ++m) {
      if (b.kind[m] != Basin::LAND || !(dist[m] > 0.0f) || dist[m] > 1e8f) continue;
      const float d = dist[m], r = from[m].reach;
      const float wall = from[m].h + 14.0f * d + 5.0f * d * d;
      const float keep = static_cast<float>(smoothstep(0.55 * r, r, d));
      const float h = b.height[m];
      if (wall < h) carved[m] = std::max(from[m].h, wall * (1.0f - keep) + h * keep);
    }
  }
  // The shores of a lake stay above its water.
  for (std::size_t m = 0; m < n; ++m) {
    if (b.kind[m] != Basin::LAKE) continue;
    for (std::int32_t o : b.near[m]) {
      if (o != NONE && b.kind[o] == Basin::LAND) carved[o] = std::max(carved[o], b.lake_level[m]);
    }
  }
  for (std::size_t m = 0; m < n; ++m) b.height[m] = std::round(carved[m]);
  // Whole metres never rise downstream along any river.
  for (bool changed = true; changed;) {
    changed = false;
    for (const Channel& c : channels) {
      for (std::size_t k = 1; k < c.nodes.size(); ++k) {
        const std::int32_t a = c.nodes[k - 1], m = c.nodes[k];
        if (b.kind[m] == Basin::LAND && b.height[m] > b.height[a]) {
          b.height[m] = b.height[a];
          changed = true;
        }
      }
    }
  }

  // The records, longest distance to the end first along each.
  for (const Channel& c : channels) {
    rivers::River r;
    const std::int32_t last_land = c.nodes[c.nodes.size() - 2];
    r.order = order[last_land];
    std::vector<glm::dvec3> dirs;
    for (std::int32_t m : c.nodes) dirs.push_back(b.centre(m));
    std::vector<double> to_end(dirs.size(), 0.0);
    for (std::size_t k = dirs.size() - 1; k-- > 0;) to_end[k] = to_end[k + 1] + sphere::distance(dirs[k], dirs[k + 1]) * rivers::METRES_PER_GU;
    for (std::size_t k = 0; k < c.nodes.size(); ++k) {
      const std::int32_t m = c.nodes[k];
      // The last point lies in the water (or on the river) it flows into.
      const float catchment = acc[k + 1 < c.nodes.size() ? m : last_land];
      // Streams units can wade (the server blocks rivers from 25 m on, and
      // rivers that join fence the land in), wide only on the lower course
      // of the big rivers.
      const float w = std::min(150.0f, 4.0f + 7.5f * std::sqrt(catchment / SOURCE));
      r.points.push_back(lat_lon_of(dirs[k]));
      r.profile.push_back(static_cast<float>(to_end[k]));
      r.widths.push_back(k == 0 ? w : std::max(w, r.widths.back()));
    }
    r.width = r.widths.back();
    r.fade_end = c.tributary;
    b.rivers.push_back(std::move(r));
  }
  // Junctions, on the scale of the river joined.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> at_node(n);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto& nodes = channels[i].nodes;
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k) at_node[nodes[k]].push_back({i, k});
  }
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (!channels[i].tributary) continue;
    for (const auto& [j, k] : at_node[channels[i].nodes.back()]) b.rivers[j].profile_marks.push_back(b.rivers[j].profile[k]);
  }
  for (rivers::River& r : b.rivers) std::sort(r.profile_marks.begin(), r.profile_marks.end());
}

// Distance in pixels to the nearest water, up to `reach`.
std::vector<float> water_distance(const Basin& b, const std::vector<std::uint8_t>& river, float reach) {
  const std::size_t n = b.size();
  std::vector<float> dist(n, 1e9f);
  std::vector<std::int32_t> frontier;
  for (std::size_t m = 0; m < n; ++m) {
    if (b.kind[m] != Basin::LAND || river[m]) {
      dist[m] = 0.0f;
      frontier.push_back(static_cast<std::int32_t>(m));
    }
  }
  while (!frontier.empty()) {
    std::vector<std::int32_t> next;
    for (std::int32_t c : frontier) {
      for (std::size_t s = 0; s < STEPS.size(); ++s) {
        const std::int32_t m = b.near[c][s];
        if (m == NONE) continue;
        const float d = dist[c] + (s >= 4 ? 1.41421356f : 1.0f);
        if (d > reach || !(d < dist[m])) continue;
        dist[m] = d;
        next.push_back(m);
      }
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    frontier = std::move(next);
  }
  return dist;
}

kelvo::Result<void> work_out_water(Basin& b, const Relief& relief, unsigned threads) {
  collect_nodes(b, relief.spawn);
  const std::size_t n = b.size();
  b.ground.resize(n);
  b.raw.resize(n);
  b.height.resize(n);
  b.kind.resize(n);
  const double limit = limit_for(PIXEL_RAD);
  constexpr std::size_t CHUNK = 4096;
  if (auto r = parallel_for((n + CHUNK - 1) / CHUNK, threads,
                            [&](std::size_t c) -> kelvo::Result<void> {
                              for (std::size_t m = c * CHUNK; m < std::min(n, (c + 1) * CHUNK); ++m) {
                                const glm::dvec3 d = cube::face_uv_dir(b.face[m], b.px[m] / static_cast<double>(PIXELS),
                                                                       b.py[m] / static_cast<double>(PIXELS));
                                b.ground[m] = relief.ground(d, limit);
                                b.raw[m] = static_cast<float>(b.ground[m].height);
                                b.kind[m] = b.raw[m] <= 0.0f ? Basin::SEA : Basin::LAND;
                              }
                              return {};
                            });
      !r) {
    return r;
  }
  std::vector<float> filled;
  std::vector<std::uint8_t> to_sea;
  const std::vector<std::int32_t> walk = flood(b, relief.spawn, filled, to_sea);
  make_lakes(b, filled, to_sea, relief.spawn);
  trace_rivers(b, walk, to_sea);
  for (std::size_t m = 0; m < n; ++m) {
    if (b.kind[m] == Basin::SEA) b.height[m] = b.raw[m];
    if (b.kind[m] == Basin::LAKE) b.height[m] = std::round(b.lake_level[m]);
  }

  std::vector<std::uint8_t> river(n, 0);
  for (const rivers::River& r : b.rivers) {
    for (const auto& ll : r.points) {
      const cube::FaceUv uv = cube::dir_to_face_uv(rivers::point_dir(ll));
      const std::int32_t m = b.at(uv.face, cube::cell_index(uv.u, PIXELS), cube::cell_index(uv.v, PIXELS));
      if (m != NONE) river[m] = 1;
    }
  }
  const std::vector<float> dist = water_distance(b, river, 12.0f);
  b.cls.resize(n);
  b.weight.resize(n);
  for (std::size_t m = 0; m < n; ++m) {
    if (b.kind[m] != Basin::LAND) {
      b.cls[m] = WATER;
      b.weight[m] = 0;
      continue;
    }
    const double wet = dist[m] > 1e8f ? 0.0 : 1.0 - dist[m] / 12.0;
    const auto [c, w] = classify(b.ground[m], b.height[m], std::clamp(wet, 0.0, 1.0));
    b.cls[m] = c;
    b.weight[m] = w;
  }
  return {};
}

// ---- tiles -----------------------------------------------------------------------

struct World {
  const WorldOptions& o;
  Relief relief;
  Basin basin;
};

// Failures name the file and keep the system's reason as the cause.
kelvo::Result<void> write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    return kelvo::fail(kelvo::Error::io(ec).context(fmt::format("cannot create {}", path.parent_path().string())));
  }
  kelvo::WriteOptions w;
  w.sync = false;  // tens of thousands of files; a rerun recreates them anyway
  if (auto r = kelvo::write_file_atomic(path, bytes, w); !r) {
    return kelvo::fail(std::move(r.error()).context(fmt::format("cannot write {}", path.string())));
  }
  return {};
}

struct Sample {
  std::int16_t height;
  std::uint8_t cls, weight;
};

// A coarse sample inside the disc: the mean of the level-6 pixels it stands
// for, water where most of them are water.
std::optional<Sample> averaged(const Basin& b, std::uint8_t face, std::int64_t x, std::int64_t y, int level, const Ground& g) {
  if (b.at_corner(face, x, y) == NONE) return std::nullopt;
  const std::int64_t k = std::int64_t{1} << (5 - level);
  double all = 0.0, lake = 0.0;
  int nl = 0, ns = 0, nk = 0;
  for (std::int64_t dy = -k; dy <= k; ++dy) {
    for (std::int64_t dx = -k; dx <= k; ++dx) {
      const std::int32_t m = b.at_corner(face, x + dx, y + dy);
      if (m == NONE) continue;
      if (b.kind[m] == Basin::LAKE) {
        lake += b.height[m];
        ++nk;
      } else {
        all += b.height[m];
        (b.kind[m] == Basin::SEA ? ns : nl) += 1;
      }
    }
  }
  if (nk > nl + ns) return Sample{to_i16(lake / nk), WATER, 0};
  // The mean over land and sea together: the terrain's coast between two
  // coarse samples then falls where the fine one runs, not on the grid.
  const double h = all / std::max(nl + ns, 1);
  if (ns > nl) return Sample{to_i16(std::min(h, -1.0)), WATER, 0};
  const double land = std::max(h, 1.0);
  const auto [c, w] = classify(g, land, ns + nk > 0 ? 0.5 : 0.0);
  return Sample{to_i16(land), c, w};
}

Sample sample_at(const World& world, const cube::ChunkKey& key, std::size_t i, std::size_t j) {
  const int shift = 6 - key.level;
  const std::int64_t x = (std::int64_t{key.x} * 64 + static_cast<std::int64_t>(i)) << shift;
  const std::int64_t y = (std::int64_t{key.y} * 64 + static_cast<std::int64_t>(j)) << shift;
  if (key.level == 6) {
    if (const std::int32_t m = world.basin.at_corner(key.face, x, y); m != NONE) {
      return Sample{to_i16(world.basin.height[m]), world.basin.cls[m], world.basin.weight[m]};
    }
  }
  const double spacing = PIXEL_RAD * std::ldexp(1.0, shift);
  const glm::dvec3 p = cube::face_uv_dir(key.face, std::min(1.0, static_cast<double>(x) / PIXELS),
                                         std::min(1.0, static_cast<double>(y) / PIXELS));
  const bool inside = key.level < 6 && world.basin.at_corner(key.face, x, y) != NONE;
  const Ground g = world.relief.ground(p, limit_for(spacing), inside);
  if (inside) {
    if (auto s = averaged(world.basin, key.face, x, y, key.level, g)) return *s;
  }
  if (g.height <= 0.0) return Sample{to_i16(g.height), WATER, 0};
  const auto [c, w] = classify(g, g.height, 0.0);
  return Sample{to_i16(g.height), c, w};
}

kelvo::Result<void> write_tile(const World& world, const fs::path& atlas_dir, const cube::ChunkKey& key) {
  atlas::HeightTile ht;
  atlas::BiomeTile bt;
  ht.samples.resize(atlas::TILE_SAMPLES);
  bt.classes.resize(atlas::TILE_SAMPLES);
  bt.weight.resize(atlas::TILE_SAMPLES);
  std::int16_t lo = INT16_MAX, hi = INT16_MIN;
  for (std::size_t j = 0; j < atlas::TILE_EDGE; ++j) {
    for (std::size_t i = 0; i < atlas::TILE_EDGE; ++i) {
      const Sample s = sample_at(world, key, i, j);
      const std::size_t idx = i + atlas::TILE_EDGE * j;
      ht.samples[idx] = s.height;
      lo = std::min(lo, s.height);
      hi = std::max(hi, s.height);
      bt.classes[idx] = s.cls;
      bt.weight[idx] = s.weight;
    }
  }
  ht.min = lo;
  ht.max = hi;
  if (auto r = write_bytes(atlas::tile_path(atlas_dir, atlas::Layer::Height, key), tile_format::to_envelope(ht, 3)); !r) {
    return r;
  }
  return write_bytes(atlas::tile_path(atlas_dir, atlas::Layer::Biome, key), tile_format::to_envelope(bt, 3));
}

std::vector<cube::ChunkKey> region_tiles(const WorldOptions& o, const glm::dvec3& spawn) {
  std::vector<cube::ChunkKey> keys;
  const int from = std::max(o.region_from_level, o.full_levels + 1);
  for (int level = std::clamp(from, 0, 6); level <= 6; ++level) {
    // A level-6 tile spans at most about 0.035 rad corner to corner, each
    // level above twice as much.
    const double reach = o.region_radius + 0.035 * std::ldexp(1.0, 6 - level);
    const std::uint32_t n = 1u << level;
    for (std::uint8_t f = 0; f < 6; ++f) {
      if (sphere::dot(cube::FACES[f].n, spawn) < std::cos(std::min(PI, reach + 0.9553))) continue;
      for (std::uint32_t ty = 0; ty < n; ++ty) {
        for (std::uint32_t tx = 0; tx < n; ++tx) {
          const cube::ChunkKey k{tx, ty, f, static_cast<std::uint8_t>(level)};
          if (sphere::angle(cube::cell_center_dir(k), spawn) <= reach) keys.push_back(k);
        }
      }
    }
  }
  return keys;
}

}  // namespace

glm::dvec3 lat_lon_dir(double lat_deg, double lon_deg) {
  const double lat = lat_deg * PI / 180.0, lon = lon_deg * PI / 180.0;
  return glm::dvec3(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
}

double height_at(std::uint64_t seed, const glm::dvec3& dir, const WorldOptions& options) {
  const Relief relief(seed, lat_lon_dir(options.spawn_lat_deg, options.spawn_lon_deg), options.vein_seed);
  return relief.ground(sphere::normalise(dir), limit_for(PIXEL_RAD)).height;
}

kelvo::Result<WorldSummary> make_world(const WorldOptions& o) {
  if (o.out.empty()) return kelvo::fail("make_world: no output directory");
  const glm::dvec3 spawn = lat_lon_dir(o.spawn_lat_deg, o.spawn_lon_deg);
  World world{o, Relief(o.seed, spawn, o.vein_seed), {}};
  const unsigned threads = o.threads ? o.threads : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  if (auto r = work_out_water(world.basin, world.relief, threads); !r) return kelvo::fail(r.error());

  const fs::path atlas_dir = o.out / "atlas";
  std::vector<cube::ChunkKey> jobs;
  for (int level = std::max(o.min_full_level, 0); level <= std::min(o.full_levels, 5); ++level) {
    const std::uint32_t n = 1u << level;
    for (std::uint8_t f = 0; f < 6; ++f)
      for (std::uint32_t ty = 0; ty < n; ++ty)
        for (std::uint32_t tx = 0; tx < n; ++tx) jobs.push_back({tx, ty, f, static_cast<std::uint8_t>(level)});
  }
  const std::vector<cube::ChunkKey> region = region_tiles(o, spawn);
  jobs.insert(jobs.end(), region.begin(), region.end());
  if (auto r = parallel_for(jobs.size(), threads, [&](std::size_t i) { return write_tile(world, atlas_dir, jobs[i]); }); !r) {
    return kelvo::fail(r.error());
  }

  WorldSummary sum;
  sum.height_tiles = sum.biome_tiles = jobs.size();
  sum.level6_tiles = static_cast<std::size_t>(
      std::count_if(region.begin(), region.end(), [](const cube::ChunkKey& k) { return k.level == 6; }));
  sum.lakes = world.basin.lakes;
  if (o.rivers) {
    sum.rivers = world.basin.rivers.size();
    if (auto r = write_bytes(atlas_dir / "rivers.riv", tile_format::to_envelope(world.basin.rivers, 3)); !r) {
      return kelvo::fail(r.error());
    }
  }
  return sum;
}

}  // namespace worldgen
