#include "kelvo/core/cube.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <span>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/sphere.hpp"

namespace cube {

const std::array<FaceAxes, 6> FACES = {{
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
}};

namespace {

double clamp01(double t) {
  t = std::fmax(0.0, t);
  if (t > 1.0) t = 1.0;
  return t;
}

}  // namespace

FaceUv dir_to_face_uv(const glm::dvec3& d) {
  const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  std::uint8_t face;
  // Comparisons with NaN fail and fall through to the next rule.
  if (ax >= ay && ax >= az) {
    face = d.x > 0 ? 0 : 1;
  } else if (ay >= ax && ay >= az) {
    face = d.y > 0 ? 2 : 3;
  } else {
    face = d.z > 0 ? 4 : 5;
  }
  const FaceAxes& f = FACES[face];
  const double n = sphere::dot(f.n, d);
  const double a = sphere::dot(f.u, d) / n;
  const double b = sphere::dot(f.v, d) / n;
  // std::fmax would turn NaN into 0; keep NaN visible as callers expect.
  double u = (std::atan(a) / FRAC_PI_4 + 1.0) * 0.5;
  double v = (std::atan(b) / FRAC_PI_4 + 1.0) * 0.5;
  if (!std::isnan(u)) u = clamp01(u);
  if (!std::isnan(v)) v = clamp01(v);
  return FaceUv{face, u, v};
}

glm::dvec3 face_uv_dir(std::uint8_t face, double cu, double cv) {
  // Keys can arrive from files and peers: a face beyond the table gives a
  // direction that is no number rather than a read past the table.
  if (face >= FACES.size()) return glm::dvec3(std::nan(""));
  const double a = std::tan((2.0 * cu - 1.0) * FRAC_PI_4);
  const double b = std::tan((2.0 * cv - 1.0) * FRAC_PI_4);
  const FaceAxes& f = FACES[face];
  return sphere::normalise(f.n + a * f.u + b * f.v);
}

glm::dvec3 cell_center_dir(const ChunkKey& key) {
  const double s = std::ldexp(1.0, -static_cast<int>(key.level % 32));
  const double cu = (static_cast<double>(key.x) + 0.5) * s;
  const double cv = (static_cast<double>(key.y) + 0.5) * s;
  return face_uv_dir(key.face, cu, cv);
}

glm::dvec3 pixel_key_dir(std::uint64_t key) {
  const Cell c = unpack_key(key);
  const double s = 1.0 / 16384.0;
  static const FaceGrid* const grid = FaceGrid::of(16384);
  if (c.face < FACES.size() && c.iu < 16384 && c.iv < 16384) {
    // face_uv_dir at these coordinates, its tangents read from the table.
    const FaceAxes& f = FACES[c.face];
    return sphere::normalise(f.n + grid->centre_plane(c.iu) * f.u + grid->centre_plane(c.iv) * f.v);
  }
  return face_uv_dir(c.face, (static_cast<double>(c.iu) + 0.5) * s, (static_cast<double>(c.iv) + 0.5) * s);
}

namespace {

// The window of face f's grid (n per edge, continued past the face's edges)
// that holds every direction of a convex polygon of points of one plane, given
// in order, widened by `widen` cells and cut to the face. The part of the
// polygon beyond the face's hemisphere has no place on its grid and is cut
// off first; the rest maps to a convex polygon of the face's plane (a central
// projection keeps lines straight), whose corners bound it.
void add_window_on(std::uint8_t f, std::span<const glm::dvec3> polygon, std::uint32_t n, std::int64_t widen,
                   CellWindows& out) {
  // Far enough in front of the face's horizon for the plane coordinates to
  // stay finite; their cells then lie far past the grid anyway.
  constexpr double FRONT = 1e-9;
  const FaceAxes& ax = FACES[f];
  std::array<glm::dvec3, 16> kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < polygon.size() && count + 2 <= kept.size(); ++i) {
    const glm::dvec3& a = polygon[i];
    const glm::dvec3& b = polygon[(i + 1) % polygon.size()];
    const double da = sphere::dot(ax.n, a) - FRONT, db = sphere::dot(ax.n, b) - FRONT;
    // A comparison with NaN fails: a polygon that is no number keeps nothing.
    const bool in_a = da >= 0.0, in_b = db >= 0.0;
    if (in_a) kept[count++] = a;
    if (in_a != in_b && !std::isnan(da) && !std::isnan(db)) kept[count++] = a + (b - a) * (da / (da - db));
  }
  if (count == 0) return;
  double lo_u = INFINITY, hi_u = -INFINITY, lo_v = INFINITY, hi_v = -INFINITY;
  for (std::size_t i = 0; i < count; ++i) {
    const double nd = sphere::dot(ax.n, kept[i]);
    // Past the edges the plane coordinate grows without bound; its angle,
    // in (-2, 2) quarter turns, keeps the order.
    const double u = std::atan(sphere::dot(ax.u, kept[i]) / nd) / FRAC_PI_4;
    const double v = std::atan(sphere::dot(ax.v, kept[i]) / nd) / FRAC_PI_4;
    lo_u = std::fmin(lo_u, u);
    hi_u = std::fmax(hi_u, u);
    lo_v = std::fmin(lo_v, v);
    hi_v = std::fmax(hi_v, v);
  }
  const double dn = static_cast<double>(n);
  const std::int64_t last = static_cast<std::int64_t>(n) - 1;
  auto cell = [&](double t) { return static_cast<std::int64_t>(std::floor((t + 1.0) * 0.5 * dn)); };
  const std::int64_t u0 = std::max<std::int64_t>(cell(lo_u) - widen, 0), u1 = std::min(cell(hi_u) + widen, last);
  const std::int64_t v0 = std::max<std::int64_t>(cell(lo_v) - widen, 0), v1 = std::min(cell(hi_v) + widen, last);
  if (u0 > u1 || v0 > v1) return;
  out.list[out.count++] = CellWindow{f, static_cast<std::uint32_t>(u0), static_cast<std::uint32_t>(u1),
                                     static_cast<std::uint32_t>(v0), static_cast<std::uint32_t>(v1)};
}

void add_whole_faces(std::uint32_t n, CellWindows& out) {
  for (std::uint8_t f = 0; f < 6; ++f) out.list[out.count++] = CellWindow{f, 0, n - 1, 0, n - 1};
}

}  // namespace

CellWindows cells_within(const Cell& c, std::uint32_t n, std::uint32_t g) {
  CellWindows out;
  if (n == 0 || c.face >= FACES.size() || c.iu >= n || c.iv >= n) return out;
  const std::int64_t last = static_cast<std::int64_t>(n) - 1, G = g;
  const std::int64_t u = c.iu, v = c.iv;
  out.list[out.count++] = CellWindow{c.face, static_cast<std::uint32_t>(std::max<std::int64_t>(u - G, 0)),
                                     static_cast<std::uint32_t>(std::min(u + G, last)),
                                     static_cast<std::uint32_t>(std::max<std::int64_t>(v - G, 0)),
                                     static_cast<std::uint32_t>(std::min(v + G, last))};
  if (u - G >= 0 && u + G <= last && v - G >= 0 && v + G <= last) return out;
  // The cell as the rectangle of its face's plane that its directions cross.
  const FaceAxes& own = FACES[c.face];
  const double dn = static_cast<double>(n);
  auto plane = [&](std::int64_t i) { return std::tan((2.0 * static_cast<double>(i) / dn - 1.0) * FRAC_PI_4); };
  const double a0 = plane(u), a1 = plane(u + 1), b0 = plane(v), b1 = plane(v + 1);
  const std::array<glm::dvec3, 4> quad = {own.n + a0 * own.u + b0 * own.v, own.n + a1 * own.u + b0 * own.v,
                                          own.n + a1 * own.u + b1 * own.v, own.n + a0 * own.u + b1 * own.v};
  for (std::uint8_t f = 0; f < FACES.size(); ++f) {
    if (f != c.face) add_window_on(f, quad, n, G, out);
  }
  return out;
}

CellWindows cells_over_cap(const glm::dvec3& p, double angle, std::uint32_t n) {
  CellWindows out;
  if (n == 0 || !(angle >= 0.0) || !std::isfinite(p.x + p.y + p.z)) return out;
  if (angle >= 1.4) {
    add_whole_faces(n, out);
    return out;
  }
  // The cap seen from the centre is a disc of the tangent plane at p, of
  // radius tan(angle); the square around it bounds it there.
  const sphere::LocalFrame fr = sphere::local_frame(p);
  const double t = std::tan(angle);
  const std::array<glm::dvec3, 4> square = {p + t * (fr.east + fr.north), p + t * (fr.north - fr.east),
                                            p - t * (fr.east + fr.north), p + t * (fr.east - fr.north)};
  // A cell holding a centre in the cap may lie one further out by rounding.
  for (std::uint8_t f = 0; f < FACES.size(); ++f) add_window_on(f, square, n, 1, out);
  return out;
}

std::uint32_t cell_index(double t, std::uint32_t n) {
  const std::uint32_t i = kelvo::saturating_cast<std::uint32_t>(t * static_cast<double>(n));
  return n == 0 ? 0 : std::min(i, n - 1);
}

std::uint64_t cell_key(const glm::dvec3& dir, std::uint32_t n) {
  if (const FaceGrid* g = FaceGrid::of(n)) {
    Cell c;
    if (g->sure_cell(dir, c)) return pack_key(c.face, c.iu, c.iv);
  }
  const FaceUv f = dir_to_face_uv(dir);
  return pack_key(f.face, cell_index(f.u, n), cell_index(f.v, n));
}

struct FaceGridBuilder {
  static std::unique_ptr<FaceGrid> build(std::uint32_t n) {
    auto g = std::make_unique<FaceGrid>();
    const double dn = static_cast<double>(n);
    g->n_ = n;
    g->edges_.resize(n + 2);
    for (std::uint32_t i = 0; i <= n; ++i) g->edges_[i] = std::tan((2.0 * static_cast<double>(i) / dn - 1.0) * FRAC_PI_4);
    g->edges_[n + 1] = INFINITY;
    g->first_.resize(2 * static_cast<std::size_t>(n) + 1);
    std::uint32_t i = 0;
    for (std::size_t k = 0; k < g->first_.size(); ++k) {
      const double start = static_cast<double>(k) / dn - 1.0;
      while (i + 1 < n && g->edges_[i + 1] <= start) ++i;
      g->first_[k] = i;
    }
    g->centres_.resize(n);
    for (std::uint32_t c = 0; c < n; ++c) {
      g->centres_[c] = std::tan(((static_cast<double>(c) + 0.5) / dn * 2.0 - 1.0) * FRAC_PI_4);
    }
    return g;
  }
};

const FaceGrid* FaceGrid::of(std::uint32_t n) {
  // A grid is built on first use and kept: the grids in use are few (the
  // path, corridor, coarse, tree and tile grids), so a handful of slots holds
  // them; a grid beyond them goes without a table.
  constexpr std::uint32_t MAX_N = 16384;
  constexpr std::size_t SLOTS = 16;
  struct Slot {
    std::atomic<std::uint32_t> n{0};
    std::atomic<const FaceGrid*> grid{nullptr};
  };
  static std::array<Slot, SLOTS> slots;
  if (n == 0 || n > MAX_N) return nullptr;
  for (const Slot& s : slots) {
    const std::uint32_t at = s.n.load(std::memory_order_acquire);
    if (at == n) return s.grid.load(std::memory_order_acquire);
    if (at == 0) break;
  }
  static std::mutex building;
  static std::array<std::unique_ptr<const FaceGrid>, SLOTS> grids;
  std::lock_guard lock(building);
  for (std::size_t i = 0; i < SLOTS; ++i) {
    Slot& s = slots[i];
    const std::uint32_t at = s.n.load(std::memory_order_relaxed);
    if (at == n) return grids[i].get();
    if (at != 0) continue;
    grids[i] = FaceGridBuilder::build(n);
    s.grid.store(grids[i].get(), std::memory_order_release);
    s.n.store(n, std::memory_order_release);
    return grids[i].get();
  }
  return nullptr;
}

}  // namespace cube
