// The tree index with arbitrary cell sets and queries: cells in and out of the
// grid, clustered around an anchor or anywhere (faces and their edges), and
// queries from arbitrary directions (non-finite and zero ones too), radii and
// exclusion sets. What holds for any of them: exactly the cells of the grid
// that were set read back as set; a query answers only set, not excluded cells
// within the radius, each once, nearest first, with the cell's own centre; a
// query from a set cell's centre finds that cell. (Counting reads all of a
// 32 MiB bitmap per face, too slow for a run: the unit tests count.)
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/core/tree_index.hpp"

namespace {

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

// Reads the input from the front; zeros once it is used up.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> in) : in_(in) {}
  std::uint8_t u8() { return at_ < in_.size() ? in_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  double f64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(u8()) << (8 * i);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
};

struct CellIn {
  std::uint8_t face;
  std::uint32_t iu, iv;
  bool valid() const { return face < 6 && iu < tree_index::GRID && iv < tree_index::GRID; }
};

// Up to two faces hold trees: two already give the edges and corners between
// faces, and each face is a whole 32 MiB bitmap.
constexpr std::size_t MAX_FACES = 2;

// Zeroed face bitmaps kept between runs: allocating and clearing 32 MiB per
// face per run would be nearly all the time a run takes.
std::vector<std::uint64_t> spare[6];

std::vector<std::uint64_t> take_spare(std::uint8_t face) {
  if (spare[face].empty()) spare[face].assign(tree_index::WORDS_PER_FACE, 0);
  return std::move(spare[face]);
}

// Hands the index's bitmap back, cleared where the run set bits (row iv holds
// GRID / 64 words, bit iu % 64 of word iu / 64).
void give_back(tree_index::TreeIndex& idx, std::uint8_t face, const std::vector<CellIn>& cells) {
  std::vector<std::uint64_t> words = idx.set_face_words(face, {});
  for (const CellIn& c : cells) {
    if (c.valid() && c.face == face) words[c.iv * (tree_index::GRID / 64) + c.iu / 64] = 0;
  }
  spare[face] = std::move(words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in({data, size});
  const CellIn anchor{static_cast<std::uint8_t>(in.u8() % 6), in.u16() % tree_index::GRID,
                      in.u16() % tree_index::GRID};
  const int n = in.u8() % 48;
  std::vector<CellIn> cells;
  std::set<std::uint8_t> faces;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t mode = in.u8();
    CellIn c;
    if (mode & 1) {  // near the anchor, possibly off its face's grid
      c = {anchor.face, anchor.iu + static_cast<std::int8_t>(in.u8()) / 4, anchor.iv + static_cast<std::int8_t>(in.u8()) / 4};
    } else {  // anywhere, faces 6 and 7 and coordinates past the grid included
      c = {static_cast<std::uint8_t>(in.u8() % 8), in.u16() % (tree_index::GRID + 64), in.u16() % (tree_index::GRID + 64)};
    }
    if (c.valid() && !faces.contains(c.face) && faces.size() >= MAX_FACES) continue;
    if (c.valid()) faces.insert(c.face);
    cells.push_back(c);
  }

  tree_index::TreeIndex idx;
  for (std::uint8_t f : faces) idx.set_face_words(f, take_spare(f));
  std::set<std::uint64_t> set_keys;
  for (const CellIn& c : cells) {
    idx.set(c.face, c.iu, c.iv);
    if (c.valid()) set_keys.insert(cube::pack_key(c.face, c.iu, c.iv));
  }
  for (const CellIn& c : cells) CHECK(idx.get(c.face, c.iu, c.iv) == c.valid());

  std::unordered_set<std::uint64_t> exclude;
  const int n_ex = in.u8() % 8;
  for (int i = 0; i < n_ex && !set_keys.empty(); ++i) {
    auto it = set_keys.begin();
    std::advance(it, in.u8() % set_keys.size());
    exclude.insert(*it);
  }

  // Radii up to about 40 cells (the scan is quadratic in the radius), and the
  // degenerate ones.
  const std::uint8_t r = in.u8();
  double radius = (r % 200) * tree_index::CELL_GU / 5.0;
  if (r >= 250) radius = r == 250 ? std::nan("") : r == 251 ? -1.0 : r == 252 ? -0.0 : 1e-300;

  glm::dvec3 dir;
  const std::uint8_t how = in.u8() % 3;
  if (how == 0 || set_keys.empty()) {
    dir = {in.f64(), in.f64(), in.f64()};
  } else {
    auto it = set_keys.begin();
    std::advance(it, in.u8() % set_keys.size());
    dir = cube::pixel_key_dir(*it);
    if (how == 2) {
      dir += glm::dvec3(static_cast<std::int8_t>(in.u8()), static_cast<std::int8_t>(in.u8()),
                        static_cast<std::int8_t>(in.u8())) * (tree_index::CELL_RAD / 32.0);
    } else if (radius >= tree_index::CELL_GU / 5.0 && !exclude.contains(*it)) {
      // A set cell at the query point itself.
      auto hits = idx.query_radius(dir, radius, exclude);
      bool found = false;
      for (const auto& h : hits) found |= h.key == *it;
      CHECK(found);
    }
  }

  const auto hits = idx.query_radius(dir, radius, exclude);
  const glm::dvec3 p = sphere::normalise(dir);
  std::unordered_set<std::uint64_t> seen;
  double last = -1.0;
  for (const auto& h : hits) {
    CHECK(set_keys.contains(h.key));
    CHECK(!exclude.contains(h.key));
    CHECK(seen.insert(h.key).second);
    const glm::dvec3 c = cube::pixel_key_dir(h.key);
    CHECK(h.centre == c);
    const double angle = sphere::angle(p, c);
    CHECK(angle * 12742.0 <= radius);
    CHECK(angle >= last);
    last = angle;
  }
  for (std::uint8_t f : faces) give_back(idx, f, cells);
  return 0;
}
