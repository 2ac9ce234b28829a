#pragma once
// The authoritative world state of the server: one World behind one lock,
// changed only by the order handlers, the admin commands, the job step, the
// simulation step and the settlement drivers.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvo/protocol/job_target.hpp"
#include "kelvo/protocol/records.hpp"
#include "kelvo/protocol/server_msg.hpp"
#include "kelvo/server/events.hpp"
#include "kelvo/server/interest.hpp"
#include "kelvo/server/order.hpp"
#include "kelvo/server/tile_index.hpp"

namespace server {

struct PlayerIdHash {
  std::size_t operator()(const PlayerId& id) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : id) h = (h ^ b) * 0x100000001b3ull;
    return static_cast<std::size_t>(h);
  }
};

template <class V>
using PlayerMap = std::unordered_map<PlayerId, V, PlayerIdHash>;
using IdSet = std::unordered_set<std::uint64_t>;

// What the world reads of the server's start settings.
struct WorldSettings {
  std::uint64_t seed = 0;
  double time_scale = 1.0;
  std::uint32_t min_players = 1;
  std::uint32_t start_second = 0;  // the second start setting of the join handling
  std::uint32_t start_day = 1;
  std::uint32_t start_month = 1;
};

struct HomeZone {
  Vec3 centre{};
  double radius = 0.0;
};

// A circle of vision: unit vector p is inside when dot(dir, p) >= cos_min.
struct VisionCircle {
  Vec3 dir{};
  double cos_min = 0.0;
};

// cos(2600 / 12742): the view cone of visibility and join snapshots.
inline constexpr double VIEW_COS = 0.9792540125966852;
// cos(2850 / 12742): the wider cone of unit and building updates.
inline constexpr double UPDATE_VIEW_COS = 0.9750900309469157;
inline constexpr float MAX_VIEW_HEIGHT = 1200.0f;
inline constexpr std::uint32_t MAX_PENDING = 8192;

// A player's outgoing queue, shared with the player's sender task. Never
// blocks the World lock: a full queue drops the message and marks the player
// too slow; the sender task then closes the connection.
struct Outbox {
  std::mutex lock;
  std::deque<protocol::ServerMsg> queue;
  std::atomic<std::uint32_t> pending{0};
  std::atomic<bool> too_slow{false};

  // Taken by the sender task: the next message, or none.
  std::optional<protocol::ServerMsg> pop();
};

struct PlayerSession {
  PlayerId id{};
  std::optional<HomeZone> home;
  std::optional<Vec3> capital;
  std::optional<Vec3> reported_center;
  std::string name;
  std::vector<VisionCircle> vision;
  std::optional<float> view_height;
  IdSet known_units, known_buildings, known_trees, known_veins;
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
  bool closing = false;
  bool spectator = false;
  std::uint8_t join_flag = 0;
  std::uint8_t load_progress = 0;

  void send(protocol::ServerMsg msg) const;
  // Reported view centre, else capital, else home centre; normalised.
  std::optional<Vec3> view_center() const;
  bool can_see(const Vec3& point) const;
};

// One generated ore vein as the server reads it.
struct Vein {
  Vec3 position{};
  std::uint32_t amount = 0;
  std::uint8_t kind = 0;  // 0 stone, 1 iron ore, 2 clay
};

struct UnitSnapshot {
  std::uint64_t id = 0;
  Vec3 position{};
};

enum class JobKind : std::uint8_t { WoodCutting = 0, Mining = 1, Construction = 2, BuildingWork = 3 };

enum class JobPhase : std::uint8_t {
  WalkToWork = 0,
  Work = 1,
  Gather = 2,
  WalkToWarehouse = 3,
  Unload = 4,
  PlanWork = 5,
  PlanWarehouse = 6,
  WalkToSource = 7,
  Load = 8,
  WalkToSite = 9,
  Build = 10,
  PlanSupply = 11,
  PlanSite = 12,
};

JobKind job_kind(const protocol::JobTarget& t);

struct JobState {
  std::optional<std::uint64_t> reserved_tree;
  std::optional<std::uint64_t> requested_tree;
  std::optional<std::uint64_t> warehouse;
  std::optional<std::uint64_t> site;
  std::optional<std::uint64_t> source;
  protocol::JobTarget assignment;
  double trip_started = 0.0;
  std::uint32_t failures = 0;
  JobPhase phase = JobPhase::PlanWork;
  std::uint8_t carry_resource = 255;

  // The record of a fresh order; a unit that carries goods starts one phase later.
  static JobState for_order(const protocol::JobTarget& target, bool carrying);
};

class World {
 public:
  explicit World(WorldSettings settings);
  static World create(WorldSettings settings) { return World(std::move(settings)); }

  // Shared lookups.
  std::optional<Vec3> player_position(const PlayerId& player) const;
  std::optional<HomeZone> home_zone(const PlayerId& player) const;
  std::uint32_t vein_amount(std::uint64_t vein) const;
  struct Take {
    std::uint32_t remaining;
    bool exhausted;
  };
  std::optional<Take> take_from_vein(std::uint64_t vein, std::uint32_t amount);
  void fell_tree(std::uint64_t tree, double time);

  // Event queue.
  void schedule(std::uint64_t id, double time) { queue.schedule(id, time); }
  std::optional<ScheduledEvent> pop_due_event(double now);
  void bump_generation(std::uint64_t id) { queue.bump_generation(id); }
  std::uint64_t generation(std::uint64_t id) const { return queue.generation(id); }
  void release_claim(std::uint64_t unit);
  std::optional<protocol::UnitRecord> stop_unit(std::uint64_t unit, const PlayerId& acting);
  void restore_schedule(double now);

  // Job world operations.
  void set_job_phase(std::uint64_t unit, JobPhase phase, std::uint8_t activity, double due);
  void end_job(std::uint64_t unit);
  void set_idle(std::uint64_t unit);

  // Cell index of moving objects.
  void spatial_update(std::uint64_t id, const Vec3& position, std::vector<std::uint64_t> cells);
  void spatial_remove(std::uint64_t id);
  // The distinct ids whose paths cross any of the coarse cells.
  std::vector<std::uint64_t> units_on_cells(const std::vector<std::uint64_t>& cells) const;

  // Client updates.
  void broadcast_units(const std::vector<protocol::UnitRecord>& units);
  void broadcast_buildings(const std::vector<protocol::BuildingRecord>& buildings);
  void send_vein_update(std::uint64_t vein, bool remains, std::uint32_t amount);
  void send_tree_update(const std::vector<std::uint64_t>& trees);
  void broadcast(const protocol::ServerMsg& msg);

  // Unit orders and records.
  std::optional<protocol::UnitRecord> apply_unit_command(double now, std::uint64_t unit, const PlayerId& player,
                                                         protocol::JobTarget& order);
  protocol::UnitRecord spawn_unit(const PlayerId& owner, protocol::UnitKind kind, protocol::SpherePath path);
  std::uint64_t player_scout_count(const PlayerId& player) const;
  std::optional<HomeZone> unit_home_zone(std::uint64_t unit) const;
  void finish_arrived_paths();
  // Starts a walk along a path found by a planner: the path, its speed and
  // arrival event, the activity and phase, the cell index and the update.
  void start_unit_walk(std::uint64_t unit, const std::vector<Vec3>& path, const Vec3& goal, double start,
                       std::uint8_t activity, JobPhase phase);

  // Building indexes.
  protocol::BuildingRecord add_building(const PlayerId& owner, protocol::BuildingKind kind, const Vec3& position,
                                        float angle, std::vector<Vec3> points, std::vector<std::uint64_t> cells,
                                        bool complete, bool capital, float ground_yield,
                                        std::optional<protocol::Resource> crop);
  void index_building(std::uint64_t id, std::vector<std::uint64_t> cells);
  std::optional<std::vector<std::uint64_t>> remove_building(std::uint64_t id);
  // Stores a building record with its indexes (the balance-driven fields are the caller's).
  protocol::BuildingRecord insert_building(protocol::BuildingRecord record, std::vector<std::uint64_t> cells);

  WorldSettings settings;
  PlayerMap<PlayerSession> sessions;
  PlayerMap<HomeZone> home_zones;
  PlayerMap<Vec3> capital_positions;
  std::unordered_map<std::uint64_t, std::uint64_t> unit_settlement;
  PlayerMap<std::string> player_names;
  std::unordered_map<std::uint64_t, protocol::UnitRecord> units;
  std::unordered_map<std::uint64_t, Vein> veins;
  std::unordered_map<std::uint64_t, std::uint32_t> vein_amounts;
  std::unordered_map<std::uint64_t, protocol::BuildingRecord> buildings;
  TileIndex building_tiles;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> building_cells;
  std::unordered_map<std::uint64_t, Vec3> object_pos;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> object_cells;
  std::unordered_map<std::uint64_t, IdSet> cell_objects;
  std::unordered_map<std::uint64_t, JobState> job_states;
  EventQueue queue;  // events, event_seq and generations
  std::unordered_map<std::uint64_t, double> felled_trees;
  std::unordered_map<std::uint64_t, std::uint64_t> claims;
  TileIndex felled_tiles;
  std::unordered_map<std::uint64_t, std::uint64_t> building_settlement;
  IdSet dirty_settlements;
  PlayerMap<IdSet> units_by_owner;
  PlayerMap<IdSet> buildings_by_owner;
  std::vector<std::vector<std::uint64_t>> building_interest_cells;
  std::vector<std::vector<std::uint32_t>> unit_interest_cells;
  std::vector<UnitSnapshot> unit_snapshots;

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
  std::optional<PlayerId> first_player;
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
