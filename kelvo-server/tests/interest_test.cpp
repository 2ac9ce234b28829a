/*
 * Checks which interest cells surround a point on the sphere and how records are cut into batches
 * by record count and by points. The expected cells around a point and the batches are compared in
 * order, so a change in cell numbering or in a limit shows up here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kelvo/server/interest.hpp"

using namespace server;

namespace {

TEST(Interest, CellsAroundAPoint) {
  struct Case {
    nav::Vec3 p;
    std::vector<InterestCell> want;
  };
  const Case cases[] = {
      {{0, 0, 1}, {274, 275, 276, 277, 282, 283, 284, 285, 290, 291, 292, 293, 298, 299, 300, 301}},
      {{0, 0, 5}, {274, 275, 276, 277, 282, 283, 284, 285, 290, 291, 292, 293, 298, 299, 300, 301}},
      {{0, 1, 0}, {170, 162, 154, 146, 171, 163, 155, 147, 172, 164, 156, 148, 173, 165, 157, 149}},
  };
  for (const auto& c : cases) EXPECT_EQ(interest_cells_around(c.p), c.want);
  const auto corner = interest_cells_around({1, 1, 1});
  ASSERT_EQ(corner.size(), 22u);
  EXPECT_EQ(corner[0], 302u);
  EXPECT_EQ(corner[1], 303u);
  std::set<std::uint64_t> faces;
  // Cell numbers run in blocks of 64 per face, so 302 / 64 gives face 4; at this corner the
  // neighbourhood spreads over three faces.
  for (auto c : corner) faces.insert(c / 64);
  EXPECT_EQ(faces, (std::set<std::uint64_t>{0, 2, 4}));
}

struct Rec {
  std::size_t points;
  int id;
};

std::vector<std::vector<std::size_t>> shape(const std::vector<Rec>& in) {
  std::vector<std::vector<std::size_t>> out;
  for (const auto& b : chunk_by_points<Rec>(in, [](const Rec& r) { return r.points; })) {
    out.emplace_back();
    for (const auto& r : b) out.back().push_back(r.points);
  }
  return out;
}

TEST(Interest, UnitBatchesAtTheirLimits) {
  EXPECT_TRUE(shape({}).empty());
  // 1501 points in total stay far below the points limit, so only the record count can force this
  // split.
  std::vector<Rec> ones(1501, Rec{1, 0});
  const auto two = shape(ones);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].size(), 1500u);
  EXPECT_EQ(two[1].size(), 1u);
  EXPECT_EQ(shape({{15000, 0}, {6000, 1}, {4000, 2}}),
            (std::vector<std::vector<std::size_t>>{{15000}, {6000, 4000}}));
  // A single record above the points limit is neither dropped nor split; it gets a batch to
  // itself.
  EXPECT_EQ(shape({{25000, 0}, {1, 1}}), (std::vector<std::vector<std::size_t>>{{25000}, {1}}));
  // A sum of exactly 20000 still fits one batch, and one more point opens the next.
  EXPECT_EQ(shape({{10000, 0}, {10000, 1}, {1, 2}}),
            (std::vector<std::vector<std::size_t>>{{10000, 10000}, {1}}));
}

}  // namespace
