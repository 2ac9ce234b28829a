#include <gtest/gtest.h>

#include "kelvo/protocol/records.hpp"
#include "kelvo/protocol/yield.hpp"

using namespace protocol;

namespace {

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
  for (auto c : {Case{{0, 6371, 0}, 90.0}, Case{{6371, 0, 0}, 0.0}, Case{{0, 0, 0}, 0.0}, Case{{0, -6371, 0}, -90.0}}) {
    BuildingRecord r;
    r.kind = BuildingKind::CerealField;
    r.position = c.position;
    r.yield_scale = 2.0f;
    EXPECT_EQ(r.production_rate(day, 360.0), yield_factor(r.kind, c.latitude, day, 360.0) * 2.0f) << c.latitude;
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
