/*
 * Pins the admin command line parser, its duration reader and lookups, and the byte form of a
 * command. Text goes through admin::parse, which separates three outcomes: no command, a refused
 * command with a message, and a parsed AdminCommand. Tables of input lines list the wanted value
 * or the exact message, and the last test sends commands through the codec and back.
 */
#include <gtest/gtest.h>

#include "kelvo/protocol/admin.hpp"

namespace {

using protocol::AdminCommand;
using C = AdminCommand;

// An empty outer optional means the line is no known command; a present but failed Result means
// the command was recognised and its arguments refused. The outer check must come first, since *r
// is only valid when r holds a value.
std::string show(const std::optional<kelvo::Result<AdminCommand>>& r) {
  if (!r) return "none";
  if (!*r) return "error: " + r->error().message();
  return "ok";
}

// Units differ by command: 7d becomes 7.0 for Ban, 30m becomes 30.0 for Mute, and 5m becomes 300
// for Reboot. A word that is no positive finite duration stays in the free text, so /ban bob 0d
// keeps "0d" as the reason, while Mute, which has no text, drops it.
TEST(AdminParse, CommandTable) {
  // Numeric edges in the rows: 4294967296 is one past a 32-bit unsigned count and is refused; 1.5s
  // is cut to 1 second; 1e300w is finite but far above 64 bits, so it saturates to UINT64_MAX;
  // 1e306w overflows to infinity, so it becomes message text with the default delay of 60.
  struct Case {
    const char* line;
    std::optional<AdminCommand> want;
    const char* error;  // when want is empty: "none" or the usage text
  } cases[] = {
      {"", {}, "none"},
      {"    ", {}, "none"},
      {"/hello", {}, "none"},
      {"/", {}, "none"},
      {"/ban", {}, "usage: /ban <username> [7d] [motivo]"},
      {"BAN bob", C::Ban{"bob", {}, {}}, ""},
      {"/ban bob 7d spam bot", C::Ban{"bob", 7.0, "spam bot"}, ""},
      {"/ban bob spam bot", C::Ban{"bob", {}, "spam bot"}, ""},
      {"/ban bob 0d", C::Ban{"bob", {}, "0d"}, ""},
      {"/ban bob forever", C::Ban{"bob", {}, "forever"}, ""},
      {"/ban bob infd", C::Ban{"bob", {}, "infd"}, ""},
      {"/mute bob 30m", C::Mute{"bob", 30.0}, ""},
      {"/mute bob", C::Mute{"bob", {}}, ""},
      {"/mute bob soon", C::Mute{"bob", {}}, ""},
      {"/mute", {}, "usage: /mute <username> [30m]"},
      {"/kick", {}, "usage: /kick <username> [motivo]"},
      {"/kick bob  too   loud ", C::Kick{"bob", "too loud"}, ""},
      {"/whois", {}, "usage: /whois <username>"},
      {"/tp", {}, "usage: /tp <username>"},
      {"/unban", {}, "usage: /unban <username>"},
      {"/unmute", {}, "usage: /unmute <username>"},
      {"/whois Alice extra", C::Whois{"Alice"}, ""},
      {"/tp bob", C::Tp{"bob"}, ""},
      {"/unban bob", C::Unban{"bob"}, ""},
      {"/unmute bob", C::Unmute{"bob"}, ""},
      {"/players now", C::Players{}, ""},
      {"/save", C::Save{}, ""},
      {"/serverstats", C::ServerStats{}, ""},
      {"/give iron_ore 50 alice", C::Give{protocol::Resource::IronOre, 50, "alice"}, ""},
      {"/give wood +7", C::Give{protocol::Resource::Wood, 7, {}}, ""},
      {"/give Iron Ore 50", {}, "usage: /give <risorsa> <n> [username]"},
      {"/give wood -5", {}, "usage: /give <risorsa> <n> [username]"},
      {"/give wood 4294967296", {}, "usage: /give <risorsa> <n> [username]"},
      {"/give wood", {}, "usage: /give <risorsa> <n> [username]"},
      {"/give marble 5", {},
       "/give: risorsa 'marble' sconosciuta \u2014 Clay, Stone, IronOre, Wood, Apples, Grapes, Fish, Cheese, Wheat, "
       "Rice, Maize, Meat, Olives, Vegetables, Straw, Hide, Wax, Fertilizer, FishOil"},
      {"/freeze ON", C::Freeze{true}, ""},
      {"/freeze off", C::Freeze{false}, ""},
      {"/freeze", C::Freeze{true}, ""},
      {"/freeze Maybe", {}, "/freeze: 'maybe' \u2014 use on or off"},
      {"/maintenance", {}, "usage: /maintenance <on|off>"},
      {"/maintenance ON", C::Maintenance{true}, ""},
      {"/maintenance off", C::Maintenance{false}, ""},
      {"/maintenance x", {}, "usage: /maintenance <on|off>"},
      {"/timescale -3", C::SetClock{{}, 0.0}, ""},
      {"/timescale 120", C::SetClock{{}, 120.0}, ""},
      {"/timescale fast", {}, "usage: /timescale <x> (secondi di gioco per secondo reale)"},
      {"/timescale inf", {}, "usage: /timescale <x> (secondi di gioco per secondo reale)"},
      {"/timescale NaN", {}, "usage: /timescale <x> (secondi di gioco per secondo reale)"},
      {"/timescale 1e999", {}, "usage: /timescale <x> (secondi di gioco per secondo reale)"},
      {"/timescale", {}, "usage: /timescale <x> (secondi di gioco per secondo reale)"},
      {"/reboot", C::Reboot{60, {}}, ""},
      {"/reboot 5m going down", C::Reboot{300, "going down"}, ""},
      {"/reboot now please", C::Reboot{60, "now please"}, ""},
      {"/shutdown 1.5s", C::Shutdown{1, {}}, ""},
      {"/shutdown 1e300w", C::Shutdown{UINT64_MAX, {}}, ""},
      {"/shutdown 1e306w", C::Shutdown{60, "1e306w"}, ""},
      {"/announce    ", {}, "usage: /announce <testo>"},
      {"/announce hello   all", C::Announce{"hello all"}, ""},
      {"\u3000/ban\u00a0bob\u2003", C::Ban{"bob", {}, {}}, ""},
  };
  for (const auto& c : cases) {
    auto r = admin::parse(c.line);
    if (c.want) {
      // ASSERT rather than EXPECT, because the next line dereferences both layers of r; a failure
      // here ends the whole table.
      ASSERT_TRUE(r && *r) << c.line << " -> " << show(r);
      EXPECT_EQ(**r, *c.want) << c.line;
    } else {
      std::string got = show(r);
      EXPECT_EQ(got, std::string(c.error) == "none" ? "none" : "error: " + std::string(c.error)) << c.line;
    }
  }
}

// A bare number counts as seconds and the unit letter ignores case, so 5M is 300. Zero, negative
// and non-finite results give an empty optional, including 1e306w, whose product with 604800 is
// too large for a double.
TEST(AdminParse, Durations) {
  struct Case {
    const char* text;
    std::optional<double> secs;
  } cases[] = {
      {"7d", 604800}, {"30m", 1800}, {"5M", 300}, {" 2h ", 7200}, {"1.5h", 5400}, {"1w", 604800}, {"90", 90},
      {"", {}}, {"   ", {}}, {"d", {}}, {"0", {}}, {"-5m", {}}, {"abc", {}}, {"forever", {}}, {"Sempre", {}},
      {"infs", {}}, {"inf", {}}, {"nan", {}}, {"1e309", {}}, {"1e306w", {}}, {".5m", 30},
  };
  for (const auto& c : cases) EXPECT_EQ(admin::parse_duration(c.text), c.secs) << "'" << c.text << "'";
}

TEST(AdminParse, LookupRolesAndTexts) {
  ASSERT_NE(admin::find_command("/ban"), nullptr);
  EXPECT_EQ(admin::find_command("/ban")->usage, "/ban <username> [7d] [reason]");
  // Lookup is exact: lower case, with the slash and no trailing space. The case folding that lets
  // BAN bob parse is not done here.
  EXPECT_EQ(admin::find_command("/BAN"), nullptr);
  EXPECT_EQ(admin::find_command("ban"), nullptr);
  EXPECT_EQ(admin::find_command("/ban "), nullptr);
  EXPECT_EQ(admin::find_command("/timescale")->min_role, protocol::Role::Admin);
  EXPECT_EQ(protocol::role_from_name(" Admin "), protocol::Role::Admin);
  EXPECT_EQ(protocol::role_from_name("SUPERADMIN"), protocol::Role::Superadmin);
  EXPECT_EQ(protocol::role_from_name("gm"), protocol::Role::Gm);
  EXPECT_EQ(protocol::role_from_name("root"), protocol::Role::User);
  EXPECT_EQ(protocol::role_from_name(""), protocol::Role::User);
  // Two hex digits per byte from the first four bytes; the fifth, 9, does not appear.
  EXPECT_EQ(protocol::player_id_text(protocol::PlayerId{0x0A, 0xFF, 0x00, 0x3C, 9}), "0aff003c");
  EXPECT_EQ(protocol::format_unix_time(0), "1970-01-01 00:00 UTC");
  EXPECT_EQ(protocol::format_unix_time(86399), "1970-01-01 23:59 UTC");
  EXPECT_EQ(protocol::format_unix_time(951782400), "2000-02-29 00:00 UTC");
  EXPECT_EQ(protocol::format_unix_time(4102444800), "2100-01-01 00:00 UTC");
  EXPECT_EQ(AdminCommand(C::Spawn{}).min_role(), protocol::Role::Gm);
  EXPECT_EQ(AdminCommand(C::SetClock{}).min_role(), protocol::Role::Admin);
}

TEST(AdminCommandWire, VariantPositionThenFields) {
  AdminCommand give = C::Give{protocol::Resource::Wood, 300, "al"};
  // Give sits at position 10 and Wood at 3; 300 is a varint, low seven bits first (0x2C with the
  // continue bit is 0xAC, then 2); 1 marks the optional name as present and 2 is its length.
  EXPECT_EQ(codec::to_bytes(give), (codec::Bytes{10, 3, 0xAC, 0x02, 1, 2, 'a', 'l'}));
  AdminCommand cmds[] = {
      C::Ban{"b", 1.5, {}}, C::Weather{protocol::Vec3(0, 1, 0), 0.5f}, C::Spawn{protocol::UnitKind::Scout, {1, 2, 3}, 4},
      C::Tune{R"({"work":{"chop_secs":180}})", 2.0}, C::Shutdown{300, "bye"}, C::Save{},
  };
  for (const auto& c : cmds) EXPECT_EQ(codec::from_bytes<AdminCommand>(codec::to_bytes(c)).value(), c);
  // Reordering the alternatives would change this leading byte and break peers that use the old
  // numbering.
  EXPECT_EQ(codec::to_bytes(AdminCommand(C::Shutdown{1, {}}))[0], 19);
  EXPECT_FALSE(codec::from_bytes<AdminCommand>(codec::Bytes{20}));
}

}  // namespace
