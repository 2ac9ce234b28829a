// A menu driven by a pad alone, from SDL's events up: a virtual controller's
// D-pad and south button go through the bindings into the frame's actions,
// the focus moves down a column of laid-out buttons and the focused one is
// pressed as the interface's own pointer would press it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>

#include <SDL.h>

#include "input/plugin.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/virtual_pad.hpp"
#include "pad_nav/navigation.hpp"
#include "pad_nav/plugin.hpp"

namespace input::pad_nav {
namespace {

using namespace std::chrono_literals;
namespace ui = engine::ui;

// Drives the whole input path with real SDL events: tap() changes the virtual pad, step() runs a
// frame in which the collector fills the snapshot, and focus() reads what the navigation made of
// it. googletest calls TearDown even after a fatal failure in SetUp, so the teardown must cope
// with a half-built fixture.
class PadMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    app.insert_resource(net::Settings{});
    app.add_plugins(engine::window::WindowPlugin::headless_mode(), ui::UiPlugin{});
    app.insert_resource(ui::UiViewport{{800.0f, 600.0f}, 1.0f});
    // SDL's queue read into the device snapshot at the start of each frame,
    // as the window does.
    app.add_systems(engine::PreUpdate,
                    engine::system([this](engine::ResMut<engine::input::InputSnapshot> snap) {
                      collector->begin_frame(*snap);
                      // Drains the whole queue, so a button change posted before step() is seen in
                      // that same frame.
                      SDL_Event e;
                      while (SDL_PollEvent(&e)) collector->handle(e, *snap);
                      collector->end_frame(*snap);
                    }).in_set(engine::window::WindowSystems::Poll));
    app.add_plugins(InputPlugin{}, PadNavPlugin{});
    const engine::Entity root = app.world().spawn(
        ui::Node{.width = ui::percent(100), .height = ui::percent(100), .flex_direction = ui::FlexDirection::Column,
                 .justify_content = ui::JustifyContent::Center, .align_items = ui::AlignItems::Center});
    // Each button takes 48 + 2 * 8 = 64 px of the column, 192 px in all; centred in 600 px, their
    // tops lie at 212, 276 and 340, in the order of the array.
    for (engine::Entity& b : buttons) {
      b = app.world().spawn(ui::Node{.width = ui::px(240), .height = ui::px(48), .margin = ui::UiRect::all(ui::px(8))},
                            ui::Button{}, ui::BackgroundColor{ui::Color::srgba(0.5f, 0.4f, 0.3f, 1.0f)});
      app.world().set_parent(b, root);
    }
    step();
    pad_device = kelvo::testing::attach_virtual_pad("Kelvo test pad");
    ASSERT_GE(pad_device, 0) << SDL_GetError();
    // Attaching queues SDL's device-added event; this frame hands it to the collector, which must
    // have opened the pad before the lookup by instance id below can find it.
    step();
    const auto& pads = app.world().resource<engine::input::InputSnapshot>()->gamepads;
    ASSERT_FALSE(pads.empty());
    pad = SDL_JoystickFromInstanceID(pads.begin()->first);
    ASSERT_NE(pad, nullptr);
  }
  void TearDown() override {
    // Destroyed while SDL is still running; as a plain member it would outlive SDL_Quit. No step()
    // may follow, since the polling system dereferences it.
    collector.reset();
    if (pad_device >= 0) SDL_JoystickDetachVirtual(pad_device);
    SDL_Quit();
  }
  void step() { app.update(16ms); }
  // A press and release of one button, each in a frame of its own.
  void tap(SDL_GameControllerButton button) {
    for (const Uint8 state : {Uint8{SDL_PRESSED}, Uint8{SDL_RELEASED}}) {
      SDL_JoystickSetVirtualButton(pad, button, state);
      // Setting the virtual button only stores its state; the update turns the change into events
      // for the next step() to read.
      SDL_GameControllerUpdate();
      step();
      // Read before the release frame can change it. An accept has already dropped the focus by
      // now, so the index comes from last_index.
      if (state == SDL_PRESSED) seen_after_press = *app.world().get<ui::Interaction>(buttons[focused_index()]);
    }
  }
  std::size_t focused_index() {
    const auto f = app.world().resource<PadFocus>()->entity;
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (f == buttons[i]) return i;
    return last_index;
  }
  // Also records the index in last_index, so a test must call this before tapping accept: with
  // button 1 focused, that call makes tap() look at button 1 afterwards.
  std::optional<std::size_t> focus() {
    const auto f = app.world().resource<PadFocus>()->entity;
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (f == buttons[i]) return last_index = i;
    return std::nullopt;
  }

  kelvo::testing::TempDir home{"kelvo-pad-menu"};
  // Members initialise in declaration order: home exists before its path is used here, and the
  // environment is set before app is built.
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", home.path().string()};
  kelvo::testing::ScopedEnv video{"SDL_VIDEODRIVER", "dummy"};
  kelvo::testing::ScopedEnv scheme{"KELVO_INPUT", "gamepad"};
  engine::App app;
  std::optional<engine::input::SdlInputCollector> collector{std::in_place};
  int pad_device = -1;
  SDL_Joystick* pad = nullptr;
  std::array<engine::Entity, 3> buttons{};
  std::size_t last_index = 0;
  ui::Interaction seen_after_press = ui::Interaction::None;
};

TEST_F(PadMenu, TheDpadMovesTheFocusDownTheColumnAndTheSouthButtonPressesIt) {
  ASSERT_TRUE(app.world().resource<InputState>()->gamepad);
  EXPECT_FALSE(focus());
  tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  EXPECT_EQ(focus(), 0u) << "the first button in reading order";
  EXPECT_EQ(*app.world().get<ui::Interaction>(buttons[0]), ui::Interaction::Hovered);
  tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  // The first tap only gave button 0 the focus, so these two go from 0 to 1 to 2.
  tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  EXPECT_EQ(focus(), 2u);
  tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  EXPECT_EQ(focus(), 2u) << "no wrap at the bottom";
  tap(SDL_CONTROLLER_BUTTON_DPAD_UP);
  EXPECT_EQ(focus(), 1u);
  tap(SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(seen_after_press, ui::Interaction::Pressed) << "the focused button pressed in the frame of the press";
  EXPECT_FALSE(focus()) << "an accept ends the focus";
}

}  // namespace
}  // namespace input::pad_nav
