#pragma once
// The four guild commands of the console (/guild create, invite, accept,
// leave) and what they keep current: every member's view of its guild
// (ServerMsg::GuildStatus). Each runs with the World lock held by the caller
// and gives the success text for the sender, or an error whose message tells
// the sender why nothing changed.
//
// Invariants: a player is a member of at most one guild and player_guild
// agrees with the member lists; a guild is never empty (its last member's
// leaving deletes it with its invitations); guild ids are never reused. A
// guild's founder field holds its leader: the founder, then the earliest
// remaining member.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/error.hpp"
#include "kelvo/protocol/session.hpp"
#include "kelvo/server/state.hpp"

namespace server {

inline constexpr std::size_t MAX_GUILD_NAME_CHARS = 24;
inline constexpr std::size_t MAX_GUILD_MEMBERS = protocol::MAX_GUILD_MEMBERS;
// The refusals of a guild name with control or direction characters, and of
// an invitation to a name that several players share.
inline constexpr std::string_view GUILD_NAME_CONTROLS = "il nome non può contenere caratteri di controllo";
inline constexpr std::string_view GUILD_INVITEE_AMBIGUOUS = "«{}» è il nome di più giocatori: nessun invito mandato";
// The refusals of an invitation from a muted player (until when) and from
// one past its chat rate: an invitation counts as one of its lines.
inline constexpr std::string_view GUILD_INVITE_MUTED = "nessun invito mandato: non puoi scrivere in chat fino a {}";
inline constexpr std::string_view GUILD_INVITE_TOO_FAST =
    "nessun invito mandato: troppi messaggi nell'ultimo minuto, riprova fra poco";

// The success text (a reply, not a status), or why the command was refused.
using GuildResult = kelvo::Result<std::string>;

GuildResult guild_create(World& world, const PlayerId& sender, std::string_view name);
GuildResult guild_invite(World& world, const PlayerId& sender, std::string_view player_name);
GuildResult guild_accept(World& world, const PlayerId& sender, std::string_view guild_name);
GuildResult guild_leave(World& world, const PlayerId& sender);

// ServerMsg::GuildFeedback to a connected player: a success's text as it
// is, a failure's message as "gilda: {}".
void send_guild_reply(World& world, const PlayerId& player, const GuildResult& result);

// The player's guild as its members see it; none outside any guild.
std::optional<protocol::GuildInfo> guild_info(const World& world, const PlayerId& player);
// ServerMsg::GuildStatus with guild_info to a connected player.
void send_guild_status(World& world, const PlayerId& player);
// send_guild_status to every member of the guild, in member order.
void send_guild_status_to_members(World& world, GuildId guild);

// The known player's name, else the connected player's, else the short text
// of the id.
std::string display_name(const World& world, const PlayerId& player);
// The guild whose lower-cased name equals the lower-cased given name; the
// smallest id of several.
std::optional<GuildId> find_guild_by_name(const World& world, std::string_view name);

}  // namespace server
