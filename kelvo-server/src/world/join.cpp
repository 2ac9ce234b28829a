// Joining players: the player list, the start of play and the snapshots a
// joining client receives.

#include <algorithm>
#include <cmath>
#include <utility>
#include <fmt/format.h>

#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/state.hpp"
#include "send.hpp"

namespace server {

// A session still being welcomed is hidden from the others but shown to itself, which is why a
// joiner passes its own id. Lists meant for everyone pass null.
protocol::ServerMsg::PlayerList World::player_list(const PlayerId* joiner) const {
  protocol::ServerMsg::PlayerList list{};
  list.phase = started ? protocol::GamePhase::Started : protocol::GamePhase::Lobby;
  for (const auto& [pid, s] : sessions) {
    if (s.welcoming && (joiner == nullptr || pid != *joiner)) continue;
    protocol::PlayerEntry e;
    e.id = pid;
    e.name = s.name;
    e.ready = s.capital.has_value();
    if (s.home) e.territory = protocol::Territory{s.home->centre, s.home->radius};
    e.capital = s.capital;
    e.loading = s.load_progress;
    list.players.push_back(std::move(e));
  }
  sort_by_name_bytes(list.players, [](const protocol::PlayerEntry& e) -> const std::string& { return e.name; });
  list.players_needed = settings.min_players;
  list.max_players = settings.max_players;
  return list;
}

// Starts the game at most once and returns true only on that change; it sends nothing itself.
// Enough sessions need a capital, and every player who is neither closing nor a spectator must
// have loaded fully. With a minimum of 2 and two capitals, a third player at 80 holds the start
// back, but at 100 needs no capital.
bool World::try_start_game() {
  if (started) return false;
  std::uint64_t founded = 0;
  for (const auto& [pid, s] : sessions) {
    if (s.capital) ++founded;
  }
  if (founded < settings.min_players) return false;
  for (const auto& [pid, s] : sessions) {
    if (!s.closing() && !s.spectator && s.load_progress <= 99) return false;
  }
  started = true;
  return true;
}

bool World::has_founded(const PlayerId& player) const {
  return player_position(player) || !buildings.owned_by(player).empty() || !units.owned_by(player).empty();
}

std::optional<protocol::TerritoryEntry> World::zone_entry(const PlayerId& player) const {
  const auto it = home_zones.find(player);
  if (it == home_zones.end()) return std::nullopt;
  return protocol::make_territory_entry(player, it->second.centre, it->second.radius);
}

std::vector<protocol::TerritoryEntry> World::shown_zones_list(const PlayerId* joiner) const {
  // What the others were told: a territory whose news is owed as they see it
  // (or not at all); the joiner's own as it is.
  PlayerMap<protocol::TerritoryEntry> shown;
  for (const auto& [pid, z] : home_zones) shown.emplace(pid, protocol::make_territory_entry(pid, z.centre, z.radius));
  for (const auto& [pid, owed] : presence.zones_owed) {
    if (joiner != nullptr && pid == *joiner) continue;
    // This also brings back a territory already given up whose loss the others have not been told
    // of. An empty entry means they have not yet heard of it.
    if (owed.shown) shown.insert_or_assign(pid, *owed.shown);
    else shown.erase(pid);
  }
  std::vector<protocol::TerritoryEntry> out;
  for (auto& [pid, e] : shown) out.push_back(std::move(e));
  return out;
}

// Call it after home_zones has changed, with the entry from before the change. If news is already
// owed, the others still see an older state, and that one counts instead. So a territory that
// changes from A to B unannounced and then back to A costs no message.
void World::tell_zone(const PlayerId& player, std::optional<protocol::TerritoryEntry> was) {
  const auto owed = presence.zones_owed.find(player);
  const std::optional<protocol::TerritoryEntry> shown = owed != presence.zones_owed.end() ? owed->second.shown : was;
  // shown is a copy, so it outlives the entry. The debt is entered again below if the news is held
  // back once more.
  if (owed != presence.zones_owed.end()) presence.zones_owed.erase(owed);
  const std::optional<protocol::TerritoryEntry> is = zone_entry(player);
  if (is == shown) return;
  const PlayerSession* s = sessions.find(player);
  const auto pace = paces.find(player);
  // A player without a session is counted under the address group remembered from its last entry,
  // if there is one.
  const std::optional<AddressGroup> group = s != nullptr         ? s->address_group
                                            : pace != paces.end() ? pace->second.group
                                                                  : std::nullopt;
  if (!presence.take_zone(player, group, wall_clock())) {
    // Keeps what the others last saw, not the new state; settle_presence reads the current state
    // when it tries again.
    presence.zones_owed[player] = PresenceNews::ZoneOwed{group, shown};
    return;
  }
  if (is) broadcast(protocol::ServerMsg::Territories{shown_zones_list()});
  else broadcast(protocol::ServerMsg::TerritoriesGone{{player}});
}

// Frees a territory only if its player is offline and has neither position, building nor unit. The
// old entry is read before the erase because tell_zone needs it for comparison.
bool World::release_unused_home_zone(const PlayerId& player) {
  if (sessions.contains(player) || has_founded(player)) return false;
  std::optional<protocol::TerritoryEntry> was = zone_entry(player);
  if (!was) return false;
  home_zones.erase(player);
  save_marks.mark_world();
  tell_zone(player, std::move(was));
  return true;
}

void World::release_unused_home_zones() {
  // The ids are copied first, since each release may erase from home_zones.
  std::vector<PlayerId> players;
  for (const auto& [pid, z] : home_zones) players.push_back(pid);
  for (const PlayerId& pid : players) release_unused_home_zone(pid);
}

std::vector<Vec3> World::home_zone_centres() const {
  std::vector<Vec3> out;
  for (const auto& [pid, z] : home_zones) out.push_back(nav::normalise(z.centre));
  return out;
}

// Replaces everything the client knows about units: a reset, then its own units and those in view.
// Without a view centre it gets only its own.
void World::join_snapshot_units(const PlayerId& player) {
  PlayerSession* found = sessions.find(player);
  if (found == nullptr) return;
  PlayerSession& s = *found;
  const std::optional<Vec3> c = s.view_center();
  s.send(protocol::ServerMsg::UnitsReset{});
  std::vector<protocol::UnitRecord> list;
  for (const auto& [id, u] : units) {
    const bool mine = u.owner == player;
    // The dot product of unit vectors is the cosine of the angle between them, so larger means
    // nearer. The position is taken along the path at the current clock, not at its start.
    if (mine || (c && nav::dot(*c, u.path.position_at(clock, nav::PLANET_RADIUS_GU).position) >= VIEW_COS)) {
      list.push_back(u);
    }
  }
  // Filled from the very list that is sent, before it is moved away, so the record of known units
  // matches the client.
  s.known_units.clear();
  for (const auto& u : list) s.known_units.insert(UnitId{u.id});
  detail::send_units(s, std::move(list));
}

void World::join_snapshot_buildings(const PlayerId& player) {
  PlayerSession* found = sessions.find(player);
  if (found == nullptr) return;
  PlayerSession& s = *found;
  const std::optional<Vec3> c = s.view_center();
  s.send(protocol::ServerMsg::BuildingsReset{});
  std::vector<protocol::BuildingRecord> list;
  for (const auto& [id, b] : buildings) {
    // Positions are normalised first, because the comparison with VIEW_COS holds only for unit
    // vectors.
    if (b.owner == player || (c && nav::dot(*c, nav::normalise(b.position)) >= VIEW_COS)) list.push_back(b);
  }
  s.known_buildings.clear();
  for (const auto& b : list) s.known_buildings.insert(BuildingId{b.id});
  detail::send_buildings(s, std::move(list));
}

// Sends only veins whose amount has changed, split into emptied ones and remaining amounts. It
// returns the ids sent, which enter_player records as known.
std::vector<VeinId> World::join_snapshot_veins(PlayerSession& to, const std::vector<VisionCircle>& vision,
                                               const std::optional<Vec3>& centre) {
  to.send(protocol::ServerMsg::VeinsReset{});
  std::vector<VeinId> depleted;
  std::vector<protocol::VeinAmount> amounts;
  for (const auto& [id, amount] : veins.changed_amounts()) {
    const Vein* v = veins.find(id);
    if (v == nullptr) continue;
    const Vec3 p = nav::normalise(v->position);
    // Without a view centre the distance test is skipped and the vision circles alone decide.
    if ((centre && nav::dot(*centre, p) < VIEW_COS) || !in_circles(vision, p)) continue;
    if (amount == 0) {
      depleted.push_back(id);
    } else {
      amounts.push_back({id.value, amount});
    }
  }
  detail::send_ids<protocol::ServerMsg::VeinsDepleted>(to, depleted, detail::VEINS_PER_MSG);
  for (auto run : runs_of<protocol::VeinAmount>(amounts, detail::VEINS_PER_MSG)) {
    to.send(protocol::ServerMsg::VeinAmounts{{run.begin(), run.end()}});
  }
  // Moved only now, after the emptied veins have been sent.
  std::vector<VeinId> sent = std::move(depleted);
  for (const auto& a : amounts) sent.push_back(VeinId{a.id});
  return sent;
}

std::vector<TreeId> World::join_snapshot_trees(PlayerSession& to, const std::vector<VisionCircle>& vision,
                                               const std::optional<Vec3>& centre) {
  to.send(protocol::ServerMsg::TreesReset{});
  std::vector<TreeId> kept;
  for (TreeId id : felled_trees_down(clock)) {
    const Vec3 p = tree_direction(id);
    if ((centre && nav::dot(*centre, p) < VIEW_COS) || !in_circles(vision, p)) continue;
    kept.push_back(id);
  }
  detail::send_ids<protocol::ServerMsg::TreesFelled>(to, kept, detail::TREES_PER_MSG);
  return kept;
}

// Lists the trees still down. With a regrowth time of 3 days, one felled 2 days ago is listed and
// one felled exactly 3 days ago is not; an infinite time stays listed. Regrown trees are skipped
// here, not erased.
std::vector<TreeId> World::felled_trees_down(double now) const {
  const double regrow = balance::balance_current().world.tree_regrow_days * calendar::DAY_SECS;
  std::vector<TreeId> out;
  for (const auto& [id, t] : felled_trees) {
    if (std::isinf(t) || now - t < regrow) out.push_back(id);
  }
  return out;
}

// The joiner gets its own view of the world first; only then do the others hear of it.
void World::join_player(const PlayerId& player, bool takeover) {
  enter_player(player, takeover);
  announce_join(player, takeover);
}

void World::enter_player(const PlayerId& player, bool takeover) {
  PlayerSession* s = sessions.find(player);
  if (s == nullptr) return;
  PlayerPace& pace = paces[player];
  pace.group = s->address_group;
  // Progress remembered for the player is not lost on a new session: 0 here and 100 remembered
  // gives 100.
  s->load_progress = std::max(s->load_progress, pace.load_progress);
  s->send(protocol::ServerMsg{player_list(&player)});
  if (started) s->send(protocol::ServerMsg::GameStarted{clock});
  if (auto zones = shown_zones_list(&player); !zones.empty()) s->send(protocol::ServerMsg::Territories{std::move(zones)});
  if (const auto& home = s->home) s->send(protocol::ServerMsg::TerritoryAssigned{home->centre, home->radius});
  join_snapshot_units(player);
  // Worked out once, so that both snapshots and the vision stored in the session below rest on the
  // same circles.
  std::vector<VisionCircle> vision = s->spectator ? spectator_vision() : vision_circles(player);
  const std::optional<Vec3> centre = s->view_center();
  const std::vector<VeinId> veins_sent = join_snapshot_veins(*s, vision, centre);
  const std::vector<TreeId> trees_sent = join_snapshot_trees(*s, vision, centre);
  if (auto* again = sessions.find(player)) {
    for (TreeId id : trees_sent) again->known_trees.insert(id);
    for (VeinId id : veins_sent) again->known_veins.insert(id);
    again->vision = std::move(vision);
  }
  join_snapshot_buildings(player);
  // The joiner's own notice comes from here, since tell_presence sends only to the others.
  if (!takeover) s->send(protocol::ServerMsg::Notice{format_joined_notice(s->name)});
}

void World::announce_join(const PlayerId& player, bool takeover) {
  PlayerSession* s = sessions.find(player);
  if (s == nullptr) return;
  // Must come before the list below is built, or player_list would leave the new player out.
  s->welcoming = false;
  PlayerPace& pace = paces[player];
  // A take-over that leaves the player's line as the others have it tells
  // them nothing: reconnecting in a loop must not cost every player a list
  // each time. A join, or a take-over under another name, tells them as far
  // as the player's news allow (the joiner has its own list already).
  if (!takeover || pace.listed_name != s->name) {
    pace.listed_name = s->name;
    if (take_list_turn(player, s->address_group)) sessions.send_others(player, protocol::ServerMsg{player_list()});
  }
  save_marks.mark_world();
  if (!takeover) tell_presence(player, true, s->name, s->address_group);
}

// Tells the others of a join or leave, or notes it as owed when the player's turn is refused.
// told_present holds what they last heard, not who is connected.
void World::tell_presence(const PlayerId& player, bool present, std::string_view name,
                          const std::optional<AddressGroup>& group) {
  // The others were told so already (a leave held back, then this join):
  // there is nothing new for them.
  if (presence.told_present.contains(player) == present) {
    presence.owed.erase(player);
    return;
  }
  if (presence.take_notice(player, group, wall_clock())) {
    presence.owed.erase(player);
    if (present) presence.told_present.insert(player);
    else presence.told_present.erase(player);
    // A joiner had its own notice when it entered.
    sessions.send_others(player,
                         protocol::ServerMsg::Notice{present ? format_joined_notice(name) : format_left_notice(name)});
    return;
  }
  // Only the group and the latest name are kept. Whether it is a join or a leave is decided in
  // settle_presence, from the sessions at that time.
  presence.owed[player] = PresenceNews::Owed{group, std::string(name)};
}

bool World::take_list_turn(const PlayerId& player, const std::optional<AddressGroup>& group) {
  if (presence.take_list(player, group, wall_clock())) return true;
  // One flag is enough for any number of refusals, because each list is complete and the next one
  // covers them all.
  presence.list_owed = true;
  return false;
}

// The session should already be gone from sessions, or the list sent here would still name the
// player.
void World::tell_departure(const PlayerId& player, std::string_view name, const std::optional<AddressGroup>& group) {
  tell_presence(player, false, name, group);
  if (take_list_turn(player, group)) broadcast(protocol::ServerMsg{player_list()});
}

void World::announce_player_list(const PlayerId& player, PlayerSession* also) {
  const PlayerSession* s = sessions.find(player);
  const std::optional<AddressGroup> group = s != nullptr ? s->address_group : std::nullopt;
  if (take_list_turn(player, group)) {
    broadcast(protocol::ServerMsg{player_list()});
  } else if (also != nullptr) {
    // If the broadcast is held back, this one session still gets the current list at once.
    also->send(protocol::ServerMsg{player_list()});
  }
}

// Pays the debts left by refused turns: notices first, then one player list, then territories. It
// compares the present state with what was last told, so changes that cancelled out are dropped
// without a message or a turn.
void World::settle_presence() {
  const std::uint64_t now = wall_clock();
  for (auto it = presence.owed.begin(); it != presence.owed.end();) {
    // Refers into the entry itself, so the erase must remain the last use of it in each round.
    const PlayerId& player = it->first;
    const PlayerSession* s = sessions.find(player);
    const bool present = s != nullptr;
    if (present == presence.told_present.contains(player)) {
      it = presence.owed.erase(it);
      continue;
    }
    const std::optional<AddressGroup> group = present ? s->address_group : it->second.group;
    if (!presence.take_notice(player, group, now)) {
      ++it;
      continue;
    }
    if (present) {
      presence.told_present.insert(player);
      sessions.send_others(player, protocol::ServerMsg::Notice{format_joined_notice(s->name)});
    } else {
      presence.told_present.erase(player);
      // The session is gone, so the name comes from the debt.
      broadcast(protocol::ServerMsg::Notice{format_left_notice(it->second.name)});
    }
    // Each notice changes who should be listed, but the flag gathers them into a single list after
    // the loop.
    presence.list_owed = true;
    it = presence.owed.erase(it);
  }
  if (std::exchange(presence.list_owed, false)) broadcast(protocol::ServerMsg{player_list()});

  // The territories held back whose players may set off news again, in one
  // list of those shown and one of those taken back.
  bool shown = false;
  std::vector<PlayerId> gone;
  for (auto it = presence.zones_owed.begin(); it != presence.zones_owed.end();) {
    const std::optional<protocol::TerritoryEntry> is = zone_entry(it->first);
    // The turn is asked for only if something differs; a refused territory stays owed for a later
    // call.
    if (is != it->second.shown && !presence.take_zone(it->first, it->second.group, now)) {
      ++it;
      continue;
    }
    if (is != it->second.shown) {
      if (is) shown = true;
      else gone.push_back(it->first);
    }
    it = presence.zones_owed.erase(it);
  }
  // Built after the settled debts are erased, so it shows those territories as they are now and
  // those still owed as before.
  if (shown) broadcast(protocol::ServerMsg::Territories{shown_zones_list()});
  if (!gone.empty()) broadcast(protocol::ServerMsg::TerritoriesGone{std::move(gone)});
}

// Drops both records without sending anything, so a later join counts as news again.
void World::forget_presence(const PlayerId& player) {
  presence.told_present.erase(player);
  presence.owed.erase(player);
}

std::string format_joined_notice(std::string_view name) { return fmt::format("{} è entrato nel mondo", name); }
std::string format_left_notice(std::string_view name) { return fmt::format("{} si è congedato", name); }

}  // namespace server
