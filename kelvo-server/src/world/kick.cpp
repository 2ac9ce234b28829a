// The end of a session, connected players found by name and removed by the
// administration, and the save marks of the start of play.

#include <utility>

#include "kelvo/base/unicode.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/state.hpp"

namespace server {

std::optional<PlayerId> World::find_player_by_name(std::string_view query) const {
  const std::string key = kelvo::to_lower(kelvo::trim_white_space(query));
  for (const auto& [pid, s] : sessions) {
    if (kelvo::to_lower(s.name) == key) return pid;
  }
  return std::nullopt;
}

bool World::end_session(const PlayerId& player, std::optional<std::uint64_t> only_seq) {
  std::optional<PlayerSession> gone = sessions.remove(player, only_seq);
  if (!gone) return false;
  if (gone->capital) capital_positions[player] = *gone->capital;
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
