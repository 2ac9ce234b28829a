/*
 * Feeds argument lists and small made-up environments to parse_command_line and checks the mode,
 * launch options and tool arguments that come back. The environment reaches the parser through a
 * lookup callback, so the outcome doesn't depend on the variables of the process running the
 * tests. One table covers options that can combine, and a second test covers the words that follow
 * a tool's option.
 */
#include <gtest/gtest.h>

#include <map>

#include "game/launch.hpp"

namespace game {
namespace {

struct Case {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  Mode mode;
  bool single_player;
  std::optional<std::string> balance;
  std::optional<std::string> spectate;  // as text
  bool windowed = false;
};

TEST(LaunchArgs, Table) {
  // `--balance` takes the next word even when it looks like an option: `--balance --sp` gives the
  // path "--sp" and still turns single player on. The first of two `--balance` wins, and one with
  // no word after it falls back to KELVO_BALANCE. A spectate address must be numeric, with IPv6 in
  // brackets; port 70000 is refused because ports end at 65535.
  const Case cases[] = {
      {{}, {}, Mode::Game, false, std::nullopt, std::nullopt},
      {{"--sp", "--character"}, {}, Mode::Character, false, std::nullopt, std::nullopt},
      {{"--composite", "--icons"}, {}, Mode::Composite, false, std::nullopt, std::nullopt},
      {{"--icons", "House"}, {}, Mode::Icons, false, std::nullopt, std::nullopt},
      {{"--single-player"}, {}, Mode::Game, true, std::nullopt, std::nullopt},
      {{}, {{"KELVO_DEV", "0"}}, Mode::Game, false, std::nullopt, std::nullopt},
      {{}, {{"KELVO_DEV", ""}}, Mode::Game, false, std::nullopt, std::nullopt},
      {{}, {{"KELVO_DEV", "1"}}, Mode::Game, true, std::nullopt, std::nullopt},
      {{}, {{"KELVO_DEV", "yes"}}, Mode::Game, true, std::nullopt, std::nullopt},
      {{}, {{"KELVO_DEV", "00"}}, Mode::Game, true, std::nullopt, std::nullopt},
      {{"--balance", "--sp"}, {}, Mode::Game, true, "--sp", std::nullopt},
      {{"--balance", "a.json", "--balance", "b.json"}, {}, Mode::Game, false, "a.json", std::nullopt},
      {{"--balance"}, {{"KELVO_BALANCE", "env.json"}}, Mode::Game, false, "env.json", std::nullopt},
      {{}, {{"KELVO_BALANCE", "env.json"}}, Mode::Game, false, "env.json", std::nullopt},
      {{"--spectate", "localhost:4000"}, {}, Mode::Game, false, std::nullopt, std::nullopt},
      {{"--spectate", "127.0.0.1:4000"}, {}, Mode::Game, false, std::nullopt, "127.0.0.1:4000"},
      {{"--spectate", "[::1]:4000"}, {}, Mode::Game, false, std::nullopt, "[::1]:4000"},
      {{"--spectate", "127.0.0.1:70000"}, {}, Mode::Game, false, std::nullopt, std::nullopt},
      {{"--spectate", "::1:4000"}, {}, Mode::Game, false, std::nullopt, std::nullopt},
      {{"--spectate"}, {}, Mode::Game, false, std::nullopt, std::nullopt},
      {{"--sp", "--spectate", "127.0.0.1:4000", "--windowed"}, {}, Mode::Game, true, std::nullopt, "127.0.0.1:4000", true},
  };
  for (const Case& c : cases) {
    // A variable the row doesn't list is reported as nullopt, that is, unset.
    const CommandLine cl = parse_command_line(c.args, [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    std::string where;
    for (const auto& a : c.args) where += a + " ";
    EXPECT_EQ(cl.mode, c.mode) << where;
    EXPECT_EQ(cl.launch.single_player, c.single_player) << where;
    EXPECT_EQ(cl.launch.balance_path, c.balance) << where;
    // A refused address leaves `spectate` unset, so it compares equal to nullopt.
    EXPECT_EQ(cl.launch.spectate ? std::optional(cl.launch.spectate->text()) : std::nullopt, c.spectate) << where;
    EXPECT_EQ(cl.windowed, c.windowed) << where;
  }
}

TEST(LaunchArgs, ToolArguments) {
  auto none = [](const char*) { return std::optional<std::string>(); };
  // Filters end at the next word starting with "--": House and Tower are kept, Wall after `--x` is
  // not.
  std::vector<std::string> icons{"--icons", "House", "Tower", "--x", "Wall"};
  EXPECT_EQ(parse_command_line(icons, none).icon_filters, (std::vector<std::string>{"House", "Tower"}));
  std::vector<std::string> icons2{"--icons", "--x"};
  EXPECT_TRUE(parse_command_line(icons2, none).icon_filters.empty());
  std::vector<std::string> comp{"--composite", "-v"};
  EXPECT_FALSE(parse_command_line(comp, none).composite_file);
  std::vector<std::string> missing{"--composite", "/no/such/file.json"};
  EXPECT_FALSE(parse_command_line(missing, none).composite_file);
}

}  // namespace
}  // namespace game
