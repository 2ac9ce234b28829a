// The site rules on a small atlas: each rule's refusal and the kinds it
// spares, the exact gaps at which trees, buildings and veins stop blocking,
// the tree cells' weight floor and draw cap, felled trees, the woods kept
// off the ore veins, and a site with no atlas tile.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "kelvo/base/mix.hpp"
#include "site_world.hpp"
#include "veins/registry.hpp"

namespace game::buildings {
namespace {

using test::SiteFixture;
using K = protocol::BuildingKind;
constexpr double UP = std::numeric_limits<double>::infinity();

double draw(const SiteFixture& f, std::uint64_t key) {
  return kelvo::unit_f64(planet::tree_cell_state(key, f.seed_hash));
}

// The first cell in the middle of the woods whose draw passes `accept`.
std::uint64_t woods_cell(const SiteFixture& f, const std::function<bool(double)>& accept) {
  const std::uint32_t a0 = test::WOODS.x * 256 + 100, b0 = test::WOODS.y * 256 + 100;
  for (std::uint32_t a = a0; a < a0 + 50; ++a) {
    for (std::uint32_t b = b0; b < b0 + 50; ++b) {
      const std::uint64_t key = cube::pack_key(0, a, b);
      if (accept(draw(f, key))) return key;
    }
  }
  ADD_FAILURE() << "no such cell in the woods";
  return 0;
}

// The arc from a treeless cell's centre to its nearest wooded neighbour.
double nearest_tree(const SiteFixture& f, std::uint64_t key) {
  const cube::Cell c = cube::unpack_key(key);
  double best = UP;
  for (int da = -2; da <= 2; ++da) {
    for (int db = -2; db <= 2; ++db) {
      const std::uint64_t k = cube::pack_key(0, c.iu + da, c.iv + db);
      if (k == key || draw(f, k) > 0.95) continue;
      best = std::min(best, test::arc(cube::pixel_key_dir(k), cube::pixel_key_dir(key)));
    }
  }
  return best;
}

// The reach next to `r` on the side `toward` whose gap, as `gap` adds it up,
// differs from `d`: one ulp of the reach may vanish in the sum.
double past(double r, double toward, double d, const std::function<double(double)>& gap) {
  while (gap(r) == d) r = std::nextafter(r, toward);
  return r;
}

struct Case {
  std::string name;
  protocol::SiteCheck check;
  // Sets the world up; returns the site and the building's reach there.
  std::function<std::pair<glm::dvec3, double>(SiteFixture&)> site;
  SiteFault expected;
};

TEST(SiteRules, EachRuleRefusesAndSparesAsItsKindSays) {
  const auto warehouse = protocol::site_check(K::Warehouse);
  const auto town_hall = protocol::site_check(K::TownHall);
  const auto pier = protocol::site_check(K::FishingPier);
  const auto grass = [](SiteFixture&) { return std::pair{test::offset(test::centre(test::SPARSE), 80.0), 0.0}; };
  const auto water = [](SiteFixture&) { return std::pair{test::centre(test::WATER), 0.0}; };
  const auto river = [](SiteFixture&) { return std::pair{test::centre(test::SPARSE), 0.0}; };
  const auto ramp_limit = [](const SiteFixture& f) { return atlas::slope_at(*f.atlas, test::centre(test::RAMP)); };
  const auto ramp = [](SiteFixture&) { return std::pair{test::centre(test::RAMP), 0.0}; };
  const auto tree_cell = [](SiteFixture& f) {
    return std::pair{cube::pixel_key_dir(woods_cell(f, [](double r) { return r <= 0.6; })), 0.0};
  };
  // A draw above the cap: no tree even at weight 2.0, whose 0.6 x weight is 1.2.
  const auto capped_cell = [](SiteFixture& f) { return woods_cell(f, [](double r) { return r > 0.95; }); };
  // The nearest tree at exactly the reach plus the clearance, or just beyond.
  const auto tree_gap = [&](bool beyond) {
    return [=](SiteFixture& f) {
      const std::uint64_t key = capped_cell(f);
      const double d = nearest_tree(f, key);
      double r = d - TREE_CLEARANCE;
      EXPECT_EQ(r + TREE_CLEARANCE, d);
      if (beyond) r = past(r, -UP, d, [](double x) { return x + TREE_CLEARANCE; });
      return std::pair{cube::pixel_key_dir(key), r};
    };
  };
  // A house of reach 2.0 and the site 10 units from it, the gap exact or a
  // hair short.
  const auto building_gap = [](bool short_of) {
    return [=](SiteFixture& f) {
      const glm::dvec3 at = test::offset(test::centre(test::SPARSE), 80.0);
      const glm::dvec3 site = test::offset(at, 10.0);
      protocol::BuildingRecord other;
      other.id = 9;
      other.kind = K::House;
      other.position = at;
      f.buildings.records.emplace(other.id, other);
      f.footprints[K::House] = {footprint::FootprintShape{false, {2.0, 0.0}, {0.0, 0.0}, 0.0f}};
      const double d = test::arc(at, site);
      double r = d - 2.0 - BUILDING_GAP;
      EXPECT_EQ(2.0 + r + BUILDING_GAP, d);
      if (short_of) r = past(r, UP, d, [](double x) { return 2.0 + x + BUILDING_GAP; });
      return std::pair{site, r};
    };
  };
  // A vein 10 units off, exactly at the clearance or a hair inside it; an id
  // without a record listed beside it is skipped.
  const auto vein_gap = [](bool inside) {
    return [=](SiteFixture& f) {
      const glm::dvec3 at = test::offset(test::centre(test::SPARSE), 80.0);
      const glm::dvec3 site = test::offset(at, 10.0);
      f.veins.veins.emplace(veins::VeinId{5}, ::veins::Vein{5, ::veins::VeinKind::Stone, at, 100, 1});
      f.veins.cells[veins::vein_cell(at)] = {veins::VeinId{77}, veins::VeinId{5}};
      const double d = test::arc(at, site);
      double r = d - VEIN_CLEARANCE;
      EXPECT_EQ(r + VEIN_CLEARANCE, d);
      if (inside) r = past(r, UP, d, [](double x) { return x + VEIN_CLEARANCE; });
      return std::pair{site, r};
    };
  };

  const std::vector<Case> cases = {
      {"sparse grass (weight 0.02 holds no tree)", warehouse, grass, SiteFault::None},
      {"water refuses a warehouse", warehouse, water, SiteFault::Water},
      {"water takes a fishing pier", pier, water, SiteFault::None},
      {"a river refuses a warehouse", warehouse, river, SiteFault::River},
      {"a river takes a fishing pier", pier, river, SiteFault::None},
      {"a slope equal to the limit passes", {0.0f, false, false, true}, ramp, SiteFault::None},
      {"a slope above the limit fails", {-1.0f, false, false, true}, ramp, SiteFault::Slope},
      {"a tree refuses a warehouse", warehouse, tree_cell, SiteFault::Trees},
      {"a town hall clears the tree", town_hall, tree_cell, SiteFault::None},
      {"a felled tree holds back nothing", warehouse,
       [](SiteFixture& f) {
         // The tree of "a tree refuses a warehouse", cut.
         const std::uint64_t key = woods_cell(f, [](double r) { return r <= 0.6; });
         f.felled.insert(key);
         return std::pair{cube::pixel_key_dir(key), 0.0};
       },
       SiteFault::None},
      {"a draw above 0.95 holds no tree at weight 2.0", warehouse,
       [&](SiteFixture& f) { return std::pair{cube::pixel_key_dir(capped_cell(f)), 0.0}; }, SiteFault::None},
      {"a tree at exactly the reach plus 0.6 blocks", warehouse, tree_gap(false), SiteFault::Trees},
      {"a tree just beyond it does not", warehouse, tree_gap(true), SiteFault::None},
      {"a building at exactly W + R + 0.3 does not block", warehouse, building_gap(false), SiteFault::None},
      {"a building a hair nearer blocks", warehouse, building_gap(true), SiteFault::Building},
      {"a vein at exactly R + 2.0 does not block", warehouse, vein_gap(false), SiteFault::None},
      {"a vein a hair nearer blocks", warehouse, vein_gap(true), SiteFault::Vein},
      {"no tree stands within 2.6 of a vein: a site at the vein's clearance there is free", warehouse,
       [](SiteFixture& f) {
         // The tree of "a tree refuses a warehouse", a vein 2 units from it.
         const glm::dvec3 site = cube::pixel_key_dir(woods_cell(f, [](double r) { return r <= 0.6; }));
         const glm::dvec3 at = test::offset(site, 2.0);
         f.veins.veins.emplace(veins::VeinId{5}, ::veins::Vein{5, ::veins::VeinKind::Stone, at, 100, 1});
         f.veins.cells[veins::vein_cell(at)] = {veins::VeinId{5}};
         return std::pair{site, test::arc(at, site) - VEIN_CLEARANCE - 1e-6};
       },
       SiteFault::None},
      {"no atlas tile: neither water nor tree", warehouse,
       [](SiteFixture&) { return std::pair{glm::dvec3(0.0, 0.0, -1.0), 0.0}; }, SiteFault::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiteFixture f;
    const auto [site, reach] = c.site(f);
    protocol::SiteCheck check = c.check;
    // The slope cases take the ramp's own slope as the limit, or just below it.
    if (c.name.starts_with("a slope")) {
      const float s = ramp_limit(f);
      ASSERT_GT(s, 0.0f);
      check.max_slope = check.max_slope < 0.0f ? std::nextafter(s, 0.0f) : s;
    }
    EXPECT_EQ(site_fault(f.world(), check, reach, site), c.expected);
  }
}

TEST(SiteRules, WithoutTheRiverIndexTheRiverRuleIsSkipped) {
  SiteFixture f;
  f.with_rivers = false;
  EXPECT_TRUE(site_valid(f.world(), K::Warehouse, test::centre(test::SPARSE)));
  f.with_rivers = true;
  EXPECT_FALSE(site_valid(f.world(), K::Warehouse, test::centre(test::SPARSE)));
}

TEST(SiteRules, AKindsReachComesFromItsFootprint) {
  SiteFixture f;
  const glm::dvec3 at = test::offset(test::centre(test::SPARSE), 80.0);
  protocol::BuildingRecord other;
  other.kind = K::WatchTower;  // no footprint entry: reach 0
  other.position = at;
  f.buildings.records.emplace(1, other);
  const glm::dvec3 site = test::offset(at, 2.6);
  EXPECT_TRUE(site_valid(f.world(), K::House, site));
  f.footprints[K::House] = {footprint::FootprintShape{true, {2.0, 1.5}, {0.0, 0.0}, 0.0f}};  // reach 2.5
  EXPECT_FALSE(site_valid(f.world(), K::House, site));
  EXPECT_DOUBLE_EQ(footprint_reach(f.footprints, K::House), 2.5);
}

}  // namespace
}  // namespace game::buildings
