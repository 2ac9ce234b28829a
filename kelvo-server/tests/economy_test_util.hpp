#pragma once
// A small world for the economy tests: one player, its town hall with its
// settlement and a warehouse on open ground (navigation data without an atlas:
// every cell is walkable), trees set by hand in a published tree index, and a
// job loop driven by an injected clock.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/server/jobs.hpp"
#include "kelvo/server/jobs/transitions.hpp"
#include "kelvo/server/nav/data.hpp"
#include "world_test_util.hpp"

namespace server::testing {

// The point `gu` game units from `from` along the great circle toward the
// bearing (radians from east toward north).
inline Vec3 offset(const Vec3& from, double bearing, double gu) {
  const Vec3 c = nav::normalise(from);
  const nav::Tangent tb = nav::tangent_basis(c);
  const double t = gu / nav::PLANET_RADIUS_GU;
  return c * std::cos(t) + (tb.east * std::cos(bearing) + tb.north * std::sin(bearing)) * std::sin(t);
}

// The tree id of the fine cell holding a point.
inline TreeId tree_at(const Vec3& p) { return TreeId{nav::cell_of(p, nav::FINE_N).key()}; }

// Publishes a tree index holding exactly the trees of the given points.
inline std::vector<TreeId> plant(nav::NavData& nav, const std::vector<Vec3>& points) {
  auto index = std::make_shared<tree_index::TreeIndex>();
  std::vector<TreeId> ids;
  for (const Vec3& p : points) {
    const nav::NavCell c = nav::cell_of(p, nav::FINE_N);
    index->set(c.face, c.u, c.v);
    ids.push_back(TreeId{c.key()});
  }
  nav.publish_trees(std::move(index));
  return ids;
}

// A connected player whose last view report was `centre` seen from
// `height` (none: it never reported one).
inline PlayerSession& viewer(World& w, PlayerId p, const Vec3& centre, std::optional<float> height = 100.0f) {
  auto& s = w.sessions.contains(p) ? w.sessions.at(p) : w.sessions.add(p);
  s.id = p;
  s.reported_center = centre;
  s.view_height = height;
  return s;
}

// The messages of one kind, in order.
template <class M>
std::vector<M> messages_of(const std::vector<ServerMsg>& msgs) {
  std::vector<M> out;
  for (const auto& m : msgs) {
    if (const auto* x = std::get_if<M>(&m.msg)) out.push_back(*x);
  }
  return out;
}

// Replaces the current balance for one test and restores the defaults after.
class BalanceScope {
 public:
  explicit BalanceScope(const std::function<void(balance::Balance&)>& change) {
    balance::Balance b = balance::Balance::defaults();
    change(b);
    tuning::set_base(std::move(b));
  }
  ~BalanceScope() { tuning::set_base(balance::Balance::defaults()); }
  BalanceScope(const BalanceScope&) = delete;
  BalanceScope& operator=(const BalanceScope&) = delete;
};

struct SmallWorld {
  SharedWorld shared{World{WorldSettings{}}};
  nav::NavData nav;
  PlayerId owner = pid(1);
  BuildingId hall{};
  BuildingId warehouse{};

  World& w() { return shared.world; }

  SmallWorld() {
    World& world = w();
    hall = BuildingId{world.add_building(owner, protocol::BuildingKind::TownHall, at(0, 0), 0, {}, {}, true, false,
                                         1.0f, std::nullopt)
                          .id};
    world.ensure_settlement(hall);
    warehouse = BuildingId{world.add_building(owner, protocol::BuildingKind::Warehouse, at(25, 0), 0, {}, {}, true,
                                              false, 1.0f, std::nullopt)
                               .id};
  }

  SettlementId settlement() const { return settlement_of(hall); }
  protocol::BuildingRecord& building(BuildingId id) { return *w().buildings.find(id); }

  UnitId villager(const Vec3& where) {
    const auto u = w().spawn_unit(owner, protocol::UnitKind::Villager, protocol::SpherePath::stationary(where));
    return UnitId{u.id};
  }

  bool order(UnitId unit, protocol::JobTarget target) {
    return w().apply_unit_command(w().clock, unit, owner, target).has_value();
  }

  // Job steps on the calling thread; between them the clock jumps to the
  // next due event. Stops when `done` holds or nothing is queued any more;
  // false when the step budget ran out first.
  bool run_jobs(const std::function<bool()>& done, int max_steps = 2000,
                const jobs::Handlers& handlers = jobs::standard_handlers()) {
    for (int i = 0; i < max_steps; ++i) {
      if (done()) return true;
      jobs::step(shared, nav, handlers, 1);
      if (done()) return true;
      if (w().queue.events.empty()) return done();
      w().clock = std::max(w().clock, w().queue.events.top().time);
    }
    return done();
  }
};

}  // namespace server::testing
