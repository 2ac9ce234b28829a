#pragma once
// The console's fixed vocabulary: the game's own command table (the admin
// table is the protocol's, which the server gates with), the /help listing
// made from both, the prompt hints and the usage texts.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/protocol/admin.hpp"

namespace console {

using admin::CommandRow;
using protocol::Role;

// The commands a feature of the client carries out, in the order /help lists
// them within a role.
inline constexpr std::array<CommandRow, 23> GAME_COMMANDS = {{
    {"/walkable", "nav grid: [fine|coarse], no arg = on/off", Role::User},
    {"/place <warehouse|house>", "place a building (click on the map)", Role::User},
    {"/bind <action> <key>", "rebind a command (key, `lmb`, `padx`…)", Role::User},
    {"/controls", "show platform, input scheme and detected controller", Role::User},
    {"/coords", "coordinates of a point (click on the map)", Role::User},
    {"/sky <dome|clouds|limb>", "toggle sky elements", Role::User},
    {"/layer <water|terrain|river|trees>", "toggle render layers", Role::User},
    {"/exaggeration <x>", "relief exaggeration (absolute)", Role::User},
    {"/riverscale <x>", "river width scale (absolute)", Role::User},
    {"/treescale <x>", "tree scale (absolute)", Role::User},
    {"/foliage [potato|low|medium|high|ultra]", "foliage quality (distance/density)", Role::User},
    {"/preset [potato|low|medium|high|ultra]", "graphics preset (no arg = show current + detected hardware)", Role::User},
    {"/stats", "performance overlay (fps/ram/cpu/entities + domains) on/off", Role::User},
    {"/lut", "color grading LUT on/off (compare the raw image)", Role::User},
    {"/treepick", "select the nearest tree (debug)", Role::User},
    {"/mine", "mine the vein under the cursor", Role::User},
    {"/punch", "punch animation (selected units)", Role::User},
    {"/guild <create|invite|accept|leave>", "guild: shared vision with your allies", Role::User},
    {"/help", "list of commands", Role::User},
    {"/spawn <n> [kind]", "spawn n units: soldier (default), villager, scout", Role::Gm},
    {"/weather <clear|cloudy|rain|storm|reset>", "weather at the camera, for everyone", Role::Gm},
    {"/date <month> [day]", "set the date (to try the seasons)", Role::Admin},
    {"/balance [path value [days]]", "game balancing: show, or retune. e.g. /balance work.chop_secs 180", Role::Admin},
}};

// The row of the game table whose command word is `word`, byte for byte.
const CommandRow* find_game_command(std::string_view word);

// One /help entry: "  {usage}{ [role]} — {description}", the role part only
// for rows above user.
struct HelpLine {
  Role min_role = Role::User;
  std::string text;
};
// The rows a role may run, game rows first, each table in its order.
std::vector<HelpLine> help_lines(Role role);
// The texts of help_lines ordered by minimum role, table order kept within one.
std::vector<std::string> help_listing(Role role);

// The command words (usage up to the first space) a role may run that begin
// with the typed text trimmed of white space, byte for byte: game words, then
// admin words, at most six. None for a blank text.
std::vector<std::string_view> hint_words(Role role, std::string_view typed);

// The answers to a command whose argument is missing or unusable.
namespace usage {
inline constexpr std::string_view GUILD_CREATE = "usage: /guild create <name>";
inline constexpr std::string_view GUILD_ACCEPT = "usage: /guild accept <guild name>";
inline constexpr std::string_view GUILD_INVITE = "usage: /guild invite <username>";
inline constexpr std::string_view EXAGGERATION = "usage: /exaggeration <x>";
inline constexpr std::string_view RIVER_SCALE = "usage: /riverscale <x>";
inline constexpr std::string_view TREE_SCALE = "usage: /treescale <x>";
inline constexpr std::string_view FOLIAGE = "usage: /foliage [potato|low|medium|high|ultra]";
inline constexpr std::string_view PRESET = "usage: /preset [potato|low|medium|high|ultra]";
inline constexpr std::string_view WEATHER = "usage: /weather clear|cloudy|rain|storm|reset";
inline constexpr std::string_view SKY = "usage: /sky dome|clouds|limb";
inline constexpr std::string_view LAYER = "usage: /layer water|terrain|river|trees";
inline constexpr std::string_view DATE = "usage: /date <month 1-12> [day 1-30]";
inline constexpr std::string_view PLACE = "usage: /place <warehouse|house>";
inline constexpr std::string_view BIND = "usage: /bind <action> <key>  (see /help)";
inline constexpr std::string_view BALANCE = "usage: /balance [<path> <value> [days]]  e.g. /balance work.chop_secs 180";
inline constexpr std::string_view SPAWN = "usage: /spawn <n> [soldier|villager|scout]";
}  // namespace usage

}  // namespace console
