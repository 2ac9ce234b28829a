#include "kelvo/server/orders/move.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "kelvo/base/log.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/orders/common.hpp"

namespace server {

namespace {

constinit kelvo::log::Logger logger("kelvo_server::orders");

constexpr double kGoldenAngle = 2.399963229728653;

struct RouteRecord {
  std::vector<Vec3> points;
  double speed = 0.0;
  UnitId id{};
  Vec3 destination{};
  // The stamp of the order the route belongs to.
  std::uint64_t order = 0;
  std::vector<std::uint64_t> cells;
};

// The route of a unit along its found path to its slot; each is timed when
// it is stored, so a slow search does not move the units forward along it.
RouteRecord route_for(const MovableUnit& unit, nav::PointPath points, const Vec3& slot, std::uint64_t order) {
  const double length = points.size() < 2 ? 0.0 : route_length_gu(points);
  const double speed = protocol::unit_speed_for(unit.kind, length);
  std::vector<std::uint64_t> cells = nav::path_cells(points);
  return {std::move(points), speed, unit.id, unit_or_zero(slot), order, std::move(cells)};
}

// Stores the routes whose units are still the sender's and still follow the
// routes' orders (they may have gone, changed hands or taken a later order
// meanwhile), and tells the clients.
void store_routes(SharedWorld& world, const PlayerId& sender, std::vector<RouteRecord> routes) {
  world.with([&](World& w) {
    const double departure = w.clock;
    std::vector<protocol::UnitRecord> updates;
    for (RouteRecord& route : routes) {
      protocol::UnitRecord* u = w.units.find(route.id);
      if (u == nullptr || u->owner != sender || !w.units.latest_order(route.id, route.order)) continue;
      u->path.points = std::move(route.points);
      u->path.depart = departure;
      u->path.speed = route.speed;
      updates.push_back(*u);
      w.spatial_update(route.id, route.destination, std::move(route.cells));
    }
    w.broadcast_units(updates);
    for (const auto& u : updates) mark_unit_changed(w, UnitId{u.id});
    logger->debug("move: {} unità di {} in cammino", updates.size(), protocol::player_id_text(sender));
  });
}

// The normalised sum of the members' positions; none when the sum has no
// usable length (members spread evenly around the planet).
std::optional<Vec3> group_start(const std::vector<MovableUnit>& units, const std::vector<std::size_t>& members) {
  Vec3 sum{0.0, 0.0, 0.0};
  for (std::size_t i : members) sum = sum + units[i].position;
  const double inv = 1.0 / sphere::length(sum);
  if (!std::isfinite(inv)) return std::nullopt;
  return sum * inv;
}

}  // namespace

std::vector<MovableUnit> movable_units(const World& world, const PlayerId& sender,
                                       const std::vector<std::uint64_t>& ids, const Vec3& t, double now) {
  std::vector<MovableUnit> out;
  for (std::uint64_t raw : ids) {
    const UnitId id{raw};
    const protocol::UnitRecord* u = world.units.find(id);
    if (u == nullptr || u->owner != sender) continue;
    if (const auto zone = world.unit_home_zone(id)) {
      // A distance that is no number counts as outside.
      if (!(distance_gu(t, zone->centre) <= zone->radius)) continue;
    }
    out.push_back({id, u->kind, u->path.position_at(now, protocol::PLANET_RADIUS).position});
  }
  return out;
}

std::pair<double, double> formation_offset(std::size_t k) {
  if (k == 0) return {0.0, 0.0};
  const double kd = static_cast<double>(k);
  const double r = GROUP_OFFSET_STEP * std::sqrt(kd);
  return {r * std::cos(kd * kGoldenAngle), r * std::sin(kd * kGoldenAngle)};
}

MovePlan plan_move(const nav::NavData& nav, const std::vector<MovableUnit>& units, const Vec3& t,
                   const PathOptions& options) {
  MovePlan plan;
  plan.slots = nav::spiral_positions(nav, t, units.size(), MOVE_SLOT_SPACING);
  if (plan.slots.empty()) return plan;
  const PathSearch search = search_or_nav(options.search, nav);
  auto slot_of = [&](std::size_t i) -> const Vec3& { return plan.slots[i % plan.slots.size()]; };

  if (units.size() <= GROUP_THRESHOLD) {
    std::vector<PathRequest> requests;
    requests.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) requests.push_back({units[i].position, slot_of(i)});
    auto found = find_paths_parallel(requests, search, options.processors);
    plan.searches = requests.size();
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (found[i]) plan.paths.emplace_back(i, std::move(*found[i]));
    }
    return plan;
  }

  std::vector<Vec3> positions;
  positions.reserve(units.size());
  for (const auto& u : units) positions.push_back(u.position);
  const auto groups = nav::group_points(positions, MAX_GROUPS);
  // A group without a usable start searches nothing: its members search on
  // their own below.
  std::vector<PathRequest> requests;
  std::vector<std::size_t> searched;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (const auto start = group_start(units, groups[g])) {
      requests.push_back({*start, t});
      searched.push_back(g);
    }
  }
  auto found = find_paths_parallel(requests, search, options.processors);
  plan.searches = requests.size();
  std::vector<std::optional<nav::PointPath>> group_paths(groups.size());
  for (std::size_t r = 0; r < searched.size(); ++r) group_paths[searched[r]] = std::move(found[r]);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t k = 0; k < groups[g].size(); ++k) {
      const std::size_t i = groups[g][k];
      if (group_paths[g]) {
        const auto [a, b] = formation_offset(k);
        plan.paths.emplace_back(i, nav::offset_path(nav, units[i].position, *group_paths[g], slot_of(i), a, b));
      } else {
        ++plan.searches;
        if (auto own = search(units[i].position, slot_of(i))) plan.paths.emplace_back(i, std::move(*own));
      }
    }
  }
  return plan;
}

void move_units_task(SharedWorld& world, const nav::NavData& nav, const PlayerId& sender,
                     std::vector<std::uint64_t> unit_ids, Vec3 target, std::uint64_t order,
                     const PathOptions& options) {
  run_order_task("ordine di movimento", [&] {
    // A target that is no direction (zero, not finite) lies in no territory
    // and has no ground near it: territory-bound villagers are left out, and
    // the units that remain find no slot.
    const bool aimed = is_direction(target);
    const Vec3 t = aimed ? sphere::normalise(target) : Vec3{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};

    // Collect.
    double now = 0.0;
    bool overtaken = false;
    std::vector<MovableUnit> units = world.with([&](World& w) {
      now = w.clock;
      // A unit given another order since this one arrived follows that one.
      const std::size_t listed = unit_ids.size();
      std::erase_if(unit_ids, [&](std::uint64_t raw) {
        return w.units.contains(UnitId{raw}) && !w.units.latest_order(UnitId{raw}, order);
      });
      overtaken = listed > 0 && unit_ids.empty();
      return movable_units(w, sender, unit_ids, t, now);
    });
    if (overtaken) return;
    if (units.empty()) {
      send_refusal(world, sender, MOVE_REFUSAL);
      return;
    }

    MovePlan plan;
    if (aimed) plan = plan_move(nav, units, t, options);
    if (plan.slots.empty()) {
      logger->debug("move: meta in acqua senza suolo vicino, ordine ignorato");
      return;
    }

    std::vector<RouteRecord> routes;
    routes.reserve(plan.paths.size());
    for (auto& [i, points] : plan.paths) {
      routes.push_back(route_for(units[i], std::move(points), plan.slots[i % plan.slots.size()], order));
    }
    if (routes.empty()) return;
    store_routes(world, sender, std::move(routes));
  });
}

void move_unit_batch_task(SharedWorld& world, const nav::NavData& nav, const PlayerId& sender,
                          std::vector<UnitMove> moves, const PathOptions& options) {
  run_order_task("ordine di movimento", [&] {
    struct One {
      MovableUnit unit;
      Vec3 slot{};
      std::uint64_t order = 0;
    };
    // Collect, as a one-unit move does: a unit given another order since its
    // move arrived follows that one.
    std::vector<One> ones;
    std::vector<Vec3> targets;
    bool refused = false;
    world.with([&](World& w) {
      const double now = w.clock;
      for (const UnitMove& m : moves) {
        const UnitId id{m.unit};
        if (w.units.contains(id) && !w.units.latest_order(id, m.order)) continue;
        const bool aimed = is_direction(m.target);
        const Vec3 t = aimed ? sphere::normalise(m.target) : Vec3{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};
        auto unit = movable_units(w, sender, {m.unit}, t, now);
        if (unit.empty()) {
          refused = true;
          continue;
        }
        if (!aimed) continue;
        ones.push_back({unit.front(), t, m.order});
      }
    });
    if (refused) send_refusal(world, sender, MOVE_REFUSAL);

    // Each unit's one slot at its target; a target on water with no ground
    // near it is ignored. Then every search at once.
    std::vector<PathRequest> requests;
    std::vector<std::size_t> searched;
    for (std::size_t k = 0; k < ones.size(); ++k) {
      const auto slots = nav::spiral_positions(nav, ones[k].slot, 1, MOVE_SLOT_SPACING);
      if (slots.empty()) continue;
      ones[k].slot = slots.front();
      requests.push_back({ones[k].unit.position, ones[k].slot});
      searched.push_back(k);
    }
    if (requests.empty()) return;
    auto found = find_paths_parallel(requests, search_or_nav(options.search, nav), options.processors);

    std::vector<RouteRecord> routes;
    for (std::size_t r = 0; r < found.size(); ++r) {
      if (!found[r]) continue;
      const One& one = ones[searched[r]];
      routes.push_back(route_for(one.unit, std::move(*found[r]), one.slot, one.order));
    }
    if (routes.empty()) return;
    store_routes(world, sender, std::move(routes));
  });
}

}  // namespace server
