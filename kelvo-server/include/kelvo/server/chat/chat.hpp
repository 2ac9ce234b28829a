#pragma once
// The server side of the in-game chat: a player's message cleaned, checked
// against mutes and the rate limit, delivered to its channel's recipients
// (everybody, the players looking nearby, the sender's guild, one named
// player), kept in the history joining players receive, and appended to the
// day's chat log. Also the social list. Everything here runs with the world
// lock held by the caller.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/protocol/chat.hpp"
#include "kelvo/protocol/session.hpp"
#include "kelvo/server/state.hpp"

namespace chat {

using protocol::ChatChannel;

// The history kept for joining players, and how much of it one join gets.
inline constexpr std::size_t HISTORY_LIMIT = 240;
inline constexpr std::size_t BACKLOG_LIMIT = 60;
// Characters of a message, after control characters are dropped.
inline constexpr std::size_t TEXT_LIMIT = 400;
// Messages of one sender within RATE_WINDOW seconds; and of all the keys of
// one address group together, the staff's apart: five fresh keys put no more
// on another player's screen than one.
inline constexpr std::size_t RATE_LIMIT = 20;
inline constexpr std::size_t GROUP_RATE_LIMIT = RATE_LIMIT;
inline constexpr std::uint64_t RATE_WINDOW = 60;
// The longest a mute holds the muted player's address group with it (its
// other keys, fresh ones included): one group may be many households behind
// a carrier's shared address.
inline constexpr std::uint64_t GROUP_MUTE_SECS = 3600;
// The notice of a whisper to a name that several connected players share:
// it reaches none of them.
inline constexpr std::string_view WHISPER_AMBIGUOUS = "più giocatori con quel nome sono collegati";
// cos(700 / 6371): the zone channel's reach around the sender's focus.
inline constexpr double ZONE_COS = 0.9939700469825192;
// Chat log day files dated more than this many seconds before today go:
// today's and the seven days' before it stay.
inline constexpr std::uint64_t LOG_KEEP_SECS = 604'800;

// The text as delivered: every invisible character (kelvo::is_invisible:
// controls, the direction controls, zero-width and other format characters,
// blank fillers, the line and paragraph separators) dropped, the first 400
// remaining characters kept, white space trimmed.
// Every text a player or the staff has the server repeat (an announcement,
// a kick's or ban's reason, a countdown's message) goes through it first.
std::string clean_text(std::string_view text);

// A player's name as typed into a whisper or a command, before it is matched,
// echoed, kept or logged: invisible characters dropped (as in the names
// players join with), capitals as sent, at
// most MAX_NAME_CHARS of the blanks before and after it as sent, and a name
// longer than MAX_NAME_CHARS cut there and marked "…". Matching trims it to
// the name the whole text holds, and a name too long for any player still
// names nobody.
std::string capped_name(std::string_view typed);

// The UTC day of a wall-clock second ("2025-03-07").
std::string day_text(std::uint64_t unix);

// One chat message of a connected player: refusals are notices to the
// sender, an accepted message goes to its recipients, the history and the log.
// A sender who is not staff is muted by its own mute or by its address
// group's, and limited by its own rate and by its group's.
void handle_chat(server::World& world, const server::PlayerId& sender, ChatChannel channel, std::string_view text,
                 const std::optional<std::string>& to);

// Mutes the player until `until` (a wall-clock second) and, when it is
// connected and not staff, its address group with it for at most
// GROUP_MUTE_SECS: the group's other keys, a fresh one included, write
// nothing meanwhile, but for the staff and the keys spared (unmute_player).
void mute_player(server::World& world, const server::PlayerId& player, std::uint64_t until);
// Lifts the player's mute and the group mutes it started; a player muted
// only with its group is spared from that mute. False when neither held.
bool unmute_player(server::World& world, const server::PlayerId& player);

// The lines a joining player may read: of the history, every global and zone
// line, the whispers it sent and the guild lines of itself and its guild's
// members; the last 60 of them, oldest first.
std::vector<protocol::ChatRecord> history_for(const server::World& world, const server::PlayerId& player);

// The chat log: a folder made (with its parents) and switched on, expired day
// files pruned; a folder that cannot be made leaves the log off for the run
// ("chat: cartella log non creabile ({}); log disattivato").
void set_log_dir(server::World& world, const std::filesystem::path& folder);
// Deletes the day files ("YYYY-MM-DD.jsonl") of the log folder dated more
// than seven days before today by the world's wall clock; files of any other
// name stay, and so do those dated after today (a clock set back).
void prune_logs(server::World& world);

// The social list: every player known by name, connected or in the roster,
// except connected spectators; connected first, then by population, then by
// name in lower case.
std::vector<protocol::SocialEntry> social_list(const server::World& world);
// A connected player's request of the social list: answered from the list
// built in the current second (built now when there is none), and at most
// once a second per player, also across the player's sessions; the requests
// within a second of the player's last answer get one answer when that
// second is over. However often players ask, the list is built at most once
// a second. An answer holds what one message can: the whole list, else the
// players online, the player's guild and the players seen most lately.
// True when the request waits and is the first to (the caller then calls
// answer_waiting_social_list once the second is over).
bool answer_social_list(server::World& world, const server::PlayerId& player);
// Answers the player's waiting request once its second is over; true while
// it still waits (the world's clock has not moved on yet).
bool answer_waiting_social_list(server::World& world, const server::PlayerId& player);

}  // namespace chat
