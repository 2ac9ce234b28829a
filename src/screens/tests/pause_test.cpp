// The pause menu on a stepped app: how the two keys move it between closed,
// its buttons and the settings panel (and clear a selection first), what
// its buttons do, and when its overlay is rebuilt.

#include <gtest/gtest.h>

#include "game/connect.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_state.hpp"
#include "input/pad_nav.hpp"
#include "screens/pause.hpp"
#include "screens/settings.hpp"
#include "screens/tests/support.hpp"

namespace {

using namespace screens_test;
using game::pause::PauseAction;
using game::pause::PauseMenu;
using game::settings_ui::SettingsPage;
using input::InputAction;

// Drives the pause plugin without a window: a test writes input into the app's resources, button
// interactions or messages, and time moves only when step() runs a frame. The result is then read
// back from the PauseMenu value, the overlay entities, the network commands sent, the requested
// app state and the exit messages. Table tests build a new app for each case, so nothing carries
// over between cases, while the steps inside one case build on each other. A button can be pressed
// only once a frame has drawn it, which is why some tests step again between two actions.
struct PauseApp : ScreensApp {
  explicit PauseApp(AppState initial = AppState::InGame) : ScreensApp(initial) {
    app.insert_resource(input::Bindings::defaults());
    app.init_resource<input::InputState>();
    app.insert_resource(input::Platform::Linux);
    app.init_resource<input::PadInfo>();
    app.init_resource<graphics::HwInfo>();
    app.init_resource<menu::FormState>();
    app.init_resource<game::ConsoleState>();
    app.init_resource<hud::SelectedBuilding>();
    app.add_plugins(game::settings_ui::SettingsUiPlugin{}, game::pause::PausePlugin{});
    // One frame runs before the test body, so setups and first key presses meet an app whose
    // plugins have already run once.
    step();
  }
  // One frame in which these actions went down.
  void keys(std::initializer_list<InputAction> actions) {
    auto& in = res<input::InputState>();
    // The assignment replaces the whole set, so the frame sees exactly these actions and none from
    // an earlier call.
    in.just_pressed = actions;
    step();
    // Cleared after the frame, or a later bare step() would count the same press again and could
    // toggle the menu back.
    res<input::InputState>().just_pressed.clear();
  }
  // Returns a copy, so a value kept by a test does not follow later frames.
  PauseMenu menu() { return res<PauseMenu>(); }
  // Only the overlay's root is expected to carry PauseUi, so the size is the number of overlays.
  // Comparing two results also shows a rebuild, because newly spawned entities would not equal the
  // old ones.
  std::vector<engine::Entity> overlay() {
    std::vector<engine::Entity> out;
    for (engine::Entity e : world().query<engine::Entity, engine::With<game::PauseUi>>()) out.push_back(e);
    return out;
  }
  // Finds the button by its action and not by its label. If no such button is drawn, the test is
  // marked as failed but runs on with an empty entity.
  engine::Entity pause_button(PauseAction action) {
    for (auto [e, a] : world().query<engine::Entity, const PauseAction&>())
      if (a == action) return e;
    ADD_FAILURE() << "no button";
    return {};
  }
  // The button has to be in the overlay already, so the menu must be open and showing the view
  // that holds it.
  void press(PauseAction action) {
    set_interaction(pause_button(action), ui::Interaction::Pressed);
    step();
  }
};

TEST(PauseMenu, WhatTheKeysDo) {
  constexpr auto P = InputAction::pause_menu;
  constexpr auto C = InputAction::cancel;
  // The page defaults to Main, so a case that never touches the settings also checks that the keys
  // leave the page alone.
  struct Step {
    InputAction key;
    PauseMenu want;
    SettingsPage page = SettingsPage::Main;
  };
  struct Case {
    const char* name;
    AppState state;
    std::function<void(PauseApp&)> setup;
    std::vector<Step> steps;
  };
  // The first flag is the open menu, the second the settings panel inside it. The leave question
  // keeps its default, so comparing with these also checks that no question is up.
  const PauseMenu closed{false, false}, buttons{true, false}, settings{true, true};
  const std::vector<Case> cases = {
      {"open and close", AppState::InGame, [](PauseApp&) {}, {{P, buttons}, {P, closed}, {P, buttons}, {C, closed}}},
      {"cancel alone never opens", AppState::InGame, [](PauseApp&) {}, {{C, closed}, {C, closed}}},
      {"while placing the town hall", AppState::TownHallPlacement, [](PauseApp&) {}, {{P, buttons}}},
      {"not on the front end", AppState::MainMenu, [](PauseApp&) {}, {{P, closed}}},
      {"not while loading", AppState::Loading, [](PauseApp&) {}, {{P, closed}}},
      {"a building placement takes the key", AppState::InGame,
       [](PauseApp& m) { m.app.insert_resource(game::buildings::PlacementMode{}); }, {{P, closed}, {C, closed}}},
      {"the console takes the key", AppState::InGame, [](PauseApp& m) { m.res<game::ConsoleState>().open = true; },
       {{P, closed}}},
      {"a console click pending takes the key", AppState::InGame,
       [](PauseApp& m) { m.res<game::ConsoleState>().pending.click = game::PendingClick::Spawn{}; }, {{P, closed}}},
      {"the settings step back", AppState::InGame,
       [](PauseApp& m) {
         // The setup opens the menu and the panel as a player would, then sets a subpage. From
         // there cancel goes from Graphics to Main, the pause key from Main to the buttons, and a
         // second pause key closes the menu.
         m.keys({P});
         m.press(PauseAction::Settings);
         m.res<SettingsPage>() = SettingsPage::Graphics;
       },
       {{C, settings, SettingsPage::Main}, {P, buttons}, {P, closed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PauseApp m(c.state);
    c.setup(m);
    for (const Step& s : c.steps) {
      m.keys({s.key});
      EXPECT_EQ(m.menu(), s.want);
      EXPECT_EQ(m.res<SettingsPage>(), s.page);
      // No extra step comes between the key and this check. The settings panel counts under the
      // same single root, so open means one overlay with or without it.
      EXPECT_EQ(m.overlay().size(), s.want.open ? 1u : 0u) << "rebuilt in the frame of the key";
    }
  }
}

TEST(PauseMenu, ASelectionIsClearedFirst) {
  for (bool units : {true, false}) {
    // Two kinds of selection times two keys gives four runs, each on a new app.
    for (InputAction key : {InputAction::pause_menu, InputAction::cancel}) {
      PauseApp m;
      engine::Entity unit{};
      // Only one kind of selection is set per run, so each kind has to hold the menu back by
      // itself.
      if (units) unit = m.world().spawn(game::units::Selected{});
      else m.res<hud::SelectedBuilding>().building = protocol::BuildingId{7};
      m.keys({key});
      EXPECT_FALSE(m.menu().open);
      if (units) EXPECT_FALSE(m.world().get<game::units::Selected>(unit));
      EXPECT_FALSE(m.res<hud::SelectedBuilding>().building);
      m.keys({key});
      // With nothing left to clear, the pause key opens the menu, while cancel still does not,
      // since it never opens a closed menu.
      EXPECT_EQ(m.menu().open, key == InputAction::pause_menu) << "the second press opens";
    }
  }
}

TEST(PauseMenu, TheOverlayAndItsButtons) {
  PauseApp m;
  m.keys({InputAction::pause_menu});
  const auto roots = m.overlay();
  ASSERT_EQ(roots.size(), 1u);
  const engine::Entity root = roots[0];
  EXPECT_TRUE(m.world().get<input::pad_nav::FocusSkip>(root));
  EXPECT_TRUE(m.world().get<ui::Button>(root));
  EXPECT_EQ(m.world().get<ui::BackgroundColor>(root)->color, game::pause::OVERLAY);
  const auto panel = m.children(root);
  ASSERT_EQ(panel.size(), 1u);
  EXPECT_EQ(m.world().get<ui::Node>(panel[0])->width, ui::px(360));
  // Read from the panel down, in drawing order; brackets mark a button's label.
  EXPECT_EQ(m.lines_of(panel[0]),
            (std::vector<std::string>{"PAUSED", "[Resume]", "[Settings]", "[Back to main menu]", "[Quit game]"}));
  // The danger button and the common hover tint.
  const engine::Entity quit = m.pause_button(PauseAction::Quit);
  EXPECT_EQ(m.world().get<ui::ImageNode>(quit)->color, menu::DANGER_TINT);
  m.set_interaction(quit, ui::Interaction::Hovered);
  m.step();
  EXPECT_EQ(m.world().get<ui::ImageNode>(quit)->color, menu::HOVER_TINT);
  m.set_interaction(quit, ui::Interaction::None);
  m.step();
  // The tint has to return to the button's own danger colour after the hover, not to one shared by
  // ordinary buttons.
  EXPECT_EQ(m.world().get<ui::ImageNode>(quit)->color, menu::DANGER_TINT);
  // A hover changes no `PauseMenu`: the same entities stay.
  EXPECT_EQ(m.overlay(), roots);
}

TEST(PauseMenu, SettingsAlwaysStartOnTheFirstPageAndCloseBackToTheButtons) {
  PauseApp m;
  // Starts on a page other than Main, so the check below fails if pressing Settings does not reset
  // it.
  m.res<SettingsPage>() = SettingsPage::Controls;
  m.keys({InputAction::pause_menu});
  m.press(PauseAction::Settings);
  EXPECT_EQ(m.menu(), (PauseMenu{true, true}));
  EXPECT_EQ(m.res<SettingsPage>(), SettingsPage::Main);
  // The overlay follows on the next frame, the panel's page at the latest on
  // the one after.
  m.step();
  m.step();
  std::size_t panels = 0;
  for (auto [e, p] : m.world().query<engine::Entity, const game::settings_ui::SettingsPanel&>()) {
    ++panels;
    EXPECT_FALSE(p.player_name_field);
    const auto page = m.lines_of(e);
    EXPECT_EQ(page, (std::vector<std::string>{"Settings", "[Graphics]", "[Audio]", "[Controls]", "[Back]"}));
  }
  // Without this count the checks inside the loop would pass unseen if no panel had been drawn.
  EXPECT_EQ(panels, 1u);
  // Written by hand in place of a press on the panel's own back button, so only the menu's answer
  // to the message is tested.
  m.res<engine::Messages<game::settings_ui::SettingsClosed>>().write({});
  m.step();
  EXPECT_EQ(m.menu(), (PauseMenu{true, false}));
  // The flag has already changed; the panel's entities get one more frame to go.
  m.step();
  for ([[maybe_unused]] engine::Entity e : m.world().query<engine::Entity, engine::With<game::settings_ui::SettingsPanel>>())
    ADD_FAILURE() << "the settings panel stays";
}

TEST(PauseMenu, EscapeThatEndsAKeyCaptureLeavesTheSettingsPage) {
  PauseApp m;
  m.keys({InputAction::pause_menu});
  m.press(PauseAction::Settings);
  m.step();
  m.step();
  m.res<SettingsPage>() = SettingsPage::Controls;
  m.step();
  // Puts the settings in the middle of capturing a new key for the stop action; an empty action
  // means no capture is running.
  m.res<game::settings_ui::Rebinding>() = {0.0f, InputAction::stop, 0};
  // The key as the input chain reads it: down on the keyboard, and the two
  // actions it is bound to just pressed.
  m.res<engine::input::InputSnapshot>().keys.press(engine::input::key("Escape"));
  // One Escape reaches both the capture and the menu in this frame. The capture must use it up, or
  // the same press would also step back from Controls to Main.
  m.keys({InputAction::pause_menu, InputAction::cancel});
  EXPECT_FALSE(m.res<game::settings_ui::Rebinding>().action) << "the capture ended";
  EXPECT_EQ(m.res<SettingsPage>(), SettingsPage::Controls);
  EXPECT_EQ(m.menu(), (PauseMenu{true, true}));
  // The next press steps back as ever.
  m.res<engine::input::InputSnapshot>().keys.clear_just();
  m.keys({InputAction::pause_menu});
  EXPECT_EQ(m.res<SettingsPage>(), SettingsPage::Main);
}

TEST(PauseMenu, BackToTheMainMenuAndQuit) {
  {
    PauseApp m;
    m.keys({InputAction::pause_menu});
    // The session has no capital here, so even with a local server no village is at stake and the
    // button leaves without a question.
    m.world().insert_resource(game::LocalServer{});
    // Reading takes the commands out, so this call drops what came before and the next read holds
    // only what the press sent.
    m.sent();
    m.press(PauseAction::MainMenu);
    EXPECT_FALSE(m.menu().open);
    const auto sent = m.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<net::NetCommand::Disconnect>(sent[0].v));
    EXPECT_FALSE(m.world().contains_resource<game::LocalServer>());
    EXPECT_EQ(m.requested(), AppState::MainMenu);
    // The end the network reports next is the player's own choice.
    m.world().resource_mut<game::Session>()->connection_end("chiuso");
    // Leaving by choice must not show up as an error, even though the connection ends with a
    // reason text.
    EXPECT_FALSE(m.world().resource<game::Session>()->last_error);
  }
  {
    PauseApp m;
    std::vector<engine::AppExit> exits;
    // The reader runs in Last, so an exit sent during a frame is already in the list when step()
    // returns.
    m.app.add_systems(engine::Last, engine::system([&exits](engine::MessageReader<engine::AppExit> r) {
                        for (const engine::AppExit& e : r.read()) exits.push_back(e);
                      }));
    m.keys({InputAction::pause_menu});
    m.press(PauseAction::Quit);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_TRUE(exits[0].is_success());
  }
}

// A single-player village lives only in this process: each of the three ways
// out of the game asks once, "Cancel" (or either key) returns to the game,
// the next leave asks again, and "Leave" goes.
TEST(PauseMenu, LeavingASinglePlayerVillageAsksFirstOncePerLeave) {
  enum class Way { MainMenu, Quit, CloseButton };
  // answer_no is the way the player turns the question down; the table covers the button and both
  // keys.
  struct Case {
    const char* name;
    Way way;
    std::function<void(PauseApp&)> answer_no;
  };
  const auto cancel = [](PauseApp& m) { m.press(PauseAction::Stay); };
  const auto escape = [](PauseApp& m) { m.keys({InputAction::pause_menu}); };
  const auto cancel_key = [](PauseApp& m) { m.keys({InputAction::cancel}); };
  const Case cases[] = {
      {"back to the main menu, cancelled", Way::MainMenu, cancel},
      {"quit, cancelled", Way::Quit, cancel},
      {"the window's close button, cancelled", Way::CloseButton, cancel},
      {"back to the main menu, escaped", Way::MainMenu, escape},
      {"the window's close button, escaped", Way::CloseButton, cancel_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PauseApp m;
    std::vector<engine::AppExit> exits;
    m.app.add_systems(engine::Last, engine::system([&exits](engine::MessageReader<engine::AppExit> r) {
                        for (const engine::AppExit& e : r.read()) exits.push_back(e);
                      }));
    m.world().insert_resource(game::LocalServer{});
    // Together with the local server above, a capital puts a village at stake; without either one
    // no question would come.
    m.res<game::Session>().capital = protocol::Vec3{0, 0, 1};
    // The close button needs no open menu, so that way only sends the window's message. The other
    // two go through the menu's buttons.
    const auto leave = [&] {
      if (c.way == Way::CloseButton) {
        m.res<engine::Messages<engine::window::WindowCloseRequested>>().write({});
        m.step();
        return;
      }
      // The guard matters because the pause key would close a menu that is already open.
      if (!m.menu().open) m.keys({InputAction::pause_menu});
      m.press(c.way == Way::Quit ? PauseAction::Quit : PauseAction::MainMenu);
    };
    // Leaving shows in four places: a command sent, the local server removed, a state requested or
    // an exit. Reading the commands also empties them, so each call covers the time since the last
    // one.
    const auto nothing_left = [&] {
      EXPECT_TRUE(m.sent().empty());
      EXPECT_TRUE(m.world().contains_resource<game::LocalServer>());
      EXPECT_FALSE(m.requested());
      EXPECT_TRUE(exits.empty());
    };
    m.sent();
    // The second round shows that a refusal is not remembered as an answer for the next attempt.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      leave();
      // The press sets the question, and the overlay that shows it may follow a frame later.
      m.step();
      EXPECT_TRUE(m.menu().open);
      EXPECT_NE(m.menu().asking, game::pause::Leave::None);
      ASSERT_EQ(m.overlay().size(), 1u);
      const auto panel = m.children(m.overlay()[0]);
      ASSERT_EQ(panel.size(), 1u);
      EXPECT_EQ(m.lines_of(panel[0]),
                (std::vector<std::string>{"Your village will be lost. Leave?", "[Leave]", "[Cancel]"}));
      EXPECT_EQ(m.world().get<ui::ImageNode>(m.pause_button(PauseAction::Leave))->color, menu::DANGER_TINT);
      nothing_left();
      // A second click on the close button while it asks: still one question.
      m.res<engine::Messages<engine::window::WindowCloseRequested>>().write({});
      m.step();
      EXPECT_EQ(m.overlay().size(), 1u);
      nothing_left();
      c.answer_no(m);
      m.step();
      EXPECT_EQ(m.menu(), (PauseMenu{})) << "back in the game";
      EXPECT_TRUE(m.overlay().empty());
      nothing_left();
    }
    // Asked again, and this time left.
    leave();
    // The question must be drawn before its Leave button can be found and pressed.
    m.step();
    m.press(PauseAction::Leave);
    EXPECT_FALSE(m.menu().open);
    // Going to the main menu disconnects and keeps the program running; the other two ways end it
    // with a successful exit.
    if (c.way == Way::MainMenu) {
      const auto sent = m.sent();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_TRUE(std::holds_alternative<net::NetCommand::Disconnect>(sent[0].v));
      EXPECT_FALSE(m.world().contains_resource<game::LocalServer>());
      EXPECT_EQ(m.requested(), AppState::MainMenu);
      EXPECT_TRUE(exits.empty());
    } else {
      ASSERT_EQ(exits.size(), 1u);
      EXPECT_TRUE(exits[0].is_success());
    }
  }
}

// Makes a session with or without a capital, the sign that the village has been founded.
game::Session with_capital(bool capital = true) {
  game::Session s;
  if (capital) s.capital = protocol::Vec3{0, 0, 1};
  return s;
}

// Nothing is asked where nothing is lost: a game on a server that keeps its
// world, a single-player game before its founding, and the front end.
TEST(PauseMenu, NothingIsAskedWhereNoVillageIsLost) {
  // Each row breaks at least one of three conditions: a local server, a founded capital, and a
  // state inside the game world. The main menu row has the first two and fails on its state alone.
  struct Case {
    const char* name;
    AppState state;
    bool local_server;
    bool capital;
  } cases[] = {
      {"a server of its own", AppState::InGame, false, true},
      {"before the founding", AppState::TownHallPlacement, true, false},
      {"on the main menu", AppState::MainMenu, true, true},
      {"while loading", AppState::Loading, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule is checked first as a plain function, then the same values are put into an app to
    // see that the menu follows it.
    EXPECT_FALSE(game::pause::village_at_stake(c.state, c.local_server, with_capital(c.capital)));
    // The window's close button ends the game at once.
    PauseApp m(c.state);
    std::vector<engine::AppExit> exits;
    m.app.add_systems(engine::Last, engine::system([&exits](engine::MessageReader<engine::AppExit> r) {
                        for (const engine::AppExit& e : r.read()) exits.push_back(e);
                      }));
    if (c.local_server) m.world().insert_resource(game::LocalServer{});
    if (c.capital) m.res<game::Session>().capital = protocol::Vec3{0, 0, 1};
    m.res<engine::Messages<engine::window::WindowCloseRequested>>().write({});
    m.step();
    EXPECT_EQ(exits.size(), 1u);
    EXPECT_FALSE(m.menu().open);
    // Outside the world the pause key does not open the menu, so there are no buttons to press.
    if (!game::in_world(c.state)) continue;
    // And the menu's own ways out go at once too.
    m.keys({InputAction::pause_menu});
    m.press(PauseAction::MainMenu);
    EXPECT_FALSE(m.menu().open);
    EXPECT_EQ(m.requested(), AppState::MainMenu);
  }
  // The counterpart of the table: with all three conditions met, both in-world states do ask.
  EXPECT_TRUE(game::pause::village_at_stake(AppState::InGame, true, with_capital()));
  EXPECT_TRUE(game::pause::village_at_stake(AppState::TownHallPlacement, true, with_capital()));
}

// A question about a game that has ended (the connection lost) goes with it.
TEST(PauseMenu, AQuestionGoesWithTheGame) {
  PauseApp m;
  m.world().insert_resource(game::LocalServer{});
  m.res<game::Session>().capital = protocol::Vec3{0, 0, 1};
  m.keys({InputAction::pause_menu});
  m.press(PauseAction::Quit);
  EXPECT_EQ(m.menu().asking, game::pause::Leave::Quit);
  m.go(AppState::MainMenu);
  // Compares the whole value, so a question left behind in a closed menu would fail too.
  EXPECT_EQ(m.menu(), (PauseMenu{}));
}

TEST(PauseMenu, ClosedByLeavingTheGameAndRebuiltOnlyOnAChange) {
  PauseApp m;
  m.keys({InputAction::pause_menu});
  const auto roots = m.overlay();
  for (int i = 0; i < 3; ++i) m.step();
  // Equal entities mean the same overlay is still standing after three idle frames; a rebuild
  // would have replaced them.
  EXPECT_EQ(m.overlay(), roots) << "no change, no rebuild";
  m.go(AppState::MainMenu);
  EXPECT_FALSE(m.menu().open);
  // The menu is already closed here; the overlay's entities get one more frame to be removed.
  m.step();
  EXPECT_TRUE(m.overlay().empty());
}

}  // namespace
