/*
 * Handles the world's units: giving them orders, creating them, walking them along paths and
 * settling them on arrival. A walk is stored as points, departure time and speed, so arrival is
 * computed from these and not counted down. Unit changes end in schedule, which sets when the unit
 * is next dealt with. Units are also indexed by owner and by place, and those indexes have to
 * follow the unit table.
 */
#include <algorithm>
#include <cmath>

#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/state.hpp"

namespace server {

namespace {

// Sums the angles between neighbouring points, in radians; callers multiply by the planet radius
// to get game units. The test on i + 1 keeps an empty list from wrapping round, and fewer than two
// points give 0.
double path_length_rad(const std::vector<Vec3>& pts) {
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) sum += sphere::angle_between(pts[i], pts[i + 1]);
  return sum;
}

}  // namespace

// Checks the whole order before changing any state, so a refused order leaves the unit as it was.
// For a staff order it also writes the chosen slot back into the caller's order.
std::optional<protocol::UnitRecord> World::apply_unit_command(double now, std::uint64_t unit, const PlayerId& player,
                                                              protocol::JobTarget& order) {
  auto u = units.find(unit);
  if (u == units.end()) return std::nullopt;
  if (u->second.owner != player || u->second.kind != protocol::UnitKind::Villager) return std::nullopt;
  if (auto* staff = std::get_if<protocol::JobTarget::Staff>(&order.value)) {
    auto b = buildings.find(staff->building);
    if (b == buildings.end() || b->second.owner != player || !b->second.completed) return std::nullopt;
    // Slots are bytes: at most 255 of them (0 to 254) can be handed out.
    const std::uint32_t slots = std::min<std::uint32_t>(protocol::building_worker_slots(b->second.kind), 255);
    if (slots == 0) return std::nullopt;
    std::vector<bool> taken(slots, false);
    for (const auto& [id, other] : units) {
      // The unit's own slot counts as free, so a repeated order does not compete with itself.
      if (id == unit || !other.task) continue;
      if (const auto* s = std::get_if<protocol::JobTarget::Staff>(&other.task->value);
          s && s->building == staff->building && s->slot < slots) {
        taken[s->slot] = true;
      }
    }
    // The lowest free slot wins: with three slots and 0 and 2 taken, the unit gets 1.
    auto free = std::find(taken.begin(), taken.end(), false);
    if (free == taken.end()) return std::nullopt;
    staff->slot = static_cast<std::uint8_t>(free - taken.begin());
  }
  // Done while the old job state is still in place, before the new order replaces it.
  release_claim(unit);
  bump_generation(unit);
  // Not carrying, to match the load cleared below; the job therefore starts by planning work or
  // supply, not a delivery.
  job_states.insert_or_assign(unit, JobState::for_order(order, false));
  u->second.task = order;
  u->second.carried = {};
  u->second.activity = protocol::UnitActivity{0};
  protocol::UnitRecord copy = u->second;
  schedule(unit, now);
  return copy;
}

protocol::UnitRecord World::spawn_unit(const PlayerId& owner, protocol::UnitKind kind, protocol::SpherePath path) {
  protocol::UnitRecord r;
  r.id = next_unit_id++;
  r.owner = owner;
  r.kind = kind;
  r.path = std::move(path);
  // The unit table and the owner index are filled together, because player_scout_count finds units
  // through the index alone.
  units.insert_or_assign(r.id, r);
  units_by_owner[owner].insert(r.id);
  return r;
}

std::uint64_t World::player_scout_count(const PlayerId& player) const {
  auto set = units_by_owner.find(player);
  if (set == units_by_owner.end()) return 0;
  std::uint64_t n = 0;
  for (std::uint64_t id : set->second) {
    auto u = units.find(id);
    if (u != units.end() && u->second.kind == protocol::UnitKind::Scout) ++n;
  }
  return n;
}

// Follows the villager to its settlement building. A capital uses its owner's stored zone; without
// one it falls through to the town hall rule, and any other building gives no zone.
std::optional<HomeZone> World::unit_home_zone(std::uint64_t unit) const {
  auto u = units.find(unit);
  if (u == units.end() || u->second.kind != protocol::UnitKind::Villager) return std::nullopt;
  auto s = unit_settlement.find(unit);
  if (s == unit_settlement.end()) return std::nullopt;
  auto b = buildings.find(s->second);
  if (b == buildings.end()) return std::nullopt;
  if (b->second.capital) {
    if (auto z = home_zones.find(b->second.owner); z != home_zones.end()) {
      return HomeZone{nav::normalise(z->second.centre), z->second.radius};
    }
  }
  if (b->second.kind == protocol::BuildingKind::TownHall) return HomeZone{nav::normalise(b->second.position), 140.0};
  return std::nullopt;
}

// Turns finished walks into a single resting point, which the size test skips on the next pass.
void World::finish_arrived_paths() {
  std::vector<std::uint64_t> arrived;
  for (auto& [id, u] : units) {
    auto& path = u.path;
    if (path.points.size() <= 1) continue;
    // A speed of zero or less counts as arrived at departure, which avoids the division. Otherwise
    // 300 game units at speed 2, departing at 1000, arrive at 1150.
    const double arrival =
        path.speed <= 0.0 ? path.depart : path.depart + path_length_rad(path.points) * nav::PLANET_RADIUS_GU / path.speed;
    if (!(clock > arrival)) continue;
    path.points = {sphere::normalise_or_zero(path.points.back())};
    path.depart = 0.0;
    path.speed = 0.0;
    arrived.push_back(id);
  }
  // Done after the loop, so the unit table is not being walked during these calls.
  for (std::uint64_t id : arrived) spatial_remove(id);
}

void World::start_unit_walk(std::uint64_t unit, const std::vector<Vec3>& path, const Vec3& goal, double start,
                            std::uint8_t activity, JobPhase phase) {
  // The job state is updated even if the unit lookup below finds nothing.
  if (auto js = job_states.find(unit); js != job_states.end()) {
    js->second.failures = 0;
    js->second.phase = phase;
  }
  auto u = units.find(unit);
  if (u == units.end()) return;
  const double length = path_length_rad(path) * nav::PLANET_RADIUS_GU;
  const double speed = protocol::unit_speed_for(u->second.kind, length);
  // With no speed or fewer than two points the unit arrives at once, so it is scheduled for start.
  // Otherwise a length of 120 at speed 4 from time 50 gives 80.
  const double arrival = (speed > 0.0 && path.size() >= 2) ? start + length / speed : start;
  u->second.path.points = path;
  u->second.path.depart = start;
  u->second.path.speed = speed;
  u->second.activity = protocol::UnitActivity{activity};
  // Sent after path, speed and activity are all set, so clients get the complete walk.
  broadcast_units({u->second});
  spatial_update(unit, goal, nav::path_cells(path));
  schedule(unit, arrival);
}

protocol::BuildingRecord World::add_building(const PlayerId& owner, protocol::BuildingKind kind, const Vec3& position,
                                             float angle, std::vector<Vec3> points, std::vector<std::uint64_t> cells,
                                             bool complete, bool capital, float ground_yield,
                                             std::optional<protocol::Resource> crop) {
  const auto& params = protocol::building_params(kind);
  protocol::BuildingRecord r;
  r.id = next_building_id++;
  if (!complete) {
    for (const auto& e : params.build_cost) {
      if (e.amount > 0) r.missing.add(e.resource, e.amount);
    }
  }
  r.health = params.max_health;
  r.points = std::move(points);
  r.yield_scale = ground_yield;
  r.crop = crop;
  r.owner = owner;
  r.position = position;
  r.heading = angle;
  r.completed = complete;
  r.capital = capital;
  r.kind = kind;
  r.level = 1;
  return insert_building(std::move(r), std::move(cells));
}

}  // namespace server
