#pragma once
// The move order: the listed units that may go get one destination slot each
// on a golden-angle spiral around the target and a path to it, found without
// the World lock (one search per unit for small orders, one per spatial group
// for large ones, on parallel threads); their new routes are stored and shown
// to the clients that see them. Villagers never leave their settlement's
// territory.

#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/orders/lane.hpp"
#include "kelvo/server/orders/paths.hpp"
#include "kelvo/server/state.hpp"

namespace server {

// The radial step of the slot spiral: 0.2 game units of the planet's half
// radius.
inline constexpr double MOVE_SLOT_SPACING = 0.2 / 6371.0;
// The largest order whose units are searched one by one.
inline constexpr std::size_t GROUP_THRESHOLD = 64;
// The most groups a larger order is split into.
inline constexpr std::uint64_t MAX_GROUPS = 64;
// A batch of one-unit moves costs no more searches than a move of many units.
static_assert(MAX_BATCH_MOVES <= MAX_GROUPS && MAX_BATCH_MOVES <= GROUP_THRESHOLD);
// The scale of the formation offsets within a group, game units.
inline constexpr double GROUP_OFFSET_STEP = 0.4;

// Sent when none of the listed units may move.
inline constexpr std::string_view MOVE_REFUSAL = "i popolani non escono dal territorio del loro villaggio";

// One unit that passed the order's filter: where it stands at the order's
// clock.
struct MovableUnit {
  UnitId id{};
  protocol::UnitKind kind = protocol::UnitKind::Villager;
  Vec3 position{};
};

// The listed units (in list order, repeats kept) that exist, belong to the
// sender and, for a villager of a settlement, whose settlement territory holds
// the target `t` (a unit vector). The caller holds the World lock.
std::vector<MovableUnit> movable_units(const World& world, const PlayerId& sender,
                                       const std::vector<std::uint64_t>& ids, const Vec3& t, double now);

// The sideways and forward offset (game units) of the member of rank k of a
// group: none for the first, then a golden-angle spiral.
std::pair<double, double> formation_offset(std::size_t k);

// How the paths of an order are found: the processor count that bounds the
// path threads, and the search (the navigation data's path query when empty).
// Tests and benchmarks set them.
struct PathOptions {
  unsigned processors = std::thread::hardware_concurrency();
  PathSearch search;
};

// The paths of a move order, without the World lock.
struct MovePlan {
  std::vector<Vec3> slots;
  // (index of the unit, its path), in the order the routes are stored: list
  // order for a small order, group by group for a large one. Units without
  // a path are left out.
  std::vector<std::pair<std::size_t, nav::PointPath>> paths;
  // The searches run: one per unit, or one per group.
  std::size_t searches = 0;
};

// Lays out the slots around the target `t` (a unit vector) and finds the
// paths; no slots when no walkable ground lies near the target.
MovePlan plan_move(const nav::NavData& nav, const std::vector<MovableUnit>& units, const Vec3& t,
                   const PathOptions& options = {});

// The whole order, run on the blocking pool. `order` is the stamp the order
// gave its units when it arrived (UnitTable::stamp_order): a unit that a later
// order (a move, a job, a stop) has reached by the time its route is ready is
// left to that order.
void move_units_task(SharedWorld& world, const nav::NavData& nav, const PlayerId& sender,
                     std::vector<std::uint64_t> unit_ids, Vec3 target, std::uint64_t order,
                     const PathOptions& options = {});

// Moves of one unit each (a Stop or Hold of a selection), each to its own
// target and judged as move_units_task judges a one-unit move, with all their
// searches run together and their routes stored in one hold of the World
// lock. A unit none of whose moves may go is refused once for the batch.
void move_unit_batch_task(SharedWorld& world, const nav::NavData& nav, const PlayerId& sender,
                          std::vector<UnitMove> moves, const PathOptions& options = {});

}  // namespace server
