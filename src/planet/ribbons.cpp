#include "planet/ribbons.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/sphere.hpp"
#include "planet/carving.hpp"
#include "planet/heights.hpp"
#include "planet/sampling.hpp"

namespace planet {

namespace {

constexpr double TWO_PI = 6.283185307179586;

struct Point {
  glm::dvec3 dir;
  double arc = 0.0;
  double dist = 0.0;
  double width = 0.0;
  double widening = 1.0;
  double fade = 0.0;
  bool joint = false;
};

struct Section {
  double hw = 0.0;
  glm::dvec3 a{0.0}, b{0.0}, flow{0.0};
  float blend = 0.0f, lift = 0.0f, dist = 0.0f, fade = 0.0f;
  bool valid = false;
};

glm::dvec3 normalise_or_zero(const glm::dvec3& v) {
  const glm::dvec3 n = v / sphere::length(v);
  return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) ? n : glm::dvec3(0.0);
}

double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

glm::vec4 section_color(const Section& s) {
  const glm::dvec3& t = s.flow;
  const double l1 = std::max(std::fabs(t.x) + std::fabs(t.y) + std::fabs(t.z), 1e-9);
  double ox = t.x / l1, oy = t.y / l1;
  const double oz = t.z / l1;
  if (oz < 0.0) {
    const double sx = ox >= 0.0 ? 1.0 : -1.0, sy = oy >= 0.0 ? 1.0 : -1.0;
    const double nx = (1.0 - std::fabs(oy)) * sx, ny = (1.0 - std::fabs(ox)) * sy;
    ox = nx;
    oy = ny;
  }
  return glm::vec4(static_cast<float>(ox / 2.0 + 0.5), static_cast<float>(oy / 2.0 + 0.5), s.fade / 2.0f + 0.5f, s.blend);
}

// What every river of one chunk shares: the sampling step, the lifts and
// the narrowest half-widths of the chunk's level, and the chunk's face window.
struct RibbonParams {
  ChunkKey key;
  int level = 0;
  double spacing = 0.0;
  double lift_a = 0.0, lift_b = 0.0;
  double min_half = 0.0, tiny_half = 0.0;
  double widen = 1.0;  // close up, ribbons are drawn wider than the river
  double u_min = 0.0, u_max = 0.0, v_min = 0.0, v_max = 0.0;
  float k = 0.0f;  // metres of height to world units
  double river_scale = 1.0;

  // Whether a direction falls in this chunk (with a margin of one cell).
  bool inside(const glm::dvec3& d) const {
    FaceCoords fc;
    if (!face_coords(key.face, d, fc)) return false;
    return u_min <= fc.u && fc.u < u_max && v_min <= fc.v && fc.v < v_max;
  }
  // Half the drawn width of a river `width` wide; close up no narrower than
  // a few grid cells, so that a stream still shows.
  double half_width(double width) const {
    double h = width / 500.0 * river_scale * 0.5;
    if (level >= 8) h = std::max(h, min_half);
    return h;
  }
};

RibbonParams ribbon_params(const ChunkKey& key, float exaggeration, float river_scale) {
  RibbonParams p;
  p.key = key;
  p.level = key.level;
  const double g = chunk_arc(key.level) / 64.0;
  p.spacing = std::max(g, 0.05);
  p.lift_a = std::min(std::max(0.05 * g, 0.03), 0.15);
  p.lift_b = std::min(std::max(g, 0.5), 3.0);
  p.min_half = 0.8 * g;
  p.tiny_half = 0.12 * g;
  p.widen = key.level >= 8 ? 1.75 : 1.0;
  const double n_face = std::ldexp(1.0, key.level);
  const double cell = std::ldexp(1.0, -key.level) / 64.0;
  p.u_min = key.x / n_face - cell;
  p.u_max = (key.x + 1) / n_face + cell;
  p.v_min = key.y / n_face - cell;
  p.v_max = (key.y + 1) / n_face + cell;
  p.k = exaggeration / 500.0f;
  p.river_scale = river_scale;
  return p;
}

void emit(MeshBuffers& out, const glm::dvec3& p, const glm::dvec3& normal, const glm::vec4& color, glm::vec2 uv0,
          glm::vec2 uv1) {
  out.positions.push_back(glm::vec3(p));
  out.normals.push_back(glm::vec3(normal));
  out.colors.push_back(color);
  out.uv0.push_back(uv0);
  out.uv1.push_back(uv1);
}

// A section's vertex on bank `a` (across −1) or bank `b` (across +1).
void emit_bank_a(MeshBuffers& out, const Section& s, const glm::dvec3& normal, const glm::vec4& col, float widen) {
  emit(out, s.a, normal, col, {s.lift, -widen}, {s.dist, static_cast<float>(-s.hw)});
}
void emit_bank_b(MeshBuffers& out, const Section& s, const glm::dvec3& normal, const glm::vec4& col, float widen) {
  emit(out, s.b, normal, col, {s.lift, widen}, {s.dist, static_cast<float>(s.hw)});
}

// Whether a point of the river file is a direction at all: a NaN (or an
// infinite) point has none, and a segment to it no length to step along.
bool is_direction(const glm::dvec3& d) { return std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z); }

// Resampling at most `spacing` apart (and at most 24 steps a segment), over
// the river's points that are directions; the others are passed over, as the
// server's river index passes them over, so that one bad point of the file
// neither breaks the ribbon nor leaves the builder short of points.
std::vector<Point> resample(const rivers::ClientRiver& river, const RibbonParams& rp) {
  auto along = [&](std::size_t i) { return i < river.along.size() ? static_cast<double>(river.along[i]) : 0.0; };
  auto width = [&](std::size_t i) { return static_cast<double>(i < river.widths.size() ? river.widths[i] : river.width); };
  std::vector<std::size_t> good;
  good.reserve(river.points.size());
  for (std::size_t i = 0; i < river.points.size(); ++i)
    if (is_direction(river.points[i])) good.push_back(i);
  std::vector<Point> pts;
  if (good.empty()) return pts;
  const std::size_t first = good.front();
  pts.push_back(Point{river.points[first], 0.0, along(first), width(first), 1.0, 0.0, true});
  double total = 0.0;
  for (std::size_t g = 0; g + 1 < good.size(); ++g) {
    const std::size_t j = good[g], k = good[g + 1];
    const double length = std::max(sphere::length(river.points[k] - river.points[j]) * RADIUS, 1e-6);
    const int n = std::clamp(kelvo::saturating_cast<int>(std::ceil(length / rp.spacing)), 1, 24);
    for (int s = 1; s <= n; ++s) {
      const double t = static_cast<double>(s) / n;
      Point p;
      p.dir = sphere::normalise((1.0 - t) * river.points[j] + t * river.points[k]);
      p.arc = total + t * length;
      p.dist = along(j) + (along(k) - along(j)) * t;
      p.width = width(j) + (width(k) - width(j)) * t;
      p.joint = s == n;
      pts.push_back(p);
    }
    total += length;
  }
  return pts;
}

// Fading towards the river's end and around its junctions.
void fade_ends(std::vector<Point>& pts, const rivers::ClientRiver& river, const RibbonParams& rp) {
  if (!river.end_mark && river.marks.empty()) return;
  const double d_last = pts.back().dist;
  for (Point& p : pts) {
    const double R = std::max(4.0 * rp.half_width(p.width), 2.0 * rp.spacing);
    const double e = river.end_mark ? std::clamp(1.0 - (p.dist - d_last) / R, 0.0, 1.0) : 0.0;
    const auto d32 = static_cast<float>(p.dist);
    const auto at = std::lower_bound(river.marks.begin(), river.marks.end(), d32);
    double jf = 0.0;
    if (at != river.marks.end()) jf = std::max(jf, std::clamp(1.0 - std::fabs(*at - p.dist) / R, 0.0, 1.0));
    if (at != river.marks.begin()) jf = std::max(jf, std::clamp(1.0 - std::fabs(*(at - 1) - p.dist) / R, 0.0, 1.0));
    p.fade = e >= jf ? e : -jf;
  }
}

// Mouths continued into open water, widening as they go.
void extend_mouths(std::vector<Point>& pts, const ChunkSamples& samples, const RibbonParams& rp) {
  if (rp.level < 8) return;
  const double spacing = rp.spacing;
  const std::size_t n0 = pts.size();
  if (auto more = extend_river_mouth(rp.key, samples.coast, pts[n0 - 1].dir, pts[n0 - 2].dir, spacing)) {
    const Point last = pts.back();
    const double m = static_cast<double>(more->size());
    for (std::size_t i = 0; i < more->size(); ++i) {
      const double step = static_cast<double>(i + 1) * 1.5 * spacing;
      pts.push_back(Point{(*more)[i], last.arc + step, last.dist - step, last.width,
                          1.0 + 1.8 * static_cast<double>(i) / m, 0.0, false});
    }
    pts.back().joint = true;
  }
  if (auto more = extend_river_mouth(rp.key, samples.coast, pts[0].dir, pts[1].dir, spacing)) {
    const Point first = pts.front();
    const double m = static_cast<double>(more->size());
    std::vector<Point> head;
    for (std::size_t i = 0; i < more->size(); ++i) {
      const double step = static_cast<double>(i + 1) * 1.5 * spacing;
      head.push_back(Point{(*more)[i], first.arc - step, first.dist + step, first.width,
                           1.0 + 1.8 * static_cast<double>(i) / m, 0.0, false});
    }
    std::reverse(head.begin(), head.end());
    head.front().joint = true;
    pts.insert(pts.begin(), head.begin(), head.end());
  }
}

// Heights from this chunk's grid, smoothed twice, never below the ground.
std::vector<std::optional<double>> ribbon_heights(const std::vector<Point>& pts, const ChunkSamples& samples,
                                                  const RibbonParams& rp) {
  const std::size_t count = pts.size();
  std::vector<std::optional<double>> raw(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto h = chunk_height_at(samples.height, rp.key, pts[i].dir)) raw[i] = static_cast<double>(*h * rp.k);
  }
  std::vector<std::optional<double>> smoothed = raw;
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<std::optional<double>> prev = smoothed;
    for (std::size_t i = 0; i < count; ++i) {
      if (!prev[i]) continue;
      const double own = *prev[i];
      const double before = i > 0 && prev[i - 1] ? *prev[i - 1] : own;
      const double after = i + 1 < count && prev[i + 1] ? *prev[i + 1] : own;
      smoothed[i] = (before + own + after) / 3.0;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (raw[i]) smoothed[i] = std::max(*smoothed[i], *raw[i]);
  }
  return smoothed;
}

// Cross-sections: each point's two banks, across the flow, at its height.
// `lift_r` staggers rivers' heights so that crossing ribbons do not fight.
std::vector<Section> cross_sections(const std::vector<Point>& pts, const std::vector<std::optional<double>>& heights,
                                    const ChunkSamples& samples, const RibbonParams& rp, double lift_r) {
  const std::size_t count = pts.size();
  std::vector<Section> sec(count);
  glm::dvec3 side_prev(0.0);
  for (std::size_t i = 0; i < count; ++i) {
    const glm::dvec3 P = pts[i].dir;
    glm::dvec3 t(0.0);
    if (i > 0) t += P - pts[i - 1].dir;
    if (i + 1 < count) t += pts[i + 1].dir - P;
    const glm::dvec3 T = normalise_or_zero(t);
    glm::dvec3 S = normalise_or_zero(sphere::cross(P, T));
    if (sphere::dot(S, S) < 0.5) {
      S = side_prev;
    } else {
      side_prev = S;
    }
    Section& s = sec[i];
    const auto cq = chunk_height_at(samples.coast, rp.key, P);
    s.blend = cq ? static_cast<float>(smooth(std::clamp((*cq + 0.05) / 0.6, 0.0, 1.0))) : 0.0f;
    s.flow = T;
    s.valid = heights[i].has_value() && sphere::dot(S, S) > 0.5;
    if (!s.valid) {
      s = Section{};
      continue;
    }
    double lift = 0.5, offset = 0.35;
    if (rp.level >= 8) {
      const auto cut = chunk_height_at(samples.river_cut, rp.key, P);
      lift = offset = std::max(static_cast<double>(rp.k) * 0.55 * static_cast<double>(cut ? *cut : 0.0f), 0.15);
    }
    s.hw = rp.half_width(static_cast<float>(pts[i].width)) * pts[i].widening * rp.widen;
    const double R = *heights[i] + RADIUS + offset + lift_r;
    s.a = P * R - s.hw * S;
    s.b = P * R + s.hw * S;
    s.lift = static_cast<float>(lift);
    s.dist = static_cast<float>(pts[i].dist);
    s.fade = static_cast<float>(pts[i].fade);
  }
  return sec;
}

// The strip: one quad between each two valid sections that touch the chunk.
void emit_strip(MeshBuffers& out, const std::vector<Point>& pts, const std::vector<Section>& sec,
                const RibbonParams& rp) {
  const auto cf = static_cast<float>(rp.widen);
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    if (!sec[i].valid || !sec[i + 1].valid) continue;
    const glm::dvec3& p0 = pts[i].dir;
    const glm::dvec3& p1 = pts[i + 1].dir;
    if (!rp.inside(p0) && !rp.inside(p1) && !rp.inside(sphere::normalise(p0 + p1))) continue;
    const Section& s0 = sec[i];
    const Section& s1 = sec[i + 1];
    const glm::vec4 c0 = section_color(s0), c1 = section_color(s1);
    emit_bank_a(out, s0, p0, c0, cf);
    emit_bank_b(out, s1, p0, c1, cf);
    emit_bank_b(out, s0, p0, c0, cf);
    emit_bank_a(out, s0, p0, c0, cf);
    emit_bank_a(out, s1, p0, c1, cf);
    emit_bank_b(out, s1, p0, c1, cf);
  }
}

// Round caps at the ends and at sharp bends, so that the strip shows no notch.
void emit_caps(MeshBuffers& out, const std::vector<Point>& pts, const std::vector<Section>& sec,
               const RibbonParams& rp) {
  const auto cf = static_cast<float>(rp.widen);
  const std::size_t count = pts.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Section& s = sec[i];
    if (!s.valid || !pts[i].joint || !rp.inside(pts[i].dir)) continue;
    const glm::dvec3& P = pts[i].dir;
    bool cap = i == 0 || i + 1 == count;
    if (!cap) {
      const glm::dvec3 in = normalise_or_zero(P - pts[i - 1].dir), out_dir = normalise_or_zero(pts[i + 1].dir - P);
      cap = sphere::dot(in, out_dir) <= 0.9;
    }
    if (!cap) continue;
    const glm::dvec3 C = (s.a + s.b) / 2.0 - rp.lift_a * P;
    const double rho = sphere::length(s.b - s.a) / 2.0;
    const glm::dvec3 X = normalise_or_zero(s.b - s.a);
    const glm::dvec3 Y = normalise_or_zero(sphere::cross(X, P));
    const glm::vec4 col = section_color(s);
    auto rim = [&](double a) {
      const glm::dvec3 p = C + rho * (std::cos(a) * X + std::sin(a) * Y);
      emit(out, p, P, col, {s.lift, cf * static_cast<float>(std::cos(a))},
           {static_cast<float>(s.dist - rho * std::sin(a)), static_cast<float>(s.hw * std::cos(a))});
    };
    for (int q = 0; q < 10; ++q) {
      const double a0 = TWO_PI * q / 10.0, a1 = TWO_PI * (q + 1) / 10.0;
      emit(out, C, P, col, {s.lift, 0.0f}, {s.dist, 0.0f});
      rim(a1);
      rim(a0);
    }
  }
}

}  // namespace

std::optional<MeshBuffers> build_ribbons(const ChunkKey& key, std::span<const std::uint32_t> river_ids,
                                         const rivers::ClientRiverIndex& data, const ChunkSamples& samples,
                                         float exaggeration, float river_scale) {
  const RibbonParams rp = ribbon_params(key, exaggeration, river_scale);
  MeshBuffers out;
  for (std::uint32_t id : river_ids) {
    const rivers::ClientRiver& river = data.rivers[id];
    if (river.points.size() < 2) continue;
    // From afar a river narrower than a fraction of a cell is not drawn.
    if (rp.level <= 7 && rp.half_width(static_cast<double>(river.width)) < rp.tiny_half) continue;
    const double golden = static_cast<double>(id) * 0.61803398875;
    const double f = golden - std::floor(golden);
    const double lift_r =
        (0.02 * f + std::min(static_cast<double>(river.width), 300.0) / 300.0 * 0.06 + 0.02) * rp.lift_b;

    std::vector<Point> pts = resample(river, rp);
    if (pts.size() < 2) continue;  // fewer than two points that are directions
    fade_ends(pts, river, rp);
    extend_mouths(pts, samples, rp);
    const std::vector<std::optional<double>> heights = ribbon_heights(pts, samples, rp);
    const std::vector<Section> sec = cross_sections(pts, heights, samples, rp, lift_r);
    emit_strip(out, pts, sec, rp);
    emit_caps(out, pts, sec, rp);
  }
  if (out.positions.empty()) return std::nullopt;
  return out;
}

}  // namespace planet
