/*
 * Holds the unit records with indexes by owner, by staffed building and by map cell, and carries
 * out the World's operations on units. `insert`, `erase` and `set_task` keep the owner and staff
 * indexes in step, so an owner or task changed directly on a record would leave them stale. An
 * accepted command replaces a villager's job and schedules the unit at once; a walk stores its
 * path, indexes the cells it crosses, tells the players and schedules the arrival. Paths that are
 * over are later cut down to their last point.
 */
#include "kelvo/server/world/units.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/state.hpp"

namespace server {

namespace {

// Gives the length in radians; callers multiply by the planet's radius. Writing `i + 1 < size`
// keeps an empty path from wrapping below zero.
double path_length_rad(const std::vector<Vec3>& pts) {
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) sum += sphere::angle_between(pts[i], pts[i + 1]);
  return sum;
}

// `owned_by` returns this by reference, so it has to outlive the call.
const std::set<UnitId> kNoUnits;

}  // namespace

// ---- the unit table ----------------------------------------------------------

namespace {

const protocol::JobTarget::Staff* staff_task(const protocol::UnitRecord& u) {
  return u.task ? std::get_if<protocol::JobTarget::Staff>(&u.task->value) : nullptr;
}

}  // namespace

protocol::UnitRecord& UnitTable::insert(protocol::UnitRecord record) {
  const UnitId id{record.id};
  // The old record may have had another owner or task, so its index entries go before the new ones
  // are made.
  if (auto old = records_.find(id); old != records_.end()) {
    if (auto s = by_owner_.find(old->second.owner); s != by_owner_.end()) s->second.erase(id);
    unindex_staff(old->second);
  }
  // Both indexes read the record here, before it is moved into the table.
  by_owner_[record.owner].insert(id);
  index_staff(record);
  return records_.insert_or_assign(id, std::move(record)).first->second;
}

std::optional<protocol::UnitRecord> UnitTable::erase(UnitId id) {
  auto it = records_.find(id);
  if (it == records_.end()) return std::nullopt;
  // Moved out before the erase because its owner and task are still needed to find the index
  // entries.
  protocol::UnitRecord record = std::move(it->second);
  records_.erase(it);
  if (auto s = by_owner_.find(record.owner); s != by_owner_.end()) s->second.erase(id);
  unindex_staff(record);
  spatial_remove(id);
  order_stamps_.erase(id);
  return record;
}

bool UnitTable::set_task(UnitId id, std::optional<protocol::JobTarget> task) {
  protocol::UnitRecord* u = find(id);
  if (u == nullptr) return false;
  // The staff index is keyed by the building in the old task, so the entry must go before the task
  // is overwritten.
  unindex_staff(*u);
  u->task = std::move(task);
  index_staff(*u);
  return true;
}

// Slots in use at a building, ascending and without repeats. `except` leaves out one unit, so that
// its own slot counts as free for it.
std::vector<std::uint8_t> UnitTable::staff_slots(std::uint64_t building, std::optional<UnitId> except) const {
  std::vector<std::uint8_t> slots;
  auto it = staff_.find(building);
  if (it == staff_.end()) return slots;
  for (UnitId id : it->second) {
    if (id == except) continue;
    const protocol::UnitRecord* u = find(id);
    // The record decides: the index only says where to look.
    const auto* s = u != nullptr ? staff_task(*u) : nullptr;
    if (s != nullptr && s->building == building) slots.push_back(s->slot);
  }
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  return slots;
}

void UnitTable::index_staff(const protocol::UnitRecord& record) {
  if (const auto* s = staff_task(record)) staff_[s->building].insert(UnitId{record.id});
}

void UnitTable::unindex_staff(const protocol::UnitRecord& record) {
  const auto* s = staff_task(record);
  if (s == nullptr) return;
  auto it = staff_.find(s->building);
  if (it == staff_.end()) return;
  it->second.erase(UnitId{record.id});
  if (it->second.empty()) staff_.erase(it);
}

const std::set<UnitId>& UnitTable::owned_by(const PlayerId& owner) const {
  auto it = by_owner_.find(owner);
  return it == by_owner_.end() ? kNoUnits : it->second;
}

// Rebuilds the owner and staff indexes from the records; cells and order stamps are left as they
// are.
void UnitTable::rebuild_owner_index() {
  by_owner_.clear();
  staff_.clear();
  for (const auto& [id, u] : records_) {
    by_owner_[u.owner].insert(id);
    index_staff(u);
  }
}

void UnitTable::spatial_update(UnitId id, const Vec3& position, std::vector<std::uint64_t> cells) {
  // Clears the cells of the previous walk first; otherwise the unit would still be found along a
  // path it has left.
  spatial_remove(id);
  object_pos_[id] = position;
  for (std::uint64_t c : cells) cell_objects_[c].insert(id);
  object_cells_[id] = std::move(cells);
}

void UnitTable::spatial_remove(UnitId id) {
  if (auto it = object_cells_.find(id); it != object_cells_.end()) {
    for (std::uint64_t c : it->second) {
      auto s = cell_objects_.find(c);
      if (s == cell_objects_.end()) continue;
      s->second.erase(id);
      if (s->second.empty()) cell_objects_.erase(s);
    }
    object_cells_.erase(it);
  }
  object_pos_.erase(id);
}

std::vector<UnitId> UnitTable::on_cells(const std::vector<std::uint64_t>& cells) const {
  std::vector<UnitId> ids;
  for (std::uint64_t c : cells) {
    if (auto it = cell_objects_.find(c); it != cell_objects_.end()) ids.insert(ids.end(), it->second.begin(), it->second.end());
  }
  // A path can cross several of the cells asked for, so the ids are sorted and repeats dropped.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Stamps rise from one counter. An unknown unit still gets a fresh number, but it isn't stored, so
// `latest_order` is false for it.
std::uint64_t UnitTable::stamp_order(UnitId id) {
  if (!records_.contains(id)) return ++last_stamp_;
  return order_stamps_[id] = ++last_stamp_;
}

// A group shares one stamp. If units 1 and 2 get stamp 8 and unit 2 then gets 9 alone,
// `latest_order` with 8 holds for 1 and no longer for 2.
std::uint64_t UnitTable::stamp_order(const std::vector<std::uint64_t>& ids) {
  const std::uint64_t stamp = ++last_stamp_;
  for (std::uint64_t raw : ids) {
    if (records_.contains(UnitId{raw})) order_stamps_[UnitId{raw}] = stamp;
  }
  return stamp;
}

bool UnitTable::latest_order(UnitId id, std::uint64_t stamp) const {
  auto it = order_stamps_.find(id);
  return it != order_stamps_.end() && it->second == stamp;
}

std::optional<Vec3> UnitTable::object_pos(UnitId id) const {
  auto it = object_pos_.find(id);
  if (it == object_pos_.end()) return std::nullopt;
  return it->second;
}

const std::vector<std::uint64_t>* UnitTable::object_cells(UnitId id) const {
  auto it = object_cells_.find(id);
  return it == object_cells_.end() ? nullptr : &it->second;
}

// ---- the World's unit operations -------------------------------------------

std::optional<protocol::UnitRecord> World::apply_unit_command(double now, UnitId unit, const PlayerId& player,
                                                              protocol::JobTarget& order) {
  protocol::UnitRecord* u = units.find(unit);
  if (u == nullptr) return std::nullopt;
  // Only the owner may command, and only villagers take orders here; each refusal returns empty.
  if (u->owner != player || u->kind != protocol::UnitKind::Villager) return std::nullopt;
  if (auto* staff = std::get_if<protocol::JobTarget::Staff>(&order.value)) {
    const protocol::BuildingRecord* b = buildings.find(BuildingId{staff->building});
    if (b == nullptr || b->owner != player || !b->completed) return std::nullopt;
    // Slots are bytes: at most 255 of them (0 to 254) can be handed out.
    const std::uint32_t slots = std::min<std::uint32_t>(protocol::building_worker_slots(b->kind), 255);
    if (slots == 0) return std::nullopt;
    // The unit itself is left out, so repeating an order to the same building doesn't find its own
    // slot taken.
    const std::vector<std::uint8_t> taken = units.staff_slots(staff->building, unit);
    SlotRange range{0, static_cast<std::uint8_t>(slots)};
    const auto slot = first_free_slot(range, taken);
    if (!slot) return std::nullopt;
    // Written into the caller's order, replacing whatever slot it named.
    staff->slot = *slot;
  }
  // All refusals lie above, so a refused order leaves the current job untouched. From here on the
  // old job is given up before the new one is set.
  release_claim(unit);
  bump_generation(unit);
  units.stamp_order(unit);
  job_states.assign(unit, JobState::for_order(order, false));
  units.set_task(unit, order);
  // `u` is still valid because `set_task` changes the record in place and doesn't move it within
  // the table.
  u->carried = {};
  u->activity = protocol::UnitActivity{0};
  protocol::UnitRecord copy = *u;
  schedule(unit, now);
  return copy;
}

// The table's `erase` cleans only its own indexes, so the claim, the job state, the settlement
// link and the sessions' known units have to be cleared here.
void World::remove_unit(UnitId unit) {
  release_claim(unit);
  bump_generation(unit);
  job_states.clear(unit);
  units.erase(unit);  // also leaves its owner's set and the cell index
  settlement_links.unlink_unit(unit);
  sessions.forget_units({unit});
}

// Only numbers and stores the unit: linking it to a settlement, indexing its cells, scheduling it
// and telling players are left to the caller.
protocol::UnitRecord World::spawn_unit(const PlayerId& owner, protocol::UnitKind kind, protocol::SpherePath path) {
  protocol::UnitRecord r;
  r.id = next_unit_id++;
  r.owner = owner;
  r.kind = kind;
  r.path = std::move(path);
  return units.insert(std::move(r));
}

std::uint64_t World::player_scout_count(const PlayerId& player) const {
  std::uint64_t n = 0;
  for (UnitId id : units.owned_by(player)) {
    const protocol::UnitRecord* u = units.find(id);
    if (u != nullptr && u->kind == protocol::UnitKind::Scout) ++n;
  }
  return n;
}

// Goes from the villager's link to the settlement's town hall. A capital uses its owner's home
// zone; if there is none, the hall's own circle serves. Empty for other units and for unlinked
// ones.
std::optional<HomeZone> World::unit_home_zone(UnitId unit) const {
  const protocol::UnitRecord* u = units.find(unit);
  if (u == nullptr || u->kind != protocol::UnitKind::Villager) return std::nullopt;
  const auto s = settlement_links.settlement_of_unit(unit);
  if (!s) return std::nullopt;
  const protocol::BuildingRecord* b = buildings.find(town_hall_of(*s));
  if (b == nullptr) return std::nullopt;
  if (b->capital) {
    if (auto z = home_zones.find(b->owner); z != home_zones.end()) {
      return HomeZone{nav::normalise(z->second.centre), z->second.radius};
    }
  }
  // The same reach as `kTownHallRadius` in territory.cpp, so a change to one calls for a change to
  // the other.
  if (b->kind == protocol::BuildingKind::TownHall) return HomeZone{nav::normalise(b->position), 140.0};
  return std::nullopt;
}

void World::finish_arrived_paths() {
  std::vector<UnitId> arrived;
  for (auto& [id, u] : units) {
    auto& path = u.path;
    if (path.points.size() <= 1) continue;
    // Departing at 100 with 30 units of length at speed 2 gives an arrival at 115, and the path
    // ends only once the clock is past that. A speed of 0 or less counts as arrived on departure.
    const double arrival =
        path.speed <= 0.0 ? path.depart : path.depart + path_length_rad(path.points) * nav::PLANET_RADIUS_GU / path.speed;
    if (!(clock > arrival)) continue;
    // A single point means standing still, which the size check above skips on later passes.
    path.points = {sphere::normalise_or_zero(path.points.back())};
    path.depart = 0.0;
    path.speed = 0.0;
    arrived.push_back(id);
  }
  // Drops the cells of the finished walk; the unit's place is still in its one-point path.
  for (UnitId id : arrived) spatial_remove(id);
}

void World::start_unit_walk(UnitId unit, std::vector<Vec3> path, const Vec3& here, double start,
                            std::uint8_t activity, JobPhase phase) {
  // Worked out here because the path is moved into the record further down.
  std::vector<std::uint64_t> cells = nav::path_cells(path);
  JobState* js = job_states.find(unit);
  if (js != nullptr) js->failures = 0;
  const double length = path.size() < 2 ? 0.0 : path_length_rad(path) * nav::PLANET_RADIUS_GU;
  // Every walk of a job goes at a villager's pace, whatever the unit.
  const double speed = protocol::unit_speed_for(protocol::UnitKind::Villager, length);
  // Starting at 20 with length 50 and speed 5, the unit is scheduled for 30. A path of fewer than
  // two points is scheduled for the start itself.
  const double arrival = (speed > 0.0 && path.size() >= 2) ? start + length / speed : start;
  if (js != nullptr) js->phase = phase;
  protocol::UnitRecord* u = units.find(unit);
  if (u == nullptr) return;
  u->path.points = std::move(path);
  u->path.depart = start;
  u->path.speed = speed;
  u->activity = protocol::UnitActivity{activity};
  const protocol::UnitRecord copy = *u;
  // The unit is indexed on all the cells of the path at once, while the stored position is where
  // it starts; neither is updated as it walks.
  spatial_update(unit, sphere::normalise_or_zero(here), std::move(cells));
  broadcast_units({copy});
  schedule(unit, arrival);
}

// Tests where each candidate is at `now` along its path. `target` must already have unit length,
// and a higher `cos_limit` means a smaller circle.
bool World::any_unit_near(double now, const Vec3& target, double cos_limit, const std::set<UnitId>& candidates) const {
  for (UnitId id : candidates) {
    const protocol::UnitRecord* u = units.find(id);
    if (u == nullptr) continue;
    const Vec3 p = nav::normalise(u->path.position_at(now, nav::PLANET_RADIUS_GU).position);
    if (nav::dot(p, target) >= cos_limit) return true;
  }
  return false;
}

// Moves `range.start` past the slot it gives, so repeated calls hand out different slots without
// `taken` being updated. For slots 0 to 3 with 0 and 2 taken, the calls give 1, then 3, then
// nothing.
std::optional<std::uint8_t> first_free_slot(SlotRange& range, const std::vector<std::uint8_t>& taken) {
  for (unsigned v = range.start; v < range.end; ++v) {
    if (std::find(taken.begin(), taken.end(), static_cast<std::uint8_t>(v)) != taken.end()) continue;
    // `end` is a byte, so `v + 1` is at most 255 and the cast loses nothing.
    range.start = static_cast<std::uint8_t>(v + 1);
    return static_cast<std::uint8_t>(v);
  }
  range.start = range.end;
  return std::nullopt;
}

}  // namespace server
