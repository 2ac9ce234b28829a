#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include <SDL.h>

#include "binding/binding.hpp"
#include "input/plugin.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/virtual_pad.hpp"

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
  void console(game::ConsoleCommand::Bind b) { app.world().send(game::ConsoleCommand{std::move(b)}); }
  void console(game::ConsoleCommand::Controls c) { app.world().send(game::ConsoleCommand{c}); }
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

TEST_F(InputApp, PinchesOfTheFrameZoomInStepsLikeTheWheel) {
  devices().pinch = {0.1f, 0.05f};
  step();
  EXPECT_NEAR(state().zoom_steps, 6.0f * 0.15f, 1e-5f);
  devices().pinch = {-0.1f};
  step();
  EXPECT_NEAR(state().zoom_steps, -0.6f, 1e-5f);
  devices().pinch.clear();
  step();
  EXPECT_EQ(state().zoom_steps, 0.0f);
}

TEST_F(InputApp, ConsoleBindReplacesTheClassSavesAndSurvivesTheRebuild) {
  kelvo::testing::LogCapture log("kelvo_game::input");
  console(game::ConsoleCommand::Bind{"pan_forward", "Space"});
  step();
  EXPECT_TRUE(log.contains("bind pan_forward → Spc")) << log.text();
  EXPECT_EQ(bindings().get(InputAction::pan_forward), (std::vector<InputCode>{code("PadLeftStickY+"), code("Space")}));
  EXPECT_TRUE(app.world().resource<net::Settings>()->controls.bindings.contains("pan_forward"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "kelvo/kelvo-game/settings.json"));
  step();  // sync_bindings rebuilds from the changed settings: the same bindings
  EXPECT_EQ(bindings().get(InputAction::pan_forward).back(), code("Space"));

  console(game::ConsoleCommand::Bind{"Select", "LMB"});
  step();
  EXPECT_EQ(bindings().get(InputAction::select), (std::vector<InputCode>{code("PadSouth"), code("MouseLeft")}));
  EXPECT_TRUE(app.world().resource<net::Settings>()->controls.bindings.contains("select"));

  const Bindings before = bindings();
  console(game::ConsoleCommand::Bind{"jump", "Space"});
  console(game::ConsoleCommand::Bind{"stop", "nokey"});
  // A key the framework names but the key table does not hold: no input.
  console(game::ConsoleCommand::Bind{"stop", "printscreen"});
  console(game::ConsoleCommand::Controls{});
  step();
  EXPECT_EQ(bindings(), before);
  EXPECT_TRUE(log.contains("warning /bind: azione ignota 'jump' (vedi le impostazioni → Controls)")) << log.text();
  EXPECT_TRUE(log.contains("warning /bind: input ignoto 'nokey'")) << log.text();
  EXPECT_TRUE(log.contains("info [input] piattaforma Linux · schema Keyboard & mouse · glifi Xbox · controller nessuno"))
      << log.text();
  EXPECT_EQ(log.count("/bind: input ignoto 'printscreen'"), 1u) << log.text();
}

// SDL's event queue read into the device snapshot at the start of every
// frame, as the window does, but with no window: a frame's events are the
// ones pushed before its update.
class SdlInputApp : public InputApp {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    app.add_systems(engine::PreUpdate,
                    engine::system([this](engine::ResMut<engine::input::InputSnapshot> snap) {
                      collector->begin_frame(*snap);
                      SDL_Event e;
                      while (SDL_PollEvent(&e)) collector->handle(e, *snap);
                      collector->end_frame(*snap);
                    }).in_set(engine::window::WindowSystems::Poll));
    InputApp::SetUp();
  }
  void TearDown() override {
    collector.reset();  // closes its controllers while SDL still runs
    if (pad_device >= 0) SDL_JoystickDetachVirtual(pad_device);
    SDL_Quit();
  }

  static void push(Uint32 type, const std::function<void(SDL_Event&)>& fill) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    fill(e);
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
  void key(Uint32 type, SDL_Scancode code) {
    push(type, [&](SDL_Event& e) { e.key.keysym.scancode = code; });
  }
  void mouse(Uint32 type, Uint8 button) {
    push(type, [&](SDL_Event& e) { e.button.button = button; });
  }
  // A virtual pad, known to the snapshot from the next frame on.
  SDL_Joystick* attach_pad() {
    pad_device = kelvo::testing::attach_virtual_pad("Kelvo test pad");
    if (pad_device < 0) return nullptr;
    step();
    if (devices().gamepads.empty()) return nullptr;
    return SDL_JoystickFromInstanceID(devices().gamepads.begin()->first);
  }
  static void pad_button(SDL_Joystick* pad, Uint8 state) {
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, state);
    SDL_GameControllerUpdate();  // queues the button's event now
  }

  kelvo::testing::ScopedEnv video{"SDL_VIDEODRIVER", "dummy"};
  std::optional<engine::input::SdlInputCollector> collector{std::in_place};
  int pad_device = -1;
};

// At a few frames a second a tap often falls between two frames: its press and
// its release reach the same frame, and the action must still be pressed once.
TEST_F(SdlInputApp, ATapBetweenTwoFramesIsPressedInTheNextOne) {
  SDL_Joystick* pad = attach_pad();
  ASSERT_NE(pad, nullptr) << SDL_GetError();
  const struct {
    const char* input;
    InputAction action;
    std::function<void()> press, release;
  } taps[] = {
      {"F12", InputAction::screenshot, [&] { key(SDL_KEYDOWN, SDL_SCANCODE_F12); },
       [&] { key(SDL_KEYUP, SDL_SCANCODE_F12); }},
      {"MouseLeft", InputAction::select, [&] { mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT); },
       [&] { mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT); }},
      {"PadSouth", InputAction::ui_accept, [&] { pad_button(pad, SDL_PRESSED); },
       [&] { pad_button(pad, SDL_RELEASED); }},
  };
  for (const auto& tap : taps) {
    SCOPED_TRACE(tap.input);
    tap.press();
    tap.release();
    step();
    EXPECT_TRUE(state().is_just_pressed(tap.action));
    EXPECT_TRUE(state().is_pressed(tap.action));
    EXPECT_FALSE(state().is_just_released(tap.action));
    // The release is the next frame's: every press comes with one release.
    step();
    EXPECT_FALSE(state().is_just_pressed(tap.action));
    EXPECT_TRUE(state().is_just_released(tap.action));
    EXPECT_FALSE(state().is_pressed(tap.action));
    step();
    EXPECT_FALSE(state().is_just_released(tap.action));

    // Held, let go and pressed again between two frames: released in the
    // next frame, pressed anew in the one after.
    tap.press();
    step();
    ASSERT_TRUE(state().is_pressed(tap.action));
    tap.release();
    tap.press();
    step();
    EXPECT_TRUE(state().is_just_released(tap.action));
    EXPECT_FALSE(state().is_pressed(tap.action));
    step();
    EXPECT_TRUE(state().is_just_pressed(tap.action));
    EXPECT_TRUE(state().is_pressed(tap.action));
    tap.release();
    step();
    EXPECT_TRUE(state().is_just_released(tap.action));
  }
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
