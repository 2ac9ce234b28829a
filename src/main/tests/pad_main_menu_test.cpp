// The game's own application built in this process (game_app::build_game, as
// kelvo-dawn builds it) on SDL's offscreen driver in the test world: a player
// with a stored account and no account service reaches the main menu, picks
// up a pad (SDL's virtual controller) and drives the menu with it alone: the
// D-pad moves the focus down the column of buttons and the south button
// presses the focused one, which opens the settings screen.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <unistd.h>

#include <SDL.h>

#include "game_app.hpp"
#include "game_state/state.hpp"
#include "input/pad_nav.hpp"
#include "input/state.hpp"
#include "kelvo/base/env.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_process.hpp"
#include "kelvo/testing/virtual_pad.hpp"
#include "net/settings.hpp"
#include "screens/menu.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using game::AppState;

class PadMainMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.ready()) << folder.ready().error().chain();
    fs::create_directories(folder.folder() / "config/kelvo/kelvo-game");
    std::ofstream(folder.folder() / "config/kelvo/kelvo-game/account.json") << R"({"token": "tok", "username": "ada"})";
    ASSERT_EQ(::chdir(folder.folder().c_str()), 0) << folder.folder();
    gl_test::prepare_process();
    const game::CommandLine cl = game::parse_command_line({}, [](const char* name) { return kelvo::env_var(name); });
    game_app::build_game(app, net::Settings::load(), cl);
    ASSERT_FALSE(app.failed());
  }
  void TearDown() override {
    if (pad_device >= 0) SDL_JoystickDetachVirtual(pad_device);
  }

  // Frames at the game's own pace until `done` holds or a minute has passed.
  bool frames_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      app.update();
      if (done()) return true;
    }
    return false;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) app.update();
  }
  AppState state() { return app.world().resource<engine::State<AppState>>()->get(); }
  std::optional<menu::Action> focused() {
    const auto& f = app.world().resource<input::pad_nav::PadFocus>()->entity;
    if (!f) return std::nullopt;
    const auto* a = app.world().get<menu::Action>(*f);
    return a ? std::optional(*a) : std::nullopt;
  }
  // The top of the focused node's rectangle, logical pixels.
  float focused_top() {
    const auto& f = app.world().resource<input::pad_nav::PadFocus>()->entity;
    const auto* node = f ? app.world().get<engine::ui::ComputedNode>(*f) : nullptr;
    return node ? node->rect().min.y : -1.0f;
  }
  // A press and a release of one button, each in a frame of its own;
  // `while_pressed` looks at the frame of the press.
  void tap(SDL_GameControllerButton button, const std::function<void()>& while_pressed = {}) {
    SDL_JoystickSetVirtualButton(pad, button, SDL_PRESSED);
    SDL_GameControllerUpdate();
    app.update();
    if (while_pressed) while_pressed();
    SDL_JoystickSetVirtualButton(pad, button, SDL_RELEASED);
    SDL_GameControllerUpdate();
    frames(2);
  }

  kelvo::testing::GameRun folder;  // only its installation folder: the game runs here
  kelvo::testing::CwdGuard cwd;
  kelvo::testing::ScopedEnv video{"SDL_VIDEODRIVER", "offscreen"};
  kelvo::testing::ScopedEnv display{"DISPLAY", std::nullopt};
  kelvo::testing::ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", (folder.folder() / "config").string()};
  kelvo::testing::ScopedEnv cache{"KELVO_CACHE_DIR", (folder.folder() / "cache").string()};
  kelvo::testing::ScopedEnv no_update{"KELVO_NO_UPDATE_CHECK", "1"};
  // Nothing listens on the discard port: the token check fails at once and
  // the menu comes up offline.
  kelvo::testing::ScopedEnv service{"KELVO_API_URL", "http://127.0.0.1:9"};
  kelvo::testing::ScopedEnv scheme{"KELVO_INPUT", std::nullopt};
  // An offscreen window never has the input focus, without which SDL drops
  // the pad's events; a player's window has it.
  kelvo::testing::ScopedEnv background{"SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1"};
  engine::App app;
  int pad_device = -1;
  SDL_Joystick* pad = nullptr;
};

TEST_F(PadMainMenu, AVirtualPadMovesTheFocusDownTheMainMenuAndPressesTheFocusedButton) {
  ASSERT_TRUE(frames_until([&] {
    return state() == AppState::MainMenu && !app.world().query<engine::Entity, engine::With<menu::Action>>().is_empty();
  })) << "no main menu";
  EXPECT_FALSE(app.world().resource<input::InputState>()->gamepad) << "keyboard and mouse until the pad is used";

  pad_device = kelvo::testing::attach_virtual_pad("Kelvo test pad");
  ASSERT_GE(pad_device, 0) << SDL_GetError();
  ASSERT_TRUE(frames_until([&] { return !app.world().resource<engine::input::InputSnapshot>()->gamepads.empty(); }))
      << "the game never saw the pad";
  pad = SDL_JoystickFromInstanceID(app.world().resource<engine::input::InputSnapshot>()->gamepads.begin()->first);
  ASSERT_NE(pad, nullptr);
  EXPECT_FALSE(focused()) << "no focus before the pad is used";

  // Down the column from the first button, one button a press, to Settings
  // (offline, the greyed "Multiplayer (no connection)" sits between them and
  // takes the focus on the way).
  tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  EXPECT_TRUE(app.world().resource<input::InputState>()->gamepad) << "the pad took over";
  ASSERT_EQ(focused(), menu::Action::SinglePlayer) << "the first button in reading order";
  float last_top = focused_top();
  for (int i = 0; i < 3 && focused() != menu::Action::Settings; ++i) {
    tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_GT(focused_top(), last_top) << "the focus went down";
    last_top = focused_top();
  }
  ASSERT_EQ(focused(), menu::Action::Settings);

  // The focused button looks hovered to the player, unlike the one below it;
  // the picture is kept beside the build for a look.
  const fs::path shot = fs::path(KELVO_BINARY_DIR) / "pad_main_menu_focus.png";
  fs::remove(shot);
  app.world().resource_mut<engine::render::ScreenshotRequests>()->save_primary_window_to(shot);
  ASSERT_TRUE(frames_until([&] { return fs::exists(shot); }));
  auto picture = engine::render::read_png(shot);
  ASSERT_TRUE(picture) << picture.error().chain();
  std::optional<engine::ui::Rect> sign_out;
  for (auto [action, node] : app.world().query<const menu::Action&, const engine::ui::ComputedNode&>())
    if (action == menu::Action::SignOut) sign_out = node.rect();
  ASSERT_TRUE(sign_out);
  // Left of the label, on the button's face; the window is at scale 1.
  auto face = [&](const engine::ui::Rect& r) {
    return picture->pixel_rgba8(static_cast<std::uint32_t>(r.min.x + 24.0f),
                                static_cast<std::uint32_t>((r.min.y + r.max.y) * 0.5f));
  };
  const engine::Entity settings_button = *app.world().resource<input::pad_nav::PadFocus>()->entity;
  const auto focused_face = face(app.world().get<engine::ui::ComputedNode>(settings_button)->rect());
  const auto other_face = face(*sign_out);
  int difference = 0;
  for (int c = 0; c < 3; ++c) difference += std::abs(int{focused_face[c]} - int{other_face[c]});
  EXPECT_GT(difference, 24) << "the focus does not show";

  std::optional<engine::ui::Interaction> at_press;
  tap(SDL_CONTROLLER_BUTTON_A, [&] { at_press = *app.world().get<engine::ui::Interaction>(settings_button); });
  EXPECT_EQ(at_press, engine::ui::Interaction::Pressed) << "the focused button pressed as the pointer would";
  EXPECT_TRUE(frames_until([&] { return state() == AppState::Settings; })) << "the press did not open the settings";
}

}  // namespace
