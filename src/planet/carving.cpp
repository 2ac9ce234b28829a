/*
 * Cuts river beds into a chunk's sampled heights and carries river ends that stop short of the
 * water out into it. `carve_rivers` makes a working copy of each nearby river, lengthens both ends
 * through `extend_river_mouth`, then lowers each land sample by its distance to the river lines.
 * It reads the coast field, so that must be filled first, and it changes the heights, the river
 * cover and the recorded cut in place. River points are unit directions, scaled by the radius
 * where distances are measured.
 */
#include "planet/carving.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/core/sphere.hpp"
#include "planet/heights.hpp"
#include "planet/helpers.hpp"
#include "planet/sampling.hpp"

namespace planet {

namespace {

// A zero vector divides to NaN and comes back as zero, which callers can test for.
glm::dvec3 normalise_or_zero(const glm::dvec3& v) {
  const glm::dvec3 n = v / sphere::length(v);
  return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) ? n : glm::dvec3(0.0);
}

double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// A copy, since the mouths add points. `widths` stays parallel to `points`.
struct WorkingRiver {
  std::vector<glm::dvec3> points;
  std::vector<float> widths;
  float max_width = 4.0f;
};

}  // namespace

// Walks on from `end` along the river's last heading and returns the new points without `end`
// itself. Nothing comes back if the end lies outside the chunk and its margin, the heading is
// degenerate, or the walk leaves the grid, turns inland or meets no water in time.
std::optional<std::vector<glm::dvec3>> extend_river_mouth(const ChunkKey& key, std::span<const float> coast,
                                                          const glm::dvec3& end, const glm::dvec3& before, double step) {
  FaceCoords fc;
  if (!face_coords(key.face, end, fc)) return std::nullopt;
  const double c = std::ldexp(1.0, -static_cast<int>(key.level));
  // A margin of 8 grid cells, an eighth of the chunk's side.
  const double m = 8.0 * c / 64.0;
  if (!(key.x * c - m <= fc.u && fc.u < (key.x + 1) * c + m && key.y * c - m <= fc.v && fc.v < (key.y + 1) * c + m)) {
    return std::nullopt;
  }
  const glm::dvec3 first = normalise_or_zero(end - before);
  if (sphere::dot(first, first) < 0.5) return std::nullopt;
  const double h = 1.5 * step;
  const double a = h / RADIUS;
  const double wanted = std::ceil(12.0 / h);
  // Aims for 12 units of walk, held to 6..48 steps: a `step` of 1 gives h = 1.5 and 8 steps, while
  // 0.05 would need 160 and gets 48.
  const int n = static_cast<int>(std::min(wanted >= 7.0 ? wanted : 6.0, 48.0));
  glm::dvec3 p = end, d = first;
  int found = 0;
  for (int s = 1; s <= n; ++s) {
    p = sphere::normalise(p + a * d);
    // Removing the part along `p` keeps the heading tangent to the sphere, so the walk follows a
    // great circle.
    d = d - sphere::dot(d, p) * p;
    const auto value = chunk_height_at(coast, key, p);
    if (!value) return std::nullopt;
    if (*value > 0.4f) {
      found = s;
      break;
    }
    if (*value < -0.9f) return std::nullopt;
    d = normalise_or_zero(d);
  }
  if (found == 0) return std::nullopt;
  std::vector<glm::dvec3> out;
  out.reserve(static_cast<std::size_t>(found + 10));
  p = end;
  d = first;
  // Repeats the walk, now keeping the points, and goes 10 steps past the first one in open water.
  for (int s = 0; s < found + 10; ++s) {
    p = sphere::normalise(p + a * d);
    d = normalise_or_zero(d - sphere::dot(d, p) * p);
    out.push_back(p);
  }
  return out;
}

void carve_rivers(const ChunkKey& key, ChunkSamples& s, std::span<const glm::dvec3> dirs, float river_scale,
                  const rivers::ClientRiverIndex* data) {
  if (key.level < 8 || !data) return;
  const std::vector<std::uint32_t> ids = rivers_for_chunk(*data, key, 6.0);
  if (ids.empty()) return;
  const double g = chunk_arc(key.level) / 64.0;
  const double rs = river_scale;

  std::vector<WorkingRiver> work;
  work.reserve(ids.size());
  for (std::uint32_t id : ids) {
    const rivers::ClientRiver& r = data->rivers[id];
    WorkingRiver w;
    w.points = r.points;
    if (r.widths.size() == r.points.size()) {
      w.widths = r.widths;
    } else {
      w.widths.assign(r.points.size(), r.width);
    }
    if (w.points.size() >= 2) {
      const double step = std::max(g, 0.05);
      const std::size_t n = w.points.size();
      if (auto more = extend_river_mouth(key, s.coast, w.points[n - 1], w.points[n - 2], step)) {
        const float last = w.widths.back();
        const auto m = static_cast<float>(more->size());
        // The mouth widens from the river's last width towards 2.8 times it; with 20 points the
        // last gets 2.71.
        for (std::size_t k = 0; k < more->size(); ++k) {
          w.points.push_back((*more)[k]);
          w.widths.push_back((1.0f + 1.8f * static_cast<float>(k) / m) * last);
        }
      }
      if (auto more = extend_river_mouth(key, s.coast, w.points[0], w.points[1], step)) {
        const float first = w.widths.front();
        const auto m = static_cast<float>(more->size());
        // The walk runs outwards from the source end, so points and widths are reversed to put the
        // farthest first.
        std::vector<glm::dvec3> points(more->rbegin(), more->rend());
        std::vector<float> widths;
        for (std::size_t k = 0; k < more->size(); ++k) widths.push_back((1.0f + 1.8f * static_cast<float>(k) / m) * first);
        std::reverse(widths.begin(), widths.end());
        points.insert(points.end(), w.points.begin(), w.points.end());
        widths.insert(widths.end(), w.widths.begin(), w.widths.end());
        w.points = std::move(points);
        w.widths = std::move(widths);
      }
    }
    for (float x : w.widths) w.max_width = std::max(w.max_width, x);
    work.push_back(std::move(w));
  }

  for (std::size_t k = 0; k < SAMPLES; ++k) {
    // Leaves the sea bed alone, and NaN heights too.
    if (!(s.height[k] >= 0.0f)) continue;
    const glm::dvec3 p = dirs[k] * RADIUS;
    double depth = 0.0, cover = 0.0;
    for (const WorkingRiver& w : work) {
      if (w.points.size() < 2) continue;
      const double hw = std::max(static_cast<double>(w.max_width) / 500.0 * rs * 0.5, 0.8 * g);
      const double bank = hw * 500.0 * 1.05;
      // The search starts at the widest bank plus its full slope and 2 units, so a river with no
      // segment within it could not have changed this sample.
      double best = (bank + std::max(bank, 1000.0 * g)) / 500.0 + 2.0;
      bool found = false;
      double wt = 0.0;
      for (std::size_t n = 1; n < w.points.size(); ++n) {
        const SegmentPoint s = closest_on_segment(p, w.points[n - 1] * RADIUS, w.points[n] * RADIUS);
        if (s.distance < best) {
          best = s.distance;
          found = true;
          wt = static_cast<double>(w.widths[n - 1]) +
               s.t * (static_cast<double>(w.widths[n]) - static_cast<double>(w.widths[n - 1]));
        }
      }
      if (!found) continue;
      // Half the drawn width in metres, at least 0.8 of a cell so that narrow rivers still reach
      // some samples. A width of 20 at scale 40 gives 400 m when cells are small.
      const double hm = std::max(wt / 500.0 * rs * 0.5, 0.8 * g) * 500.0;
      const double b = 1.05 * hm;
      const double dm = best * 500.0;
      // Full depth up to `b`, then a slope at least two cells wide. With b = 420 and g = 0.5, a
      // sample 670 m away gets 0.5.
      const double fall = dm <= b ? 1.0 : 1.0 - std::clamp((dm - b) / std::max(b, 1000.0 * g), 0.0, 1.0);
      // The deepest river wins instead of the sum, so a confluence is not cut twice.
      depth = std::max(depth, std::clamp(2.0 * wt, 20.0, 120.0) * smooth(fall));
      cover = std::max(cover, 1.0 - std::clamp((dm - hm) / std::max(0.95 * hm, 600.0 * g), 0.0, 1.0));
    }
    if (depth > 0.0) {
      const float h = s.height[k];
      // The 1 m floor keeps carved land above the sea. From 30 m, a depth of 20 leaves 10 m and
      // records a cut of 20.
      const float lowered = std::max(h - static_cast<float>(depth), 1.0f);
      s.river_cut[k] = std::max(h - lowered, 0.0f);
      s.height[k] = lowered;
      s.river[k] = std::max(s.river[k], static_cast<float>(cover));
    }
  }
}

}  // namespace planet
