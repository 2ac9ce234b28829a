/*
 * Turns lines typed by an administrator into AdminCommand values and formats roles, player ids and
 * times as text. A line is trimmed, split at white space and its first word looked up in COMMANDS;
 * a branch per command then builds the value, using the number and duration parsers for its
 * arguments. Parsing has three outcomes: absent when the line is no known command, an error
 * holding text for the person typing, or the command. Nothing is executed here and no state is
 * kept between calls.
 */
#include "kelvo/protocol/admin.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "kelvo/base/numeric.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/core/calendar.hpp"

namespace protocol {

// Case and surrounding white space are ignored; unknown or empty text yields User rather than an
// error.
Role role_from_name(std::string_view text) {
  std::string t = kelvo::ascii_lowercase(kelvo::trim_white_space(text));
  if (t == "superadmin") return Role::Superadmin;
  if (t == "admin") return Role::Admin;
  if (t == "gm") return Role::Gm;
  return Role::User;
}

// Only the first four bytes are shown, as eight lowercase hex digits, so two different ids can
// share this text; it does not identify a player uniquely.
std::string player_id_text(const PlayerId& id) {
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", id[0], id[1], id[2], id[3]);
}

std::string format_unix_time(std::uint64_t secs) {
  std::uint64_t days = secs / calendar::CIVIL_DAY_SECS;
  std::uint64_t rem = secs % calendar::CIVIL_DAY_SECS;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = static_cast<std::int64_t>(days) + 719468;
  // Works in 400-year eras of 146097 days, with years starting on 1 March so that the leap day
  // comes last. The input is unsigned, so z is never negative and plain division is enough. For
  // 2000-02-29, days is 11016, z 730484, era 4 and doe 146096.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  // Subtracting the leap days already passed leaves 365-day years: for doe 146096 this is (146096
  // - 100 + 4 - 1) / 365 = 399, so y is 1999 and doy is 365.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0. A doy of 365 gives mp 11 and d 29, and mp 11 maps to
  // February.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began in the previous calendar year,
  // so 1999 becomes 2000 in the example.
  if (m <= 2) ++y;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", y, m, d, rem / 3600, (rem % 3600) / 60);
}

}  // namespace protocol

namespace admin {

using protocol::AdminCommand;

const CommandRow* find_command(std::string_view word) {
  for (const CommandRow& row : COMMANDS)
    if (row.word() == word) return &row;
  return nullptr;
}

// Spaces inside names are dropped because /give reads the resource from a single word: "Iron Ore"
// is listed as "IronOre", which resource_parse accepts.
std::string resource_list() {
  std::string out;
  for (protocol::Resource r : protocol::ALL_RESOURCES) {
    if (!out.empty()) out += ", ";
    for (char c : protocol::resource_display_name(r))
      if (c != ' ') out.push_back(c);
  }
  return out;
}

// The text is checked by hand before from_chars sees it, which keeps out "inf" and "nan". Digits
// are needed on at least one side of the point, so "5." and ".5" pass while "." does not, and the
// whole text must be consumed.
std::optional<double> parse_decimal(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&]() {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t whole = digits();
  std::size_t frac = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    frac = digits();
  }
  if (whole + frac == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // from_chars rejects a leading plus sign, so it is removed. Indexing text[0] is valid because at
  // least one digit was found.
  std::string_view body = text[0] == '+' ? text.substr(1) : text;
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  if (res.ec != std::errc() || res.ptr != body.data() + body.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Gives seconds, and absent for anything that is not a positive finite duration, including the
// words for "forever". "2h" gives 7200.
std::optional<double> parse_duration(std::string_view text) {
  std::string_view trimmed = kelvo::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::string t = kelvo::ascii_lowercase(trimmed);
  if (t == "sempre" || t == "forever") return std::nullopt;
  double factor = 1;
  std::string_view number = t;
  switch (t.back()) {
    // Real time: bans and mutes end by the wall clock.
    case 'w': factor = 7 * calendar::CIVIL_DAY_SECS; break;
    case 'd': factor = calendar::CIVIL_DAY_SECS; break;
    case 'h': factor = 3600; break;
    case 'm': factor = 60; break;
    case 's': factor = 1; break;
    default: factor = 0;
  }
  // A factor of 0 marks a missing unit letter: the text is kept whole and counts as seconds, so
  // "90" is 90.
  if (factor != 0) number.remove_suffix(1);
  else factor = 1;
  auto n = parse_decimal(number);
  if (!n || !(*n > 0)) return std::nullopt;
  double secs = *n * factor;
  if (!std::isfinite(secs)) return std::nullopt;
  return secs;
}

namespace {

// Words k.. joined by single spaces and trimmed; absent when empty.
std::optional<std::string> joined_from(const std::vector<std::string_view>& words, std::size_t k) {
  if (k >= words.size()) return std::nullopt;
  std::string out;
  for (std::size_t i = k; i < words.size(); ++i) {
    if (i > k) out.push_back(' ');
    out.append(words[i]);
  }
  std::string t(kelvo::trim_white_space(out));
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t d = static_cast<std::uint32_t>(c - '0');
    // Tests for overflow before multiplying: with v at 429496729 a next digit of 5 still fits,
    // while 6 is refused.
    if (v > (UINT32_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

using Parsed = kelvo::Result<AdminCommand>;

Parsed usage(std::string_view text) { return kelvo::fail(std::string(text)); }

}  // namespace

std::optional<Parsed> parse(std::string_view line) {
  std::string_view trimmed = kelvo::trim_white_space(line);
  if (trimmed.empty()) return std::nullopt;
  std::vector<std::string_view> words = kelvo::split_white_space(trimmed);
  const std::size_t n = words.size();
  std::string_view first = words[0];
  // The slash is optional: "players" and "/players" both become "/players" for the lookup.
  if (!first.empty() && first[0] == '/') first.remove_prefix(1);
  std::string cmd(1, '/');
  cmd += kelvo::ascii_lowercase(first);
  if (!find_command(cmd)) return std::nullopt;

  auto word = [&](std::size_t k) { return std::string(words[k]); };
  auto duration_at = [&](std::size_t k) -> std::optional<double> {
    if (k >= n) return std::nullopt;
    return parse_duration(words[k]);
  };

  if (cmd == "/players") return AdminCommand(AdminCommand::Players{});
  if (cmd == "/save") return AdminCommand(AdminCommand::Save{});
  if (cmd == "/serverstats") return AdminCommand(AdminCommand::ServerStats{});
  if (cmd == "/whois" || cmd == "/tp" || cmd == "/unban" || cmd == "/unmute") {
    if (n < 2) return usage(fmt::format("usage: {} <username>", cmd));
    if (cmd == "/whois") return AdminCommand(AdminCommand::Whois{word(1)});
    if (cmd == "/tp") return AdminCommand(AdminCommand::Tp{word(1)});
    if (cmd == "/unban") return AdminCommand(AdminCommand::Unban{word(1)});
    return AdminCommand(AdminCommand::Unmute{word(1)});
  }
  if (cmd == "/ban") {
    if (n < 2) return usage("usage: /ban <username> [7d] [motivo]");
    AdminCommand::Ban b{word(1), std::nullopt, std::nullopt};
    // The third word is a duration only if it parses as one; otherwise it starts the reason. "/ban
    // bob 7d spam" gives 7 days and "spam", "/ban bob spam" gives no days and "spam".
    if (auto s = n >= 3 ? duration_at(2) : std::nullopt) {
      b.days = *s / calendar::CIVIL_DAY_SECS;
      b.reason = joined_from(words, 3);
    } else {
      b.reason = joined_from(words, 2);
    }
    return AdminCommand(std::move(b));
  }
  if (cmd == "/kick") {
    if (n < 2) return usage("usage: /kick <username> [motivo]");
    return AdminCommand(AdminCommand::Kick{word(1), joined_from(words, 2)});
  }
  if (cmd == "/mute") {
    if (n < 2) return usage("usage: /mute <username> [30m]");
    AdminCommand::Mute m{word(1), std::nullopt};
    if (auto s = n >= 3 ? duration_at(2) : std::nullopt) m.minutes = *s / 60.0;
    return AdminCommand(std::move(m));
  }
  if (cmd == "/announce") {
    auto text = joined_from(words, 1);
    if (!text) return usage("usage: /announce <testo>");
    return AdminCommand(AdminCommand::Announce{std::move(*text)});
  }
  if (cmd == "/give") {
    // The amount is checked before the resource name, so a missing or malformed number gives the
    // usage text even when the resource is unknown too.
    std::optional<std::uint32_t> amount = n > 2 ? parse_u32(words[2]) : std::nullopt;
    if (!amount) return usage("usage: /give <risorsa> <n> [username]");
    auto r = protocol::resource_parse(words[1]);
    if (!r) return usage(fmt::format("/give: risorsa '{}' sconosciuta \u2014 {}", words[1], resource_list()));
    std::optional<std::string> user;
    if (n > 3) user = word(3);
    return AdminCommand(AdminCommand::Give{*r, *amount, std::move(user)});
  }
  if (cmd == "/freeze") {
    // Without an argument this freezes, whereas /maintenance insists on an explicit on or off.
    if (n < 2) return AdminCommand(AdminCommand::Freeze{true});
    std::string arg = kelvo::ascii_lowercase(words[1]);
    if (arg == "on") return AdminCommand(AdminCommand::Freeze{true});
    if (arg == "off") return AdminCommand(AdminCommand::Freeze{false});
    return usage(fmt::format("/freeze: '{}' \u2014 use on or off", arg));
  }
  if (cmd == "/maintenance") {
    constexpr std::string_view text = "usage: /maintenance <on|off>";
    if (n < 2) return usage(text);
    std::string arg = kelvo::ascii_lowercase(words[1]);
    if (arg == "on") return AdminCommand(AdminCommand::Maintenance{true});
    if (arg == "off") return AdminCommand(AdminCommand::Maintenance{false});
    return usage(text);
  }
  if (cmd == "/timescale") {
    // Infinite and not-a-number scales would make the clock and the sun NaN:
    // only finite numbers are taken.
    std::optional<double> x = n > 1 ? parse_decimal(words[1]) : std::nullopt;
    if (!x) return usage("usage: /timescale <x> (secondi di gioco per secondo reale)");
    // Negative scales are clamped to 0, so "-2" gives 0.
    return AdminCommand(AdminCommand::SetClock{std::nullopt, std::max(*x, 0.0)});
  }
  if (cmd == "/reboot" || cmd == "/shutdown") {
    std::uint64_t delay = 60;
    std::optional<std::string> message = joined_from(words, 1);
    // An optional leading duration replaces the 60-second default: "/reboot 5m update" gives 300
    // and "update", while "/reboot update" keeps 60 and the same message.
    if (auto s = duration_at(1)) {
      delay = kelvo::saturating_cast<std::uint64_t>(*s);
      message = joined_from(words, 2);
    }
    if (cmd == "/reboot") return AdminCommand(AdminCommand::Reboot{delay, std::move(message)});
    return AdminCommand(AdminCommand::Shutdown{delay, std::move(message)});
  }
  // Reached when a word is listed in COMMANDS but has no branch above, so a new table row needs
  // its own branch here.
  return usage(fmt::format("{}: comando non implementato", cmd));
}

}  // namespace admin
