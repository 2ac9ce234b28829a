/*
 * Checks values computed from a building record (construction progress, outputs, production rate)
 * and the list of navigation cells around a point. The building tests use a balance table with
 * fixed costs and outputs, or compare against yield_factor directly. The navigation test passes in
 * a callback that logs each cell it is asked about, so it can check both the returned cells and
 * the order in which they were visited.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "kelvo/core/cube.hpp"
#include "kelvo/protocol/records.hpp"
#include "kelvo/protocol/yield.hpp"

using namespace protocol;

namespace {

// Overrides the entries the tests read, so their expected numbers do not depend on the defaults.
// The empty Warehouse cost sets up the case of a total of zero.
balance::Balance test_balance() {
  auto b = balance::Balance::defaults();
  b.buildings[BuildingKind::House].build_cost = Stock{{Resource::Wood, 40}, {Resource::Stone, 20}};
  b.buildings[BuildingKind::Warehouse].build_cost = Stock{};
  b.buildings[BuildingKind::CerealField].outputs = Stock{{Resource::Wheat, 10}, {Resource::Straw, 5}};
  b.buildings[BuildingKind::Pasture].outputs = Stock{{Resource::Meat, 2}, {Resource::Hide, 1}};
  return b;
}

TEST(BuildingDerived, ConstructionProgress) {
  auto b = test_balance();
  struct Case {
    BuildingKind kind;
    Stock missing;
    bool completed;
    float want;
  };
  // The House costs 60 items in all, so 10 missing gives 50/60. Missing more than the cost stops
  // at 0 instead of going negative, and completed wins over whatever is still listed as missing.
  const Case cases[] = {
      {BuildingKind::House, Stock{{Resource::Wood, 10}}, false, 50.0f / 60.0f},
      {BuildingKind::House, Stock{{Resource::Wood, 70}}, false, 0.0f},
      {BuildingKind::House, Stock{{Resource::Wood, 70}}, true, 1.0f},
      {BuildingKind::House, Stock{{Resource::Wood, 40}, {Resource::Stone, 20}}, false, 0.0f},
      {BuildingKind::House, Stock{}, false, 1.0f},
      {BuildingKind::Warehouse, Stock{{Resource::Wood, 5}}, false, 1.0f},  // costs nothing
  };
  for (const auto& c : cases) {
    BuildingRecord r;
    r.kind = c.kind;
    r.missing = c.missing;
    r.completed = c.completed;
    EXPECT_FLOAT_EQ(r.construction_progress(b), c.want);
  }
}

TEST(BuildingDerived, CropReplacesCerealsOnly) {
  auto b = test_balance();
  BuildingRecord field;
  field.kind = BuildingKind::CerealField;
  EXPECT_EQ(field.outputs(b), (Stock{{Resource::Wheat, 10}, {Resource::Straw, 5}}));
  field.crop = Resource::Rice;
  // The crop takes over the cereal's amount of 10, while Straw, a by-product, keeps its own entry.
  EXPECT_EQ(field.outputs(b), (Stock{{Resource::Rice, 10}, {Resource::Straw, 5}}));
  BuildingRecord pasture;
  pasture.kind = BuildingKind::Pasture;
  pasture.crop = Resource::Maize;
  EXPECT_EQ(pasture.outputs(b), (Stock{{Resource::Meat, 2}, {Resource::Hide, 1}}));
}

TEST(BuildingDerived, ProductionRateByLatitude) {
  struct Case {
    Vec3 position;
    double latitude;
  };
  const double day = 100.0;
  // The y axis runs through the poles, so +y is latitude 90 and -y is -90. The zero vector has no
  // direction and must count as latitude 0.
  for (auto c : {Case{{0, 6371, 0}, 90.0}, Case{{6371, 0, 0}, 0.0}, Case{{0, 0, 0}, 0.0}, Case{{0, -6371, 0}, -90.0}}) {
    BuildingRecord r;
    r.kind = BuildingKind::CerealField;
    r.position = c.position;
    r.yield_scale = 2.0f;
    EXPECT_EQ(r.production_rate(day, 360.0), yield_factor(r.kind, c.latitude, day, 360.0) * 2.0f) << c.latitude;
    // A negative scale must give a rate of zero, not a negative one.
    r.yield_scale = -1.0f;
    EXPECT_EQ(r.production_rate(day, 360.0), 0.0f);
  }
  BuildingRecord house;
  house.kind = BuildingKind::House;  // no climate or season
  house.position = {0, 6371, 0};
  house.yield_scale = 1.5f;
  EXPECT_EQ(house.production_rate(200.0, 360.0), 1.5f);
}

}  // namespace

namespace {

TEST(NavRegion, CellsAroundTheCentre) {
  // A centre inside a coarse cell: w = 0 gives exactly that cell.
  Vec3 centre = cube::face_uv_dir(4, 100.5 / 512.0, 200.4 / 512.0) * 12742.0;
  std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> asked;
  // Answers by parity, so neighbouring cells differ and a flag stored with the wrong cell would
  // show.
  auto walk = [&](std::uint8_t face, std::uint32_t k, std::uint32_t i) {
    asked.emplace_back(face, k, i);
    return (k + i) % 2 == 0;
  };
  auto one = nav_region_cells(centre, 0.0f, false, walk);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(asked, (std::vector<std::tuple<int, std::uint32_t, std::uint32_t>>{{4, 100, 200}}));
  // 100 + 200 is even, so the callback said yes.
  EXPECT_TRUE(one[0].walkable);
  // Corner 0 is the cell's low corner and corner 2 the one diagonally opposite, one step further
  // along both axes.
  EXPECT_EQ(one[0].corners[0], cube::face_uv_dir(4, 100.0 / 512.0, 200.0 / 512.0));
  EXPECT_EQ(one[0].corners[2], cube::face_uv_dir(4, 101.0 / 512.0, 201.0 / 512.0));
  EXPECT_EQ(codec::to_bytes(one).size(), 1u + 97u);

  // On a cell border the range is empty.
  Vec3 border = cube::face_uv_dir(4, 100.0 / 512.0, 200.5 / 512.0);
  // Column 100.0 rounds to 100 both down and up, leaving no column between the bounds, although
  // row 200.5 alone would give one.
  EXPECT_TRUE(nav_region_cells(border, 0.0f, false, walk).empty());

  // A wider region lists rows outer, columns inner; the grid edge bounds it.
  asked.clear();
  // h = 1.25 / 512: columns 99.25..101.75, rows 199.15..201.65 of 512.
  float w = static_cast<float>(1.25 / 512.0 * (3.14159265358979323846 / 2.0));
  auto block = nav_region_cells(centre, w, false, walk);
  // The callback is consulted once per listed cell.
  ASSERT_EQ(block.size(), asked.size());
  EXPECT_EQ(std::get<1>(asked[0]), 99u);
  EXPECT_EQ(std::get<2>(asked[0]), 199u);
  EXPECT_EQ(std::get<1>(asked[1]), 100u);
  EXPECT_EQ(std::get<2>(asked[1]), 199u);
  // Entry 3 starts the second row, since columns 99, 100 and 101 fill entries 0 to 2.
  EXPECT_EQ(std::get<1>(asked[3]), 99u);
  EXPECT_EQ(std::get<2>(asked[3]), 200u);
  EXPECT_EQ(block.size(), 3u * 3u);

  // The whole fine face would pass any frame: the list stops at the cap.
  auto capped = nav_region_cells(centre, 2.0f, true, nullptr);
  EXPECT_EQ(capped.size(), MAX_NAV_CELLS_PER_MSG);
  // A null callback is accepted, and its cells are reported as not walkable.
  EXPECT_FALSE(capped[0].walkable);
}

}  // namespace
