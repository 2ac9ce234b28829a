#include "worldgen/make_world.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/mix.hpp"
#include "kelvo/core/rivers.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/core/tile_format.hpp"

namespace worldgen {

namespace fs = std::filesystem;

namespace {

constexpr double PI = 3.141592653589793;

// ---- noise on the sphere (3-D, so there are no seams between faces) ---------

double lattice(std::uint64_t seed, std::int64_t x, std::int64_t y, std::int64_t z) {
  const std::uint64_t k = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                          static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
                          static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ull;
  return core::unit_f64(core::splitmix(seed ^ k)) * 2.0 - 1.0;
}

double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

double value3(std::uint64_t seed, glm::dvec3 p) {
  const double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
  const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy), iz = static_cast<std::int64_t>(fz);
  const double tx = smooth(p.x - fx), ty = smooth(p.y - fy), tz = smooth(p.z - fz);
  double c[2][2][2];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int d = 0; d < 2; ++d) c[a][b][d] = lattice(seed, ix + a, iy + b, iz + d);
  auto lerp = [](double x, double y, double t) { return x + (y - x) * t; };
  const double x00 = lerp(c[0][0][0], c[1][0][0], tx), x10 = lerp(c[0][1][0], c[1][1][0], tx);
  const double x01 = lerp(c[0][0][1], c[1][0][1], tx), x11 = lerp(c[0][1][1], c[1][1][1], tx);
  return lerp(lerp(x00, x10, ty), lerp(x01, x11, ty), tz);
}

double fbm(std::uint64_t seed, const glm::dvec3& p, double freq, int octaves) {
  double sum = 0.0, amp = 1.0, norm = 0.0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * value3(core::splitmix(seed + static_cast<std::uint64_t>(o)), p * freq);
    norm += amp;
    amp *= 0.5;
    freq *= 2.0;
  }
  return sum / norm;
}

struct Lake {
  glm::dvec3 centre;
  double radius;  // radians
  double level;   // metres
};

struct World {
  const WorldOptions& o;
  glm::dvec3 spawn;
  std::vector<Lake> lakes;

  double raw_height(const glm::dvec3& p) const {
    const double continent = fbm(o.seed ^ 0xC0A57, p, 1.6, 5);
    double h = continent * 3000.0 - 250.0;
    // The spawn region is a large island of plains and hills: pulled toward
    // a low plateau near its centre, left to the noise farther out.
    const double a = sphere::angle(p, spawn);
    const double pull = std::exp(-(a / 0.085) * (a / 0.085));
    h = h * (1.0 - pull) + (140.0 + 0.25 * h) * pull;
    if (h > 0.0) {
      const double hills = fbm(o.seed ^ 0x4177, p, 48.0, 3);
      const double ridges = 1.0 - std::fabs(fbm(o.seed ^ 0x21D6E, p, 9.0, 3));
      h += 120.0 * hills * std::min(1.0, h / 100.0) + 700.0 * ridges * ridges * ridges * std::min(1.0, h / 900.0);
    }
    return h;
  }

  // Metres, and whether the point lies in a lake.
  std::pair<double, bool> ground(const glm::dvec3& p) const {
    double h = raw_height(p);
    for (const Lake& l : lakes) {
      if (sphere::angle(p, l.centre) < l.radius) return {l.level, true};
    }
    return {h, false};
  }

  std::uint8_t biome(const glm::dvec3& p, double h, bool lake, std::uint8_t& weight) const {
    const double lat = std::asin(std::clamp(p.y, -1.0, 1.0)) * 180.0 / PI;
    const double alat = std::fabs(lat);
    weight = static_cast<std::uint8_t>(std::clamp(60.0 + 45.0 * value3(o.seed ^ 0x3E1, p * 20.0), 10.0, 100.0));
    if (lake || h <= 0.0) return 12;
    const double moist = fbm(o.seed ^ 0x3015, p, 6.0, 2);
    const double rough = std::fabs(value3(o.seed ^ 0x7A1, p * 30.0));
    if (h < 15.0) return 0;  // beaches and coastal flats
    if (alat > 70.0 || h > 2800.0) return 10;
    if (h > 1800.0 || (rough > 0.7 && h > 900.0)) return 11;
    if (alat < 23.5) return moist > 0.1 ? 1 : (moist > -0.15 ? 2 : 7);
    if (alat < 35.0) return moist > 0.0 ? 5 : 11;
    if (alat < 55.0) {
      if (h > 1100.0) return 4;
      if (moist > 0.2) return 3;
      if (moist > 0.0) return 6;
      if (moist > -0.2) return 5;
      return 7;
    }
    if (moist > 0.1) return 9;
    return moist > -0.2 ? 4 : 8;
  }
};

std::int16_t to_i16(double h) {
  return static_cast<std::int16_t>(std::clamp(std::round(h), -11000.0, 8800.0));
}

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

kelvo::Result<void> write_tile(const World& world, const fs::path& atlas_dir, const cube::ChunkKey& key) {
  atlas::HeightTile ht;
  atlas::BiomeTile bt;
  ht.samples.resize(atlas::TILE_SAMPLES);
  bt.classes.resize(atlas::TILE_SAMPLES);
  bt.weight.resize(atlas::TILE_SAMPLES);
  const double n = std::ldexp(1.0, key.level);
  std::int16_t lo = INT16_MAX, hi = INT16_MIN;
  for (std::size_t j = 0; j < atlas::TILE_EDGE; ++j) {
    for (std::size_t i = 0; i < atlas::TILE_EDGE; ++i) {
      const double u = (key.x + static_cast<double>(i) / 64.0) / n;
      const double v = (key.y + static_cast<double>(j) / 64.0) / n;
      const glm::dvec3 p = cube::face_uv_dir(key.face, std::min(u, 1.0), std::min(v, 1.0));
      auto [h, lake] = world.ground(p);
      const std::int16_t hs = to_i16(h);
      const std::size_t idx = i + 65 * j;
      ht.samples[idx] = hs;
      lo = std::min(lo, hs);
      hi = std::max(hi, hs);
      std::uint8_t w = 0;
      bt.classes[idx] = world.biome(p, hs, lake, w);
      bt.weight[idx] = w;
    }
  }
  ht.min = lo;
  ht.max = hi;
  if (auto r = write_bytes(atlas::tile_path(atlas_dir, atlas::Layer::Height, key), tile_format::to_envelope(ht, 3)); !r) {
    return r;
  }
  return write_bytes(atlas::tile_path(atlas_dir, atlas::Layer::Biome, key), tile_format::to_envelope(bt, 3));
}

// A river from a source downhill by steepest descent until it reaches the sea,
// a lake or a pit; widths grow and the profile (water surface, metres) never
// rises downstream.
std::optional<rivers::River> trace_river(const World& world, glm::dvec3 p, std::uint8_t order) {
  rivers::River r;
  r.order = order;
  r.width = 12.0f + 6.0f * order;
  constexpr double STEP = 0.0025;
  double surface = world.ground(p).first;
  bool reached_water = false;
  for (int k = 0; k < 400; ++k) {
    const double lat = std::asin(std::clamp(p.y, -1.0, 1.0));
    const double lon = std::atan2(p.x, p.z);
    r.points.emplace_back(static_cast<float>(lat), static_cast<float>(lon));
    r.profile.push_back(static_cast<float>(surface));
    r.widths.push_back(static_cast<float>(r.width + 1.2 * k));
    auto [h, lake] = world.ground(p);
    if (h <= 0.0 || lake) {
      reached_water = true;
      break;
    }
    const sphere::LocalFrame f = sphere::local_frame(p);
    glm::dvec3 best = p;
    double best_h = h;
    for (int d = 0; d < 16; ++d) {
      const double a = d * (2.0 * PI / 16.0);
      const glm::dvec3 q = sphere::normalise(p + (std::cos(a) * f.east + std::sin(a) * f.north) * STEP);
      const double hq = world.ground(q).first;
      if (hq < best_h) {
        best_h = hq;
        best = q;
      }
    }
    if (best == p) break;  // a pit: the river ends here
    p = best;
    surface = std::min(surface, std::max(best_h, 0.0));
  }
  if (r.points.size() < 4) return std::nullopt;
  r.fade_end = !reached_water;
  // Marks where the water surface drops: ascending, as the client binary-searches them.
  for (std::size_t k = 1; k < r.profile.size(); ++k) {
    if (r.profile[k - 1] - r.profile[k] > 40.0f) r.profile_marks.push_back(r.profile[k]);
  }
  std::stable_sort(r.profile_marks.begin(), r.profile_marks.end());
  return r;
}

std::vector<cube::ChunkKey> region_tiles(const World& world) {
  std::vector<cube::ChunkKey> keys;
  // A level-6 tile spans at most about 0.035 rad corner to corner.
  const double reach = world.o.region_radius + 0.035;
  for (std::uint8_t f = 0; f < 6; ++f) {
    if (sphere::dot(cube::FACES[f].n, world.spawn) < std::cos(std::min(PI, reach + 0.9553))) continue;
    for (std::uint32_t ty = 0; ty < 64; ++ty) {
      for (std::uint32_t tx = 0; tx < 64; ++tx) {
        const cube::ChunkKey k{tx, ty, f, 6};
        if (sphere::angle(cube::cell_center_dir(k), world.spawn) <= reach) keys.push_back(k);
      }
    }
  }
  return keys;
}

// The tiles of the levels between the full ones and level 6 over the region:
// a client's terrain refines level by level, so without them it stops above
// the region's detail. A tile of level L spans at most 0.035 x 2^(6 - L) rad
// corner to corner.
std::vector<cube::ChunkKey> bridge_tiles(const WorldOptions& o, const glm::dvec3& spawn) {
  std::vector<cube::ChunkKey> keys;
  for (int level = std::max(o.full_levels + 1, 1); level < 6; ++level) {
    const std::uint32_t n = 1u << level;
    const double reach = o.region_radius + 0.035 * std::ldexp(1.0, 6 - level);
    for (std::uint8_t f = 0; f < 6; ++f) {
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
  WorldOptions o = options;
  o.seed = seed;
  World w{o, lat_lon_dir(o.spawn_lat_deg, o.spawn_lon_deg), {}};
  return w.raw_height(sphere::normalise(dir));
}

kelvo::Result<WorldSummary> make_world(const WorldOptions& o) {
  if (o.out.empty()) return kelvo::fail("make_world: no output directory");
  World world{o, lat_lon_dir(o.spawn_lat_deg, o.spawn_lon_deg), {}};
  // A few lakes inland of the spawn, placed by the seed.
  {
    const sphere::LocalFrame f = sphere::local_frame(world.spawn);
    std::uint64_t s = core::splitmix(o.seed ^ 0x1A4E5);
    for (int i = 0; i < 24 && world.lakes.size() < 4; ++i) {
      s = core::splitmix(s);
      const double ang = core::unit_f64(s) * 2.0 * PI;
      s = core::splitmix(s);
      const double dist = 0.02 + core::unit_f64(s) * std::max(0.0, o.region_radius - 0.03);
      const glm::dvec3 c = sphere::normalise(world.spawn + (std::cos(ang) * f.east + std::sin(ang) * f.north) * dist);
      const double h = world.raw_height(c);
      if (h < 60.0) continue;  // not in the sea or on the shore
      s = core::splitmix(s);
      world.lakes.push_back(Lake{c, 0.003 + 0.004 * core::unit_f64(s), std::round(h - 20.0)});
    }
  }

  const fs::path atlas_dir = o.out / "atlas";
  std::vector<cube::ChunkKey> jobs;
  for (int level = std::max(o.min_full_level, 0); level <= std::min(o.full_levels, 5); ++level) {
    const std::uint32_t n = 1u << level;
    for (std::uint8_t f = 0; f < 6; ++f)
      for (std::uint32_t ty = 0; ty < n; ++ty)
        for (std::uint32_t tx = 0; tx < n; ++tx) jobs.push_back({tx, ty, f, static_cast<std::uint8_t>(level)});
  }
  const std::vector<cube::ChunkKey> region = region_tiles(world);
  jobs.insert(jobs.end(), region.begin(), region.end());
  const std::vector<cube::ChunkKey> bridge = bridge_tiles(o, world.spawn);
  jobs.insert(jobs.end(), bridge.begin(), bridge.end());

  unsigned threads = o.threads ? o.threads : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::mutex err_mutex;
  std::optional<kelvo::Error> first_error;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= jobs.size()) return;
        if (auto r = write_tile(world, atlas_dir, jobs[i]); !r) {
          std::lock_guard lock(err_mutex);
          if (!first_error) first_error = r.error();
          next = jobs.size();
          return;
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  if (first_error) return kelvo::fail(*first_error);

  WorldSummary sum;
  sum.height_tiles = sum.biome_tiles = jobs.size();
  sum.level6_tiles = region.size();

  if (o.rivers) {
    std::vector<rivers::River> list;
    const sphere::LocalFrame f = sphere::local_frame(world.spawn);
    std::uint64_t s = core::splitmix(o.seed ^ 0x7171);
    for (int i = 0; i < 400 && list.size() < 6; ++i) {
      s = core::splitmix(s);
      const double ang = core::unit_f64(s) * 2.0 * PI;
      s = core::splitmix(s);
      const double dist = core::unit_f64(s) * o.region_radius * 0.7;
      const glm::dvec3 src = sphere::normalise(world.spawn + (std::cos(ang) * f.east + std::sin(ang) * f.north) * dist);
      if (world.ground(src).first < 250.0) continue;  // rivers rise in the hills
      if (auto r = trace_river(world, src, static_cast<std::uint8_t>(1 + list.size()))) list.push_back(std::move(*r));
    }
    sum.rivers = list.size();
    if (auto r = write_bytes(atlas_dir / "rivers.riv", tile_format::to_envelope(list, 3)); !r) {
      return kelvo::fail(r.error());
    }
  }
  return sum;
}

}  // namespace worldgen
