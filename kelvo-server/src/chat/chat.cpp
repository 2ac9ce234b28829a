#include "kelvo/server/chat/chat.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "kelvo/base/error.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/base/json.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/base/utf8.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/protocol/handshake.hpp"

namespace server {

std::uint64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace server

namespace chat {

namespace {

constinit kelvo::log::Logger logger("kelvo_server::chat");

namespace fs = std::filesystem;
using server::PlayerId;
using server::Vec3;
using server::World;

// The length of the UTF-8 sequence starting at s[i] and its code point; an
// invalid or cut sequence counts as one character of one byte.
std::pair<std::size_t, char32_t> next_char(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {1, 0xFFFD};
  char32_t cp = n == 1 ? b0 : (b0 & (0x7F >> n));
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {1, 0xFFFD};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {n, cp};
}

void notify(World& world, const PlayerId& player, std::string text) {
  if (auto* s = world.sessions.find(player)) {
    s->send(protocol::ServerMsg::Notice{std::move(text)});
  }
}

// Where a player looks: the view centre its client reported, else the
// position the world keeps for it.
std::optional<Vec3> focus_of(const World& world, const PlayerId& player) {
  if (auto* s = world.sessions.find(player); s != nullptr && s->reported_center) {
    return s->reported_center;
  }
  return world.player_position(player);
}

std::optional<server::GuildId> guild_id_of(const World& world, const PlayerId& player) {
  const server::Guild* g = world.guilds.guild_of(player);
  if (g == nullptr) return std::nullopt;
  return g->id;
}

// The recipients of a message, in delivery order; none with the refusal
// notice already sent.
std::optional<std::vector<PlayerId>> recipients(World& world, const PlayerId& sender, ChatChannel channel,
                                                const std::optional<std::string>& to) {
  std::vector<PlayerId> out;
  switch (channel) {
    case ChatChannel::Global:
      return world.sessions.players();
    case ChatChannel::Zone: {
      const std::optional<Vec3> focus = focus_of(world, sender);
      if (!focus) return std::vector<PlayerId>{sender};
      const Vec3 here = sphere::normalise(*focus);
      out.push_back(sender);
      for (const auto& [pid, s] : world.sessions) {
        if (pid == sender) continue;
        const std::optional<Vec3> there = focus_of(world, pid);
        if (there && sphere::dot(sphere::normalise(*there), here) >= ZONE_COS) out.push_back(pid);
      }
      return out;
    }
    case ChatChannel::Guild: {
      // A guild's only member still writes to its guild: the line reaches itself.
      if (!guild_id_of(world, sender)) {
        notify(world, sender, "non sei in nessuna gilda");
        return std::nullopt;
      }
      out = world.guild_mates(sender);
      if (std::find(out.begin(), out.end(), sender) == out.end()) out.push_back(sender);
      return out;
    }
    case ChatChannel::Whisper: {
      const server::NameMatch target = to ? world.find_player_by_name(capped_name(*to)) : server::NameMatch{};
      if (target.several) {
        notify(world, sender, std::string(WHISPER_AMBIGUOUS));
        return std::nullopt;
      }
      if (!target) {
        notify(world, sender, "nessun giocatore con quel nome è collegato");
        return std::nullopt;
      }
      out.push_back(*target);
      if (*target != sender) out.push_back(sender);
      return out;
    }
  }
  return std::nullopt;
}

// One log line: the record as a compact JSON object, keys in field order.
kelvo::Result<std::string> log_line(const protocol::ChatRecord& r) {
  if (!kelvo::is_valid_utf8(r.from_name) || !kelvo::is_valid_utf8(r.text) ||
      (r.to_name && !kelvo::is_valid_utf8(*r.to_name))) {
    return kelvo::fail("testo non UTF-8");
  }
  std::string out = fmt::format("{{\"seq\":{},\"game_time\":", r.seq);
  json::write_f64(out, r.game_time);
  out += fmt::format(",\"unix\":{},\"channel\":", r.unix);
  json::write_string(out, protocol::chat_channel_name(r.channel));
  out += ",\"from\":[";
  for (std::size_t i = 0; i < r.from.size(); ++i) out += fmt::format("{}{}", i ? "," : "", r.from[i]);
  out += "],\"from_name\":";
  json::write_string(out, r.from_name);
  out += ",\"to_name\":";
  if (r.to_name) json::write_string(out, *r.to_name);
  else out += "null";
  out += ",\"text\":";
  json::write_string(out, r.text);
  out += "}\n";
  return out;
}

// Where the last whole line of an open day file ends: a file that does not
// end with a line end holds the piece of a line that a server killed while
// writing (or a disk that failed under a write and a cut that failed after
// it) left behind.
kelvo::Result<off_t> whole_lines_end(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return kelvo::fail(kelvo::Error::from_errno(errno));
  char buf[4096];
  for (off_t end = st.st_size; end > 0;) {
    const off_t from = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
    const kelvo::PreadResult r =
        kelvo::pread_exact(fd, reinterpret_cast<std::uint8_t*>(buf), static_cast<std::size_t>(end - from),
                           static_cast<std::uint64_t>(from));
    if (r.status != kelvo::PreadStatus::Ok) return kelvo::fail(kelvo::Error::from_errno(r.err != 0 ? r.err : EIO));
    for (off_t i = end - from; i > 0; --i) {
      if (buf[i - 1] == '\n') return from + i;
    }
    end = from;
  }
  return off_t{0};
}

// Appends one line whole or not at all: every record starts at a line's
// start, or the next one would be glued onto a torn piece and both be lost
// to whoever reads the log.
kelvo::Result<void> append(const fs::path& path, std::string_view line) {
  const kelvo::FileCalls& sys = kelvo::file_calls();
  // Whispers are in it: owner-only, and never written through a link. Nor
  // into a pipe, which would hold the world lock while it waits for a reader.
  const int fd = sys.open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return kelvo::fail(kelvo::Error::from_errno(errno));
  kelvo::Result<void> out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out = kelvo::fail(kelvo::Error::from_errno(errno));
  } else if (!S_ISREG(st.st_mode)) {
    out = kelvo::fail(kelvo::Error::from_errno(EINVAL, "non è un file regolare"));
  }
  kelvo::Result<off_t> start = out ? whole_lines_end(fd) : off_t{0};
  // A torn piece that cannot be cut (a file that may only grow, as an
  // append-only one) is ended where it stands: the record then has a line
  // of its own after it.
  std::string ended;
  if (out && !start) {
    out = kelvo::fail(std::move(start.error()));
  } else if (out && *start < st.st_size) {
    if (::ftruncate(fd, *start) == 0) {
      logger->warn("chat: {} finiva con una riga a metà ({} byte), tagliata", path.string(), st.st_size - *start);
    } else {
      logger->warn("chat: {} finiva con una riga a metà ({} byte) che non si può tagliare ({}): chiusa lì",
                   path.string(), st.st_size - *start, kelvo::Error::from_errno(errno).message());
      ended = "\n";
      ended += line;
      line = ended;
      start = st.st_size;
    }
  }
  std::string_view rest = line;
  while (out && !rest.empty()) {
    const ssize_t n = sys.write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      out = kelvo::fail(kelvo::Error::from_errno(errno));
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // What went of a line that did not go whole is cut again; when even that
  // fails, the next append cuts it (or ends it).
  if (!out && start && rest.size() < line.size()) (void)::ftruncate(fd, *start);
  if (sys.close(fd) != 0 && out) out = kelvo::fail(kelvo::Error::from_errno(errno));
  return out;
}

void write_log(World& world, const protocol::ChatRecord& record) {
  server::ChatState& st = world.chat_state;
  if (!st.log_dir) return;
  std::string day = day_text(record.unix);
  if (day != st.log_day) {
    st.log_day = day;
    prune_logs(world);
  }
  auto line = log_line(record);
  if (!line) {
    logger->warn("chat: messaggio non serializzabile ({})", line.error().message());
    return;
  }
  const fs::path path = *st.log_dir / fmt::format("{}.jsonl", day);
  if (auto w = append(path, *line); !w) logger->warn("chat: log non scritto su {}: {}", path.string(), w.error().message());
}

}  // namespace

namespace {

// The text's characters in order, invisible ones dropped (kelvo::is_invisible:
// controls, direction controls, zero-width and other format characters,
// line separators), until `limit` are kept. A direction override would turn
// what others read around it (the sender's name, the rest of a notice), as
// it would in a name; a zero-width character would make a typed name or a
// line look like another.
std::string kept_chars(std::string_view text, std::size_t limit) {
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < limit;) {
    const auto [len, cp] = next_char(text, i);
    i += len;
    if (kelvo::is_invisible(cp)) continue;
    kept.append(text.substr(i - len, len));
    ++chars;
  }
  return kept;
}

}  // namespace

std::string clean_text(std::string_view text) {
  return std::string(kelvo::trim_white_space(kept_chars(text, TEXT_LIMIT)));
}

std::string capped_name(std::string_view typed) {
  // Blanks are told from the name on the whole text, controls dropped, so
  // that the capped name is trimmed to what the whole one would be.
  const std::string kept = kept_chars(typed, typed.size());
  const std::string_view name = kelvo::trim_white_space(kept);
  const auto start = static_cast<std::size_t>(name.data() - kept.data());
  const std::string_view before = std::string_view(kept).substr(0, start);
  const std::string_view after = std::string_view(kept).substr(start + name.size());
  // A name longer than any is cut with a mark that is no blank: still too
  // long, whatever blanks it held where it was cut.
  std::string cut = kept_chars(name, protocol::MAX_NAME_CHARS);
  if (cut.size() < name.size()) cut += "\u2026";
  return kept_chars(before, protocol::MAX_NAME_CHARS) + cut + kept_chars(after, protocol::MAX_NAME_CHARS);
}

std::string day_text(std::uint64_t unix) {
  // The date part of "{:04}-{:02}-{:02} {:02}:{:02} UTC".
  std::string t = protocol::format_unix_time(unix);
  t.resize(t.find(' '));
  return t;
}

void handle_chat(World& world, const PlayerId& sender, ChatChannel channel, std::string_view raw,
                 const std::optional<std::string>& to) {
  const std::string text = clean_text(raw);
  if (text.empty()) return;
  const std::uint64_t now = world.wall_clock();

  // The staff are judged by their own key alone: a griefer behind their
  // address must not silence them.
  const server::PlayerSession* session = world.sessions.find(sender);
  const std::optional<server::AddressGroup> group =
      session != nullptr && session->role == protocol::Role::User ? session->address_group : std::nullopt;
  std::optional<std::uint64_t> until = world.chat_mutes.check(sender, now);
  if (!until && group) until = world.chat_mutes.group_check(sender, *group, now);
  if (until) {
    notify(world, sender, fmt::format("non puoi scrivere in chat fino a {}", protocol::format_unix_time(*until)));
    return;
  }

  server::ChatState& st = world.chat_state;
  if (st.rate.count(sender, now, RATE_WINDOW) >= RATE_LIMIT) {
    logger->debug("chat: {} oltre il limite, messaggio scartato", protocol::player_id_text(sender));
    return;
  }
  if (group && st.group_rate.count(*group, now, RATE_WINDOW) >= GROUP_RATE_LIMIT) {
    logger->debug("chat: {} oltre il limite del suo indirizzo, messaggio scartato", protocol::player_id_text(sender));
    return;
  }
  st.rate.add(sender, now, RATE_WINDOW);
  if (group) st.group_rate.add(*group, now, RATE_WINDOW);

  std::string from_name = "?";
  if (session != nullptr) {
    from_name = session->name;
  } else if (auto n = world.player_names.find(sender); n != world.player_names.end()) {
    from_name = n->second;
  }

  const auto to_whom = recipients(world, sender, channel, to);
  if (!to_whom) return;

  protocol::ChatRecord record;
  record.seq = ++world.chat_state.seq;
  record.game_time = world.clock;
  record.unix = now;
  record.channel = channel;
  record.from = sender;
  record.from_name = std::move(from_name);
  if (channel == ChatChannel::Whisper && to) record.to_name = capped_name(*to);
  record.text = text;

  for (const PlayerId& pid : *to_whom) {
    if (auto* s = world.sessions.find(pid)) s->send(protocol::ServerMsg::Chat{record});
  }
  server::LineReach reach;
  if (channel == ChatChannel::Guild) reach.guild = guild_id_of(world, sender);
  if (channel == ChatChannel::Zone) {
    if (const std::optional<Vec3> focus = focus_of(world, sender)) reach.zone_centre = sphere::normalise(*focus);
  }
  auto& history = world.chat_state.history;
  history.push_back({record, reach});
  while (history.size() > HISTORY_LIMIT) history.pop_front();
  write_log(world, record);
}

void mute_player(World& world, const PlayerId& player, std::uint64_t until) {
  const server::PlayerSession* s = world.sessions.find(player);
  if (s == nullptr || !s->address_group || s->role != protocol::Role::User) {
    world.chat_mutes.mute(player, until);
    return;
  }
  const std::uint64_t now = world.wall_clock();
  world.chat_mutes.mute(player, until, *s->address_group, kelvo::saturating_add(now, GROUP_MUTE_SECS), now);
}

bool unmute_player(World& world, const PlayerId& player) {
  bool lifted = world.chat_mutes.unmute(player);
  if (const server::PlayerSession* s = world.sessions.find(player); s != nullptr && s->address_group) {
    lifted = world.chat_mutes.spare(player, *s->address_group, world.wall_clock()) || lifted;
  }
  return lifted;
}

std::vector<protocol::ChatRecord> history_for(const World& world, const PlayerId& player) {
  // The joiner reads only what it could have heard: a guild's lines only in
  // that guild, a zone's only where it stands now.
  const std::optional<server::GuildId> guild = guild_id_of(world, player);
  std::optional<Vec3> here;
  if (const server::PlayerSession* s = world.sessions.find(player)) here = s->view_center();
  if (!here) here = world.player_position(player);
  if (here) here = sphere::normalise(*here);

  std::vector<protocol::ChatRecord> out;
  for (const auto& [r, reach] : world.chat_state.history) {
    bool keep = false;
    switch (r.channel) {
      case ChatChannel::Global: keep = true; break;
      case ChatChannel::Zone:
        keep = r.from == player ||
               (here && reach.zone_centre && sphere::dot(*reach.zone_centre, *here) >= ZONE_COS);
        break;
      case ChatChannel::Whisper: keep = r.from == player; break;
      case ChatChannel::Guild: keep = guild && reach.guild == guild; break;
    }
    if (keep) out.push_back(r);
  }
  if (out.size() > BACKLOG_LIMIT) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(BACKLOG_LIMIT));
  return out;
}

void set_log_dir(World& world, const fs::path& folder) {
  if (auto made = kelvo::create_private_directories(folder); !made) {
    logger->warn("chat: cartella log non creabile ({}); log disattivato", made.error().message());
    return;
  }
  world.chat_state.log_dir = folder;
  prune_logs(world);
}

namespace {

// Whether a file name is a day file's: "YYYY-MM-DD.jsonl" with a month and a
// day that a calendar has. Nothing else in the folder is the log's to delete.
bool is_day_file_name(std::string_view name) {
  constexpr std::string_view suffix = ".jsonl";
  if (name.size() != 10 + suffix.size() || !name.ends_with(suffix)) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  const int month = (name[5] - '0') * 10 + (name[6] - '0');
  const int day = (name[8] - '0') * 10 + (name[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

void prune_logs(World& world) {
  const auto& dir = world.chat_state.log_dir;
  if (!dir) return;
  const std::uint64_t now = world.wall_clock();
  // By date alone, however long the server stood still: the names sort as
  // their days do, and a file dated after today (a clock set back) is
  // younger than the cut-off, so it stays.
  const std::string cutoff = day_text(now > LOG_KEEP_SECS ? now - LOG_KEEP_SECS : 0);
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = kelvo::to_utf8_lossy(it->path().filename().native());
    if (!is_day_file_name(name) || !(std::string_view(name).substr(0, 10) < cutoff)) continue;
    // unlink, not remove: a folder named like a day file is not ours to delete.
    if (::unlink(it->path().c_str()) == 0) {
      logger->debug("chat: log {} scaduto, cancellato", name);
    } else {
      logger->warn("chat: {} non cancellato: {}", name, kelvo::Error::from_errno(errno).message());
    }
  }
}

std::vector<protocol::SocialEntry> social_list(const World& world) {
  std::set<PlayerId> ids;
  for (const auto& [pid, n] : world.player_names) ids.insert(pid);
  for (const auto& [pid, s] : world.sessions) ids.insert(pid);
  for (const auto& [pid, m] : world.chat_state.roster) ids.insert(pid);
  const std::uint64_t now = world.wall_clock();
  // Each player's settlements, found in one walk over them all.
  std::map<PlayerId, std::vector<const std::pair<const server::SettlementId, server::Settlement>*>> owned;
  for (const auto& entry : world.settlements) owned[entry.second.owner].push_back(&entry);

  std::vector<protocol::SocialEntry> out;
  for (const PlayerId& pid : ids) {
    const server::PlayerSession* session = world.sessions.find(pid);
    const bool online = session != nullptr;
    if (online && session->spectator) continue;
    const auto known = world.player_names.find(pid);
    const auto meta = world.chat_state.roster.find(pid);
    const bool has_meta = meta != world.chat_state.roster.end();

    protocol::SocialEntry e;
    e.id = pid;
    e.online = online;
    e.name = online ? session->name
             : known != world.player_names.end() ? known->second
             : has_meta ? meta->second.name
                        : std::string("?");
    e.seen = protocol::last_seen(online, has_meta ? std::optional(meta->second.last_seen_unix) : std::nullopt, now);
    if (auto g = guild_id_of(world, pid)) e.guild = world.guilds.at(*g).name;
    if (auto mine = owned.find(pid); mine != owned.end()) {
      for (const auto* entry : mine->second) {
        const auto& [sid, s] = *entry;
        protocol::VillageEntry v;
        const protocol::BuildingRecord* hall = world.buildings.find(server::town_hall_of(sid));
        v.capital = hall != nullptr && hall->capital;
        v.level = hall != nullptr ? hall->level : 1;
        v.name = protocol::village_name(e.name, v.capital, sid.value);
        v.position = sphere::normalise_or_zero(s.centre);
        v.population = s.population;
        e.villages.push_back(std::move(v));
        e.population = kelvo::saturating_add(e.population, s.population);
      }
    }
    std::stable_sort(e.villages.begin(), e.villages.end(), [](const auto& a, const auto& b) {
      if (a.capital != b.capital) return a.capital;
      return a.population > b.population;
    });
    e.years = protocol::social_years(world.clock, has_meta ? std::optional(meta->second.first_game_time) : std::nullopt);
    out.push_back(std::move(e));
  }
  protocol::sort_social_entries(out);
  return out;
}

namespace {

// The bytes a social list message holds beside its entries: the variant
// index and the count, as varints.
constexpr std::size_t SOCIAL_LIST_OVERHEAD = 16;

// Of the list built this second, what goes to one player: all of it when one
// message holds it; else what the player needs first (the players online,
// the player's guild, then the players seen most lately), as far as one
// message holds, in the list's own order.
std::vector<protocol::SocialEntry> social_list_for(const server::World& world, const server::PlayerId& player) {
  const server::ChatState& st = world.chat_state;
  const std::size_t budget = codec::MAX_FRAME_LEN - SOCIAL_LIST_OVERHEAD;
  std::size_t total = 0;
  for (std::size_t bytes : st.social_bytes) total += bytes;
  if (total <= budget) return st.social;

  const std::vector<PlayerId> mates = world.guild_mates(player);
  const std::set<PlayerId> guild(mates.begin(), mates.end());
  // Needed first, then by how lately seen, then in the list's order.
  const auto rank = [&](std::size_t i) {
    const protocol::SocialEntry& e = st.social[i];
    const bool needed = e.online || e.id == player || guild.contains(e.id);
    return std::tuple(needed ? 0 : 1, static_cast<int>(e.seen), i);
  };
  std::vector<std::size_t> order(st.social.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  std::vector<bool> taken(st.social.size(), false);
  std::size_t used = 0;
  for (std::size_t i : order) {
    if (used + st.social_bytes[i] > budget) continue;
    used += st.social_bytes[i];
    taken[i] = true;
  }
  std::vector<protocol::SocialEntry> out;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (taken[i]) out.push_back(st.social[i]);
  }
  return out;
}

}  // namespace

bool answer_social_list(World& world, const PlayerId& player) {
  server::PlayerSession* session = world.sessions.find(player);
  if (session == nullptr) return false;
  server::ChatState& st = world.chat_state;
  const std::uint64_t now = world.wall_clock();
  auto [last, first] = st.social_answered.try_emplace(player, now);
  if (!first) {
    if (now >= last->second && now - last->second < 1) {
      // Asked again within the second: answered once it is over, one answer
      // for all the asks of the second.
      return st.social_waiting.insert(player).second;
    }
    last->second = now;
  }
  st.social_waiting.erase(player);
  if (st.social_built != now) {
    st.social = social_list(world);
    st.social_bytes.clear();
    for (const auto& e : st.social) st.social_bytes.push_back(codec::to_bytes(e).size());
    st.social_built = now;
    // The players who were answered in an earlier second are free to ask:
    // the answered marks outlive the sessions (a reconnect must not clear
    // them) but not the second.
    if (st.social_answered.size() > world.sessions.size() + 64) {
      std::erase_if(st.social_answered, [&](const auto& kv) {
        return kv.second < now && !st.social_waiting.contains(kv.first);
      });
    }
  }
  session->send(protocol::ServerMsg::SocialList{social_list_for(world, player)});
  return false;
}

bool answer_waiting_social_list(World& world, const PlayerId& player) {
  server::ChatState& st = world.chat_state;
  if (!st.social_waiting.contains(player)) return false;
  if (!world.sessions.contains(player)) {
    st.social_waiting.erase(player);
    return false;
  }
  const auto last = st.social_answered.find(player);
  const std::uint64_t now = world.wall_clock();
  if (last != st.social_answered.end() && now >= last->second && now - last->second < 1) return true;
  st.social_waiting.erase(player);
  return answer_social_list(world, player);
}

}  // namespace chat
