// The main menu as a player sees it for each account, release check and
// failure; when it is rebuilt; what each button does; the settings and
// connecting screens' frames; and which states the menu systems serve.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "game/connect.hpp"
#include "kelvo/testing/server_world.hpp"
#include "kelvo/update/http.hpp"
#include "net/config_dir.hpp"
#include "screens/menu.hpp"
#include "screens/tests/support.hpp"

namespace {

using namespace screens_test;
using UpdateStatus = update_check::UpdateStatus;

// A report of a newer release with just its version set; the two optional fields stay empty.
UpdateStatus newer(std::string version = "0.4.0") {
  return UpdateStatus{UpdateStatus::Available{std::move(version), std::nullopt, std::nullopt}};
}

// The menu plugin started in a state of the test's choice. Tests that begin in Login put their
// resources in place first and then enter the main menu, so the menu is built from them on entry.
struct MenuApp : ScreensApp {
  explicit MenuApp(AppState initial = AppState::MainMenu) : ScreensApp(initial) {
    app.add_plugins(menu::MenuPlugin{});
  }
};

TEST(MainMenu, WhatItShowsForEachAccountReleaseCheckAndFailure) {
  // Put together from the same download page function the program has, so the expected text
  // follows that address.
  const std::string hint = fmt::format(
      "Multiplayer needs the latest version — game rules may differ.\nUpdate at {}", ::update::download_page());
  struct Case {
    const char* what;
    std::optional<net::StoredAccount> stored;
    bool offline;
    UpdateStatus status;
    std::optional<std::string> failure;
    std::vector<std::string> lines;
  };
  // Square brackets mark a working button and round ones the disabled one. Being offline disables
  // Multiplayer only when no newer release is known: with one, the normal button stays and the
  // hint appears.
  const std::vector<Case> cases = {
      {"no account", std::nullopt, false, UpdateStatus{},
       std::nullopt,
       {"KELVO DAWN", "v0.3.6", "[Single Player]", "[Multiplayer]", "[Settings]", "[Quit game]"}},
      {"signed in", net::StoredAccount{"tok", "ada"}, false, UpdateStatus{UpdateStatus::UpToDate{}}, std::nullopt,
       {"KELVO DAWN", "v0.3.6", "Signed in as ada", "[Single Player]", "[Multiplayer]", "[Settings]", "[Sign out]",
        "[Quit game]"}},
      {"an account without a user name: no account line, but it can sign out", net::StoredAccount{"tok", ""}, false,
       UpdateStatus{}, std::nullopt,
       {"KELVO DAWN", "v0.3.6", "[Single Player]", "[Multiplayer]", "[Settings]", "[Sign out]", "[Quit game]"}},
      {"offline without a newer release", net::StoredAccount{"tok", "ada"}, true, UpdateStatus{}, std::nullopt,
       {"KELVO DAWN", "v0.3.6", "Signed in as ada", "[Single Player]", "(Multiplayer (no connection))", "[Settings]",
        "[Sign out]", "[Quit game]"}},
      {"offline with a newer release: the normal button, the arrow and the hint", std::nullopt, true, newer(),
       std::nullopt,
       {"KELVO DAWN", "v0.3.6  →  v0.4.0 available", hint, "[Single Player]", "[Multiplayer]", "[Settings]",
        "[Quit game]"}},
      {"a failed connection, under the account line", net::StoredAccount{"tok", "ada"}, false, UpdateStatus{},
       "server pieno",
       {"KELVO DAWN", "v0.3.6", "Signed in as ada", "⚠ server pieno", "[Single Player]", "[Multiplayer]", "[Settings]",
        "[Sign out]", "[Quit game]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh app outside the main menu. The account and the failure don't trigger
    // a rebuild when they change, so they have to be set before the menu is entered.
    MenuApp m(AppState::Login);
    m.res<net::Account>().stored = c.stored;
    m.res<net::Account>().offline = c.offline;
    m.res<UpdateStatus>() = c.status;
    m.res<game::Session>().last_error = c.failure;
    m.go(AppState::MainMenu);
    EXPECT_EQ(m.lines(), c.lines);
  }
}

// An identity.key that start-up could not use is said under the version, in
// the danger ink, on every build of the menu for the rest of the run.
TEST(MainMenu, SaysWhatBecameOfAnIdentityKeyThatCouldNotBeUsed) {
  struct Case {
    const char* what;
    net::IdentityNotice notice;
    std::string line;
  };
  // A notice with a path means the file was moved there, and the line shows only the path's last
  // part. An empty notice means the file stayed where it was.
  const Case cases[] = {
      {"kept aside", {"/home/ada/.config/kelvo/kelvo-game/identity.key.bad-20261224T101500Z"},
       "⚠ identity.key was damaged: it is kept as identity.key.bad-20261224T101500Z, and servers now see you as a "
       "new player"},
      {"left in place", {std::nullopt},
       "⚠ identity.key could not be used: it is left as it was, and this game plays under a temporary identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuApp m(AppState::Login);
    m.app.insert_resource(c.notice);
    m.res<net::Account>().stored = net::StoredAccount{"tok", "ada"};
    m.go(AppState::MainMenu);
    EXPECT_EQ(m.lines(), (std::vector<std::string>{"KELVO DAWN", "v0.3.6", c.line, "Signed in as ada", "[Single Player]",
                                                   "[Multiplayer]", "[Settings]", "[Sign out]", "[Quit game]"}));
    // Child 2 of the panel is the notice, after the title and the version line.
    EXPECT_EQ(m.world().get<ui::TextColor>(m.children(m.panel()).at(2))->color, menu::DANGER_INK);
    // A newer release changes the version line and adds the hint below it, so the notice moves
    // from index 2 to index 3 and must survive the rebuild.
    m.res<UpdateStatus>() = newer();
    m.step();
    EXPECT_EQ(m.lines().at(3), c.line) << "rebuilt with the release's lines above it";
  }
}

// A settings.json that start-up could not read is said under the version
// (under the identity line when there is one too), in the danger ink, on
// every build of the menu: what the player changes now is not saved.
TEST(MainMenu, SaysThatTheSettingsFileCouldNotBeRead) {
  const std::string line =
      "⚠ settings.json could not be read (Permission denied): it is left as it was, and this game runs on the "
      "default settings; changes last until you quit";
  // Both orders of lines are covered: alone, the settings notice sits at index 2; with the
  // identity notice above it, at index 3.
  for (bool with_identity : {false, true}) {
    SCOPED_TRACE(with_identity ? "with the identity line" : "alone");
    MenuApp m(AppState::Login);
    m.app.insert_resource(net::SettingsNotice{"Permission denied"});
    std::vector<std::string> lines = {"KELVO DAWN", "v0.3.6"};
    if (with_identity) {
      m.app.insert_resource(net::IdentityNotice{std::nullopt});
      // The wording of this line is checked by the test before, so here it is taken from the
      // menu's own function and only its place matters.
      lines.push_back(menu::identity_line(net::IdentityNotice{std::nullopt}));
    }
    lines.push_back(line);
    for (const char* rest : {"[Single Player]", "[Multiplayer]", "[Settings]", "[Quit game]"}) lines.push_back(rest);
    m.go(AppState::MainMenu);
    EXPECT_EQ(m.lines(), lines);
    const std::size_t at = with_identity ? 3 : 2;
    EXPECT_EQ(m.world().get<ui::TextColor>(m.children(m.panel()).at(at))->color, menu::DANGER_INK);
    m.res<UpdateStatus>() = newer();
    m.step();
    // The release hint takes one line above the notices, hence one index further down.
    EXPECT_EQ(m.lines().at(at + 1), line) << "rebuilt with the release's lines above it";
  }
  // The legacy file, refused where settings.json is missing, is named as it is.
  EXPECT_EQ(menu::settings_line(net::SettingsNotice{"Input/output error", "settings.postcard"}),
            "⚠ settings.postcard could not be read (Input/output error): it is left as it was, and this game runs "
            "on the default settings; changes last until you quit");
}

TEST(MainMenu, ColoursAndTheDisabledButtonsLook) {
  MenuApp m(AppState::Login);
  // Offline with no newer release known is the combination that gives the disabled Multiplayer
  // button.
  m.res<net::Account>().offline = true;
  m.go(AppState::MainMenu);
  engine::World& w = m.world();
  const auto kids = m.children(m.panel());
  // The muted version line with 6 px below it.
  EXPECT_EQ(w.get<ui::TextColor>(kids[1])->color, menu::MUTED_INK);
  EXPECT_EQ(w.get<ui::TextFont>(kids[1])->font_size, 12.0f);
  EXPECT_EQ(w.get<ui::Node>(kids[1])->margin.bottom, ui::px(6));
  const engine::Entity off = m.button("Multiplayer (no connection)");
  // The disabled button carries neither component: without ThemedButton hovering doesn't restyle
  // it, and without Action a press has nothing to trigger.
  EXPECT_FALSE(w.get<menu::ThemedButton>(off));
  EXPECT_FALSE(w.get<menu::Action>(off));
  // Copied by value, so that the later comparisons are against the look before hovering and
  // pressing and not against the live component itself.
  const ui::ImageNode look = *w.get<ui::ImageNode>(off);
  EXPECT_EQ(look.color, menu::DISABLED_TINT);
  for (ui::Interaction s : {ui::Interaction::Hovered, ui::Interaction::Pressed}) {
    m.set_interaction(off, s);
    m.step();
    EXPECT_EQ(*w.get<ui::ImageNode>(off), look);
    EXPECT_FALSE(m.requested()) << "pressing it does nothing";
  }
  EXPECT_FALSE(m.res<game::update::Modal>().open);
  EXPECT_TRUE(w.get<menu::ThemedButton>(m.button("Quit game"))->danger);
  EXPECT_FALSE(w.get<menu::ThemedButton>(m.button("Settings"))->danger);
  // The rebuild replaces the panel's children, so the version line is fetched again below instead
  // of being read through `kids`.
  m.res<UpdateStatus>() = newer();
  m.step();
  EXPECT_EQ(w.get<ui::TextColor>(m.children(m.panel())[1])->color, menu::ACCENT);
}

TEST(MainMenu, RebuiltOncePerChangeOfTheReleaseCheckOrReachabilityAndOnlyInTheMainMenu) {
  MenuApp m(AppState::Login);
  m.step();
  m.go(AppState::MainMenu);
  // As long as this root entity stays the same, the menu has not been rebuilt.
  const engine::Entity first = m.roots().at(0);
  m.step();
  m.step();
  EXPECT_EQ(m.roots(), std::vector<engine::Entity>{first}) << "nothing changed";
  // A newer release while the menu is shown: rebuilt within the frame.
  m.res<UpdateStatus>() = newer();
  m.step();
  const engine::Entity second = m.roots().at(0);
  EXPECT_NE(second, first);
  EXPECT_EQ(m.lines().at(1), "v0.3.6  →  v0.4.0 available");
  // The same report again changes nothing.
  m.res<UpdateStatus>() = newer();
  // The status was written again but its value is equal, so the rebuild has to depend on the value
  // and not on the write.
  m.step();
  EXPECT_EQ(m.roots().at(0), second);
  // One form without data after the other: the key changes, the look does not.
  m.res<UpdateStatus>() = UpdateStatus{UpdateStatus::UpToDate{}};
  m.step();
  // Up to date and no result both show a bare "v0.3.6", yet they are different forms of the
  // status, so going from one to the other still replaces the root.
  const engine::Entity third = m.roots().at(0);
  m.res<UpdateStatus>() = UpdateStatus{UpdateStatus::NoResult{}};
  m.step();
  EXPECT_NE(m.roots().at(0), third);
  EXPECT_EQ(m.lines().at(1), "v0.3.6");
  // A new account or failure alone does not rebuild; reachability does.
  const engine::Entity fourth = m.roots().at(0);
  // Neither value is part of what triggers a rebuild. They show up only with the next one, which
  // the change of `offline` below brings about.
  m.res<game::Session>().last_error = "chiuso";
  m.res<net::Account>().stored = net::StoredAccount{"tok", "ada"};
  m.step();
  EXPECT_EQ(m.roots().at(0), fourth);
  m.res<net::Account>().offline = true;
  m.step();
  EXPECT_NE(m.roots().at(0), fourth);
  EXPECT_NE(std::find(m.lines().begin(), m.lines().end(), "⚠ chiuso"), m.lines().end());
  // Elsewhere in the menus no menu is rebuilt (none is spawned either); the
  // change shows on the way back.
  for (AppState s : {AppState::ServerList, AppState::Settings, AppState::Connecting, AppState::Login}) {
    m.go(s);
    const auto before = m.roots();
    // Login comes last and gets a version of its own, so the text seen on return shows that the
    // menu was built from the latest report.
    m.res<UpdateStatus>() = newer(s == AppState::Login ? "0.5.0" : "0.4.1");
    m.step();
    EXPECT_EQ(m.roots(), before) << static_cast<int>(s);
  }
  m.go(AppState::MainMenu);
  EXPECT_EQ(m.lines().at(1), "v0.3.6  →  v0.5.0 available");
}

// Reads the whole saved settings file. If it can't be opened the result is empty, so a search in
// it finds nothing and the caller's check fails.
std::string settings_file() {
  std::ifstream in(net::user_dir() / "settings.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MainMenu, EachButtonDoesItsOneThingOncePerPress) {
  // Without a `status` the app keeps the one it starts with; without a `state` the press must ask
  // for no change of screen.
  struct Case {
    const char* button;
    std::optional<UpdateStatus> status;
    std::optional<AppState> state;  // requested
    bool modal_for_multiplayer = false;
  };
  for (const Case& c : {
           Case{"Multiplayer", std::nullopt, AppState::ServerList},
           Case{"Multiplayer", newer(), std::nullopt, true},
           Case{"Settings", std::nullopt, AppState::Settings},
       }) {
    SCOPED_TRACE(c.button);
    MenuApp m;
    if (c.status) m.res<UpdateStatus>() = *c.status;
    m.step();
    const engine::Entity b = m.button(c.button);
    // Hovering comes first, as it does with a real pointer, to show that only the change to
    // Pressed triggers the action.
    m.set_interaction(b, ui::Interaction::Hovered);
    m.step();
    EXPECT_FALSE(m.requested()) << "hovering does nothing";
    m.set_interaction(b, ui::Interaction::Pressed);
    m.step();
    EXPECT_EQ(m.requested(), c.state);
    m.step();  // the request takes effect at the next frame's transition
    if (c.state) EXPECT_EQ(m.state(), *c.state);
    else EXPECT_EQ(m.state(), AppState::MainMenu);
    const game::update::Modal& modal = m.res<game::update::Modal>();
    // With a newer release known, Multiplayer opens the update dialog instead of the server list,
    // and the dialog records where it was opened from.
    EXPECT_EQ(modal.open, c.modal_for_multiplayer);
    EXPECT_EQ(modal.from_multiplayer, c.modal_for_multiplayer);
  }
}

TEST(MainMenu, SignOutForgetsTheAccountEvenWithoutItsFile) {
  // The second pass has the account in memory only, so there is no file to delete; signing out
  // must still clear it and return to the sign-in screen.
  for (bool file : {true, false}) {
    MenuApp m;
    net::StoredAccount stored{"tok", "ada"};
    // Writes account.json, so that its absence at the end shows that the sign-out deleted it.
    if (file) net::Account::save(stored);
    m.res<net::Account>().stored = stored;
    m.step();
    m.step();
    m.click("Sign out");
    m.step();
    EXPECT_FALSE(m.res<net::Account>().stored);
    EXPECT_FALSE(std::filesystem::exists(net::user_dir() / "account.json"));
    EXPECT_EQ(m.state(), AppState::Login);
  }
}

TEST(MainMenu, QuitStoresTheTrimmedNameSavesAndAsksToExitOnce) {
  struct Case {
    std::string typed, stored;
  };
  // Trimming turns "  Ada  " into "Ada". Four spaces trim to nothing, and an empty name is stored
  // as "Player".
  for (const Case& c : {Case{"  Ada  ", "Ada"}, Case{"    ", "Player"}}) {
    MenuApp m;
    std::size_t exits = 0;
    // Counts the exit messages as the frames run, so a second one caused by the held button would
    // show in the total.
    m.app.add_systems(engine::Last, engine::system([&exits](engine::MessageReader<engine::AppExit> r) {
      for (const engine::AppExit& e : r.read()) {
        EXPECT_TRUE(e.is_success());
        ++exits;
      }
    }));
    m.res<menu::FormState>().player_name = c.typed;
    m.step();
    const engine::Entity quit = m.button("Quit game");
    // The interaction is set directly and left at Pressed over both frames, which is how a held
    // button looks to the menu.
    m.set_interaction(quit, ui::Interaction::Pressed);
    m.step();
    m.step();  // held: still one press
    EXPECT_EQ(m.res<net::Settings>().player_name, c.stored);
    // The resource alone would not show that anything was written, so the name is also looked for
    // in the file.
    EXPECT_NE(settings_file().find(fmt::format("\"player_name\": \"{}\"", c.stored)), std::string::npos)
        << settings_file();
    EXPECT_EQ(exits, 1u);
  }
}

TEST(MainMenu, SinglePlayerStoresTheNameStartsTheServerAndJoinsUnderTheAccountsName) {
  const auto& world = kelvo::testing::server_sample_world();
  ASSERT_TRUE(world.made()) << world.made().error().chain();
  // Both variables have to be set before the button starts the server, so that it loads the sample
  // world and puts its cache under the test's own directory.
  kelvo::testing::ScopedEnv atlas("KELVO_ATLAS_DIR", world.atlas().string());
  kelvo::testing::ScopedEnv cache("KELVO_CACHE_DIR", (world.root() / "cache").string());
  // The typed name is trimmed and stored in both passes, but a signed-in player joins under the
  // account's name: "ada" in the first pass, "Cid" in the second.
  for (bool signed_in : {true, false}) {
    SCOPED_TRACE(signed_in);
    MenuApp m;
    if (signed_in) m.res<net::Account>().stored = net::StoredAccount{"tok", "ada"};
    m.res<menu::FormState>().player_name = " Cid ";
    m.step();
    m.click("Single Player");
    m.step();
    EXPECT_EQ(m.res<net::Settings>().player_name, "Cid");
    EXPECT_EQ(m.state(), AppState::Connecting);
    const auto* local = m.world().resource<game::LocalServer>();
    ASSERT_TRUE(local && local->handle);
    std::vector<net::NetCommand::Connect> joins;
    // Other commands may have been sent as well, so only the connects are collected; there must be
    // exactly one.
    for (auto& c : m.sent())
      if (auto* j = std::get_if<net::NetCommand::Connect>(&c.v)) joins.push_back(*j);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].name, signed_in ? "ada" : "Cid");
    // Compared with the port the started server reports, so the join is known to go to that
    // server.
    EXPECT_EQ(joins[0].addr.port(), local->handle->local_addr.port());
    EXPECT_FALSE(joins[0].password);
    // Drops this pass's server before its app goes away and the next pass starts another.
    m.world().remove_resource<game::LocalServer>();
  }
}

TEST(MainMenu, LeavingTheSettingsStoresTheNameOnceAndTheMessageIsDroppedElsewhere) {
  MenuApp m;
  m.step();
  // Outside Settings the message is consumed without effect.
  m.res<engine::Messages<game::settings_ui::SettingsClosed>>().write({});
  m.step();
  m.step();
  EXPECT_EQ(m.state(), AppState::MainMenu);
  // Left on another page with an unsaved edit: entering shows the first page
  // and the saved name.
  m.res<game::settings_ui::SettingsPage>() = game::settings_ui::SettingsPage::Controls;
  m.res<menu::FormState>().player_name = "unsaved";
  m.go(AppState::Settings);
  EXPECT_EQ(m.res<game::settings_ui::SettingsPage>(), game::settings_ui::SettingsPage::Main);
  // No name has been saved yet in this test, so the form falls back to the default one and the
  // unsaved edit is gone.
  EXPECT_EQ(m.res<menu::FormState>().player_name, "Player");
  // The panel, spawned empty with its player-name flag set, on the panel skin.
  const engine::Entity panel = m.panel();
  ASSERT_TRUE(m.world().get<game::settings_ui::SettingsPanel>(panel));
  EXPECT_TRUE(m.world().get<game::settings_ui::SettingsPanel>(panel)->player_name_field);
  EXPECT_EQ(m.world().get<ui::Node>(panel)->width, ui::px(560));
  // Entering the state spawns only the frame; nothing in this app fills it.
  EXPECT_TRUE(m.children(panel).empty());
  m.res<menu::FormState>().player_name = " Bea ";
  // Two messages in the same frame must count as one departure: the name is stored and a single
  // main menu root is left.
  m.res<engine::Messages<game::settings_ui::SettingsClosed>>().write({});
  m.res<engine::Messages<game::settings_ui::SettingsClosed>>().write({});
  m.step();
  m.step();
  EXPECT_EQ(m.res<net::Settings>().player_name, "Bea");
  EXPECT_EQ(m.state(), AppState::MainMenu);
  EXPECT_EQ(m.roots().size(), 1u);
}

TEST(MenuScreens, TheConnectingScreenAndWhatLeavingAnyMenuStateRemoves) {
  MenuApp m(AppState::Login);
  m.go(AppState::Connecting);
  EXPECT_EQ(m.lines(), (std::vector<std::string>{"Connecting…", "Handshake and authentication in progress."}));
  // The screen's first line is plain text and carries no Button, so it can't be pressed.
  EXPECT_FALSE(m.world().get<ui::Button>(m.children(m.panel())[0]));
  // The backdrop comes first, so the panel is drawn over it.
  const auto root_kids = m.children(m.roots().at(0));
  EXPECT_EQ(*m.world().get<ui::Pickable>(root_kids[0]), ui::Pickable::ignore());
  // Loading gets no root from the menu, so none may be left there; the main menu spawns its own,
  // so exactly one remains.
  for (AppState next : {AppState::Loading, AppState::MainMenu}) {
    m.go(AppState::Connecting);
    // Another screen's root present too: leaving removes every one.
    engine::CommandQueue q;
    // Commands are only queued, so the extra root exists in the world once the queue has been
    // applied, and that has to happen before the state is left.
    engine::Commands cmd(m.world(), q);
    menu::spawn_screen_root(cmd);
    q.apply(m.world());
    m.go(next);
    EXPECT_EQ(m.roots().size(), next == AppState::MainMenu ? 1u : 0u);
  }
}

TEST(MenuScreens, TheMenuGroupRunsOnlyInTheMenuStates) {
  for (AppState s : {AppState::Login, AppState::MainMenu, AppState::Settings, AppState::ServerList,
                     AppState::Connecting, AppState::Loading, AppState::TownHallPlacement, AppState::InGame}) {
    MenuApp m(s);
    m.step();  // entering Settings resets the form
    // One typed letter serves as the probe: the field has the focus and starts empty, so an "x" in
    // it afterwards means the menu's systems ran in this state.
    m.res<menu::FormState>().focus = menu::FieldId::PlayerName;
    m.res<menu::FormState>().player_name = "";
    // The snapshot is set by hand as a pressed, non-repeated key with the text "x", ready for the
    // next frame to read.
    m.res<engine::input::InputSnapshot>().keyboard = {
        {engine::input::key("KeyX"), engine::input::ButtonState::Pressed, false, "x"}};
    m.step();
    EXPECT_EQ(m.res<menu::FormState>().player_name, menu::is_menu_state(s) ? "x" : "") << static_cast<int>(s);
  }
}

}  // namespace
