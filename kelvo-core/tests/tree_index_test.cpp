#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/core/tree_index.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"

using tree_index::TreeIndex;

namespace {

const std::unordered_set<std::uint64_t> kNone;

TEST(TreeIndex, BlobLengthsAndBitAddress) {
  std::vector<std::uint8_t> blob(tree_index::BLOB_LEN - 1, 0);
  EXPECT_FALSE(TreeIndex::from_bytes(blob));
  blob.resize(tree_index::BLOB_LEN + 1);
  EXPECT_FALSE(TreeIndex::from_bytes(blob));
  blob.resize(tree_index::BLOB_LEN);
  blob[2 * tree_index::FACE_BYTES] = 1;  // face 2, word 0, bit 0
  blob[5 * tree_index::FACE_BYTES + 8 * 257 + 7] = 0x80;  // face 5, word 257 (iv 1, iu 64..127), bit 63
  auto idx = TreeIndex::from_bytes(blob);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->count(), 2u);
  EXPECT_TRUE(idx->get(2, 0, 0));
  EXPECT_TRUE(idx->get(5, 127, 1));
  EXPECT_FALSE(idx->get(5, 126, 1));
  EXPECT_EQ(idx->to_bytes(), blob);
  auto hits = idx->query_radius(cube::pixel_key_dir(cube::pack_key(2, 0, 0)), 0.0, kNone);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].key, std::uint64_t{2} << 48);

  std::fill(blob.begin(), blob.end(), 0);
  auto empty = TreeIndex::from_bytes(blob);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count(), 0u);
  EXPECT_TRUE(empty->query_radius({0, 0, 1}, 50.0, kNone).empty());
}

TEST(TreeIndex, RealSizeRoundTripThroughTheCache) {
  kelvo::testing::TempDir tmp;
  kelvo::testing::ScopedEnv dir("KELVO_CACHE_DIR", tmp.path().string());
  kelvo::testing::ScopedEnv nc("KELVO_NO_CACHE", std::nullopt);
  TreeIndex idx;
  std::uint64_t n = 0;
  for (std::uint8_t f = 0; f < 6; ++f) {
    for (std::uint32_t i = 0; i < 16384; i += 97) {
      idx.set(f, i, (i * 7 + f) % 16384);
      ++n;
    }
  }
  idx.set(3, 16383, 16383);
  ++n;
  auto blob = idx.to_bytes();
  ASSERT_EQ(blob.size(), tree_index::BLOB_LEN);
  cache::store("tree_index", 11, 22, blob);
  auto loaded = cache::load("tree_index", 11, 22);
  ASSERT_TRUE(loaded);
  auto back = TreeIndex::from_bytes(*loaded);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->count(), n);
  EXPECT_TRUE(back->get(3, 16383, 16383));
  EXPECT_TRUE(back->to_bytes() == blob);
}

// Trees on face 4 around its centre; queries there.
TEST(TreeIndex, RadiusOrderAndExclusion) {
  TreeIndex idx;
  const std::uint32_t c = 8192;
  // Around the exact face centre: cells 8192 + k and 8191 - k mirror each other.
  idx.set(4, c + 2, c);      // east (+u), 2.5 cells off
  idx.set(4, c - 3, c);      // west, the same distance
  idx.set(4, c, c);          // the nearest
  idx.set(4, c, c + 10);     // farther
  idx.set(4, c + 40, c);     // out of a radius of 20
  const glm::dvec3 p(0, 0, 1);
  auto hits = idx.query_radius(p, 20.0, kNone);
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].key, cube::pack_key(4, c, c));
  // Equal distances keep the scan order: the inner loop runs along east from the west side.
  EXPECT_EQ(hits[1].key, cube::pack_key(4, c - 3, c));
  EXPECT_EQ(hits[2].key, cube::pack_key(4, c + 2, c));
  EXPECT_EQ(hits[3].key, cube::pack_key(4, c, c + 10));
  EXPECT_EQ(hits[3].centre, cube::pixel_key_dir(cube::pack_key(4, c, c + 10)));

  std::unordered_set<std::uint64_t> ex{cube::pack_key(4, c, c)};
  auto rest = idx.query_radius(p, 20.0, ex);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0].key, cube::pack_key(4, c - 3, c));

  // A tree exactly at the radius is included.
  const glm::dvec3 t = cube::pixel_key_dir(cube::pack_key(4, c, c + 10));
  const double exact = std::acos(std::clamp(glm::dot(p, t), -1.0, 1.0)) * 12742.0;
  auto at = idx.query_radius(p, exact, ex);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at.back().key, cube::pack_key(4, c, c + 10));
  auto below = idx.query_radius(p, std::nextafter(exact, 0.0), ex);
  EXPECT_EQ(below.size(), 2u);

  // Radius 0 reports a tree only at its own cell centre; negative and NaN radii report nothing.
  const glm::dvec3 centre = cube::pixel_key_dir(cube::pack_key(4, c, c));
  EXPECT_EQ(idx.query_radius(centre, 0.0, kNone).size(), 1u);
  EXPECT_TRUE(idx.query_radius(centre + glm::dvec3(0.00002, 0, 0), 0.0, kNone).empty());
  EXPECT_TRUE(idx.query_radius(centre, -5.0, kNone).empty());
  EXPECT_TRUE(idx.query_radius(centre, std::nan(""), kNone).empty());
}

}  // namespace

// A whole face handed in is what the index reads; the face it held comes back
// for reuse, and a face beyond 5 leaves the index alone.
TEST(TreeIndex, FaceWordsSwapInAndBackOut) {
  TreeIndex idx;
  idx.set(3, 70, 2);
  std::vector<std::uint64_t> words(tree_index::WORDS_PER_FACE, 0);
  words[5 * 256 + 1] = 1;  // iv 5, iu 64
  auto old = idx.set_face_words(3, std::move(words));
  ASSERT_EQ(old.size(), tree_index::WORDS_PER_FACE);
  EXPECT_EQ(old[2 * 256 + 1], std::uint64_t{1} << 6);  // the tree at iu 70, iv 2
  EXPECT_TRUE(idx.get(3, 64, 5));
  EXPECT_FALSE(idx.get(3, 70, 2));
  EXPECT_EQ(idx.count(), 1u);

  auto back = idx.set_face_words(6, std::vector<std::uint64_t>(3, 7));
  EXPECT_EQ(back, std::vector<std::uint64_t>(3, 7));
  auto whole = idx.set_face_words(3, {});
  EXPECT_EQ(whole.size(), tree_index::WORDS_PER_FACE);
  EXPECT_EQ(idx.count(), 0u);
  EXPECT_TRUE(idx.face_words(3).empty());
}

namespace {

// The query as a walk over every tree: those whose cell centre lies within
// the radius, in the order of their distance.
std::vector<tree_index::TreeHit> every_tree_within(const std::vector<std::uint64_t>& trees, const glm::dvec3& dir,
                                                  double radius, const std::unordered_set<std::uint64_t>& exclude) {
  const glm::dvec3 p = sphere::normalise(dir);
  std::vector<std::pair<double, tree_index::TreeHit>> found;
  for (std::uint64_t key : trees) {
    if (exclude.contains(key)) continue;
    const glm::dvec3 c = cube::pixel_key_dir(key);
    const double angle = sphere::angle(p, c);
    if (radius >= angle * 12742.0) found.push_back({angle, {key, c}});
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<tree_index::TreeHit> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

// Woods of every density around points in a face's middle, by its edges, on
// a seam and at the cube's corners, queried with radii from nothing to wide
// and with some trees left out: every tree within the radius, on whichever
// face, nearest first, as a walk over every tree finds them.
TEST(TreeIndex, QueryFindsEveryTreeWithinTheRadiusOnEveryFace) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const struct {
    const char* what;
    glm::dvec3 place;
  } places[] = {{"a face's middle", {0.1, -0.2, 1.0}},     {"by an edge", {1.0, 0.3, 0.999}},
                {"by another edge", {-0.4, 1.0, -1.0}},    {"a corner", {1.0, 1.0, 1.0}},
                {"another corner", {-1.0, -1.0, 1.0}},     {"on a seam", {1.0, 0.0, 1.0}},
                {"a polar face", {0.3, -1.0, 0.5}},        {"by a polar edge", {-1.0, 0.9999, 0.2}}};
  for (const auto& place : places) {
    for (double density : {0.002, 0.05, 0.6}) {
      TreeIndex idx;
      const glm::dvec3 p = sphere::normalise(place.place);
      const sphere::LocalFrame fr = sphere::local_frame(p);
      std::vector<std::uint64_t> trees;
      std::unordered_set<std::uint64_t> some;
      const int count = static_cast<int>(density * 150 * 150);
      for (int i = 0; i < count; ++i) {
        const glm::dvec3 t = sphere::normalise(p + (unit(rng) * fr.east + unit(rng) * fr.north) * (75 * tree_index::CELL_RAD));
        const std::uint64_t key = cube::cell_key(t, tree_index::GRID);
        const cube::Cell c = cube::unpack_key(key);
        if (!idx.get(c.face, c.iu, c.iv)) trees.push_back(key);
        idx.set(c.face, c.iu, c.iv);
        if (i % 5 == 0) some.insert(key);
      }
      for (int q = 0; q < 12; ++q) {
        const glm::dvec3 at = sphere::normalise(p + (unit(rng) * fr.east + unit(rng) * fr.north) * (40 * tree_index::CELL_RAD));
        const double radius = q == 0 ? 0.0 : 60.0 * (unit(rng) + 1.0) / 2.0;
        const auto& ex = q % 3 == 0 ? some : kNone;
        const auto want = every_tree_within(trees, at, radius, ex);
        const auto got = idx.query_radius(at, radius, ex);
        ASSERT_EQ(got.size(), want.size()) << place.what << " " << density << " " << radius;
        std::set<std::uint64_t> got_keys, want_keys;
        for (std::size_t i = 0; i < want.size(); ++i) {
          got_keys.insert(got[i].key);
          want_keys.insert(want[i].key);
          EXPECT_EQ(got[i].centre, cube::pixel_key_dir(got[i].key));
          // The same distances in the same order (ties may differ in order).
          ASSERT_EQ(sphere::angle(sphere::normalise(at), got[i].centre),
                    sphere::angle(sphere::normalise(at), want[i].centre))
              << place.what << " " << i;
        }
        EXPECT_EQ(got_keys, want_keys) << place.what << " " << density << " " << radius;
      }
    }
  }
}

}  // namespace
