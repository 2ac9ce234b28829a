#include "kelvo/server/orders/inline.hpp"

#include <algorithm>

#include "kelvo/core/sphere.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/server/nav/region.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/orders/spawn.hpp"

namespace server {

namespace {

// Gives every listed unit the change `one` makes (none for a unit it leaves
// alone), then tells the clients and marks the saves.
template <class One>
void change_units(World& w, const std::vector<std::uint64_t>& unit_ids, One&& one) {
  std::vector<protocol::UnitRecord> records;
  for (std::uint64_t id : unit_ids) {
    if (auto r = one(UnitId{id})) records.push_back(std::move(*r));
  }
  if (records.empty()) return;
  w.broadcast_units(records);
  for (const auto& r : records) mark_unit_changed(w, UnitId{r.id});
}

}  // namespace

void handle_assign_units(SharedWorld& world, const PlayerId& sender, const std::vector<std::uint64_t>& unit_ids,
                         const protocol::JobTarget& target) {
  world.with([&](World& w) {
    if (!w.started) return;
    const double t = w.clock;
    change_units(w, unit_ids, [&](UnitId id) {
      // Each unit gets its own copy: the assignment fills in its work slot.
      protocol::JobTarget order = target;
      return w.apply_unit_command(t, id, sender, order);
    });
  });
}

void handle_release_units(SharedWorld& world, const PlayerId& sender, const std::vector<std::uint64_t>& unit_ids) {
  world.with([&](World& w) { change_units(w, unit_ids, [&](UnitId id) { return w.stop_unit(id, sender); }); });
}

void handle_mine_vein(SharedWorld& world, const PlayerId& sender, std::uint64_t vein_id, std::uint32_t amount) {
  world.with([&](World& w) {
    const VeinId vein{vein_id};
    const server::Vein* v = w.veins.find(vein);
    if (v == nullptr) return;
    const Vec3 d = sphere::normalise(v->position);
    if (!w.any_unit_near(w.clock, d, NEAR_VEIN_COS, w.units.owned_by(sender))) {
      w.notify_player_str(sender, MINE_REFUSAL);
      return;
    }
    const auto taken = w.take_from_vein(vein, std::min(amount, MINE_ORDER_MAX));
    if (!taken) return;
    w.send_vein_update(vein, !taken->exhausted, taken->remaining);
    w.save_marks.mark_overlays();
  });
}

void handle_demolish(SharedWorld& world, nav::NavData& nav, const PlayerId& sender, std::uint64_t building) {
  const BuildingId id{building};
  std::vector<std::uint64_t> cells;
  const bool removed = world.with([&](World& w) {
    const protocol::BuildingRecord* b = w.buildings.find(id);
    if (b == nullptr || b->owner != sender) return false;
    const Vec3 d = sphere::normalise(b->position);
    const bool town_hall = b->kind == protocol::BuildingKind::TownHall;
    cells = w.remove_building(id).value_or(std::vector<std::uint64_t>{});
    // A town hall takes its settlement with it, now: left in the world, the
    // settlement's file would go on being written with buildings that later
    // saves keep elsewhere, and load over them at every start.
    if (town_hall) w.sync_settlements();
    w.refresh_capacity_at(sender, d);
    return true;
  });
  if (!removed) return;
  // The navigation write lock is never taken inside the World lock here.
  if (!cells.empty()) nav.unblock_cells(cells);
  world.with([&](World& w) {
    w.broadcast(protocol::ServerMsg::BuildingsGone{{building}});
    // Every client has been told; the refresh must not tell them again.
    w.sessions.forget_building(id);
    if (auto was = w.settlement_links.unlink_building(id)) {
      w.settlement_links.mark_dirty(*was);
    } else {
      w.save_marks.mark_world();
    }
  });
}

void handle_loading_progress(SharedWorld& world, const nav::NavData& nav, const PlayerId& sender,
                             std::uint8_t percent) {
  const std::uint8_t p = std::min<std::uint8_t>(percent, protocol::MAX_LOADING_PERCENT);
  world.with([&](World& w) {
    // Loading only goes forward for a player: a report below the furthest
    // one (of this session or an earlier one) changes nothing, so a player
    // sets off at most a hundred lists (each to every player) however often
    // its client reports or reconnects.
    bool changed = true;
    if (auto* s = w.sessions.find(sender)) {
      changed = p > s->load_progress;
      if (changed) s->load_progress = w.paces[sender].load_progress = p;
    }
    if (!changed) return;
    // The start of play goes to everybody at once; a report alone counts
    // among the lists the player's news may set off.
    const bool started = w.try_start_game();
    if (started) w.broadcast(protocol::ServerMsg{w.player_list()});
    else w.announce_player_list(sender);
    if (started) start_of_play(w, nav);
  });
}

void handle_view_center(SharedWorld& world, const PlayerId& sender, const Vec3& centre, float altitude) {
  world.with([&](World& w) {
    PlayerSession* s = w.sessions.find(sender);
    if (s == nullptr) return;
    s->reported_center = centre;
    s->view_height = altitude;
  });
}

void handle_request_region(SharedWorld& world, const nav::NavData& nav, const PlayerId& sender, const Vec3& centre,
                           float radius, bool fine) {
  auto cells =
      nav::region_path_request(nav, sphere::normalise(centre), static_cast<double>(radius), fine, REGION_CELL_BUDGET);
  world.with([&](World& w) {
    if (auto* s = w.sessions.find(sender)) {
      s->send(protocol::ServerMsg::NavRegion{std::move(cells)});
    }
  });
}

}  // namespace server
