#include "kelvo/core/tree_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <glm/geometric.hpp>

#include "kelvo/base/key_set.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"

namespace tree_index {

std::optional<TreeIndex> TreeIndex::from_bytes(std::span<const std::uint8_t> blob) {
  if (blob.size() != BLOB_LEN) return std::nullopt;
  TreeIndex idx;
  for (std::size_t f = 0; f < 6; ++f) {
    const std::uint8_t* base = blob.data() + f * FACE_BYTES;
    std::vector<std::uint64_t> words(WORDS_PER_FACE);
    bool any = false;
    for (std::size_t w = 0; w < WORDS_PER_FACE; ++w) {
      const std::uint8_t* p = base + w * 8;
      std::uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
      words[w] = v;
      any |= v != 0;
    }
    if (any) idx.faces_[f] = std::move(words);
  }
  return idx;
}

std::vector<std::uint8_t> TreeIndex::to_bytes() const {
  std::vector<std::uint8_t> out(BLOB_LEN, 0);
  for (std::size_t f = 0; f < 6; ++f) {
    std::uint8_t* base = out.data() + f * FACE_BYTES;
    const auto& words = faces_[f];
    for (std::size_t w = 0; w < words.size(); ++w) {
      const std::uint64_t v = words[w];
      for (int i = 0; i < 8; ++i) base[w * 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
  return out;
}

std::uint64_t TreeIndex::count() const {
  std::uint64_t n = 0;
  // Woods cover a small part of a face, and the empty words are skipped far
  // faster than counted (without a popcount instruction in the baseline).
  for (const auto& words : faces_) {
    for (std::uint64_t w : words) {
      if (w != 0) n += static_cast<std::uint64_t>(std::popcount(w));
    }
  }
  return n;
}

bool TreeIndex::get(std::uint8_t face, std::uint32_t iu, std::uint32_t iv) const {
  if (face >= 6 || iu >= GRID || iv >= GRID) return false;
  const auto& words = faces_[face];
  if (words.empty()) return false;
  return (words[static_cast<std::size_t>(iv) * 256 + iu / 64] >> (iu % 64)) & 1u;
}

void TreeIndex::set(std::uint8_t face, std::uint32_t iu, std::uint32_t iv) {
  if (face >= 6 || iu >= GRID || iv >= GRID) return;
  auto& words = faces_[face];
  if (words.empty()) words.assign(WORDS_PER_FACE, 0);
  words[static_cast<std::size_t>(iv) * 256 + iu / 64] |= std::uint64_t{1} << (iu % 64);
}

std::vector<std::uint64_t> TreeIndex::set_face_words(std::uint8_t face, std::vector<std::uint64_t> words) {
  if (face >= 6) return words;
  if (!words.empty()) words.resize(WORDS_PER_FACE, 0);
  std::swap(faces_[face], words);
  return words;
}

bool TreeIndex::any_in(std::uint8_t face, std::uint32_t u0, std::uint32_t u1, std::uint32_t v0,
                       std::uint32_t v1) const {
  const auto& words = faces_[face];
  if (words.empty()) return false;
  const std::uint32_t w0 = u0 / 64, w1 = u1 / 64;
  const std::uint64_t first = ~std::uint64_t{0} << (u0 % 64);
  const std::uint64_t last = ~std::uint64_t{0} >> (63 - u1 % 64);
  for (std::uint32_t v = v0; v <= v1; ++v) {
    const std::uint64_t* row = words.data() + static_cast<std::size_t>(v) * 256;
    if (w0 == w1) {
      if (row[w0] & first & last) return true;
      continue;
    }
    if (row[w0] & first) return true;
    for (std::uint32_t w = w0 + 1; w < w1; ++w) {
      if (row[w]) return true;
    }
    if (row[w1] & last) return true;
  }
  return false;
}

std::vector<TreeHit> TreeIndex::query_radius(const glm::dvec3& dir, double radius,
                                             const std::unordered_set<std::uint64_t>& exclude) const {
  const glm::dvec3 p = sphere::normalise(dir);
  // ceil of NaN or a negative is caught by the saturating cast (0), and a huge
  // radius is bounded so the scan stays finite.
  const double g_real = std::ceil(radius / CELL_GU);
  const std::int64_t g = std::min<std::int64_t>(kelvo::saturating_cast<std::int64_t>(g_real), 1 << 20);
  const sphere::LocalFrame fr = sphere::local_frame(p);
  struct Found {
    double angle;
    TreeHit hit;
  };
  std::vector<Found> found;
  // The cell keys the query has met: a query in a wood meets thousands.
  kelvo::KeySet seen;
  const cube::FaceGrid& grid = *cube::FaceGrid::of(GRID);
  auto sample = [&](std::int64_t a, std::int64_t b) {
    return p + (static_cast<double>(b) * fr.east + static_cast<double>(a) * fr.north) * CELL_RAD;
  };
  // Whether no sample of row a from b0 to b1 can fall on a tree. The samples
  // lie on a line, which the face's plane holds as a line: when both ends are
  // surely on one face, every sample's cell lies in the box of the ends'
  // cells, and a box without a tree bit settles them all.
  auto treeless = [&](std::int64_t a, std::int64_t b0, std::int64_t b1) {
    cube::FacePlane e0, e1;
    if (!cube::FaceGrid::sure_plane(sample(a, b0), e0) || !cube::FaceGrid::sure_plane(sample(a, b1), e1) ||
        e0.face != e1.face) {
      return false;
    }
    const auto [u0, u1] = grid.cells_around(std::min(e0.a, e1.a), std::max(e0.a, e1.a));
    const auto [v0, v1] = grid.cells_around(std::min(e0.b, e1.b), std::max(e0.b, e1.b));
    return !any_in(e0.face, u0, u1, v0, v1);
  };
  constexpr std::int64_t RUN = 16;
  for (std::int64_t a = -g; a <= g; ++a) {
    for (std::int64_t run = -g; run <= g; run += RUN) {
      const std::int64_t run_end = std::min(run + RUN - 1, g);
      if (treeless(a, run, run_end)) continue;
      for (std::int64_t b = run; b <= run_end; ++b) {
        const glm::dvec3 step = sample(a, b);
        cube::Cell cell;
        if (!grid.sure_cell(step, cell)) {
          // Near a cell's edge: the formula itself.
          const cube::FaceUv f = cube::dir_to_face_uv(sphere::normalise(step));
          if (faces_[f.face].empty()) continue;
          cell.face = f.face;
          cell.iu = kelvo::saturating_cast<std::uint32_t>(std::floor(f.u * GRID));
          cell.iv = kelvo::saturating_cast<std::uint32_t>(std::floor(f.v * GRID));
          if (cell.iu > GRID - 1 || cell.iv > GRID - 1) continue;
        }
        if (!get(cell.face, cell.iu, cell.iv)) continue;
        const std::uint64_t key = cube::pack_key(cell.face, cell.iu, cell.iv);
        if (!seen.insert(key)) continue;
        if (exclude.contains(key)) continue;
        const glm::dvec3 c = cube::pixel_key_dir(key);
        const double angle = sphere::angle(p, c);
        if (radius >= angle * 12742.0) found.push_back({angle, {key, c}});
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& x, const Found& y) { return x.angle < y.angle; });
  std::vector<TreeHit> out;
  out.reserve(found.size());
  for (const Found& f : found) out.push_back(f.hit);
  return out;
}

}  // namespace tree_index
