#pragma once
// The authoritative world state of the server: one World behind one lock,
// changed only by the order handlers, the admin commands, the job step, the
// simulation step and the settlement drivers.
//
// The World's members are grouped by domain, each domain's types in its own
// header:
// - players and their sessions: world/session.hpp (the connections, the
//   guilds and each player's guild join them);
// - units with their per-owner and cell indexes: world/units.hpp; their jobs:
//   world/job_state.hpp and the event queue of events.hpp;
// - buildings with their tile, cell, owner and interest indexes:
//   world/buildings.hpp;
// - the ground, ore veins and felled trees: world/ground.hpp;
// - settlements: the links of units and buildings to their settlement (the
//   settlement records join them in their own header);
// - the clock, counters and flags of the world itself (the chat, weather and
//   countdown of the administration join them in their own headers).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvo/protocol/job_target.hpp"
#include "kelvo/protocol/records.hpp"
#include "kelvo/protocol/server_msg.hpp"
#include "kelvo/server/events.hpp"
#include "kelvo/server/ids.hpp"
#include "kelvo/server/interest.hpp"
#include "kelvo/server/order.hpp"
#include "kelvo/server/world/buildings.hpp"
#include "kelvo/server/world/ground.hpp"
#include "kelvo/server/world/job_state.hpp"
#include "kelvo/server/world/session.hpp"
#include "kelvo/server/world/units.hpp"

namespace server {

// What the world reads of the server's start settings.
struct WorldSettings {
  std::uint64_t seed = 0;
  double time_scale = 1.0;
  std::uint32_t min_players = 1;
  std::uint32_t start_second = 0;  // the second start setting of the join handling
  std::uint32_t start_day = 1;
  std::uint32_t start_month = 1;
};

class World {
 public:
  explicit World(WorldSettings settings);
  static World create(WorldSettings settings) { return World(std::move(settings)); }

  // Shared lookups.
  std::optional<Vec3> player_position(const PlayerId& player) const;
  std::optional<HomeZone> home_zone(const PlayerId& player) const;
  std::uint32_t vein_amount(VeinId vein) const;
  struct Take {
    std::uint32_t remaining;
    bool exhausted;
  };
  std::optional<Take> take_from_vein(VeinId vein, std::uint32_t amount);
  void fell_tree(TreeId tree, double time) { felled_trees.fell(tree, time); }

  // Event queue.
  void schedule(UnitId unit, double time) { queue.schedule(unit, time); }
  std::optional<ScheduledEvent> pop_due_event(double now);
  void bump_generation(UnitId unit) { queue.bump_generation(unit); }
  std::uint64_t generation(UnitId unit) const { return queue.generation(unit); }
  void release_claim(UnitId unit);
  std::optional<protocol::UnitRecord> stop_unit(UnitId unit, const PlayerId& acting);
  // Rebuilds the job states and the queue after a load: every unit with an
  // assignment is due at `now`, in unit id order.
  void restore_schedule(double now);

  // Job world operations.
  void set_job_phase(UnitId unit, JobPhase phase, std::uint8_t activity, double due);
  void end_job(UnitId unit);
  void set_idle(UnitId unit);

  // Cell index of moving objects.
  void spatial_update(UnitId unit, const Vec3& position, std::vector<std::uint64_t> cells) {
    units.spatial_update(unit, position, std::move(cells));
  }
  void spatial_remove(UnitId unit) { units.spatial_remove(unit); }
  // The distinct units whose paths cross any of the coarse cells, ascending.
  std::vector<UnitId> units_on_cells(const std::vector<std::uint64_t>& cells) const { return units.on_cells(cells); }

  // Client updates.
  void broadcast_units(const std::vector<protocol::UnitRecord>& units);
  void broadcast_buildings(const std::vector<protocol::BuildingRecord>& buildings);
  void send_vein_update(VeinId vein, bool remains, std::uint32_t amount);
  void send_tree_update(const std::vector<TreeId>& trees);
  void broadcast(const protocol::ServerMsg& msg);

  // Unit orders and records.
  std::optional<protocol::UnitRecord> apply_unit_command(double now, UnitId unit, const PlayerId& player,
                                                         protocol::JobTarget& order);
  protocol::UnitRecord spawn_unit(const PlayerId& owner, protocol::UnitKind kind, protocol::SpherePath path);
  std::uint64_t player_scout_count(const PlayerId& player) const;
  std::optional<HomeZone> unit_home_zone(UnitId unit) const;
  void finish_arrived_paths();
  // Starts a walk along a path found by a planner: the path, its speed and
  // arrival event, the activity and phase, the cell index and the update.
  void start_unit_walk(UnitId unit, const std::vector<Vec3>& path, const Vec3& goal, double start,
                       std::uint8_t activity, JobPhase phase);

  // Building indexes.
  protocol::BuildingRecord add_building(const PlayerId& owner, protocol::BuildingKind kind, const Vec3& position,
                                        float angle, std::vector<Vec3> points, std::vector<std::uint64_t> cells,
                                        bool complete, bool capital, float ground_yield,
                                        std::optional<protocol::Resource> crop);
  // Stores the blocked cells of a building of a restored world (its other
  // indexes came with it).
  void index_building(BuildingId id, std::vector<std::uint64_t> cells) { buildings.set_cells(id, std::move(cells)); }
  std::optional<std::vector<std::uint64_t>> remove_building(BuildingId id) { return buildings.remove(id); }
  // Stores a building record with its indexes (the balance-driven fields are the caller's).
  protocol::BuildingRecord insert_building(protocol::BuildingRecord record, std::vector<std::uint64_t> cells) {
    return buildings.insert(std::move(record), std::move(cells));
  }

  // ---- settings and players
  WorldSettings settings;
  PlayerMap<PlayerSession> sessions;
  PlayerMap<HomeZone> home_zones;
  PlayerMap<Vec3> capital_positions;
  PlayerMap<std::string> player_names;
  std::optional<PlayerId> first_player;

  // ---- units and their jobs
  UnitTable units;
  std::map<UnitId, JobState> job_states;
  EventQueue queue;  // events, event_seq and generations
  std::map<TreeId, UnitId> claims;

  // ---- buildings
  BuildingTable buildings;

  // ---- the ground
  std::map<VeinId, Vein> veins;
  std::map<VeinId, std::uint32_t> vein_amounts;
  FelledTrees felled_trees;  // with felled_tiles

  // ---- settlements
  std::map<UnitId, SettlementId> unit_settlement;
  std::map<BuildingId, SettlementId> building_settlement;
  std::set<SettlementId> dirty_settlements;

  // ---- scratch of the per-player refresh
  std::vector<std::vector<std::uint32_t>> unit_interest_cells;
  std::vector<UnitSnapshot> unit_snapshots;

  // ---- clock, counters and flags
  bool world_dirty = false;
  bool overlays_dirty = false;
  bool travellers_dirty = false;
  double clock = 0.0;
  double time_scale = 1.0;
  double tick_ms = 0.0;
  std::uint64_t created_unix = 0;
  std::uint64_t next_unit_id = 1;
  std::uint64_t next_building_id = 1;
  std::uint64_t next_guild_id = 1;
  bool started = false;
  bool maintenance = false;
  bool frozen = false;
  // Kept for the connection and administration code.
  std::uint64_t admin_counter = 0;
  std::uint8_t admin_flag = 0;
};

// The World behind its one lock.
struct SharedWorld {
  explicit SharedWorld(World w) : world(std::move(w)) {}
  std::mutex lock;
  World world;

  // Runs f(world) under the lock; an exception escaping it ends the process.
  template <class F>
  decltype(auto) with(F&& f);
};

}  // namespace server

#include "kelvo/server/fatal.hpp"

template <class F>
decltype(auto) server::SharedWorld::with(F&& f) {
  std::lock_guard guard(lock);
  return fatal_on_throw("kelvo_server::sim", "sezione del mondo", [&]() -> decltype(auto) { return std::forward<F>(f)(world); });
}
