#include "kelvo/server/guild_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kelvo/base/unicode.hpp"
#include "kelvo/protocol/admin.hpp"

namespace server {

namespace {

using Failure = std::unexpected<std::string>;

// Unicode scalar values of a UTF-8 text: every byte that does not continue a
// sequence starts one.
std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool same_name(std::string_view a, std::string_view b) { return kelvo::to_lower(a) == kelvo::to_lower(b); }

// The known or connected player of that name; the smallest id of several.
std::optional<PlayerId> find_known_player(const World& w, std::string_view name) {
  std::optional<PlayerId> best;
  auto consider = [&](const PlayerId& pid, std::string_view stored) {
    if (same_name(stored, name) && (!best || pid < *best)) best = pid;
  };
  for (const auto& [pid, stored] : w.player_names) consider(pid, stored);
  for (const auto& [pid, s] : w.sessions) consider(pid, s.name);
  return best;
}

bool contains(const std::vector<PlayerId>& list, const PlayerId& p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

}  // namespace

GuildResult guild_create(World& w, const PlayerId& sender, std::string_view typed) {
  const std::string_view name = kelvo::trim_white_space(typed);
  const std::size_t chars = char_count(name);
  if (chars < 1 || chars > MAX_GUILD_NAME_CHARS) {
    return Failure(fmt::format("il nome deve stare tra 1 e {} caratteri", MAX_GUILD_NAME_CHARS));
  }
  if (auto g = w.player_guild.find(sender); g != w.player_guild.end()) {
    auto it = w.guilds.find(g->second);
    return Failure(fmt::format("sei già in «{}»: esci prima di fondarne un'altra",
                               it == w.guilds.end() ? std::string_view{} : std::string_view(it->second.name)));
  }
  if (find_guild_by_name(w, name)) return Failure(fmt::format("«{}» esiste già", name));
  const GuildId id{w.next_guild_id++};
  Guild g;
  g.id = id;
  g.name = std::string(name);
  g.founder = sender;
  g.members = {sender};
  w.guilds.emplace(id, std::move(g));
  w.player_guild[sender] = id;
  w.world_dirty = true;
  send_guild_status(w, sender);
  return fmt::format("gilda «{}» fondata", name);
}

GuildResult guild_invite(World& w, const PlayerId& sender, std::string_view typed) {
  const std::string_view name = kelvo::trim_white_space(typed);
  auto own = w.player_guild.find(sender);
  if (own == w.player_guild.end()) return Failure("non sei in nessuna gilda");
  const auto invitee = find_known_player(w, name);
  if (!invitee) return Failure(fmt::format("«{}» non ha mai giocato su questo server", name));
  if (*invitee == sender) return Failure("non puoi invitare te stesso");
  if (w.player_guild.contains(*invitee)) return Failure(fmt::format("«{}» è già in una gilda", name));
  auto it = w.guilds.find(own->second);
  if (it == w.guilds.end()) return Failure("gilda sparita");
  Guild& g = it->second;
  if (g.members.size() >= MAX_GUILD_MEMBERS) {
    return Failure(fmt::format("la gilda è al completo ({} membri)", MAX_GUILD_MEMBERS));
  }
  if (contains(g.invites, *invitee)) return Failure(fmt::format("«{}» è già stato invitato", name));
  g.invites.push_back(*invitee);
  w.world_dirty = true;
  if (auto s = w.sessions.find(*invitee); s != w.sessions.end()) {
    s->second.send(protocol::ServerMsg::GuildInvite{g.name, display_name(w, sender)});
  }
  send_guild_status_to_members(w, g.id);
  return fmt::format("invito mandato a «{}»", name);
}

GuildResult guild_accept(World& w, const PlayerId& sender, std::string_view typed) {
  const std::string_view name = kelvo::trim_white_space(typed);
  if (w.player_guild.contains(sender)) return Failure("sei già in una gilda: esci prima di entrare in un'altra");
  const auto id = find_guild_by_name(w, name);
  if (!id) return Failure(fmt::format("«{}» non esiste", name));
  Guild& g = w.guilds.at(*id);
  if (!contains(g.invites, sender)) return Failure(fmt::format("non hai un invito per «{}»", name));
  if (g.members.size() >= MAX_GUILD_MEMBERS) {
    return Failure(fmt::format("«{}» è al completo ({} membri)", name, MAX_GUILD_MEMBERS));
  }
  std::erase(g.invites, sender);
  g.members.push_back(sender);
  w.player_guild[sender] = *id;
  w.world_dirty = true;
  send_guild_status_to_members(w, *id);
  return fmt::format("sei entrato in «{}»", g.name);
}

GuildResult guild_leave(World& w, const PlayerId& sender) {
  auto link = w.player_guild.find(sender);
  if (link == w.player_guild.end()) return Failure("non sei in nessuna gilda");
  const GuildId id = link->second;
  w.player_guild.erase(link);
  auto it = w.guilds.find(id);
  if (it == w.guilds.end()) return std::string("uscito");
  Guild& g = it->second;
  const std::string name = g.name;
  std::erase(g.members, sender);
  const bool dissolved = g.members.empty();
  if (dissolved) {
    w.guilds.erase(it);
  } else if (g.founder == sender) {
    g.founder = g.members.front();
  }
  w.world_dirty = true;
  send_guild_status(w, sender);
  if (dissolved) return fmt::format("sei uscito da «{}», che si è sciolta", name);
  send_guild_status_to_members(w, id);
  return fmt::format("sei uscito da «{}»", name);
}

void send_guild_reply(World& w, const PlayerId& player, const GuildResult& result) {
  auto s = w.sessions.find(player);
  if (s == w.sessions.end()) return;
  s->second.send(protocol::ServerMsg::GuildFeedback{result ? *result : fmt::format("gilda: {}", result.error())});
}

std::optional<protocol::GuildInfo> guild_info(const World& w, const PlayerId& player) {
  auto link = w.player_guild.find(player);
  if (link == w.player_guild.end()) return std::nullopt;
  auto it = w.guilds.find(link->second);
  if (it == w.guilds.end()) return std::nullopt;
  const Guild& g = it->second;
  protocol::GuildInfo info;
  info.id = g.id.value;
  info.name = g.name;
  info.founder = g.founder;
  for (const PlayerId& m : g.members) info.members.push_back({m, display_name(w, m)});
  for (const PlayerId& p : g.invites) info.invited.push_back(display_name(w, p));
  return info;
}

void send_guild_status(World& w, const PlayerId& player) {
  auto s = w.sessions.find(player);
  if (s == w.sessions.end()) return;
  s->second.send(protocol::ServerMsg::GuildStatus{guild_info(w, player)});
}

void send_guild_status_to_members(World& w, GuildId guild) {
  auto it = w.guilds.find(guild);
  if (it == w.guilds.end()) return;
  // A status send cannot change the member list; a copy keeps that obvious.
  const std::vector<PlayerId> members = it->second.members;
  for (const PlayerId& m : members) send_guild_status(w, m);
}

std::string display_name(const World& w, const PlayerId& player) {
  if (auto it = w.player_names.find(player); it != w.player_names.end()) return it->second;
  if (auto s = w.sessions.find(player); s != w.sessions.end()) return s->second.name;
  return protocol::player_id_text(player);
}

std::optional<GuildId> find_guild_by_name(const World& w, std::string_view name) {
  const std::string wanted = kelvo::to_lower(name);
  // Guilds are walked in id order: the first match has the smallest id.
  for (const auto& [id, g] : w.guilds) {
    if (kelvo::to_lower(g.name) == wanted) return id;
  }
  return std::nullopt;
}

}  // namespace server
