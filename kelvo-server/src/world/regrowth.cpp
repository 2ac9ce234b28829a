// Felled trees growing back: after their time, unless a building stands on
// the tree's cell or a town hall close to it.

#include <cmath>
#include <limits>

#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"
#include "send.hpp"

namespace server {

namespace {
constexpr double kTownHallClearance = 40.0;
}  // namespace

std::vector<TreeId> World::regrow_trees(double now, const nav::NavData& nav) {
  const double due_after = balance::balance_current().world.tree_regrow_days * calendar::DAY_SECS;
  // Due ids are gathered first because the second loop sets and erases entries of `felled_trees`,
  // which must not change while it is being walked.
  std::vector<TreeId> due;
  for (const auto& [id, t] : felled_trees) {
    // An infinite time marks a tree found blocked on an earlier pass; it is skipped here, so
    // blocking is judged once.
    if (std::isfinite(t) && now - t >= due_after) due.push_back(id);
  }
  std::vector<TreeId> regrown;
  for (TreeId id : due) {
    const Vec3 p = tree_direction(id);
    bool blocked = nav::in_blocked_cells(nav, p);
    if (!blocked) {
      // The query supplies candidates only: the record's kind and its measured distance decide,
      // and a town hall at exactly 40.0 still blocks.
      for (BuildingId b : buildings.building_tiles().query_around(p, kTownHallClearance)) {
        const protocol::BuildingRecord* rec = buildings.find(b);
        if (rec != nullptr && rec->kind == protocol::BuildingKind::TownHall &&
            sphere::angle_between(rec->position, p) * nav::PLANET_RADIUS_GU <= kTownHallClearance) {
          blocked = true;
          break;
        }
      }
    }
    if (blocked) {
      // The tree stays in the felled table with a time that never comes due.
      felled_trees.set(id, std::numeric_limits<double>::infinity());
      continue;
    }
    felled_trees.erase(id);
    regrown.push_back(id);
  }
  return regrown;
}

void World::send_regrown_trees(const std::vector<TreeId>& trees) {
  detail::send_visible_trees<protocol::ServerMsg::TreesRegrown>(sessions, trees);
}

}  // namespace server
