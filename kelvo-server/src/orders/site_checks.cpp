/*
 * Decides whether a building may stand at a site and what its land yields. The checks for
 * territory, terrain and clearance each return the first refusal they find, or nullopt when the
 * site passes. Territory and clearance read the world, so it must not change during the call;
 * terrain and yield work from the navigation data and their arguments. near_water serves both the
 * pier test and the crop factors.
 */
#include "kelvo/server/orders/site_checks.hpp"

#include <cmath>
#include <numbers>

#include "kelvo/core/atlas.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/nav/trees.hpp"
#include "kelvo/server/orders/common.hpp"

namespace server {

namespace {

using protocol::BuildingKind;

constexpr double kRiverMargin = 0.5;
constexpr double kRiverScale = 40.0;
constexpr double kWaterRing = 6.0;

std::uint8_t biome_class(const nav::NavData& nav, const Vec3& p) {
  return nav.atlas ? atlas::sample_biome(*nav.atlas, p).first : atlas::NO_BIOME;
}

bool on_river(const nav::NavData& nav, const Vec3& p) {
  const rivers::RiverIndex* r = nav.rivers.get();
  return r != nullptr && r->is_near(p, kRiverMargin, kRiverScale, 0.0);
}

// No number without an atlas: every slope test then passes.
float slope(const nav::NavData& nav, const Vec3& p) {
  return nav.atlas ? atlas::slope_at(*nav.atlas, p) : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

SiteRefusal check_site_territory(const World& w, const PlayerId& player, BuildingKind kind, const Vec3& site) {
  if (kind == BuildingKind::WallSegment || kind == BuildingKind::WatchTower) return site_reason::WALLS;
  if (kind != BuildingKind::TownHall) {
    if (!w.in_own_territory(player, site)) return site_reason::OUTSIDE;
    return std::nullopt;
  }
  // This pass over the zones ends before the spacing pass starts, so a site inside one foreign
  // zone is reported as OTHER_TERRITORY even when another zone, met earlier, is merely near. A
  // negative radius counts as 0.
  for (const auto& [pid, zone] : w.home_zones) {
    if (pid != player && distance_gu(site, zone.centre) <= std::max(zone.radius, 0.0)) {
      return site_reason::OTHER_TERRITORY;
    }
  }
  for (const auto& [pid, zone] : w.home_zones) {
    if (pid != player && distance_gu(site, zone.centre) < TOWN_HALL_SPACING) return site_reason::NEAR_OTHER_TERRITORY;
  }
  return std::nullopt;
}

SiteRefusal check_site_terrain(const nav::NavData& nav, std::uint64_t world_seed, BuildingKind kind, const Vec3& site,
                               const std::unordered_set<std::uint64_t>& felled) {
  const protocol::SiteCheck& rule = protocol::site_check(kind);
  if (!rule.on_water && biome_class(nav, site) == atlas::WATER_CLASS) return site_reason::WATER;
  if (!rule.on_river && on_river(nav, site)) return site_reason::RIVER;
  if (slope(nav, site) > rule.max_slope) return site_reason::STEEP;
  if (!rule.clears_trees) {
    const double r = SITE_MARGIN + nav::footprint_radius(nav, kind);
    if (!nav::trees_near(nav, site, r, felled, world_seed).empty()) return site_reason::TREE;
  }
  if (kind == BuildingKind::FishingPier && !near_water(nav, site)) return site_reason::NO_WATER_NEAR;
  return std::nullopt;
}

SiteRefusal check_site_clearance(const World& w, const nav::NavData& nav, BuildingKind kind, const Vec3& site) {
  const double a = nav::footprint_radius(nav, kind);
  // With a footprint radius of 3, a vein closer than 5 refuses the site.
  for (const auto& [id, vein] : w.veins) {
    if (distance_gu(site, vein.position) < 2.0 + a) return site_reason::VEIN;
  }
  for (BuildingId id : w.buildings.building_tiles().query_around(site, 8.0 + a)) {
    const protocol::BuildingRecord* b = w.buildings.find(id);
    if (b == nullptr) continue;
    // The tile query only narrows the candidates; this distance decides. Footprint radii of 3 and
    // 2 refuse anything closer than 5.3.
    if (distance_gu(site, b->position) < nav::footprint_radius(nav, b->kind) + a + 0.3) {
      return site_reason::NEAR_BUILDING;
    }
  }
  return std::nullopt;
}

bool near_water(const nav::NavData& nav, const Vec3& site, bool required) {
  if (!required) return true;
  const sphere::LocalFrame f = sphere::local_frame(site);
  for (int i = 0; i < 12; ++i) {
    // Twelve samples, 30 degrees apart, on a ring around the site: i = 3 gives 90 degrees, due
    // north. The site itself is not sampled, and the first hit ends the search.
    const double th = static_cast<double>(i) * 2.0 * std::numbers::pi / 12.0;
    const Vec3 p =
        sphere::normalise(site * sphere::PLANET_RADIUS + (f.east * std::cos(th) + f.north * std::sin(th)) * kWaterRing);
    if (biome_class(nav, p) == atlas::WATER_CLASS || on_river(nav, p)) return true;
  }
  return false;
}

SiteYield site_crop_yield(const nav::NavData& nav, BuildingKind kind, const Vec3& site) {
  const auto [cls, weight] = nav.atlas ? atlas::sample_biome(*nav.atlas, site) : std::pair{atlas::NO_BIOME, 0.0f};
  // Without an atlas the slope is NaN, the comparison is false and the land counts as flat.
  const bool steep = slope(nav, site) > 0.1f;
  auto in = [c = cls](std::uint8_t lo, std::uint8_t hi) { return c >= lo && c <= hi; };
  SiteYield y;
  switch (kind) {
    case BuildingKind::CerealField: {
      const bool wet = near_water(nav, site, true);
      const double len = sphere::length(site);
      // The clamp keeps rounding from pushing the ratio outside the domain of asin, and a
      // near-zero vector counts as latitude 0. On a unit vector, y = 0.5 gives 30 degrees, outside
      // the tropics, so the crop is Wheat.
      const double lat = len < 1e-9 ? 0.0 : std::asin(std::clamp(site.y / len, -1.0, 1.0)) * 180.0 / std::numbers::pi;
      const bool tropical = std::fabs(lat) < 23.5;
      y.crop = !tropical ? protocol::Resource::Wheat : (wet ? protocol::Resource::Rice : protocol::Resource::Maize);
      // The factors multiply: wet, class 7 and steep give 1.5 * 1.25 * 0.8 = 1.5.
      y.factor = (wet ? 1.5f : 1.0f) * (in(6, 8) ? 1.25f : 1.0f) * (in(10, 11) ? 0.35f : 1.0f) * (steep ? 0.8f : 1.0f);
      break;
    }
    case BuildingKind::Pasture: {
      const float h = in(5, 6) ? 1.25f : 1.0f;
      y.factor = (steep ? 1.1f * h : h) * (in(10, 11) ? 0.5f : 1.0f);
      break;
    }
    case BuildingKind::Orchard: {
      // Class and weight lead to the same bonus and do not stack. Class 10 with weight 0.5 on flat
      // land gives 1.25 * 0.4 = 0.5.
      const float h = in(1, 4) ? 1.25f : (weight > 0.35f ? 1.25f : 1.0f);
      y.factor = (steep ? 1.15f * h : h) * (in(10, 11) ? 0.4f : 1.0f);
      break;
    }
    case BuildingKind::OliveGrove: {
      // Classes 8 and 10 yield nothing whatever the slope; class 5 on steep land gives 1.2 * 1.5 =
      // 1.8.
      if (cls == 8 || cls == 10) {
        y.factor = 0.0f;
        break;
      }
      const float h = (cls == 5 || cls == 11) ? 1.5f : 1.0f;
      y.factor = steep ? 1.2f * h : h;
      break;
    }
    case BuildingKind::VegetableGarden:
      y.factor = (near_water(nav, site, true) ? 1.15f : 1.0f) * (cls == 10 ? 0.7f : 1.0f);
      break;
    case BuildingKind::Vineyard:
      // The bonus needs both a class from 5 to 7 and steep ground; either alone leaves 1.0.
      y.factor = (cls == 8 || cls == 10) ? 0.0f : (in(5, 7) && steep ? 1.3f : 1.0f);
      break;
    default:
      break;
  }
  return y;
}

}  // namespace server
