#include "ambient_audio/probes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>

#include "kelvo/core/atlas.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/core/sun.hpp"
#include "planet/helpers.hpp"

namespace ambient_audio::probes {
namespace {

constexpr double TAU = 6.283185307179586;
// Distances on the planet: an angle times this is world units.
constexpr double RADIUS = 12742.0;

// Ring: eight points 90 units out (90 / 12742 rad), weighed 0.85 against
// the probe point's own sample.
constexpr double RING_ANGLE = 0.007063255375922148;
constexpr int RING_POINTS = 8;
constexpr float RING_WEIGHT = 0.85f;
// Shore: the depth or height (atlas units) at which a coast stops counting
// as low, the low coast's share and the floor every coast keeps.
constexpr float SHORE_DEPTH = 120.0f;
constexpr float SHORE_LOW = 0.65f;
constexpr float SHORE_FLOOR = 0.35f;
constexpr std::uint8_t WATER_CLASS = atlas::WATER_CLASS;
// Rivers: heard within 480 units; big ones drown the small ones nearby.
constexpr double RIVER_REACH = 480.0;
constexpr float BIG_RIVER_WIDTH = 45.0f;
constexpr std::uint8_t BIG_RIVER_ORDER = 5;
constexpr float BIG_RIVER_DAMPING = 0.85f;
// Ears: how far to each side (0.32 x altitude within 80..700 units), how far
// ahead (a fifth of that) along a blend of forward and up, and how much of
// the listener point each ear hears.
constexpr double EAR_SPREAD = 0.32;
constexpr double EAR_MIN = 80.0;
constexpr double EAR_MAX = 700.0;
constexpr double EAR_AHEAD = 0.2;
constexpr double EAR_FORWARD = 0.55;
constexpr double EAR_UP = 0.45;
constexpr float EAR_OWN = 0.65f;
constexpr float EAR_CENTRE = 0.35f;
constexpr float EAR_CENTRE_PEAK = 0.85f;

float smoothstep(float t) { return layers::smooth(layers::clamp01(t)); }

// Normalised, or the zero vector when the length's reciprocal is no finite
// positive number (a zero vector, a pole's north).
glm::dvec3 normalize_or_zero(const glm::dvec3& v) {
  const double inv = 1.0 / std::sqrt(glm::dot(v, v));
  return std::isfinite(inv) && inv > 0.0 ? v * inv : glm::dvec3(0.0);
}

struct Biome {
  float woods = 0.0f;
  float meadow = 0.0f;
};

// Base woods and meadow of a biome class; every class not listed (water 12
// among them) has neither.
Biome biome_of(std::uint8_t klass) {
  switch (klass) {
    case 1:
    case 2: return {0.65f, 0.25f};
    case 3:
    case 4: return {0.65f, 0.45f};
    case 5: return {0.35f, 0.55f};
    case 6: return {0.18f, 1.0f};
    case 7: return {0.18f, 0.85f};
    case 8: return {0.30f, 0.0f};
    default: return {};
  }
}

float woods_of(const TileSample& s) {
  return std::min(1.0f, biome_of(s.biome_class).woods + 0.55f * std::min(1.0f, static_cast<float>(s.weight) / 100.0f));
}

bool is_water(const TileSample& s) { return s.biome_class == WATER_CLASS || s.height < 0.0f; }

}  // namespace

// ---- the tile cache --------------------------------------------------------

TileSpot tile_spot(const glm::dvec3& dir) { return tile_spot(cube::dir_to_face_uv(dir)); }

TileSpot tile_spot(const cube::FaceUv& f) {
  TileSpot s;
  s.key.face = f.face;
  s.key.level = PROBE_LEVEL;
  s.key.x = cube::cell_index(f.u, PROBE_TILES_PER_EDGE);
  s.key.y = cube::cell_index(f.v, PROBE_TILES_PER_EDGE);
  // The share of the tile's width, then the nearest of the 65 samples that
  // include both edges.
  auto sample_of = [](double t, std::uint32_t i) -> std::uint32_t {
    const double lo = static_cast<double>(i) / PROBE_TILES_PER_EDGE;
    const double hi = static_cast<double>(i + 1) / PROBE_TILES_PER_EDGE;
    const double f = std::max(0.0, (t - lo) / (hi - lo));
    if (f > 1.0) return 64;
    return static_cast<std::uint32_t>(std::min(std::round(64.0 * f), 64.0));
  };
  s.column = sample_of(f.u, s.key.x);
  s.row = sample_of(f.v, s.key.y);
  return s;
}

std::optional<TileSample> sample_tile(const glm::dvec3& dir, ProbeTileCache& cache, const engine::TaskPool& pool) {
  const TileSpot spot = tile_spot(dir);
  if (auto it = cache.tiles.find(spot.key); it != cache.tiles.end()) {
    it->second.last_used = cache.clock;
    const ProbeTile* tile = it->second.tile.get();
    if (!tile) return std::nullopt;
    const std::size_t i = spot.column + atlas::TILE_EDGE * spot.row;
    return TileSample{static_cast<float>(tile->height.samples[i]), tile->biome.classes[i], tile->biome.weight[i]};
  }
  if (cache.pending.contains(spot.key)) return std::nullopt;
  cache.pending.emplace(spot.key, pool.spawn([key = spot.key] { return load_probe_tile(key); }));
  return std::nullopt;
}

std::optional<ProbeTile> load_probe_tile(const cube::ChunkKey& key) {
  auto height = tile_format::read_height_tile(atlas::tile_path(PROBE_ATLAS_DIR, atlas::Layer::Height, key));
  if (!height) return std::nullopt;
  auto biome = tile_format::read_biome_tile(atlas::tile_path(PROBE_ATLAS_DIR, atlas::Layer::Biome, key));
  if (!biome) return std::nullopt;
  // A short tile would be indexed past its end: as good as missing.
  if (!height->complete() || !biome->complete()) return std::nullopt;
  return ProbeTile{std::move(*height), std::move(*biome)};
}

void collect(ProbeTileCache& cache) {
  for (auto it = cache.pending.begin(); it != cache.pending.end();) {
    if (!it->second.is_finished()) {
      ++it;
      continue;
    }
    auto outcome = it->second.poll();
    std::shared_ptr<const ProbeTile> tile;
    // A load that threw or was cancelled is remembered as missing, like a
    // missing file: the probes would only ask for it again and again.
    if (outcome && *outcome && **outcome) tile = std::make_shared<const ProbeTile>(std::move(***outcome));
    cache.tiles.insert_or_assign(it->first, CachedTile{std::move(tile), cache.clock});
    it = cache.pending.erase(it);
  }
}

void evict(ProbeTileCache& cache) {
  if (cache.tiles.size() <= MAX_PROBE_TILES) return;
  std::vector<std::pair<cube::ChunkKey, std::uint64_t>> stamps;
  stamps.reserve(cache.tiles.size());
  for (const auto& [key, t] : cache.tiles) stamps.emplace_back(key, t.last_used);
  std::stable_sort(stamps.begin(), stamps.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  const std::size_t surplus = stamps.size() - MAX_PROBE_TILES;
  for (std::size_t i = 0; i < surplus; ++i) cache.tiles.erase(stamps[i].first);
}

void upkeep(ProbeTileCache& cache, const engine::TaskPool& pool) {
  ++cache.clock;
  collect(cache);
  ProbeRivers& r = cache.rivers;
  if (!r.asked) {
    r.asked = true;
    r.fetch.emplace(pool.spawn([] { return rivers::river_index(); }));
  }
  if (r.fetch && r.fetch->is_finished()) {
    auto outcome = r.fetch->poll();
    if (outcome && *outcome) r.set = std::move(**outcome);
    r.fetch.reset();
  }
  evict(cache);
}

// ---- the probes ------------------------------------------------------------

ListenerFrame listener_frame(double lat, double lon, double heading) {
  const glm::dvec3 up = camera::direction_of(lat, lon);
  const glm::dvec3 north = normalize_or_zero(glm::dvec3(0.0, 1.0, 0.0) - up * up.y);
  // North turned about up by −heading (right hand): the rotation of the unit
  // quaternion (up · sin(−h/2), cos(−h/2)).
  const glm::dvec3 q = up * std::sin(-heading / 2.0);
  const double w = std::cos(-heading / 2.0);
  const glm::dvec3 t = 2.0 * glm::cross(q, north);
  const glm::dvec3 forward = north + w * t + glm::cross(q, t);
  return {forward, normalize_or_zero(glm::cross(up, forward))};
}

ProbeSample sample_probes(const glm::dvec3& d, ProbeTileCache& cache, const engine::TaskPool& pool) {
  const TileSample c = sample_tile(d, cache, pool).value_or(TileSample{});
  const ListenerFrame frame = listener_frame(std::asin(std::clamp(d.y, -1.0, 1.0)), std::atan2(d.x, d.z), 0.0);
  TileSample ring[RING_POINTS];
  for (int i = 0; i < RING_POINTS; ++i) {
    // Point 0 lies to the west, 2 to the north, 4 east, 6 south.
    const double theta = i * TAU * 0.125;
    const glm::dvec3 p = glm::normalize(d + RING_ANGLE * (std::sin(theta) * frame.forward + std::cos(theta) * frame.side));
    ring[i] = sample_tile(p, cache, pool).value_or(TileSample{});
  }

  ProbeSample out;
  if (c.biome_class != atlas::NO_BIOME) {
    const bool wet = is_water(c);
    int n = 0;
    float depth = 0.0f;
    for (const TileSample& s : ring) {
      if (is_water(s) == wet) continue;
      ++n;
      depth += std::min(std::fabs(s.height), std::fabs(c.height));
    }
    if (n > 0) {
      // A low coast (little height or depth on the other side) is the loud one.
      const float m = std::clamp((depth / static_cast<float>(n)) / SHORE_DEPTH, 0.0f, 1.0f);
      out.shore = std::clamp(((1.0f - m) * SHORE_LOW + SHORE_FLOOR) * std::min(1.0f, static_cast<float>(n) * 0.125f),
                             0.0f, 1.0f);
    }
  }

  if (const rivers::ClientRiverIndex* set = cache.rivers.set.get()) {
    float normal = 0.0f, big = 0.0f;
    const cube::ChunkKey cell = tile_spot(d).key;
    for (std::uint32_t id : rivers::rivers_near_chunk(*set, cell)) {
      const rivers::ClientRiver& river = set->rivers[id];
      const planet::PolylineHit hit = planet::nearest_on_polyline(river.points, d, RIVER_REACH);
      if (!hit.found) continue;
      const double near = std::clamp(1.0 - hit.distance / RIVER_REACH, 0.0, 1.0);
      const auto p = static_cast<float>(near * near);
      if (river.width >= BIG_RIVER_WIDTH || river.order > BIG_RIVER_ORDER)
        big = std::max(big, p);
      else
        normal = std::max(normal, p);
    }
    out.normal_river = std::clamp(normal * (1.0f - BIG_RIVER_DAMPING * big), 0.0f, 1.0f);
    out.big_river = std::clamp(big, 0.0f, 1.0f);
  }

  out.woods = woods_of(c);
  out.meadow = biome_of(c.biome_class).meadow;
  for (const TileSample& s : ring) {
    out.woods = std::max(out.woods, RING_WEIGHT * woods_of(s));
    out.meadow = std::max(out.meadow, RING_WEIGHT * biome_of(s.biome_class).meadow);
  }
  return out;
}

ProbeSample blend_ear(const ProbeSample& ear, const ProbeSample& centre) {
  ProbeSample out;
  out.woods = EAR_OWN * ear.woods + EAR_CENTRE * centre.woods;
  out.meadow = EAR_OWN * ear.meadow + EAR_CENTRE * centre.meadow;
  out.shore = std::max(ear.shore, EAR_CENTRE_PEAK * centre.shore);
  out.normal_river = std::max(ear.normal_river, EAR_CENTRE_PEAK * centre.normal_river);
  out.big_river = std::max(ear.big_river, EAR_CENTRE_PEAK * centre.big_river);
  return out;
}

EarPoints ear_points(const camera::OrbitCam& cam) {
  const glm::dvec3 up = camera::direction_of(cam.lat, cam.lon);
  const ListenerFrame frame = listener_frame(cam.lat, cam.lon, cam.heading);
  const double spread = std::clamp(EAR_SPREAD * cam.distance, EAR_MIN, EAR_MAX);
  const double a = spread / RADIUS;
  const double b = EAR_AHEAD * spread / RADIUS;
  const glm::dvec3 ahead = glm::normalize(EAR_FORWARD * frame.forward + EAR_UP * up);
  return {glm::normalize(glm::normalize(up - a * frame.side) + b * ahead),
          glm::normalize(glm::normalize(up + a * frame.side) + b * ahead)};
}

WorldContext world_context(const glm::dvec3& up, double t, const sky::weather::Weather& weather) {
  WorldContext w;
  // The sun of the 360-day year; daylight from 0.06 rad below the horizon
  // to 0.14 rad above it.
  const float elevation = sun::sun_elevation(t, glm::vec3(up));
  w.daylight = smoothstep((elevation + 0.06f) / 0.2f);
  const double day = calendar::day_of_year(t);
  // 0 on day 15, 1 on day 195.
  w.summer = std::clamp(static_cast<float>(0.5 - 0.5 * std::cos((day - 15.0) * TAU / 360.0)), 0.0f, 1.0f);
  w.rain = weather.look.rain;
  w.wind = weather.look.wind;
  // The storm's share of the intensity: none up to 0.7, all from 0.92.
  w.storm = smoothstep((weather.intensity - 0.7f) / (0.92f - 0.7f));
  w.lightning = weather.flash;
  return w;
}

void probe_run(const camera::OrbitCam& cam, double game_time, const sky::weather::Weather& weather,
               const layers::AudioMixSettings& mix, ProbeTileCache& cache, const engine::TaskPool& pool,
               WorldContext& context, StereoProbes& stereo) {
  upkeep(cache, pool);
  const glm::dvec3 up = camera::direction_of(cam.lat, cam.lon);
  context = world_context(up, game_time, weather);
  stereo.ambient_fade = layers::ambient_fade(mix, cam.distance);
  stereo.music_fade = layers::music_fade(mix, cam.distance);
  // Too high to hear the ground: no tile is looked up or asked for.
  if (stereo.ambient_fade < PROBE_CUT) {
    stereo.right = {};
    stereo.left = {};
    return;
  }
  const EarPoints ears = ear_points(cam);
  const ProbeSample c = sample_probes(up, cache, pool);
  const ProbeSample r = sample_probes(ears.right, cache, pool);
  const ProbeSample l = sample_probes(ears.left, cache, pool);
  stereo.right = blend_ear(r, c);
  stereo.left = blend_ear(l, c);
}

}  // namespace ambient_audio::probes

namespace ambient_audio {

void sample_probes_throttled(ProbeParams p) {
  ProbeTimer& gate = *p.timer;
  gate.timer.tick(p.time->delta());
  if (gate.started && !gate.timer.just_finished()) return;
  gate.started = true;
  const camera::OrbitCam cam = p.cam ? **p.cam : camera::OrbitCam{};
  const double t = p.clock ? (*p.clock)->time : 0.0;
  probes::probe_run(cam, t, p.weather ? **p.weather : sky::weather::Weather{}, *p.mix, *p.cache, *p.pool,
                    *p.context, *p.stereo);
}

}  // namespace ambient_audio
