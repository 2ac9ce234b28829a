// The console window: shown while open, its text rebuilt from the state
// only when the state changed, the hints of what is being typed.

#include <gtest/gtest.h>

#include "game_state/console_state.hpp"
#include "support.hpp"

namespace {

using namespace console_test;

class ConsoleWindow : public ::testing::Test {
 protected:
  template <class Marker>
  engine::Entity the() {
    for (engine::Entity e : console.app.world().query<engine::Entity, engine::With<Marker>>()) return e;
    ADD_FAILURE() << "no console entity";
    return {};
  }
  engine::Visibility visibility() { return *console.app.world().get<engine::Visibility>(the<console::ConsoleRoot>()); }
  std::string text() { return console.app.world().get<engine::ui::Text>(the<console::ConsoleTextTag>())->value; }
  void overwrite_text(std::string s) {
    console.app.world().get_mut<engine::ui::Text>(the<console::ConsoleTextTag>())->value = std::move(s);
  }
  ConsoleApp console{Role::User};
};

TEST_F(ConsoleWindow, ShownWhileOpenAndRebuiltOnlyOnAChange) {
  EXPECT_EQ(visibility(), engine::Visibility::Hidden);
  EXPECT_EQ(text(), "");
  // The first opening shows the bare prompt: no empty line above it.
  console.step({BACKSLASH});
  EXPECT_EQ(visibility(), engine::Visibility::Visible);
  EXPECT_EQ(text(), "> _");
  console.run("/lut");
  console.step(keys_of("/s"));
  EXPECT_EQ(text(), "> /lut\nok\n> /s_\n  /sky   /stats");

  // Nothing changed, nothing rebuilt (not even a role change alone).
  overwrite_text("stale");
  console.set_role(Role::Admin);
  console.step();
  EXPECT_EQ(text(), "stale");
  console.step({press("Backspace")});
  EXPECT_EQ(text(), "> /lut\nok\n> /_\n  /walkable   /place   /bind   /controls   /coords   /sky");

  // Closed, the panel hides and keeps its text; opening again rebuilds it.
  console.step({BACKSLASH});
  EXPECT_EQ(visibility(), engine::Visibility::Hidden);
  EXPECT_EQ(text(), "> /lut\nok\n> /_\n  /walkable   /place   /bind   /controls   /coords   /sky");
  console.state_mut().push_line("Bea ti invita in «Aquile» — /guild accept Aquile");
  console.step();
  EXPECT_EQ(visibility(), engine::Visibility::Hidden);
  console.step({BACKSLASH});
  EXPECT_EQ(text(), "> /lut\nok\nBea ti invita in «Aquile» — /guild accept Aquile\n> _");
}

TEST(ConsoleText, HintsAreTheAllowedWordsThatBeginWithTheTypedText) {
  struct Case {
    Role role;
    std::string input;
    std::string hints;  // the line after the prompt, without its two spaces
  } cases[] = {
      {Role::User, "/s", "/sky   /stats"},
      {Role::Admin, "/s", "/sky   /stats   /spawn   /save   /serverstats   /shutdown"},
      {Role::Superadmin, "/", "/walkable   /place   /bind   /controls   /coords   /sky"},
      {Role::User, " /st", "/stats"},
      {Role::Gm, "/t", "/treescale   /treepick   /tp"},
      {Role::User, "/t", "/treescale   /treepick"},
      {Role::User, "/sky", "/sky"},
      {Role::User, "/sky dome", ""},
      {Role::User, "/SKY", ""},
      {Role::User, "   ", ""},
      {Role::User, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    game::ConsoleState s;
    s.input = c.input;
    const std::string prompt = "> " + c.input + "_";
    EXPECT_EQ(console::console_text(s, c.role), c.hints.empty() ? prompt : prompt + "\n  " + c.hints);
  }
}

}  // namespace
