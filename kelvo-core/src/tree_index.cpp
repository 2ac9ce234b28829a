/*
 * Keeps one bit per grid cell on each cube face to mark where trees stand. A face without trees
 * holds an empty vector, and each reader treats that as all zeros, so space is spent only on faces
 * in use. from_bytes and to_bytes convert to and from a blob of fixed length. query_radius scans
 * the set bits in the windows a radius touches, then hands the hits to order_nearest_first for a
 * repeatable order.
 */
#include "kelvo/core/tree_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <glm/geometric.hpp>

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
      // Words are little-endian in the blob whatever the host's byte order: bytes 01 02 followed
      // by zeros give 0x0201.
      for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
      words[w] = v;
      any |= v != 0;
    }
    // An all-zero face is left empty, the same state as one that was never set.
    if (any) idx.faces_[f] = std::move(words);
  }
  return idx;
}

std::vector<std::uint8_t> TreeIndex::to_bytes() const {
  // Starting from zeros lets an empty face be written without a special case.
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
  // A row is 256 words of 64 cells, so iu = 130 is bit 2 of the row's word 2.
  return (words[static_cast<std::size_t>(iv) * 256 + iu / 64] >> (iu % 64)) & 1u;
}

void TreeIndex::set(std::uint8_t face, std::uint32_t iu, std::uint32_t iv) {
  if (face >= 6 || iu >= GRID || iv >= GRID) return;
  auto& words = faces_[face];
  // The words of a face are allocated when its first tree is set.
  if (words.empty()) words.assign(WORDS_PER_FACE, 0);
  words[static_cast<std::size_t>(iv) * 256 + iu / 64] |= std::uint64_t{1} << (iu % 64);
}

// Swaps in a whole face and returns the words it held before, so the caller can put them back.
// Input that is not empty is padded or cut to WORDS_PER_FACE, which the indexing elsewhere relies
// on; an empty vector clears the face. With a bad face the input itself comes back.
std::vector<std::uint64_t> TreeIndex::set_face_words(std::uint8_t face, std::vector<std::uint64_t> words) {
  if (face >= 6) return words;
  if (!words.empty()) words.resize(WORDS_PER_FACE, 0);
  std::swap(faces_[face], words);
  return words;
}

std::vector<TreeHit> TreeIndex::query_radius(const glm::dvec3& dir, double radius,
                                             const std::unordered_set<std::uint64_t>& exclude) const {
  const glm::dvec3 p = sphere::normalise(dir);
  std::vector<TreeHit> out;
  // The cells that may hold a tree in reach, on every face the radius
  // reaches, read a word of 64 cells at a time: every tree in reach is met,
  // by the edges and corners of the cube as in a face's middle.
  for (const cube::CellWindow& w : cube::cells_over_cap(p, radius / PLANET_RADIUS_GU, GRID)) {
    const auto& words = faces_[w.face];
    if (words.empty()) continue;
    const std::uint32_t w0 = w.u0 / 64, w1 = w.u1 / 64;
    for (std::uint32_t v = w.v0; v <= w.v1; ++v) {
      const std::uint64_t* row = words.data() + static_cast<std::size_t>(v) * 256;
      for (std::uint32_t k = w0; k <= w1; ++k) {
        std::uint64_t bits = row[k];
        // Clears the cells left of the window: u0 = 70 falls in word 1 and drops bits 0 to 5.
        if (k == w0) bits &= ~std::uint64_t{0} << (w.u0 % 64);
        // Clears the cells right of it: u1 = 130 falls in word 2 and keeps bits 0 to 2. If the
        // window fits in one word, both masks apply to it.
        if (k == w1) bits &= ~std::uint64_t{0} >> (63 - w.u1 % 64);
        while (bits != 0) {
          const std::uint32_t iu = k * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
          // Clears the lowest set bit, so the loop runs once per tree and not once per cell.
          bits &= bits - 1;
          const std::uint64_t key = cube::pack_key(w.face, iu, v);
          if (exclude.contains(key)) continue;
          const glm::dvec3 c = cube::pixel_key_dir(key);
          // The windows can hold cells beyond the radius, so each centre is measured; one exactly
          // at the radius counts.
          if (radius >= sphere::angle(p, c) * PLANET_RADIUS_GU) out.push_back({key, c});
        }
      }
    }
  }
  order_nearest_first(p, out);
  return out;
}

void order_nearest_first(const glm::dvec3& p, std::vector<TreeHit>& hits) {
  struct Keyed {
    double angle;
    std::int64_t north, east;  // the tree's place on the tangent plane at p, in cells
    TreeHit hit;
  };
  const sphere::LocalFrame fr = sphere::local_frame(p);
  std::vector<Keyed> keyed;
  keyed.reserve(hits.size());
  for (const TreeHit& h : hits) {
    // Dividing by the dot product projects the centre onto the tangent plane at p, and CELL_RAD
    // turns that into cells. Hits must lie within 90 degrees of p, where the dot product is
    // positive.
    const double toward = sphere::dot(h.centre, p) * CELL_RAD;
    keyed.push_back({sphere::angle(p, h.centre), std::llround(sphere::dot(h.centre, fr.north) / toward),
                     std::llround(sphere::dot(h.centre, fr.east) / toward), h});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
    // Angles are compared exactly, because a tolerance would not give the sort a consistent order.
    // Ties go to the whole-cell offsets, which tiny rounding differences seldom change.
    if (x.angle != y.angle) return x.angle < y.angle;
    if (x.north != y.north) return x.north < y.north;
    return x.east < y.east;
  });
  for (std::size_t i = 0; i < hits.size(); ++i) hits[i] = keyed[i].hit;
}

}  // namespace tree_index
