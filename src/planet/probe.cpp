/*
 * Writes a start-up report on one point of the planet, given as latitude and longitude in
 * KELVO_PROBE. The text is parsed strictly, then probe_lines finds the point's cube face and, for
 * levels 5 to 10, its chunk and the nearest river; from level 8 it also samples the chunk and
 * compares water with ground. The samples are computed afresh, not read from the loaded chunks.
 * The lines are returned as strings and logged only by terrain_probe, which does nothing when the
 * variable is unset or malformed.
 */
#include "planet/probe.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/core.h>

#include "kelvo/base/env.hpp"
#include "kelvo/base/float_text.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/core/sphere.hpp"
#include "planet/heights.hpp"
#include "planet/helpers.hpp"
#include "planet/sampling.hpp"

namespace planet {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::planet");

// Returns a view into the same text, so that text must outlive it. Blank input gives an empty
// view.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<double> number(std::string_view s) {
  s = trim(s);
  // std::from_chars accepts no leading plus sign, so it is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole field must be a number: "12abc" stops early and is refused, as is an empty field.
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// "45.5, 9.2" gives 45.5 and 9.2. A trailing comma leaves an empty field, which fails, and three
// numbers parse but fail the count.
std::optional<ProbePoint> parse_probe(std::string_view value) {
  std::vector<double> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    const auto n = number(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!n) return std::nullopt;
    parts.push_back(*n);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 2) return std::nullopt;
  return ProbePoint{parts[0], parts[1]};
}

std::vector<std::string> probe_lines(const ProbePoint& point, const rivers::ClientRiverIndex* rivers) {
  std::vector<std::string> out;
  const double parts[2] = {point.lat_deg, point.lon_deg};
  const double lat = parts[0] * 3.141592653589793 / 180.0, lon = parts[1] * 3.141592653589793 / 180.0;
  // Y is the polar axis: latitude 0 and longitude 0 give (0, 0, 1), longitude 90 gives (1, 0, 0).
  const glm::dvec3 dir(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
  const cube::FaceUv f = cube::dir_to_face_uv(dir);
  out.push_back(fmt::format("[probe] {},{} → face {} u {:.6f} v {:.6f}\n", parts[0], parts[1], f.face, f.u, f.v));
  if (!rivers) {
    out.emplace_back("[probe] niente indice fiumi\n");
    return out;
  }
  const glm::dvec3 P = dir * RADIUS;
  for (std::uint8_t level = 5; level <= 10; ++level) {
    const double n = std::ldexp(1.0, level);
    const auto last = static_cast<std::uint32_t>(n) - 1;
    // The face has 2^level cells per side: at level 5, u 0.7 gives 22.4 and so cell 22. At u 1 the
    // floor would be 32, one past the end, and the min brings it back to 31.
    const std::uint32_t x = std::min(kelvo::saturating_cast<std::uint32_t>(std::floor(std::clamp(f.u * n, 0.0, 4294967295.0))), last);
    const std::uint32_t y = std::min(kelvo::saturating_cast<std::uint32_t>(std::floor(std::clamp(f.v * n, 0.0, 4294967295.0))), last);
    const ChunkKey key{x, y, f.face, level};
    const std::vector<std::uint32_t> reach = rivers_for_chunk(*rivers, key, 4.0);
    std::optional<std::pair<double, std::uint32_t>> nearest;
    for (std::uint32_t id : reach) {
      const auto& pts = rivers->rivers[id].points;
      // A single point makes no segment to measure.
      if (pts.size() < 2) continue;
      double best = INFINITY;
      for (std::size_t s = 0; s + 1 < pts.size(); ++s) {
        best = std::min(best, closest_on_segment(P, pts[s] * RADIUS, pts[s + 1] * RADIUS).distance);
      }
      // Rivers 50 units away or more are left out of the note though still counted in the reaches.
      if (best < 50.0 && (!nearest || best < nearest->first)) nearest = std::make_pair(best, id);
    }
    std::string note = "None";
    if (nearest) {
      const rivers::ClientRiver& r = rivers->rivers[nearest->second];
      note = fmt::format("Some(\"dist {:.1f} game, ord {}, largh {:.0f} m\")", nearest->first, r.order, r.width);
    }
    out.push_back(fmt::format("[probe] L{} ({},{}): reaches {}  più vicino: {}\n", level, x, y, reach.size(), note));
    if (level < 8) continue;
    const auto samples = sample_chunk(key, 40.0f, rivers);
    if (!samples) continue;
    auto grid_index = [&](double t, std::uint32_t cell) {
      // Places the point on the chunk's grid, from 0 to 64. At level 8, u 0.7 lies 0.2 of the way
      // into cell 179: 0.2 times 64 is 12.8, so index 13.
      return static_cast<int>(std::clamp<long long>(std::llround((t - cell / n) / (1.0 / n) * 64.0), 0, 64));
    };
    const int ix = grid_index(f.u, x), iy = grid_index(f.v, y);
    // There are 65 samples per side, with x running fastest: (13, 2) is sample 143.
    const std::size_t i = static_cast<std::size_t>(ix + 65 * iy);
    const auto carve = chunk_height_at(samples->river_cut, key, dir);
    // The larger of 0.15 and 0.0077 times the carve: a carve of 30 gives 0.231, one of 10 stays at
    // 0.15, as does a missing one.
    const float offset = carve && 0.55f * 0.014f * *carve > 0.15f ? 0.55f * 0.014f * *carve : 0.15f;
    const auto h = chunk_height_at(samples->height, key, dir);
    // The water uses the height at the exact direction, while the ground below uses the nearest
    // sample, so part of their difference can come from that. Without a height the report shows
    // NaN.
    const float water = h ? 0.014f * *h + offset : NAN;
    const float ground = 0.014f * std::max(samples->height[i], 2.5f);
    out.push_back(fmt::format(
        "[probe]   campione ({},{}): h {:.1f} m, classe {}, bed {:.2f}, carve {:.1f} m, shore {:.2f}, wlevel {} → acqua a "
        "{:.3f} game vs terreno {:.3f} game\n",
        ix, iy, samples->height[i], samples->biome[i], samples->river[i], samples->river_cut[i], samples->coast[i],
        kelvo::debug_float(samples->water_level[i]), water, ground));
  }
  return out;
}

void terrain_probe() {
  const auto value = kelvo::env_var("KELVO_PROBE");
  if (!value) return;
  const auto point = parse_probe(*value);
  if (!point) return;
  // The returned pointer is kept for the whole loop, so the index stays alive while it is read. It
  // may be null, which probe_lines reports.
  const auto index = rivers::river_index();
  for (std::string_view line : probe_lines(*point, index.get())) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    logger->info("{}", line);
  }
}

}  // namespace planet
