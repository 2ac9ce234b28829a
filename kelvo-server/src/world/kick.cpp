// The end of a session, connected players found by name and removed by the
// administration, the wait for the kicked to have heard it before a server
// stops, and the save marks of the start of play.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "kelvo/base/unicode.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/state.hpp"

namespace server {

namespace {

// Adds a match to the lookup's answer: a second player of the name spoils it.
void add_match(NameMatch& m, const PlayerId& player) {
  if (std::find(m.among.begin(), m.among.end(), player) != m.among.end()) return;
  m.among.push_back(player);
  m.several = m.among.size() > 1;
  if (m.several) m.player.reset();
  else m.player = player;
}

constexpr std::size_t ID_FORM_MIN = 8;
constexpr std::size_t ID_FORM_MAX = 16;

// The hex digits of an id form, lower-case; none for any other text.
std::optional<std::string> id_digits(std::string_view query) {
  const std::string_view q = kelvo::trim_white_space(query);
  if (q.size() < 1 + ID_FORM_MIN || q.size() > 1 + ID_FORM_MAX || q.front() != '#') return std::nullopt;
  std::string digits;
  for (char c : q.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return digits;
}

std::string id_hex(const PlayerId& id, std::size_t digits) {
  std::string hex;
  for (std::size_t i = 0; hex.size() < digits && i < id.size(); ++i) hex += fmt::format("{:02x}", id[i]);
  hex.resize(std::min(hex.size(), digits));
  return hex;
}

}  // namespace

std::vector<std::string> id_forms(const std::vector<PlayerId>& players) {
  std::size_t digits = ID_FORM_MIN;
  for (std::size_t i = 0; i < players.size() && digits < ID_FORM_MAX; ++i) {
    for (std::size_t k = i + 1; k < players.size(); ++k) {
      if (id_hex(players[i], ID_FORM_MIN) == id_hex(players[k], ID_FORM_MIN)) digits = ID_FORM_MAX;
    }
  }
  std::vector<std::string> out;
  for (const PlayerId& p : players) out.push_back("#" + id_hex(p, digits));
  return out;
}

NameMatch World::find_player_by_name(std::string_view query) const {
  NameMatch players;
  if (const auto digits = id_digits(query)) {
    for (const auto& [pid, s] : sessions) {
      if (id_hex(pid, digits->size()) == *digits) add_match(players, pid);
    }
    return players;
  }
  const std::string key = kelvo::name_key(query);
  for (const auto& [pid, s] : sessions) {
    if (!s.spectator && kelvo::name_key(s.name) == key) add_match(players, pid);
  }
  return players || players.several ? players : watcher_named(key);
}

NameMatch World::find_player_id(std::string_view name) const {
  NameMatch m;
  if (const auto digits = id_digits(name)) {
    for (const auto& [pid, s] : sessions) {
      if (id_hex(pid, digits->size()) == *digits) add_match(m, pid);
    }
    for (const auto& [pid, n] : player_names) {
      if (id_hex(pid, digits->size()) == *digits) add_match(m, pid);
    }
    return m;
  }
  const std::string key = kelvo::name_key(name);
  for (const auto& [pid, s] : sessions) {
    if (!s.spectator && kelvo::name_key(s.name) == key) add_match(m, pid);
  }
  for (const auto& [pid, n] : player_names) {
    if (kelvo::name_key(n) == key) add_match(m, pid);
  }
  return m || m.several ? m : watcher_named(key);
}

NameMatch World::watcher_named(const std::string& key) const {
  // A watcher who takes a player's name must not shield the player from the
  // staff nor from a whisper: it is found only by a name that no player,
  // connected or known, has.
  for (const auto& [pid, n] : player_names) {
    if (kelvo::name_key(n) == key) return {};
  }
  NameMatch m;
  for (const auto& [pid, s] : sessions) {
    if (s.spectator && kelvo::name_key(s.name) == key) add_match(m, pid);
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
    // The kick's own notice tells the others it left.
    forget_presence(player);
  }
  broadcast(protocol::ServerMsg{player_list()});
}

std::vector<quic::Connection> World::kick_everyone(std::string_view text) {
  std::vector<quic::Connection> leaving;
  for (const PlayerId& player : sessions.players()) {
    if (const PlayerSession* s = sessions.find(player); s != nullptr && s->connection) {
      leaving.push_back(s->connection);
    }
    kick_player(player, text);
  }
  return leaving;
}

namespace {

// How often the stop looks whether its players' connections have closed.
constexpr std::chrono::milliseconds SEE_OFF_POLL{10};
// What a close asked for at the bound has to take effect.
constexpr std::chrono::milliseconds LAST_CLOSE_WAIT{1000};
// A connection reports itself closed as its close packet is handed to the
// endpoint, which passes it to the kernel once it lets go of its lock: the
// moment the process gives it before it ends.
constexpr std::chrono::milliseconds CLOSE_SEND_GRACE{200};

}  // namespace

void see_off(SharedWorld& shared, std::vector<quic::Connection> leaving, std::string_view text,
             std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const auto open = [](const quic::Connection& c) { return !c.close_info(); };
  const Clock::time_point until = Clock::now() + bound;
  bool any = !leaving.empty();
  for (;;) {
    // Joined after the kicks: sent off the same way.
    shared.with([&](World& w) {
      if (w.sessions.empty()) return;
      for (quic::Connection& c : w.kick_everyone(text)) leaving.push_back(std::move(c));
    });
    any = any || !leaving.empty();
    std::erase_if(leaving, [&](const quic::Connection& c) { return !open(c); });
    if (leaving.empty() || Clock::now() >= until) break;
    std::this_thread::sleep_for(SEE_OFF_POLL);
  }
  if (!leaving.empty()) {
    // Its sender is still stuck behind older messages: the close carries
    // the text instead of the kick.
    for (quic::Connection& c : leaving) c.close(3, text);
    const Clock::time_point last = Clock::now() + LAST_CLOSE_WAIT;
    while (std::any_of(leaving.begin(), leaving.end(), open) && Clock::now() < last) {
      std::this_thread::sleep_for(SEE_OFF_POLL);
    }
  }
  if (any) std::this_thread::sleep_for(CLOSE_SEND_GRACE);
}

void World::mark_all_dirty() {
  save_marks.mark_all();
  for (const auto& [id, s] : settlements) settlement_links.mark_dirty(id);
}

}  // namespace server
