/*
 * Carries out the guild orders a player types and tells those concerned what came of them. A
 * command checks its conditions one after another and returns the first failure as text; past the
 * checks it changes w.guilds, marks the world for saving and sends guild statuses, in that order,
 * so a status shows the state after the change. A second player enters by guild_invite from a
 * member and then guild_accept, which looks for the sender among the guild's invites.
 * send_guild_reply turns the returned result into a message for the player's session.
 */
#include "kelvo/server/guild_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kelvo/base/unicode.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/server/chat/chat.hpp"

namespace server {

namespace {

// Unicode scalar values of a UTF-8 text: every byte that does not continue a
// sequence starts one.
std::size_t char_count(std::string_view s) {
  // Counted in bytes, an accented letter would use up two places of the limit: è is C3 A8, where
  // C3 gives C0 under the mask and counts, while A8 gives 80 and does not.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool contains(const std::vector<PlayerId>& list, const PlayerId& p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

}  // namespace

GuildResult guild_create(World& w, const PlayerId& sender, std::string_view typed) {
  const std::string_view name = kelvo::trim_white_space(typed);
  const std::size_t chars = char_count(name);
  if (chars < 1 || chars > MAX_GUILD_NAME_CHARS) {
    return kelvo::fail(fmt::format("il nome deve stare tra 1 e {} caratteri", MAX_GUILD_NAME_CHARS));
  }
  // A guild's name is shown in every member's list and in the logs.
  if (kelvo::has_control_or_bidi(name)) return kelvo::fail(std::string(GUILD_NAME_CONTROLS));
  if (w.guilds.is_member(sender)) {
    const Guild* own = w.guilds.guild_of(sender);
    return kelvo::fail(fmt::format("sei già in «{}»: esci prima di fondarne un'altra",
                               own == nullptr ? std::string_view{} : std::string_view(own->name)));
  }
  if (find_guild_by_name(w, name)) return kelvo::fail(fmt::format("«{}» esiste già", name));
  w.guilds.found(GuildId{w.next_guild_id++}, std::string(name), sender);
  w.save_marks.mark_world();
  send_guild_status(w, sender);
  return fmt::format("gilda «{}» fondata", name);
}

GuildResult guild_invite(World& w, const PlayerId& sender, std::string_view typed) {
  // Matched and echoed capped, as every name a player types.
  const std::string capped = chat::capped_name(typed);
  // A view into capped, which therefore has to live as long as name is used.
  const std::string_view name = kelvo::trim_white_space(capped);
  const auto own = w.guilds.guild_id_of(sender);
  if (!own) return kelvo::fail("non sei in nessuna gilda");
  const NameMatch invitee = w.find_player_id(name);
  if (invitee.several) return kelvo::fail(fmt::format(fmt::runtime(GUILD_INVITEE_AMBIGUOUS), name));
  if (!invitee) return kelvo::fail(fmt::format("«{}» non ha mai giocato su questo server", name));
  if (*invitee == sender) return kelvo::fail("non puoi invitare te stesso");
  if (w.guilds.is_member(*invitee)) return kelvo::fail(fmt::format("«{}» è già in una gilda", name));
  const Guild* found = w.guilds.find(*own);
  if (found == nullptr) return kelvo::fail("gilda sparita");
  const Guild& g = *found;
  // Only members count here, not open invites, so a guild may have more invites than free places;
  // guild_accept checks the limit again.
  if (g.members.size() >= MAX_GUILD_MEMBERS) {
    return kelvo::fail(fmt::format("la gilda è al completo ({} membri)", MAX_GUILD_MEMBERS));
  }
  if (contains(g.invites, *invitee)) return kelvo::fail(fmt::format("«{}» è già stato invitato", name));
  w.guilds.invite(g.id, *invitee);
  w.save_marks.mark_world();
  // An invitee without a session gets no message now, but guild_accept needs only the recorded
  // invite.
  if (auto* s = w.sessions.find(*invitee)) {
    s->send(protocol::ServerMsg::GuildInvite{g.name, display_name(w, sender)});
  }
  // Open invites are part of guild_info, so the members' view changes too.
  send_guild_status_to_members(w, g.id);
  return fmt::format("invito mandato a «{}»", name);
}

GuildResult guild_accept(World& w, const PlayerId& sender, std::string_view typed) {
  const std::string_view name = kelvo::trim_white_space(typed);
  if (w.guilds.is_member(sender)) return kelvo::fail("sei già in una gilda: esci prima di entrare in un'altra");
  const auto id = find_guild_by_name(w, name);
  if (!id) return kelvo::fail(fmt::format("«{}» non esiste", name));
  const Guild& g = w.guilds.at(*id);
  if (!contains(g.invites, sender)) return kelvo::fail(fmt::format("non hai un invito per «{}»", name));
  // The places may have been filled since the invite went out. This comes after the invite check,
  // so a player without an invite is told that and not whether the guild is full.
  if (g.members.size() >= MAX_GUILD_MEMBERS) {
    return kelvo::fail(fmt::format("«{}» è al completo ({} membri)", name, MAX_GUILD_MEMBERS));
  }
  w.guilds.admit(*id, sender);
  w.save_marks.mark_world();
  send_guild_status_to_members(w, *id);
  return fmt::format("sei entrato in «{}»", g.name);
}

GuildResult guild_leave(World& w, const PlayerId& sender) {
  const auto left = w.guilds.leave(sender);
  if (!left) return kelvo::fail("non sei in nessuna gilda");
  if (!left->found) return std::string("uscito");
  w.save_marks.mark_world();
  // The player who left is no longer among the members, so the send to the members below would
  // miss them.
  send_guild_status(w, sender);
  if (left->dissolved) return fmt::format("sei uscito da «{}», che si è sciolta", left->name);
  send_guild_status_to_members(w, left->id);
  return fmt::format("sei uscito da «{}»", left->name);
}

void send_guild_reply(World& w, const PlayerId& player, const GuildResult& result) {
  PlayerSession* s = w.sessions.find(player);
  if (s == nullptr) return;
  s->send(protocol::ServerMsg::GuildFeedback{result ? *result : fmt::format("gilda: {}", result.error().message())});
}

std::optional<protocol::GuildInfo> guild_info(const World& w, const PlayerId& player) {
  const Guild* found = w.guilds.guild_of(player);
  if (found == nullptr) return std::nullopt;
  const Guild& g = *found;
  protocol::GuildInfo info;
  info.id = g.id.value;
  info.name = g.name;
  info.founder = g.founder;
  for (const PlayerId& m : g.members) info.members.push_back({m, display_name(w, m)});
  for (const PlayerId& p : g.invites) info.invited.push_back(display_name(w, p));
  return info;
}

void send_guild_status(World& w, const PlayerId& player) {
  PlayerSession* s = w.sessions.find(player);
  if (s == nullptr) return;
  s->send(protocol::ServerMsg::GuildStatus{guild_info(w, player)});
}

void send_guild_status_to_members(World& w, GuildId guild) {
  const Guild* g = w.guilds.find(guild);
  if (g == nullptr) return;
  // A status send cannot change the member list; a copy keeps that obvious.
  const std::vector<PlayerId> members = g->members;
  for (const PlayerId& m : members) send_guild_status(w, m);
}

std::string display_name(const World& w, const PlayerId& player) {
  // The recorded name wins over the session's, which serves a player with no entry yet; the id
  // text is the last resort, so an unknown player still gets a label.
  if (auto it = w.player_names.find(player); it != w.player_names.end()) return it->second;
  if (auto* s = w.sessions.find(player)) return s->name;
  return protocol::player_id_text(player);
}

std::optional<GuildId> find_guild_by_name(const World& w, std::string_view name) {
  // Both sides go through name_key, so names with the same key count as one guild; guild_create
  // relies on this to refuse a second guild under an equal key.
  const std::string wanted = kelvo::name_key(name);
  // Guilds are walked in id order: the first match has the smallest id.
  for (const auto& [id, g] : w.guilds) {
    if (kelvo::name_key(g.name) == wanted) return id;
  }
  return std::nullopt;
}

}  // namespace server
