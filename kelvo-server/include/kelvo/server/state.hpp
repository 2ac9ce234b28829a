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
// - the ground, ore veins with their changed amounts, felled trees and the
//   trees wood cutters claimed: world/ground.hpp;
// - settlements with the links of units and buildings to them:
//   world/settlements.hpp; the territory, vision and refresh built on them are
//   World operations below, the settlement drivers are settlement.hpp's;
// - guilds: world/guilds.hpp; the pending stop countdown: world/countdown.hpp;
// - the chat's lines, rate limits and roster: world/chat.hpp; the mutes and
//   weather zones of the administration;
// - the clock, counters and flags of the world itself, with its save marks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/spin_mutex.hpp"
#include "kelvo/protocol/job_target.hpp"
#include "kelvo/protocol/records.hpp"
#include "kelvo/protocol/server_msg.hpp"
#include "kelvo/server/config.hpp"
#include "kelvo/server/events.hpp"
#include "kelvo/server/ids.hpp"
#include "kelvo/server/interest.hpp"
#include "kelvo/server/log_budget.hpp"
#include "kelvo/server/order.hpp"
#include "kelvo/server/world/buildings.hpp"
#include "kelvo/server/world/chat.hpp"
#include "kelvo/server/world/countdown.hpp"
#include "kelvo/server/world/ground.hpp"
#include "kelvo/server/world/guilds.hpp"
#include "kelvo/server/world/job_state.hpp"
#include "kelvo/server/world/presence.hpp"
#include "kelvo/server/world/save_marks.hpp"
#include "kelvo/server/world/session.hpp"
#include "kelvo/server/world/settlements.hpp"
#include "kelvo/server/world/units.hpp"

namespace persist {
class SaveQueue;
}  // namespace persist

namespace nav {
struct NavData;
}

namespace server {

// A territory zone: a home zone, or the disc around a town hall.
using Zone = HomeZone;

// The world's settings are its configuration (config.hpp); the older name
// stays for the code written against it.
using WorldSettings = WorldConfig;

// A lookup by a typed name: the one player of that name, or nobody, with
// whether nobody was chosen because the name is more than one player's (and
// whose it is). A name is no proof of who someone is: a command must never
// pick one of several players that share it. Names are compared in the form
// kelvo::name_key gives them. The staff reach one of several by the id form
// instead: "#" and the first 8 to 16 hex digits of the player's id, as
// id_forms and the log show them.
struct NameMatch {
  std::optional<PlayerId> player;
  bool several = false;
  std::vector<PlayerId> among;
  explicit operator bool() const { return player.has_value(); }
  const PlayerId& operator*() const { return *player; }
};

// The id forms that tell the players apart ("#1a2b3c4d", longer where the
// first 8 digits of two of them are the same), in their order.
std::vector<std::string> id_forms(const std::vector<PlayerId>& players);

class World {
 public:
  explicit World(WorldSettings settings);
  static World create(WorldSettings settings) { return World(std::move(settings)); }

  // Shared lookups.
  std::optional<Vec3> player_position(const PlayerId& player) const;
  std::optional<HomeZone> home_zone(const PlayerId& player) const;
  std::uint32_t vein_amount(VeinId vein) const { return veins.amount(vein); }
  using Take = OreVeins::Take;
  std::optional<Take> take_from_vein(VeinId vein, std::uint32_t amount) { return veins.take(vein, amount); }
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

  // Client updates. Every player hears them in the order of the calls. Unit
  // updates made inside an update batch (every hold of the world lock
  // through SharedWorld::with is one) are picked for each player at once and
  // held on the player's session until another message goes to that player
  // or the batch ends: unit updates in a row make one message (or a few),
  // each unit in it once, as it was last given. Outside a batch they go out
  // at once.
  void broadcast_units(const std::vector<protocol::UnitRecord>& units);
  void begin_update_batch() { ++update_batch_depth_; }
  void end_update_batch();
  void broadcast_buildings(const std::vector<protocol::BuildingRecord>& buildings);
  void send_vein_update(VeinId vein, bool remains, std::uint32_t amount);
  void send_tree_update(const std::vector<TreeId>& trees);
  void broadcast(const protocol::ServerMsg& msg);

  // Notices and console replies to one player (world/notices.cpp): dropped
  // when the player is not connected; the borrowed forms copy the text only
  // for a connected player. A console reply goes to the player's console
  // channel instead while one is open.
  void notify_player(const PlayerId& player, std::string text);
  void notify_player_str(const PlayerId& player, std::string_view text);
  void console_reply(const PlayerId& player, std::string text);
  void console_reply_str(const PlayerId& player, std::string_view text);
  // Opens (or replaces) the console channel of `caller`: every later console
  // reply to that id arrives there, the replies of commands that answer
  // later (ban, unban) included. What drives the server's own console opens
  // one for CONSOLE_ID before it runs commands under that id; dropping the
  // receiver closes it, and the next reply forgets it.
  rt::Receiver<std::string> open_console_channel(const PlayerId& caller);
  // Superadmin for the server console's id, else the connected player's
  // role, else user.
  protocol::Role role_of(const PlayerId& player) const;
  // The rank a command's target is judged by: role_of for a connected
  // player, else the staff rank the roster kept from its last join.
  protocol::Role stored_role(const PlayerId& player) const;

  // Unit orders and records.
  std::optional<protocol::UnitRecord> apply_unit_command(double now, UnitId unit, const PlayerId& player,
                                                         protocol::JobTarget& order);
  protocol::UnitRecord spawn_unit(const PlayerId& owner, protocol::UnitKind kind, protocol::SpherePath path);
  std::uint64_t player_scout_count(const PlayerId& player) const;
  std::optional<HomeZone> unit_home_zone(UnitId unit) const;
  void finish_arrived_paths();
  // Starts a walk along a path found by a planner: the path (taken over), a
  // villager's speed for its length and the arrival event, the activity and
  // phase, the update, and the cell index with `here` (the planners pass the
  // walk's goal) as the unit's position.
  void start_unit_walk(UnitId unit, std::vector<Vec3> path, const Vec3& here, double start, std::uint8_t activity,
                       JobPhase phase);
  // Takes the unit out of the world with everything kept about it: its tree
  // claim, its pending events (its generation moves on), its job record, its
  // table entry with the owner and cell indexes, its settlement link and its
  // place among the units the clients hold. Telling the clients (UnitsGone)
  // is the caller's.
  void remove_unit(UnitId unit);
  // Whether a unit of the set stands within the cosine limit of a direction
  // at the given clock (units not in the table are skipped).
  bool any_unit_near(double now, const Vec3& target, double cos_limit, const std::set<UnitId>& candidates) const;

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

  // Territory and settlement links (world/territory.cpp).
  // The player's home zone first, then a 140-unit disc around each other town
  // hall of the player (finished or not), exact duplicate centres dropped.
  std::vector<Zone> territory_zones(const PlayerId& player) const;
  bool in_own_territory(const PlayerId& player, const Vec3& point) const;
  // The player's settlement whose centre is nearest, however far; none
  // without settlements. Equal angles: the lower id.
  std::optional<SettlementId> nearest_own_settlement(const PlayerId& player, const Vec3& point) const;
  // The housing of the owner's complete buildings within 140 units of the
  // settlement's centre (saturating).
  std::uint32_t settlement_capacity(SettlementId settlement) const;
  // Recomputes and stores the capacity of the player's settlement nearest to
  // a point; 0 when the player has none.
  std::uint32_t refresh_capacity_at(const PlayerId& player, const Vec3& point);
  // Decides which settlement's save file holds a building.
  void link_building_settlement(BuildingId building);
  // Creates the settlement of a town hall that has none.
  void ensure_settlement(BuildingId building);
  // The player's settlements, ascending.
  std::vector<SettlementId> player_settlements(const PlayerId& player) const;

  // Vision and the per-player refresh (world/vision.cpp, world/refresh.cpp).
  // The other members of the player's guild, in member order.
  std::vector<PlayerId> guild_mates(const PlayerId& player) const;
  // The circles of the player's and its allies' zones (or settlements), then
  // of the player's own scouts where they stand now.
  std::vector<VisionCircle> vision_circles(const PlayerId& player) const;
  // The changed veins the session may see and does not know yet, by id.
  std::vector<protocol::VeinAmount> visible_veins(const PlayerSession& session) const;
  // Brings every connected player's client up to date with what it sees now.
  void tick();
  // The settlements whose town hall lies in the view cone of the session's
  // view centre, ascending (settlement.cpp's panels).
  std::vector<SettlementId> settlements_near_player(const PlayerSession& session) const;

  // Joining players, the player list and the start of play (world/join.cpp).
  // The connected players as the others see them; `joiner` is listed too
  // while its welcome is on its way (its own first list).
  protocol::ServerMsg::PlayerList player_list(const PlayerId* joiner = nullptr) const;
  // True only on the call that starts the game.
  bool try_start_game();
  // The player's start territory as an entry of the lists; none without one.
  std::optional<protocol::TerritoryEntry> zone_entry(const PlayerId& player) const;
  // The start territories as the others were told of them (presence): those
  // whose news is held back as they last heard, but the joiner's own as it is.
  std::vector<protocol::TerritoryEntry> shown_zones_list(const PlayerId* joiner = nullptr) const;
  // The player's start territory was assigned or given back (`was`: what it
  // had before): everybody is shown the change as far as the player's news
  // allow; what is held back waits for settle_presence, which sends the
  // state the territory has come to (nothing, when that is what they see).
  void tell_zone(const PlayerId& player, std::optional<protocol::TerritoryEntry> was);
  std::vector<Vec3> home_zone_centres() const;
  // Whether the player has set foot in the world: a capital, a building or a
  // unit of its own.
  bool has_founded(const PlayerId& player) const;
  // Gives the start territory of a player who is not connected and has not
  // founded back to the spawn region (every client hears it gone, as far as
  // the player's news allow: tell_zone): a key
  // made for one visit must not keep ground from the players after it. The
  // player gets one again at the next join. False when there was none to give.
  bool release_unused_home_zone(const PlayerId& player);
  // The same for every player who is not connected (a restored world keeps
  // the territories of the players who had not founded when it was saved).
  void release_unused_home_zones();
  void join_snapshot_units(const PlayerId& player);
  void join_snapshot_buildings(const PlayerId& player);
  // Send to `to` and return the ids sent (depleted first, then amounts).
  std::vector<VeinId> join_snapshot_veins(PlayerSession& to, const std::vector<VisionCircle>& vision,
                                          const std::optional<Vec3>& centre);
  std::vector<TreeId> join_snapshot_trees(PlayerSession& to, const std::vector<VisionCircle>& vision,
                                          const std::optional<Vec3>& centre);
  // Felled trees that have not grown back by `now` (or never will), by id.
  std::vector<TreeId> felled_trees_down(double now) const;
  // The join sequence of a player whose session was just inserted (after the
  // connection's own first messages): enter_player, then announce_join.
  void join_player(const PlayerId& player, bool takeover);
  // What the joining player alone is told: player list, start, home zones,
  // the player's own zone, the snapshots, and the joined notice unless the
  // join took over a session of the same player.
  void enter_player(const PlayerId& player, bool takeover);
  // What the others are told of the join: the player list (not after a
  // take-over that leaves the player's line as they have it) and the joined
  // notice (not after a take-over), a join's as far as the news the player
  // and its address group set off allow. The connection tells them once the
  // player's welcome is out: of one who never got in, nobody hears.
  void announce_join(const PlayerId& player, bool takeover);
  // A session of the player ended by itself (not taken over nor kicked):
  // "{} si è congedato" and the new player list, each to everybody as far
  // as the news the player and its address group set off allow (presence);
  // what is held back is settled later.
  void tell_departure(const PlayerId& player, std::string_view name, const std::optional<AddressGroup>& group);
  // The player list after a change the player set off (its join, leave or
  // loading): to everybody as far as its news allow, else to `also` alone
  // (a joiner needs its list) and to everybody at the next settling.
  void announce_player_list(const PlayerId& player, PlayerSession* also = nullptr);
  // Once a second: tells everybody of the arrivals and departures held back
  // whose players may set off news again, those whose state came back to
  // what the others were told dropped unsaid, and sends one player list when
  // one was held back; the same for the start territories held back.
  void settle_presence();
  // The player's leave was told otherwise (a kick's notice): nothing is owed.
  void forget_presence(const PlayerId& player);

  // Tree regrowth (world/regrowth.cpp).
  std::vector<TreeId> regrow_trees(double now, const nav::NavData& nav);
  void send_regrown_trees(const std::vector<TreeId>& trees);

  // Derived state rebuilt after loading (world/rebuild.cpp). A load keeps the
  // settlement links the save files hold; relink_all_buildings and
  // relink_all_units decide them anew from where things stand (a save of
  // the oldest form holds none).
  void rebuild_felled_tiles();
  // Brings the settlements into step with the town halls, after a load and
  // after a town hall is demolished: a settlement whose hall is gone goes
  // (its file is marked, so the next save deletes it) and its buildings and
  // units are linked anew (link_building_settlement, link_unit_settlement);
  // a hall without a settlement gets one and is linked to it. Every file
  // this changes is marked.
  void sync_settlements();
  void relink_all_buildings();
  // Decides which settlement a unit belongs to, as a spawn does: a unit that
  // is no scout belongs to its owner's nearest settlement, however far;
  // otherwise, or without one, to none (a traveller). Marks the file it
  // lands in.
  void link_unit_settlement(UnitId unit);
  void relink_all_units();
  void rebuild_owner_indexes();
  // The housing capacity of every town hall's settlement (the one territory
  // figure a settlement stores; its zones are derived when asked).
  void refresh_all_territories();

  // The connected or known player whose name equals the typed one (both in
  // their kelvo::name_key form), or whose id the typed id form begins.
  // Names repeat: when several players have it, nobody is chosen, and the
  // command that asked acts on nobody. A spectator is found only by a name
  // no player, connected or known, has (watcher_named).
  NameMatch find_player_id(std::string_view name) const;
  // The connected spectator of the name (its name_key form), when no player
  // of the world has that name.
  NameMatch watcher_named(const std::string& key) const;

  // Removes the player's session (only the one of that join, with
  // `only_seq`) and records the leave, however the session ends: the capital
  // position for the next join, the roster's last-seen time, the save mark;
  // a start territory the player did not found in goes back
  // (release_unused_home_zone). False when there was no such session
  // (world/kick.cpp).
  bool end_session(const PlayerId& player, std::optional<std::uint64_t> only_seq = std::nullopt);

  // Players removed and found by the administration (world/kick.cpp).
  // The connected player whose name equals the query, both in their
  // kelvo::name_key form (case folded, invisible characters dropped, blanks
  // trimmed), or whose id the query's id form begins; nobody when several
  // connected players have it. A spectator is found only by a name no player
  // has (watcher_named).
  NameMatch find_player_by_name(std::string_view query) const;
  // Tells the player why (ServerMsg::Kicked), closes its connection with code
  // 3 and the text as the reason, ends its session (end_session) and sends
  // the new player list to everybody left; the list also for a player
  // without a session.
  void kick_player(const PlayerId& player, std::string_view text);
  // Kicks every session with the text; the connections of the kicked, for
  // see_off to wait on.
  std::vector<quic::Connection> kick_everyone(std::string_view text);

  // Save marks (world/kick.cpp): every save file changed, as at the start of play.
  void mark_all_dirty();

  // ---- settings and players
  WorldConfig settings;
  Sessions sessions;
  // Per player, over its sessions: kept while the world knows the player.
  PlayerMap<PlayerPace> paces;
  PlayerMap<HomeZone> home_zones;
  PlayerMap<Vec3> capital_positions;
  PlayerMap<std::string> player_names;
  // The world's owner: the first player admitted to it.
  std::optional<PlayerId> first_player;
  Guilds guilds;  // with player_guild
  std::optional<Countdown> countdown;
  ChatMutes chat_mutes;
  // Where console replies to an id go instead of its session.
  PlayerMap<rt::Sender<std::string>> console_channels;
  // The log lines of commands refused for their rank, per player and in all.
  std::shared_ptr<LogBudget> refused_commands_log = std::make_shared<LogBudget>();
  // The weather set by the administration, oldest first, at most four.
  std::vector<protocol::WeatherZone> weather_zones;
  ChatState chat_state;
  // What the players were told of the others' arrivals and departures.
  PresenceNews presence;

  // ---- units and their jobs
  UnitTable units;
  JobStates job_states;
  EventQueue queue;  // events, event_seq and generations
  TreeClaims claims;

  // ---- buildings
  BuildingTable buildings;

  // ---- the ground
  OreVeins veins;  // with the amounts mining changed
  FelledTrees felled_trees;  // with felled_tiles

  // ---- settlements
  std::map<SettlementId, Settlement> settlements;
  SettlementLinks settlement_links;  // with the settlement files' save marks

  // ---- scratch of the per-player refresh
  std::vector<std::vector<std::uint32_t>> unit_interest_cells;
  std::vector<UnitSnapshot> unit_snapshots;

  // ---- clock, counters and flags
  SaveMarks save_marks;  // world_dirty, overlays_dirty, travellers_dirty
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
  // Counts the joins; each session keeps the value of its own join.
  std::uint64_t session_counter = 0;
  // The server runs inside the client's process (commands reserved to a
  // dedicated server are refused).
  bool in_process = false;
  // Where the world is saved; none: the server persists nothing.
  std::optional<std::filesystem::path> save_location;
  // The saves of this world in progress, one at a time (persist.hpp).
  std::shared_ptr<persist::SaveQueue> save_queue;
  // The wall clock of the chat, the mutes and the countdowns; tests set their own.
  WallClock wall_clock = unix_now;

 private:
  // Tells the others that the player is (or is no longer) in the world, as
  // far as its news allow; what is held back waits for settle_presence. The
  // joiner heard of its own arrival when it entered.
  void tell_presence(const PlayerId& player, bool present, std::string_view name,
                     const std::optional<AddressGroup>& group);
  // Whether a player list the player set off may go out now; if not, one is
  // owed to everybody at the next settling.
  bool take_list_turn(const PlayerId& player, const std::optional<AddressGroup>& group);
  // Sends the updates of the units (records as they are now) to whoever
  // owns, knows or sees them.
  void send_unit_updates(const std::vector<const protocol::UnitRecord*>& units);

  std::uint32_t update_batch_depth_ = 0;
  // Some session holds unit records back for the batch's end.
  bool units_held_ = false;
};

// Where a connected player looks from: the normalised reported view centre,
// else its capital, with a copy of its vision; closing sessions and those
// with neither point are left out. In session order.
struct ViewPoint {
  Vec3 centre{};
  std::vector<VisionCircle> vision;
};
std::vector<ViewPoint> player_view_points(const Sessions& sessions);

// The vision of a spectator: one circle that holds every point.
std::vector<VisionCircle> spectator_vision();
// "{} è entrato nel mondo", "{} si è congedato".
std::string format_joined_notice(std::string_view name);
std::string format_left_notice(std::string_view name);

// Slot numbers from `start` up to, not including, `end`.
struct SlotRange {
  std::uint8_t start = 0;
  std::uint8_t end = 0;
};
// The lowest number of the range not in `taken`; the range's start moves past
// it (to the end when none is free).
std::optional<std::uint8_t> first_free_slot(SlotRange& range, const std::vector<std::uint8_t>& taken);

// The World behind its one lock.
struct SharedWorld {
  explicit SharedWorld(World w) : world(std::move(w)) {}
  // The job step's threads take it for short sections many times a step.
  kelvo::SpinMutex lock;
  World world;

  // Runs f(world) under the lock; an exception escaping it ends the process.
  template <class F>
  decltype(auto) with(F&& f);
};

// The end of a server that stops with its players kicked (world/kick.cpp):
// waits until every connection of `leaving` has closed, the sender of each
// having delivered its kick and closed with the reason, at most `bound`. A
// player who joins meanwhile is kicked with `text` and waited for as well.
// At the bound the connections still open are closed at once, `text` their
// reason. Blocks: never on the runtime's workers.
void see_off(SharedWorld& shared, std::vector<quic::Connection> leaving, std::string_view text,
             std::chrono::milliseconds bound);

}  // namespace server

#include "kelvo/server/fatal.hpp"

template <class F>
decltype(auto) server::SharedWorld::with(F&& f) {
  std::lock_guard guard(lock);
  // The section's unit updates go out together as it ends, still under the lock.
  struct Batch {
    World& w;
    explicit Batch(World& world) : w(world) { w.begin_update_batch(); }
    ~Batch() { w.end_update_batch(); }
  } batch(world);
  return fatal_on_throw("kelvo_server::sim", "sezione del mondo", [&]() -> decltype(auto) { return std::forward<F>(f)(world); });
}
