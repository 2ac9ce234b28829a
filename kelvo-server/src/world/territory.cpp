// Territory zones, the nearest settlement of a player, housing capacity and
// the settlement each building is saved with.

#include <algorithm>
#include <limits>

#include "kelvo/base/numeric.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/state.hpp"

namespace server {

namespace {

// Reach of a town hall, used alike for territory, for housing and for linking buildings.
constexpr double kTownHallRadius = 140.0;

double distance_gu(const Vec3& a, const Vec3& b) { return sphere::angle_between(a, b) * nav::PLANET_RADIUS_GU; }

}  // namespace

Settlement Settlement::for_town_hall(SettlementId id, const PlayerId& owner, const Vec3& centre, double clock) {
  Settlement s;
  s.owner = owner;
  s.id = id;
  s.centre = centre;
  s.produced_until = clock;
  s.next_daily_step = clock;
  return s;
}

// Puts the home zone first, then one zone for each town hall that isn't a capital. A capital adds
// no zone of its own here.
std::vector<Zone> World::territory_zones(const PlayerId& player) const {
  std::vector<Zone> zones;
  if (auto z = home_zones.find(player); z != home_zones.end()) zones.push_back(z->second);
  for (BuildingId id : buildings.owned_by(player)) {
    const protocol::BuildingRecord* b = buildings.find(id);
    if (b == nullptr || b->capital || b->kind != protocol::BuildingKind::TownHall) continue;
    // Centres are compared exactly: a hall on the very centre of a listed zone adds no second one,
    // and the first zone's radius stays.
    const bool seen =
        std::any_of(zones.begin(), zones.end(), [&](const Zone& z) { return z.centre == b->position; });
    if (!seen) zones.push_back(Zone{b->position, kTownHallRadius});
  }
  return zones;
}

bool World::in_own_territory(const PlayerId& player, const Vec3& point) const {
  for (const Zone& z : territory_zones(player)) {
    // A negative radius counts as 0, and a point exactly on the edge is inside.
    if (distance_gu(z.centre, point) <= std::max(z.radius, 0.0)) return true;
  }
  return false;
}

std::optional<SettlementId> World::nearest_own_settlement(const PlayerId& player, const Vec3& point) const {
  std::optional<SettlementId> best;
  double best_angle = std::numeric_limits<double>::infinity();
  for (const auto& [id, s] : settlements) {
    if (s.owner != player) continue;
    const double a = sphere::angle_between(s.centre, point);
    // Strictly smaller: the first met keeps a tie (and a NaN never wins over one).
    if (!best || a < best_angle) {
      best = id;
      best_angle = a;
    }
  }
  return best;
}

// Adds up the housing of the owner's completed buildings by distance from the centre, not by their
// links, so a building within 140 of two of the owner's halls counts for both. An unknown
// settlement gives 0.
std::uint32_t World::settlement_capacity(SettlementId settlement) const {
  auto s = settlements.find(settlement);
  if (s == settlements.end()) return 0;
  std::uint32_t sum = 0;
  for (BuildingId id : buildings.owned_by(s->second.owner)) {
    const protocol::BuildingRecord* b = buildings.find(id);
    if (b == nullptr || !b->completed) continue;
    // The negated comparison also leaves out a building whose distance is NaN.
    if (!(distance_gu(s->second.centre, b->position) <= kTownHallRadius)) continue;
    sum = kelvo::saturating_add(sum, protocol::building_housing(b->kind));
  }
  return sum;
}

// The nearest settlement is taken however far it lies, and its stored capacity is replaced by a
// fresh sum. A 0 can mean either no settlement or no housing.
std::uint32_t World::refresh_capacity_at(const PlayerId& player, const Vec3& point) {
  const auto s = nearest_own_settlement(player, point);
  if (!s) return 0;
  const std::uint32_t c = settlement_capacity(*s);
  if (auto it = settlements.find(*s); it != settlements.end()) it->second.housing_capacity = c;
  return c;
}

void World::link_building_settlement(BuildingId building) {
  const protocol::BuildingRecord* b = buildings.find(building);
  if (b == nullptr) return;
  // A town hall always belongs to the settlement that its own id gives, even when another centre
  // is close.
  if (b->kind == protocol::BuildingKind::TownHall) {
    settlement_links.link_building(building, settlement_of(building));
    settlement_links.mark_dirty(settlement_of(building));
    return;
  }
  // Testing the nearest is enough: if it lies beyond 140, so do the player's others.
  if (const auto s = nearest_own_settlement(b->owner, b->position)) {
    auto it = settlements.find(*s);
    if (it != settlements.end() && distance_gu(it->second.centre, b->position) <= kTownHallRadius) {
      settlement_links.link_building(building, *s);
      settlement_links.mark_dirty(*s);
      return;
    }
  }
  // With no settlement to mark dirty, the change is recorded by marking the world for saving.
  settlement_links.unlink_building(building);
  save_marks.mark_world();
}

void World::ensure_settlement(BuildingId building) {
  const protocol::BuildingRecord* b = buildings.find(building);
  if (b == nullptr || b->kind != protocol::BuildingKind::TownHall) return;
  const SettlementId id = settlement_of(building);
  // Leaves an existing settlement with its state, so repeated calls change nothing.
  if (settlements.contains(id)) return;
  settlements.emplace(id, Settlement::for_town_hall(id, b->owner, b->position, clock));
}

std::vector<SettlementId> World::player_settlements(const PlayerId& player) const {
  std::vector<SettlementId> out;
  // The owner's set is ordered: the ids come out ascending.
  for (BuildingId id : buildings.owned_by(player)) {
    if (settlements.contains(settlement_of(id))) out.push_back(settlement_of(id));
  }
  return out;
}

}  // namespace server
