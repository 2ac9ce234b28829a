#include <gtest/gtest.h>

#include "binding/binding.hpp"
#include "input/plugin.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace input {
namespace {

using engine::input::key;

class InputApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app.insert_resource(net::Settings{});
    app.add_plugins(InputPlugin{});
    step();
  }
  void step() { app.update(std::chrono::milliseconds(16)); }
  engine::input::InputSnapshot& devices() { return *app.world().resource_mut<engine::input::InputSnapshot>(); }
  const InputState& state() { return *app.world().resource<InputState>(); }
  const Bindings& bindings() { return *app.world().resource<Bindings>(); }
  void console(ConsoleInputCommand c) { app.world().resource_mut<engine::Messages<ConsoleInputCommand>>()->write(c); }
  InputCode code(std::string_view s) { return *binding::parse_input(s); }

  kelvo::testing::TempDir dir;
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  kelvo::testing::ScopedEnv platform{"KELVO_PLATFORM", std::nullopt};
  kelvo::testing::ScopedEnv deck{"SteamDeck", std::nullopt};
  engine::App app;
};

TEST_F(InputApp, KeysReachTheStateThroughTheChain) {
  devices().keys.press(key("KeyX"));
  step();
  EXPECT_TRUE(state().is_just_pressed(InputAction::stop));
  // The chat owning the keyboard silences the key from the next frame on.
  app.insert_resource(TextFocus{true, false});
  step();
  EXPECT_TRUE(app.world().resource<engine::ui::TextCapture>()->fields);
  step();
  EXPECT_FALSE(state().is_pressed(InputAction::stop));
}

TEST_F(InputApp, ConsoleBindReplacesTheClassSavesAndSurvivesTheRebuild) {
  console({ConsoleInputCommand::Bind{"pan_forward", "Space"}});
  step();
  EXPECT_EQ(bindings().get(InputAction::pan_forward), (std::vector<InputCode>{code("PadLeftStickY+"), code("Space")}));
  EXPECT_TRUE(app.world().resource<net::Settings>()->controls.bindings.contains("pan_forward"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "kelvo/kelvo-game/settings.json"));
  step();  // sync_bindings rebuilds from the changed settings: the same bindings
  EXPECT_EQ(bindings().get(InputAction::pan_forward).back(), code("Space"));

  console({ConsoleInputCommand::Bind{"Select", "LMB"}});
  step();
  EXPECT_EQ(bindings().get(InputAction::select), (std::vector<InputCode>{code("PadSouth"), code("MouseLeft")}));
  EXPECT_TRUE(app.world().resource<net::Settings>()->controls.bindings.contains("select"));

  const Bindings before = bindings();
  console({ConsoleInputCommand::Bind{"jump", "Space"}});
  console({ConsoleInputCommand::Bind{"stop", "nokey"}});
  console({ConsoleInputCommand::Controls{}});
  step();
  EXPECT_EQ(bindings(), before);
}

TEST(InputPluginBuild, PlatformSchemeAndExistingResources) {
  kelvo::testing::ScopedEnv platform{"KELVO_PLATFORM", "deck"};
  kelvo::testing::ScopedEnv scheme{"KELVO_INPUT", std::nullopt};
  engine::App app;
  app.insert_resource(PadInfo{"kept", true, GlyphStyle::Nintendo});
  app.add_plugins(InputPlugin{});  // no Settings: the controls defaults
  EXPECT_EQ(*app.world().resource<Platform>(), Platform::SteamDeck);
  EXPECT_TRUE(app.world().resource<InputState>()->gamepad);
  EXPECT_EQ(app.world().resource<InputState>()->glyphs, GlyphStyle::SteamDeck);
  EXPECT_EQ(app.world().resource<PadInfo>()->name, "kept");
}

}  // namespace
}  // namespace input
