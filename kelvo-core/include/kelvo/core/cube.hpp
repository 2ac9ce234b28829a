#pragma once
// The planet addressed through a cube: every direction from the centre belongs
// to one of six faces and has face coordinates u, v in [0, 1], mapped
// equi-angularly so that cells of a regular face grid are nearly equal on the
// sphere. Grids, files and keys built on the client are read on the server and
// the other way round, so the face table, the tie-breaks and the clamps here
// must never change.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

namespace cube {

inline constexpr double FRAC_PI_4 = 0.7853981633974483;

struct FaceAxes {
  glm::dvec3 n;  // the face centre
  glm::dvec3 u;  // u grows toward this axis
  glm::dvec3 v;  // v grows toward this axis
};

// Faces 0..5: +x, -x, +y, -y, +z, -z.
extern const std::array<FaceAxes, 6> FACES;

struct FaceUv {
  std::uint8_t face = 0;
  double u = 0.0;
  double v = 0.0;
};

// A cell of a face quadtree: 2^level cells per edge, x along u, y along v.
struct ChunkKey {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint8_t face = 0;
  std::uint8_t level = 0;
  friend bool operator==(const ChunkKey&, const ChunkKey&) = default;
};

struct ChunkKeyHash {
  std::size_t operator()(const ChunkKey& k) const noexcept {
    std::uint64_t h = (static_cast<std::uint64_t>(k.x) << 32) ^ k.y;
    h ^= (static_cast<std::uint64_t>(k.face) << 56) ^ (static_cast<std::uint64_t>(k.level) << 48);
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Any non-zero direction (no unit length needed) to its face and coordinates.
FaceUv dir_to_face_uv(const glm::dvec3& d);

// The unit direction of the centre of a quadtree cell (not a number for a
// face beyond 5).
glm::dvec3 cell_center_dir(const ChunkKey& key);

// The unit direction of the centre of a cell of the 16,384-per-edge grid.
glm::dvec3 pixel_key_dir(std::uint64_t key);

// The cell of a face coordinate on a grid of n cells per edge: truncated,
// saturated to u32 (NaN and negatives give 0), then at most n - 1.
std::uint32_t cell_index(double t, std::uint32_t n);

// Packed cell key: face in bits 48..55, iu in 24..47, iv in 0..23.
constexpr std::uint64_t pack_key(std::uint8_t face, std::uint32_t iu, std::uint32_t iv) {
  return (static_cast<std::uint64_t>(face) << 48) | (static_cast<std::uint64_t>(iu & 0xFFFFFF) << 24) |
         static_cast<std::uint64_t>(iv & 0xFFFFFF);
}
struct Cell {
  std::uint8_t face;
  std::uint32_t iu;
  std::uint32_t iv;
  friend bool operator==(const Cell&, const Cell&) = default;
};
constexpr Cell unpack_key(std::uint64_t key) {
  return Cell{static_cast<std::uint8_t>((key >> 48) & 0xFF), static_cast<std::uint32_t>((key >> 24) & 0xFFFFFF),
              static_cast<std::uint32_t>(key & 0xFFFFFF)};
}

// The packed key of the cell holding a direction on a grid of n cells per edge.
std::uint64_t cell_key(const glm::dvec3& dir, std::uint32_t n);

// The direction of face coordinates (cu, cv) on a face: the shared last steps
// of both inverse maps.
glm::dvec3 face_uv_dir(std::uint8_t face, double cu, double cv);

// Searches around a point by the cells of a face grid must go on across the
// cube's seams: a cell by an edge has neighbours on the next face. These give
// the cells to look at as rectangles, at most one per face, so that no cell
// comes twice.
struct CellWindow {
  std::uint8_t face = 0;
  std::uint32_t u0 = 0, u1 = 0;  // columns, inclusive
  std::uint32_t v0 = 0, v1 = 0;  // rows, inclusive
};
struct CellWindows {
  std::array<CellWindow, 6> list{};
  std::size_t count = 0;
  const CellWindow* begin() const { return list.data(); }
  const CellWindow* end() const { return list.data() + count; }
};

// The cells of a grid of n per face edge within g cells of cell c: the
// (2g + 1)^2 around it on its own face (cut at the face's edges, as they
// always were) and, where those reach past an edge, on each face beyond it
// the cells within g of where c lies on that face's grid continued past its
// own edge. For g well below n.
CellWindows cells_within(const Cell& c, std::uint32_t n, std::uint32_t g);

// The cells of a grid of n per face edge that may hold a direction within
// `angle` radians of the unit direction p, on every face the cap reaches:
// each cell whose centre lies in the cap is among them, with a few around its
// rim. A cap of 1.4 radians or more gives every face whole; one that is no
// number (or a p that is none) gives nothing.
CellWindows cells_over_cap(const glm::dvec3& p, double angle, std::uint32_t n);

// A grid of n cells per face edge (n up to 16,384) as tables
// of its cell edges and cell centres on the face plane, for the path searches
// and tree queries that ask for millions of cells. The plane coordinate of a
// direction d on its face is a = dot(u axis, d) / dot(normal, d), so that
// u = (atan(a) / FRAC_PI_4 + 1) / 2: telling the cell from a against the
// edges needs no atan, and the ratio needs no normalised d.
//
// Exactness: the formula route (normalise, dot ratio, atan, floor) lands
// within about 1e-15 of the true coordinate, a ratio of the unnormalised
// vector within 1e-15 of the normalised one, and the table's edges within a
// few ulps of the true edges. A coordinate more than 1e-11 inside a cell is
// in that cell on every route; `sure_cell` answers only then, so its cells
// are the formula's, bit for bit.
struct FacePlane {
  std::uint8_t face = 0;
  double a = 0.0;  // dot(u axis, d) / dot(normal, d)
  double b = 0.0;  // the same along v
};

class FaceGrid {
 public:
  // The shared tables of a grid of n per edge; null for n beyond 16,384 (and
  // beyond the first sixteen sizes asked for).
  static const FaceGrid* of(std::uint32_t n);

  std::uint32_t size() const { return n_; }

  // The cell that cell_key(normalise(v), n) names, for a direction v of any
  // sane length (the same cell on the grids of dir_to_face_uv and nav), when v
  // lies clearly inside one cell of one face; false near an edge of a cell or
  // of a face (or for a vector that is no direction), where the caller takes
  // the formula route.
  bool sure_cell(const glm::dvec3& v, Cell& out) const {
    FacePlane p;
    if (!sure_plane(v, p)) return false;
    const std::int64_t iu = index_within(p.a);
    const std::int64_t iv = index_within(p.b);
    if (iu < 0 || iv < 0) return false;
    out = Cell{p.face, static_cast<std::uint32_t>(iu), static_cast<std::uint32_t>(iv)};
    return true;
  }

  // The face of a direction v of any sane length and its plane coordinates,
  // when that face is beyond doubt (both coordinates clear of -1 and 1, which
  // a normalised v would also give); false otherwise.
  static bool sure_plane(const glm::dvec3& v, FacePlane& out) {
    const double ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    std::uint8_t face;
    double major;
    if (ax >= ay && ax >= az) {
      face = v.x > 0 ? 0 : 1;
      major = ax;
    } else if (ay >= ax && ay >= az) {
      face = v.y > 0 ? 2 : 3;
      major = ay;
    } else {
      face = v.z > 0 ? 4 : 5;
      major = az;
    }
    // Far from under- and overflow, where normalising is exact to an ulp.
    if (!(major > 1e-150 && major < 1e150)) return false;
    const FaceAxes& f = FACES[face];
    const double n = f.n.x * v.x + f.n.y * v.y + f.n.z * v.z;
    const double a = (f.u.x * v.x + f.u.y * v.y + f.u.z * v.z) / n;
    const double b = (f.v.x * v.x + f.v.y * v.y + f.v.z * v.z) / n;
    // |a|, |b| this far below 1 also settle the choice of the face.
    constexpr double CLEAR = 1.0 - 1e-9;
    if (!(std::fabs(a) < CLEAR && std::fabs(b) < CLEAR)) return false;
    out = FacePlane{face, a, b};
    return true;
  }

  // Cells lo to hi (inclusive, cut to the grid) that hold every plane
  // coordinate within 1e-12 of [from, to] (from <= to, both inside the face),
  // and a few more.
  std::pair<std::uint32_t, std::uint32_t> cells_around(double from, double to) const {
    const std::uint32_t lo = guess(from), hi = guess(to);
    return {lo >= 2 ? lo - 2 : 0, std::min(hi + 2, n_ - 1)};
  }

  // tan(((i + 0.5) / n * 2 - 1) * FRAC_PI_4), the plane coordinate of the
  // centre of cell i < n: the value face_uv_dir computes for it.
  double centre_plane(std::uint32_t i) const { return centres_[i]; }

 private:
  // The cell of a plane coordinate inside the face, exact but for a
  // coordinate within rounding of an edge (then one off).
  std::uint32_t guess(double a) const {
    // A bucket (1/n wide) is narrower than any cell (at least pi/2n): at most
    // one edge lies past its start.
    const std::uint32_t i = first_[static_cast<std::size_t>((a + 1.0) * static_cast<double>(n_))];
    return i + (a >= edges_[i + 1] ? 1 : 0);
  }
  // The cell of plane coordinate a (inside the face) when a lies more than
  // the margin inside it; -1 otherwise.
  std::int64_t index_within(double a) const {
    constexpr double MARGIN = 1e-11;
    const std::uint32_t i = guess(a);
    if (a >= edges_[i] + MARGIN && a < edges_[i + 1] - MARGIN) return i;
    return -1;
  }

  std::uint32_t n_ = 0;
  std::vector<double> edges_;         // n + 1 edges tan((2i / n - 1) pi/4), then +inf
  std::vector<std::uint32_t> first_;  // per bucket [k / n - 1, (k + 1) / n - 1): the cell at its start
  std::vector<double> centres_;       // n

  friend struct FaceGridBuilder;
};

}  // namespace cube

template <>
struct std::hash<cube::ChunkKey> : cube::ChunkKeyHash {};
