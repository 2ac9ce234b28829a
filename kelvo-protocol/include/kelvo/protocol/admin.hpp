#pragma once
// The admin command language shared by the client console and the server:
// player roles, the table of the seventeen slash commands, the parser of a
// console line, the wire form of an admin command, and the small text
// routines used around it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "kelvo/protocol/resource.hpp"
#include "kelvo/protocol/wire.hpp"

namespace protocol {

// Ordered from least to most powerful.
enum class Role : std::uint8_t { User, Gm, Admin, Superadmin };
inline constexpr std::array<std::string_view, 4> ROLE_NAMES = {"user", "gm", "admin", "superadmin"};
constexpr std::string_view role_name(Role r) { return ROLE_NAMES[static_cast<std::size_t>(r)]; }
constexpr std::uint32_t codec_variants(Role) { return 4; }
// The role text of the account registry: trimmed, case-insensitive
// "superadmin", "admin" or "gm"; anything else is User.
Role role_from_name(std::string_view text);

struct AdminCommand {
  struct Ban {
    std::string user;
    std::optional<double> days;  // absent: for ever
    std::optional<std::string> reason;
    friend bool operator==(const Ban&, const Ban&) = default;
    KELVO_CODEC_FIELDS(user, days, reason)
  };
  struct Unban {
    std::string user;
    friend bool operator==(const Unban&, const Unban&) = default;
    KELVO_CODEC_FIELDS(user)
  };
  struct Kick {
    std::string user;
    std::optional<std::string> reason;
    friend bool operator==(const Kick&, const Kick&) = default;
    KELVO_CODEC_FIELDS(user, reason)
  };
  struct Mute {
    std::string user;
    std::optional<double> minutes;  // absent: the server's default
    friend bool operator==(const Mute&, const Mute&) = default;
    KELVO_CODEC_FIELDS(user, minutes)
  };
  struct Unmute {
    std::string user;
    friend bool operator==(const Unmute&, const Unmute&) = default;
    KELVO_CODEC_FIELDS(user)
  };
  struct Players {
    friend bool operator==(const Players&, const Players&) = default;
    KELVO_CODEC_EMPTY()
  };
  struct Whois {
    std::string user;
    friend bool operator==(const Whois&, const Whois&) = default;
    KELVO_CODEC_FIELDS(user)
  };
  struct Tp {
    std::string user;
    friend bool operator==(const Tp&, const Tp&) = default;
    KELVO_CODEC_FIELDS(user)
  };
  struct Announce {
    std::string text;
    friend bool operator==(const Announce&, const Announce&) = default;
    KELVO_CODEC_FIELDS(text)
  };
  struct Weather {
    Vec3 at{};                   // unit direction of the camera
    std::optional<float> level;  // absent: back to the natural weather
    friend bool operator==(const Weather&, const Weather&) = default;
    KELVO_CODEC_FIELDS(at, level)
  };
  struct Give {
    Resource resource = Resource::Clay;
    std::uint32_t amount = 0;
    std::optional<std::string> user;
    friend bool operator==(const Give&, const Give&) = default;
    KELVO_CODEC_FIELDS(resource, amount, user)
  };
  struct Freeze {
    bool on = true;
    friend bool operator==(const Freeze&, const Freeze&) = default;
    KELVO_CODEC_FIELDS(on)
  };
  struct Spawn {
    UnitKind kind = UnitKind::Soldier;
    Vec3 at{};
    std::uint32_t count = 0;
    friend bool operator==(const Spawn&, const Spawn&) = default;
    KELVO_CODEC_FIELDS(kind, at, count)
  };
  struct SetClock {
    std::optional<double> time;  // game clock, seconds
    std::optional<double> time_scale;
    friend bool operator==(const SetClock&, const SetClock&) = default;
    KELVO_CODEC_FIELDS(time, time_scale)
  };
  struct Tune {
    std::string patch;           // a JSON object setting one balance value
    std::optional<double> days;  // how long the tuning lasts
    friend bool operator==(const Tune&, const Tune&) = default;
    KELVO_CODEC_FIELDS(patch, days)
  };
  struct Maintenance {
    bool on = false;
    friend bool operator==(const Maintenance&, const Maintenance&) = default;
    KELVO_CODEC_FIELDS(on)
  };
  struct Save {
    friend bool operator==(const Save&, const Save&) = default;
    KELVO_CODEC_EMPTY()
  };
  struct ServerStats {
    friend bool operator==(const ServerStats&, const ServerStats&) = default;
    KELVO_CODEC_EMPTY()
  };
  struct Reboot {
    std::uint64_t delay_secs = 60;
    std::optional<std::string> message;
    friend bool operator==(const Reboot&, const Reboot&) = default;
    KELVO_CODEC_FIELDS(delay_secs, message)
  };
  struct Shutdown {
    std::uint64_t delay_secs = 60;
    std::optional<std::string> message;
    friend bool operator==(const Shutdown&, const Shutdown&) = default;
    KELVO_CODEC_FIELDS(delay_secs, message)
  };

  // The wire position of each variant is its index here.
  using Variant = std::variant<Ban, Unban, Kick, Mute, Unmute, Players, Whois, Tp, Announce, Weather, Give, Freeze,
                               Spawn, SetClock, Tune, Maintenance, Save, ServerStats, Reboot, Shutdown>;
  Variant v;

  AdminCommand() = default;
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, AdminCommand>)
  AdminCommand(T&& alt) : v(std::forward<T>(alt)) {}

  // Ban to Spawn need Gm, SetClock to Shutdown Admin.
  Role min_role() const { return v.index() <= 12 ? Role::Gm : Role::Admin; }

  friend bool operator==(const AdminCommand&, const AdminCommand&) = default;
  KELVO_CODEC_FIELDS(v)
};

// The short label of a player id in logs and messages: its first four bytes
// as eight lower-case hexadecimal digits. Not unique; never a key.
std::string player_id_text(const PlayerId& id);

// "{:04}-{:02}-{:02} {:02}:{:02} UTC" of seconds since 1970-01-01 00:00 UTC.
std::string format_unix_time(std::uint64_t secs);

}  // namespace protocol

namespace admin {

using protocol::AdminCommand;
using protocol::Role;

struct CommandRow {
  std::string_view usage;
  std::string_view help;
  Role min_role;
  // The usage text up to its first space.
  constexpr std::string_view word() const { return usage.substr(0, usage.find(' ')); }
};

inline constexpr std::array<CommandRow, 17> COMMANDS = {{
    {"/players", "who is online: role, villages, loading", Role::Gm},
    {"/whois <username>", "everything this server knows about a player", Role::Gm},
    {"/tp <username>", "move the CAMERA to a player (nothing else)", Role::Gm},
    {"/ban <username> [7d] [reason]", "suspend an account on every server (default: forever)", Role::Gm},
    {"/unban <username>", "lift a suspension", Role::Gm},
    {"/kick <username> [reason]", "disconnect someone now (no record kept)", Role::Gm},
    {"/mute <username> [30m]", "take away chat for a while (default: 1h)", Role::Gm},
    {"/unmute <username>", "give chat back", Role::Gm},
    {"/announce <text>", "service message to everyone, in chat", Role::Gm},
    {"/give <resource> <n> [username]", "put resources in a settlement's larder", Role::Gm},
    {"/freeze [on|off]", "stop the world (time stops for everyone)", Role::Gm},
    {"/timescale <x>", "time speed (default 60)", Role::Admin},
    {"/maintenance <on|off>", "close the door to new players (those inside stay)", Role::Admin},
    {"/save", "write the world to disk now", Role::Admin},
    {"/serverstats", "server health: tick, settlements, players, uptime", Role::Admin},
    {"/reboot [5m] [message]", "restart the server after a countdown", Role::Admin},
    {"/shutdown [5m] [message]", "stop the server after a countdown", Role::Admin},
}};

// The first row whose command word equals `word` byte for byte.
const CommandRow* find_command(std::string_view word);

// The 19 display names without spaces, in value order, joined by ", ".
std::string resource_list();

// A duration such as 7d, 30m, 1.5h, 90 (seconds): trimmed, case-insensitive
// unit w/d/h/m/s; nothing for an empty text, "sempre", "forever", a number of
// 0 or less, or anything that is not a finite number.
std::optional<double> parse_duration(std::string_view text);

// A console line: nothing when it is not an admin command; otherwise the
// command, or an error whose message is the usage text for the console to show.
std::optional<kelvo::Result<AdminCommand>> parse(std::string_view line);

// A decimal number: optional sign, digits with an optional fraction, optional
// exponent. Words such as inf and nan are not numbers here.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace admin
