// Whether a building may stand at a site, and the yield of a farm's site:
// the territory and clearance rules on open ground, the terrain rules on the
// sample world and on hand-made rivers.

#include <gtest/gtest.h>

#include "kelvo/core/atlas.hpp"
#include "kelvo/core/rivers.hpp"
#include "kelvo/server/nav/trees.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/orders/site_checks.hpp"
#include "worldgen/make_world.hpp"

#include "orders_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::BuildingKind;

namespace {

// Passed both to trees_near and to check_site_terrain, so that the trees a test finds are the ones
// the check meets.
constexpr std::uint64_t kSeed = 517194;

// One site of a kind and what the check under test answers there.
struct SiteCase {
  const char* what;
  BuildingKind kind;
  Vec3 site;
  // std::nullopt means that the building may stand there.
  SiteRefusal expected;
};

// A river of the given width (metres) along a parallel through the point,
// one degree to either side.
rivers::River river_through(double lat_deg, double lon_deg, float width) {
  rivers::River r;
  r.order = 3;
  r.width = width;
  // The points are stored in radians as latitude and longitude. Widths and profile get one entry
  // for each of the nine points, so the three lists stay equally long.
  const float lat = static_cast<float>(lat_deg * M_PI / 180.0);
  for (int k = -4; k <= 4; ++k) {
    r.points.push_back({lat, static_cast<float>((lon_deg + 0.25 * k) * M_PI / 180.0)});
    r.widths.push_back(width);
    r.profile.push_back(0.0f);
  }
  return r;
}

TEST(SiteTerritory, WallsNeverByHandOthersInsideTheTerritoryTownHallsAwayFromNeighbours) {
  OrdersWorld ow;
  World& w = ow.w();
  const PlayerId me = pid(1), other = pid(2);
  // My ground is a circle of 140 round the origin, theirs one of 50 round a point 1000 away, so
  // the two are far apart and each case below meets one rule at a time.
  w.home_zones[me] = HomeZone{at(0, 0), 140.0};
  w.home_zones[other] = HomeZone{at(1000, 0), 50.0};
  // A village of mine beyond my start territory widens my ground.
  ow.town_hall(me, at(0, 400), false);

  // Rounding may put this point a hair off 140, so the radius is then set to the distance as
  // measured. The edge case thus tests exact equality, which must count as inside.
  const Vec3 edge = offset(at(0, 0), 2.0, 140.0);
  w.home_zones[me].radius = distance_gu(edge, at(0, 0));
  // The tower far from home is refused as a wall, not as outside, so the kind decides before the
  // place does. The house at (0, 520) is far beyond the 140 of home but 120 from the village hall,
  // which is enough. For a town hall, 40 from their centre lies within their radius of 50, while
  // the limit for being too near falls between 559.9 and 560.001 from that centre.
  const SiteCase cases[] = {
      {"palisade at home", BuildingKind::WallSegment, at(10, 0), site_reason::WALLS},
      {"tower anywhere", BuildingKind::WatchTower, at(5000, 5000), site_reason::WALLS},
      {"warehouse at home", BuildingKind::Warehouse, at(30, 10), std::nullopt},
      {"warehouse on the edge", BuildingKind::Warehouse, edge, std::nullopt},
      {"warehouse beyond", BuildingKind::Warehouse, offset(at(0, 0), 2.0, 141.0), site_reason::OUTSIDE},
      {"house in the village", BuildingKind::House, at(0, 520), std::nullopt},
      {"house on their ground", BuildingKind::House, at(1000, 0), site_reason::OUTSIDE},
      {"town hall far away", BuildingKind::TownHall, at(-3000, 0), std::nullopt},
      {"town hall in their territory", BuildingKind::TownHall, at(1040, 0), site_reason::OTHER_TERRITORY},
      {"town hall 559.9 from their centre", BuildingKind::TownHall, offset(at(1000, 0), M_PI, 559.9),
       site_reason::NEAR_OTHER_TERRITORY},
      {"town hall 560.001 from their centre", BuildingKind::TownHall, offset(at(1000, 0), M_PI, 560.001),
       std::nullopt},
      {"town hall in my own territory", BuildingKind::TownHall, at(20, 0), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_site_territory(w, me, c.kind, c.site), c.expected) << c.what;
}

TEST(SiteClearance, VeinsAndOtherBuildingsKeepTheirDistance) {
  OrdersWorld ow;
  World& w = ow.w();
  const double a = 3.0;  // the warehouse's and the house's footprint reach
  w.veins.add(VeinId{1}, Vein{at(0, 0), 100, 1});
  ow.w().add_building(pid(2), BuildingKind::House, at(100, 0), 0, {}, {}, true, false, 1.0f, std::nullopt);
  // With a reach of 3, the warehouse is accepted 5.5 from the vein and refused at 4.9. Two reaches
  // make 6 between warehouse and house: 6.2 is still too close and 6.4 is enough, so a small gap
  // is required beyond mere contact. Vein and house stand 100 apart, so neither rule disturbs the
  // cases of the other.
  const struct {
    const char* what;
    Vec3 site;
    SiteRefusal expected;
  } cases[] = {
      {"2.5 + reach from a vein", offset(at(0, 0), 0.3, 2.5 + a), std::nullopt},
      {"1.9 + reach from a vein", offset(at(0, 0), 0.3, 1.9 + a), site_reason::VEIN},
      {"touching a house", offset(at(100, 0), 1.0, 3.0 + a + 0.2), site_reason::NEAR_BUILDING},
      {"just clear of a house", offset(at(100, 0), 1.0, 3.0 + a + 0.4), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_site_clearance(w, ow.nav, BuildingKind::Warehouse, c.site), c.expected) << c.what;
  }
}

TEST(SiteTerrain, RiversAndTheWaterNearAFishingPier) {
  OrdersWorld ow;
  const Vec3 on_river = worldgen::lat_lon_dir(40.0, 12.5);
  ow.nav.rivers.set(rivers::RiverIndex::build({river_through(40.0, 12.5, 200.0f)}));
  // This assertion and the one on the dry point test the set-up: if the river lay elsewhere, the
  // cases below would prove nothing.
  ASSERT_TRUE(ow.nav.rivers.get()->is_near(on_river, 0.5, 40.0, 0.0));
  // The river follows a parallel, so heading pi/2 leads straight away from it and not along it.
  const Vec3 dry = offset(on_river, M_PI / 2, 60.0);
  ASSERT_FALSE(ow.nav.rivers.get()->is_near(dry, 0.5, 40.0, 0.0));
  // The same two points serve both kinds with opposite answers: the river refuses the house and
  // admits the pier, and the dry point does the reverse.
  const SiteCase cases[] = {
      {"house on the river", BuildingKind::House, on_river, site_reason::RIVER},
      {"pier on the river", BuildingKind::FishingPier, on_river, std::nullopt},
      {"pier far from water", BuildingKind::FishingPier, dry, site_reason::NO_WATER_NEAR},
      {"house on dry land", BuildingKind::House, dry, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_site_terrain(ow.nav, kSeed, c.kind, c.site), c.expected) << c.what;
  EXPECT_TRUE(near_water(ow.nav, on_river));
  // The third argument changes the answer for one and the same point: with false the dry site
  // counts as near water, with the default it does not. The default agrees with the refusal of the
  // pier there.
  EXPECT_TRUE(near_water(ow.nav, dry, false));
  EXPECT_FALSE(near_water(ow.nav, dry));
}

// On the sample world: a house on the lake, a pier on the lake, a house
// among the trees, a field there (it clears them), and the house once the
// trees of its site have been felled.
TEST(SiteTerrain, WaterAndStandingTreesOfTheSampleWorld) {
  auto nav = sample_nav();
  const Vec3 spawn = composite_sample().spawn();
  const nav::Tangent tb = nav::tangent_basis(spawn);
  // Sorts out water, rivers and steep ground, so that the trees are what decides the checks on the
  // wooded site.
  auto dry_and_flat = [&](const Vec3& p) {
    return atlas::sample_biome(*nav->atlas, p).first != atlas::WATER_CLASS &&
           !nav->rivers.get()->is_near(p, 0.5, 40.0, 0.0) &&
           atlas::slope_at(*nav->atlas, p) <= 0.25f;
  };
  std::optional<Vec3> lake;
  // Searches a square grid round the spawn in steps of 2, up to 300 each way. Both loops test
  // lake, so the first hit ends the whole search.
  for (int i = -150; i <= 150 && !lake; ++i) {
    for (int j = -150; j <= 150 && !lake; ++j) {
      // Positions are unit directions, so the shift along the ground is divided by the planet's
      // radius before it is added; normalise then brings the sum back to length 1.
      const Vec3 p = nav::normalise(spawn + (tb.east * (2.0 * i) + tb.north * (2.0 * j)) / nav::PLANET_RADIUS_GU);
      // Open water: the whole ring of a pier's reach is water too.
      if (atlas::sample_biome(*nav->atlas, p).first == atlas::WATER_CLASS &&
          atlas::sample_biome(*nav->atlas, offset(p, 0, 6)).first == atlas::WATER_CLASS &&
          atlas::sample_biome(*nav->atlas, offset(p, M_PI, 6)).first == atlas::WATER_CLASS &&
          atlas::slope_at(*nav->atlas, p) <= 0.3f) {
        lake = p;
      }
    }
  }
  ASSERT_TRUE(lake) << "the sample world has a lake near the spawn";
  EXPECT_EQ(check_site_terrain(*nav, kSeed, BuildingKind::House, *lake), site_reason::WATER);
  EXPECT_EQ(check_site_terrain(*nav, kSeed, BuildingKind::FishingPier, *lake), std::nullopt);

  std::optional<Vec3> wooded;
  // The site is the centre of a tree, so that tree stands inside the footprint whatever the
  // building's size.
  for (const auto& t : nav::trees_near(*nav, spawn, 120.0, {}, kSeed)) {
    if (dry_and_flat(t.centre)) {
      wooded = t.centre;
      break;
    }
  }
  ASSERT_TRUE(wooded);
  EXPECT_EQ(check_site_terrain(*nav, kSeed, BuildingKind::House, *wooded), site_reason::TREE);
  EXPECT_EQ(check_site_terrain(*nav, kSeed, BuildingKind::CerealField, *wooded), std::nullopt);
  // The circle to clear is the house's footprint plus SITE_MARGIN. Felling only the tree in the
  // middle could leave a neighbour within the margin, and the house would still be refused.
  const double reach = SITE_MARGIN + nav::footprint_radius(*nav, BuildingKind::House);
  std::unordered_set<std::uint64_t> felled;
  for (const auto& t : nav::trees_near(*nav, *wooded, reach, {}, kSeed)) felled.insert(t.key);
  EXPECT_EQ(check_site_terrain(*nav, kSeed, BuildingKind::House, *wooded, felled), std::nullopt);
}

TEST(SiteYield, CropsFollowTheLatitudeAndTheWater) {
  OrdersWorld ow;
  // Both rivers run along longitudes 29 to 31, at latitudes 10 and 40. The dry sites lie at
  // longitude 60, far from either.
  ow.nav.rivers.set(rivers::RiverIndex::build({river_through(10.0, 30.0, 200.0f), river_through(40.0, 30.0, 200.0f)}));
  // In the tropics water changes both crop and factor, from maize at 1.0 to rice at 1.5; in the
  // temperate zone it changes only the factor. Latitude -22 gives the same as 10, so the southern
  // side counts as tropics too.
  const struct {
    const char* what;
    Vec3 site;
    std::optional<protocol::Resource> crop;
    float factor;
  } cases[] = {
      {"tropics by a river", offset(worldgen::lat_lon_dir(10.0, 30.0), M_PI / 2, 4.0), protocol::Resource::Rice, 1.5f},
      {"tropics, dry", worldgen::lat_lon_dir(10.0, 60.0), protocol::Resource::Maize, 1.0f},
      {"south of the tropics, dry", worldgen::lat_lon_dir(-22.0, 60.0), protocol::Resource::Maize, 1.0f},
      {"temperate by a river", offset(worldgen::lat_lon_dir(40.0, 30.0), M_PI / 2, 4.0), protocol::Resource::Wheat,
       1.5f},
      {"temperate, dry", worldgen::lat_lon_dir(40.0, 60.0), protocol::Resource::Wheat, 1.0f},
  };
  for (const auto& c : cases) {
    const SiteYield y = site_crop_yield(ow.nav, BuildingKind::CerealField, c.site);
    EXPECT_EQ(y.crop, c.crop) << c.what;
    EXPECT_EQ(y.factor, c.factor) << c.what;
  }
  // Other kinds grow no crop; a garden by the water yields more.
  EXPECT_EQ(site_crop_yield(ow.nav, BuildingKind::House, worldgen::lat_lon_dir(10.0, 30.0)).crop, std::nullopt);
  // The same spot by the river that gives a cereal field 1.5 gives a garden only 1.15: the bonus
  // depends on the kind.
  EXPECT_EQ(site_crop_yield(ow.nav, BuildingKind::VegetableGarden,
                            offset(worldgen::lat_lon_dir(40.0, 30.0), M_PI / 2, 4.0))
                .factor,
            1.15f);
  EXPECT_EQ(site_crop_yield(ow.nav, BuildingKind::Vineyard, worldgen::lat_lon_dir(40.0, 60.0)).factor, 1.0f);
}

}  // namespace
