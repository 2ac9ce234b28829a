// The end of a session, connected players found by name and removed by the
// administration, and the save marks of the start of play.

#include <utility>

#include "kelvo/base/unicode.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/state.hpp"

namespace server {

namespace {

// Adds a match to the lookup's answer: a second player of the name spoils it.
void add_match(NameMatch& m, const PlayerId& player) {
  if (m.several || m.player == player) return;
  if (m.player) {
    m.player.reset();
    m.several = true;
    return;
  }
  m.player = player;
}

}  // namespace

NameMatch World::find_player_by_name(std::string_view query) const {
  const std::string key = kelvo::to_lower(kelvo::trim_white_space(query));
  NameMatch players;
  for (const auto& [pid, s] : sessions) {
    if (!s.spectator && kelvo::to_lower(s.name) == key) add_match(players, pid);
  }
  return players || players.several ? players : watcher_named(key);
}

NameMatch World::find_player_id(std::string_view name) const {
  const std::string key = kelvo::to_lower(kelvo::trim_white_space(name));
  NameMatch m;
  for (const auto& [pid, s] : sessions) {
    if (!s.spectator && kelvo::to_lower(s.name) == key) add_match(m, pid);
  }
  for (const auto& [pid, n] : player_names) {
    if (kelvo::to_lower(n) == key) add_match(m, pid);
  }
  return m || m.several ? m : watcher_named(key);
}

NameMatch World::watcher_named(const std::string& key) const {
  // A watcher who takes a player's name must not shield the player from the
  // staff nor from a whisper: it is found only by a name that no player,
  // connected or known, has.
  for (const auto& [pid, n] : player_names) {
    if (kelvo::to_lower(n) == key) return {};
  }
  NameMatch m;
  for (const auto& [pid, s] : sessions) {
    if (s.spectator && kelvo::to_lower(s.name) == key) add_match(m, pid);
  }
  return m;
}

bool World::end_session(const PlayerId& player, std::optional<std::uint64_t> only_seq) {
  std::optional<PlayerSession> gone = sessions.remove(player, only_seq);
  if (!gone) return false;
  if (gone->capital) capital_positions[player] = *gone->capital;
  // A key the world does not keep (one that only watched) leaves nothing
  // behind; a player's limits outlast the session, so a reconnect does not
  // start them afresh.
  if (!player_names.contains(player)) paces.erase(player);
  roster::mark_seen(*this, player);
  save_marks.mark_world();
  release_unused_home_zone(player);
  return true;
}

void World::kick_player(const PlayerId& player, std::string_view text) {
  if (PlayerSession* found = sessions.find(player)) {
    PlayerSession& s = *found;
    s.send(protocol::ServerMsg::Kicked{std::string(text)});
    // The sender task closes the connection, with the text as reason, once
    // the client has the notice: a close now would drop it with whatever
    // was not yet acknowledged. Without a sender that will write it (none
    // yet, gone, or past its queue limit) the close goes at once.
    if (s.connection && !s.outbox.delivering()) s.connection.close(3, text);
    // The connection's own teardown finds no session left to end.
    end_session(player);
  }
  broadcast(protocol::ServerMsg{player_list()});
}

void World::mark_all_dirty() {
  save_marks.mark_all();
  for (const auto& [id, s] : settlements) settlement_links.mark_dirty(id);
}

}  // namespace server
