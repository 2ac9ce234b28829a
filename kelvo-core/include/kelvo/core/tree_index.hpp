#pragma once
// Which cells of the fine tree grid (16,384 x 16,384 per cube face) hold a
// tree: one bit per cell, 192 MiB for the whole planet, and the trees within
// a distance of a point, nearest first. Built or loaded once at server
// start-up, then only read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

namespace tree_index {

inline constexpr std::uint32_t GRID = 16384;
inline constexpr std::size_t WORDS_PER_FACE = 4'194'304;
inline constexpr std::size_t FACE_BYTES = WORDS_PER_FACE * 8;
inline constexpr std::size_t BLOB_LEN = 6 * FACE_BYTES;  // 201,326,592
// One cell at a face centre, in game units and in radians.
inline constexpr double CELL_GU = 1.2216239499524275;
inline constexpr double CELL_RAD = 0.00009587379924285257;

struct TreeHit {
  std::uint64_t key;
  glm::dvec3 centre;
};

inline constexpr double PLANET_RADIUS_GU = 12742.0;

// Nearest to the unit direction p first; trees at the same distance by their
// place on the tangent plane at p: southern rows first, each from the west
// (the order of a scan of that plane).
void order_nearest_first(const glm::dvec3& p, std::vector<TreeHit>& hits);

class TreeIndex {
 public:
  TreeIndex() = default;

  // None unless the blob is exactly BLOB_LEN bytes.
  static std::optional<TreeIndex> from_bytes(std::span<const std::uint8_t> blob);
  std::vector<std::uint8_t> to_bytes() const;

  std::uint64_t count() const;

  bool get(std::uint8_t face, std::uint32_t iu, std::uint32_t iv) const;
  // For builders; the index is not shared until it is complete.
  void set(std::uint8_t face, std::uint32_t iu, std::uint32_t iv);

  // A face's words: empty while the face holds no tree (faces are allocated on
  // the first tree, so a sparse index does not cost 192 MiB).
  std::span<const std::uint64_t> face_words(std::uint8_t face) const { return faces_[face]; }
  // Replaces a whole face (WORDS_PER_FACE words, or empty for none); for the
  // per-face builder threads. Gives back what the face held (the argument
  // itself for a face beyond 5), so a 32 MiB buffer can be used again.
  std::vector<std::uint64_t> set_face_words(std::uint8_t face, std::vector<std::uint64_t> words);

  // Trees within `radius` game units of the direction (their cell centres,
  // on whichever faces), nearest first as order_nearest_first gives them,
  // none of them in `exclude`.
  std::vector<TreeHit> query_radius(const glm::dvec3& dir, double radius,
                                    const std::unordered_set<std::uint64_t>& exclude) const;

 private:
  std::array<std::vector<std::uint64_t>, 6> faces_;
};

}  // namespace tree_index
