/*
 * Puts new units into the world, either as the founders' starting villagers when play begins or as
 * an ordered batch around a chosen point. Both take their positions from a spiral search and spawn
 * stationary units there. The ordered batch searches before it enters the world, then checks
 * inside that the game has started and how much room the player's limits leave. Spawned carries
 * the count and the reason for a shortfall to spawn_reply, which turns them into the answer text.
 */
#include "kelvo/server/orders/spawn.hpp"

#include <algorithm>

#include "kelvo/base/log.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/server/jobs/access.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/orders/common.hpp"

namespace server {

namespace {

constinit kelvo::log::Logger logger("kelvo_server");

// The rotation of the player's capital town hall; 0 without one.
float capital_yaw(const World& w, const PlayerId& player) {
  for (BuildingId id : w.buildings.owned_by(player)) {
    const protocol::BuildingRecord* b = w.buildings.find(id);
    if (b != nullptr && b->kind == protocol::BuildingKind::TownHall && b->capital) return b->heading;
  }
  return 0.0f;
}

}  // namespace

std::vector<protocol::UnitRecord> spawn_starting_villagers(World& w, const nav::NavData& nav, const PlayerId& player) {
  // One villager already owned is enough to stop, so a repeated call does not add a second set.
  for (UnitId id : w.units.owned_by(player)) {
    const protocol::UnitRecord* u = w.units.find(id);
    if (u != nullptr && u->kind == protocol::UnitKind::Villager) return {};
  }
  const auto capital = w.player_position(player);
  if (!capital || !is_direction(*capital)) return {};
  const Vec3 door = jobs::town_hall_door_point(nav, sphere::normalise(*capital), capital_yaw(w, player));
  const std::uint64_t wanted = balance::balance_current().people.starting_villagers;
  const auto positions = nav::spiral_positions(nav, door, wanted, STARTING_VILLAGER_SPACING);
  std::vector<protocol::UnitRecord> out;
  // A spiral that finds fewer places than wanted gives fewer villagers, without an error.
  for (std::size_t i = 0; i < positions.size() && i < wanted; ++i) {
    out.push_back(w.spawn_unit(player, protocol::UnitKind::Villager,
                               protocol::SpherePath::stationary(unit_or_zero(positions[i]))));
  }
  return out;
}

void start_of_play(World& w, const nav::NavData& nav) {
  w.mark_all_dirty();
  w.broadcast(protocol::ServerMsg::GameStarted{w.clock});
  // The ids are gathered before the spawning starts, so the sessions are not being walked while
  // the world changes.
  std::vector<PlayerId> founders;
  for (const auto& [pid, s] : w.sessions) {
    if (s.capital) founders.push_back(pid);
  }
  std::vector<protocol::UnitRecord> records;
  for (const PlayerId& pid : founders) {
    auto units = spawn_starting_villagers(w, nav, pid);
    records.insert(records.end(), std::make_move_iterator(units.begin()), std::make_move_iterator(units.end()));
  }
  w.broadcast_units(records);
  logger->info("partita avviata (game_time={:.0f})", w.clock);
}

Spawned spawn_units_task(SharedWorld& world, const nav::NavData& nav, const PlayerId& player, Vec3 position,
                         std::uint32_t count, protocol::UnitKind kind) {
  Spawned out;
  run_order_task("spawn", [&] {
    // Zero leaves out at its defaults, and spawn_reply then supplies the reason itself.
    if (count == 0) return;
    if (!is_direction(position)) {
      out.short_of = "quel punto non è sul pianeta";
      return;
    }
    const Vec3 P = sphere::normalise(position);
    // The cap comes before the spiral search, so a huge count cannot enlarge it.
    const std::uint32_t asked = std::min(count, MAX_SPAWN_POSITIONS);
    const auto positions = nav::spiral_positions(nav, P, asked, SPAWN_SPACING);
    world.with([&](World& w) {
      if (!w.started) {
        out.short_of = "la partita non è ancora iniziata";
        return;
      }
      if (positions.empty()) {
        out.short_of = "nessun punto libero lì intorno";
        return;
      }
      const auto& people = balance::balance_current().people;
      const std::uint64_t owned = w.units.owned_by(player).size();
      // The comparison guards the unsigned subtraction: owning 103 units with a limit of 100 gives
      // 0, not a huge wrapped number.
      std::uint64_t room = people.max_units_per_player > owned ? people.max_units_per_player - owned : 0;
      std::string limit = fmt::format("al massimo {} unità per giocatore", people.max_units_per_player);
      if (kind == protocol::UnitKind::Scout) {
        const std::uint64_t scouts = w.player_scout_count(player);
        const std::uint64_t scout_room = people.max_scouts > scouts ? people.max_scouts - scouts : 0;
        // The tighter limit sets both the room and its reason, and on a tie the scout text wins.
        // With 5 places left overall and 2 for scouts, room becomes 2.
        if (scout_room <= room) {
          room = scout_room;
          limit = fmt::format("hai già {} esploratori (il massimo)", people.max_scouts);
        }
        if (room == 0) {
          refuse(w, player, fmt::format("hai già {} esploratori (il massimo)", people.max_scouts));
          out.short_of = std::move(limit);
          return;
        }
      }
      const auto settlement = w.nearest_own_settlement(player, P);
      std::vector<protocol::UnitRecord> records;
      for (const Vec3& p : positions) {
        // Rather than failing as a whole, the batch stops at the limit and keeps what it has
        // spawned.
        if (room == 0) break;
        protocol::UnitRecord u = w.spawn_unit(player, kind, protocol::SpherePath::stationary(unit_or_zero(p)));
        if (settlement && kind != protocol::UnitKind::Scout) w.settlement_links.link_unit(UnitId{u.id}, *settlement);
        records.push_back(std::move(u));
        --room;
      }
      out.units = records.size();
      if (out.units < count) {
        // The first matching reason wins: used-up room, then the cap per command, then a lack of
        // free ground. Asking for 10 with room for 4 and enough positions gives 4 units and the
        // limit text.
        out.short_of = room == 0                ? limit
                       : asked < count          ? fmt::format("al massimo {} per comando", MAX_SPAWN_POSITIONS)
                                                : std::string("non c'è altro posto libero lì intorno");
      }
      logger->info("spawn {} unità {} per {} (totale mondo: {})", records.size(), protocol::unit_kind_name(kind),
                   protocol::player_id_text(player), w.units.size());
      w.broadcast_units(records);
      for (const auto& u : records) mark_unit_changed(w, UnitId{u.id});
    });
  });
  return out;
}

std::string spawn_reply(std::uint32_t count, protocol::UnitKind kind, const Spawned& spawned) {
  const std::string_view name = protocol::unit_kind_name(kind);
  if (spawned.units == 0) {
    return fmt::format("spawn non eseguito: {}", spawned.short_of.empty() ? "nessuna unità chiesta" : spawned.short_of);
  }
  // Only a shortfall brings the requested count into the text: 4 units out of 10 names both
  // numbers and the reason.
  if (spawned.short_of.empty()) return fmt::format("spawn di {} {}", spawned.units, name);
  return fmt::format("spawn di {} {} ({} chiesti: {})", spawned.units, name, count, spawned.short_of);
}

}  // namespace server
