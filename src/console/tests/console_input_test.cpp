// The console's command line: typed lines become commands, usage answers or
// pending clicks; the toggle and the line editing; the help listing and the
// log's length; what the handlers log reaching the log.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "console/tables.hpp"
#include "game_state/console_state.hpp"
#include "input/plugin.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "support.hpp"

namespace {

using namespace console_test;
using game::GuildCommand;
using game::PendingClick;
using protocol::AdminCommand;

struct Case {
  Role role;
  std::string line;
  std::optional<Command> command;  // written, answered with "ok"
  std::string reply;               // the answer otherwise
  PendingClick pending{};
  bool open = true;
};

Command guild(GuildCommand::Info) { return Command{Command::Guild{GuildCommand{GuildCommand::Info{}}}}; }
template <class Op>
Command guild(Op op) {
  return Command{Command::Guild{GuildCommand{std::move(op)}}};
}
Command balance(std::string path, std::string value, std::optional<double> days) {
  return Command{Command::Balance{Command::BalanceChange{std::move(path), std::move(value), days}}};
}
std::optional<Command> none() { return std::nullopt; }

TEST(ConsoleInput, TypedLinesBecomeCommandsAnswersOrClicks) {
  const std::string soldiers = "spawn 1000 Soldier: click on the map (Esc cancels)";
  const PendingClick thousand{PendingClick::Spawn{0, 1000}};
  const Case cases[] = {
      // The role check comes before any parsing, the server's commands included.
      {Role::User, "/spawn 5", none(), "/spawn: riservato a gm o superiore"},
      {Role::User, "/kick bob", none(), "/kick: riservato a gm o superiore"},
      {Role::User, "/weather rain", none(), "/weather: riservato a gm o superiore"},
      {Role::Gm, "/save", none(), "/save: riservato a admin o superiore"},
      {Role::Gm, "/date 2", none(), "/date: riservato a admin o superiore"},
      // The server's commands, parsed here and carried whole.
      {Role::Superadmin, "/kick bob spam", Command{Command::Admin{AdminCommand::Kick{"bob", "spam"}}}, "ok"},
      {Role::Gm, "/PLAYERS", Command{Command::Admin{AdminCommand::Players{}}}, "ok"},
      {Role::Gm, "/kick", none(), "usage: /kick <username> [motivo]"},
      // "/spawn" waits for a click with the console closed.
      {Role::Gm, "/spawn", none(), soldiers, thousand, false},
      {Role::Gm, "/spawn 999999 scout", none(), "spawn 999999 Scout: click on the map (Esc cancels)",
       PendingClick{PendingClick::Spawn{2, 50'000}}, false},
      {Role::Gm, "/spawn abc", none(), soldiers, thousand, false},
      {Role::Gm, "/spawn 99999999999", none(), soldiers, thousand, false},
      {Role::Gm, "/spawn 0", none(), "spawn 0 Soldier: click on the map (Esc cancels)",
       PendingClick{PendingClick::Spawn{0, 0}}, false},
      {Role::Gm, "/spawn 5 VILLAGER", none(), "spawn 5 Villager: click on the map (Esc cancels)",
       PendingClick{PendingClick::Spawn{1, 5}}, false},
      {Role::Gm, "/spawn 5 archer", none(), "usage: /spawn <n> [soldier|villager|scout]"},
      {Role::User, "/coords", none(), "coords: click on the map (Esc cancels)", PendingClick{PendingClick::Coords{}},
       false},
      // Numbers of the console's own commands are plain decimals.
      {Role::Admin, "/date 13", none(), "usage: /date <month 1-12> [day 1-30]"},
      {Role::Admin, "/date 0", none(), "usage: /date <month 1-12> [day 1-30]"},
      {Role::Admin, "/date 0x2", none(), "usage: /date <month 1-12> [day 1-30]"},
      {Role::Admin, "/date 2 45", Command{Command::Date{2, 45}}, "ok"},
      {Role::Admin, "/date +2 x", Command{Command::Date{2, std::nullopt}}, "ok"},
      {Role::Admin, "/balance", Command{Command::Balance{}}, "ok"},
      {Role::Admin, "/balance work.chop_secs", none(),
       "usage: /balance [<path> <value> [days]]  e.g. /balance work.chop_secs 180"},
      {Role::Admin, "/balance work.chop_secs 180 x", balance("work.chop_secs", "180", std::nullopt), "ok"},
      {Role::Admin, "/balance work.chop_secs 180 inf", balance("work.chop_secs", "180", std::nullopt), "ok"},
      {Role::Admin, "/balance Work.Chop_Secs 180 2.5 more", balance("Work.Chop_Secs", "180", 2.5), "ok"},
      // The guild words; a name keeps its case and its inner spaces.
      {Role::User, "/guild", guild(GuildCommand::Info{}), "ok"},
      {Role::User, "/guild create", none(), "usage: /guild create <name>"},
      {Role::User, "/guild create Red Fox", guild(GuildCommand::Create{"Red Fox"}), "ok"},
      {Role::User, "/guild  create   Red  Fox", guild(GuildCommand::Create{"Red  Fox"}), "ok"},
      {Role::User, "/guild invite", none(), "usage: /guild invite <username>"},
      {Role::User, "/guild accept", none(), "usage: /guild accept <guild name>"},
      {Role::User, "/guild accept Aquile", guild(GuildCommand::Accept{"Aquile"}), "ok"},
      {Role::User, "/guild LEAVE now", guild(GuildCommand::Leave{}), "ok"},
      {Role::User, "/guild join", none(), "/guild: 'join' — use create, invite, accept or leave"},
      // The planet's commands.
      {Role::User, "/foliage 3", Command{Command::Foliage{3}}, "ok"},
      {Role::User, "/foliage Med", Command{Command::Foliage{2}}, "ok"},
      {Role::User, "/foliage", Command{Command::Foliage{}}, "ok"},
      {Role::User, "/foliage 5", none(), "usage: /foliage [potato|low|medium|high|ultra]"},
      {Role::User, "/exaggeration nan", none(), "usage: /exaggeration <x>"},
      {Role::User, "/exaggeration inf", Command{Command::Exaggeration{INFINITY}}, "ok"},
      {Role::User, "/riverscale 1e2", Command{Command::RiverScale{100.0f}}, "ok"},
      {Role::User, "/treescale", none(), "usage: /treescale <x>"},
      {Role::User, "/layer trees", Command{Command::Layer{3}}, "ok"},
      {Role::User, "/layer sky", none(), "usage: /layer water|terrain|river|trees"},
      // The rest of the game's words.
      {Role::User, "/preset", Command{Command::Preset{}}, "ok"},
      {Role::User, "/preset ULTRA", Command{Command::Preset{4}}, "ok"},
      {Role::User, "/preset custom", none(), "usage: /preset [potato|low|medium|high|ultra]"},
      {Role::User, "/Sky Dome", Command{Command::Sky{0}}, "ok"},
      {Role::User, "/sky", none(), "usage: /sky dome|clouds|limb"},
      {Role::Gm, "/weather rain", Command{Command::Weather{0.75f}}, "ok"},
      {Role::Gm, "/weather reset", Command{Command::WeatherReset{}}, "ok"},
      {Role::Gm, "/weather", none(), "usage: /weather clear|cloudy|rain|storm|reset"},
      {Role::User, "/walkable", Command{Command::Walkable{2}}, "ok"},
      {Role::User, "/walkable coarse", Command{Command::Walkable{0}}, "ok"},
      {Role::User, "/walkable x", none(), "/walkable: 'x' — use fine or coarse"},
      {Role::User, "/place house", Command{Command::Place{1}}, "ok"},
      {Role::User, "/place tower", none(), "usage: /place <warehouse|house>"},
      {Role::User, "/bind Pan_Forward Space extra", Command{Command::Bind{"pan_forward", "space"}}, "ok"},
      {Role::User, "/bind pan_forward", none(), "usage: /bind <action> <key>  (see /help)"},
      {Role::User, "/lut please", Command{Command::Lut{}}, "ok"},
      {Role::User, "/controls", Command{Command::Controls{}}, "ok"},
      {Role::User, "hello", none(), "unknown command: hello — /help"},
      {Role::User, "/Nope", none(), "unknown command: /nope — /help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ConsoleApp console(c.role);
    console.run("  " + c.line + " ");
    if (c.command) {
      ASSERT_EQ(console.written.size(), 1u);
      EXPECT_TRUE(console.written[0] == *c.command) << "tag " << int(console.written[0].tag());
    } else {
      EXPECT_TRUE(console.written.empty());
    }
    // The echo is the line as typed, trimmed.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"> " + c.line, c.reply}));
    EXPECT_TRUE(console.state().pending == c.pending);
    EXPECT_EQ(console.state().open, c.open);
    EXPECT_EQ(console.state().input, "");
  }
}

TEST(ConsoleInput, BlankLinesAndLineEditing) {
  ConsoleApp console;
  console.run("   ");
  EXPECT_TRUE(console.lines().empty());
  EXPECT_TRUE(console.written.empty());
  EXPECT_TRUE(console.state().open);

  // Backspace takes a whole character, and nothing from an empty line.
  std::vector<KeyboardMessage> keys = keys_of("aè");
  keys.push_back(press("Backspace"));
  console.step(keys);
  EXPECT_EQ(console.state().input, "a");
  console.step({press("Backspace"), press("Backspace"), press("Backspace")});
  EXPECT_EQ(console.state().input, "");
  // Control characters and keys without text add nothing; releases are skipped.
  console.step({typed("x\ty\x7f"), press("ArrowLeft"), press("Tab"), release("KeyZ"), press("Space"), typed("\xc2\x85")});
  EXPECT_EQ(console.state().input, "xy ");
}

TEST(ConsoleInput, TheToggleKeys) {
  ConsoleApp console;
  // "\" opens and is never typed; "|" closes, whatever was typed goes.
  console.step({BACKSLASH});
  EXPECT_TRUE(console.state().open);
  EXPECT_TRUE(console.focus().console_open);
  console.step(keys_of("ab"));
  console.step({press("Backslash", "|")});
  EXPECT_FALSE(console.state().open);
  EXPECT_FALSE(console.focus().console_open);
  EXPECT_EQ(console.state().input, "");
  // A key bound to the console toggles too, a release never does.
  console.app.world().resource_mut<input::Bindings>()->set(input::InputAction::console,
                                                           {input::InputCode::key(key("F2"))});
  console.step({press("F2"), release("F2")});
  EXPECT_TRUE(console.state().open);
  console.step(keys_of("x"));
  console.step({BACKSLASH});
  EXPECT_FALSE(console.state().open);
  EXPECT_EQ(console.state().input, "");

  // While the chat types, the key opens nothing; an open console still closes.
  console.focus().chat_typing = true;
  console.step({BACKSLASH});
  EXPECT_FALSE(console.state().open);
  console.focus().chat_typing = false;
  console.step({BACKSLASH});
  console.focus().chat_typing = true;
  console.step({BACKSLASH});
  EXPECT_FALSE(console.state().open);
  EXPECT_FALSE(console.focus().console_open);
  console.focus().chat_typing = false;

  // Escape closes and drops a pending click; the toggle keeps it.
  console.run("/coords");
  ASSERT_FALSE(console.state().pending.is_none());
  console.step({BACKSLASH});
  console.step({BACKSLASH});
  EXPECT_FALSE(console.state().pending.is_none());
  console.step({BACKSLASH});
  console.step({press("Escape")});
  EXPECT_FALSE(console.state().open);
  EXPECT_TRUE(console.state().pending.is_none());
  EXPECT_FALSE(console.focus().console_open);
  // Closed, other keys are nobody's business here.
  console.step(keys_of("abc"));
  EXPECT_EQ(console.state().input, "");
}

TEST(ConsoleLog, KeepsTheNewestEightLines) {
  game::ConsoleState s;
  for (int i = 0; i < 8; ++i) s.push_line("l" + std::to_string(i));
  s.push_line("l8");
  ASSERT_EQ(s.lines.size(), 8u);
  EXPECT_EQ(s.lines.front(), "l1");
  struct Case {
    std::size_t before;
    std::string first_after;
  } cases[] = {{6, "l0"}, {7, "l1"}};
  for (const Case& c : cases) {
    game::ConsoleState r;
    for (std::size_t i = 0; i < c.before; ++i) r.push_line("l" + std::to_string(i));
    r.push_reply("/lut", "ok");
    EXPECT_EQ(r.lines.size(), 8u);
    EXPECT_EQ(r.lines.front(), c.first_after);
    EXPECT_EQ(r.lines[6], "> /lut");
    EXPECT_EQ(r.lines.back(), "ok");
  }

  // Five commands leave four echo and reply pairs.
  ConsoleApp console;
  for (const char* line : {"/lut", "/stats", "/mine", "/punch", "/treepick"}) console.run(line);
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"> /stats", "ok", "> /mine", "ok", "> /punch", "ok",
                                                       "> /treepick", "ok"}));
}

TEST(ConsoleHelp, ListsWhatTheRoleAllowsOrderedByRole) {
  struct Case {
    Role role;
    std::size_t lines;
  } cases[] = {{Role::User, 19}, {Role::Gm, 32}, {Role::Admin, 40}, {Role::Superadmin, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(protocol::role_name(c.role));
    const std::vector<std::string> listing = console::help_listing(c.role);
    EXPECT_EQ(listing.size(), c.lines);
    for (const console::HelpLine& l : console::help_lines(c.role)) EXPECT_LE(l.min_role, c.role);
    // Ordered by role, table order within one: game rows before the server's.
    std::vector<Role> roles;
    for (const console::HelpLine& l : console::help_lines(c.role)) roles.push_back(l.min_role);
    std::stable_sort(roles.begin(), roles.end());
    for (std::size_t i = 0; i < listing.size(); ++i) {
      const bool tagged = listing[i].find(" [gm] — ") != std::string::npos ||
                          listing[i].find(" [admin] — ") != std::string::npos;
      EXPECT_EQ(tagged, roles[i] != Role::User) << listing[i];
    }
  }
  const std::vector<std::string> admin = console::help_listing(Role::Admin);
  EXPECT_EQ(admin.front(), "  /walkable — nav grid: [fine|coarse], no arg = on/off");
  EXPECT_EQ(admin[2], "  /bind <action> <key> — rebind a command (key, `lmb`, `padx`…)");
  EXPECT_EQ(admin[19], "  /spawn <n> [kind] [gm] — spawn n units: soldier (default), villager, scout");
  EXPECT_EQ(admin[21], "  /players [gm] — who is online: role, villages, loading");
  EXPECT_EQ(admin[32], "  /date <month> [day] [admin] — set the date (to try the seasons)");
  EXPECT_EQ(admin[34], "  /timescale <x> [admin] — time speed (default 60)");
  EXPECT_EQ(admin.back(), "  /shutdown [5m] [message] [admin] — stop the server after a countdown");
}

TEST(ConsoleHelp, KeepsTheLineBeforeItThenTheNextLineCutsBackToEight) {
  ConsoleApp console(Role::Admin);
  console.run("/lut");
  console.run("/stats");
  console.run("/HELP");
  std::vector<std::string> lines = console.lines();
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[0], "ok");
  EXPECT_EQ(lines[1], "> /help");
  EXPECT_EQ(lines[2], console::help_listing(Role::Admin)[0]);
  EXPECT_TRUE(console.written.size() == 2u);  // /help writes nothing
  console.state_mut().push_line("gilda «Aquile» — 1 membri: Ada");
  EXPECT_EQ(console.lines().size(), 8u);

  // "/" alone lists too, echoed as "/help"; a gm sees 32 lines.
  ConsoleApp gm(Role::Gm);
  gm.run("/");
  lines = gm.lines();
  ASSERT_EQ(lines.size(), 33u);
  EXPECT_EQ(lines[0], "> /help");
}

// A handler that answers only in its log: its line reaches the console after
// the "ok", and only in the frames right after the command.
// A hand that lingers on the key holds it past the repeat delay: the press
// opens (or closes) the console once, its repeats neither toggle it again nor
// type the character, while held editing keys go on repeating.
TEST(ConsoleInput, AHeldToggleKeyTogglesOnce) {
  ConsoleApp console;
  const KeyboardMessage again = kelvo::testing::repeat("Backslash", "\\");
  for (const bool open : {true, false}) {
    console.step({BACKSLASH});
    console.step({again});
    console.step({again, again, again});
    console.step({release("Backslash")});
    EXPECT_EQ(console.state().open, open);
    EXPECT_EQ(console.focus().console_open, open);
    EXPECT_EQ(console.state().input, "");
    if (!open) continue;
    console.step({press("KeyA", "a"), kelvo::testing::repeat("KeyA", "a"), kelvo::testing::repeat("KeyA", "a")});
    console.step({kelvo::testing::repeat("Backspace")});
    EXPECT_EQ(console.state().input, "aa");
    // A key bound to the console, held: the same.
    console.app.world().resource_mut<input::Bindings>()->set(
        input::InputAction::console, {input::InputCode::key(key("Backslash")), input::InputCode::key(key("F2"))});
    console.step({kelvo::testing::repeat("F2")});
    EXPECT_TRUE(console.state().open);
  }
}

TEST(ConsoleInput, WhatTheBindHandlerLogsReachesTheLog) {
  kelvo::testing::TempDir dir;
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  ConsoleApp console(Role::User);
  console.app.insert_resource(net::Settings{});
  console.app.init_resource<input::PadInfo>();
  console.app.add_systems(engine::Update, engine::system<input::apply_console_bind>());
  console.run("/bind nosuchaction x");
  console.step();
  console.step();
  const std::vector<std::string> lines = console.lines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "> /bind nosuchaction x");
  EXPECT_EQ(lines[1], "ok");
  EXPECT_EQ(lines[2], "/bind: azione ignota 'nosuchaction' (vedi le impostazioni → Controls)");

  // Later lines of the same logger, and other loggers at any time, stay in the log only.
  kelvo::log::get("kelvo_game::input")->warn("più tardi");
  console.run("/lut");
  kelvo::log::get("kelvo_game::game")->warn("altro");
  console.step();
  console.run("/preset");
  kelvo::log::get("kelvo_game::plugins::graphics")->info("[gfx] preset Medium");
  console.step();
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"> /bind nosuchaction x", "ok",
                                                       "/bind: azione ignota 'nosuchaction' (vedi le impostazioni → Controls)",
                                                       "> /lut", "ok", "> /preset", "ok", "[gfx] preset Medium"}));
}

}  // namespace
