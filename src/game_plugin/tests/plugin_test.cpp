/*
 * Checks how the game plugin is put together and what its shell systems do, using an app without a
 * window. `GameApp` moves through the application states by request and step, and watches the
 * clock, the modal flag and the view report follow. The build tests look at the resources directly
 * after the plugin is added, and replace single places with a `Feature` that logs what already
 * existed when its turn came.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/session.hpp"
#include "game/view.hpp"
#include "game_plugin/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "update/flow.hpp"

namespace game {
namespace {

class GameApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app.add_plugins(engine::TransformPlugin{}, GamePlugin{});
    // The clock starts out visible, so finding it hidden after the first step shows that the
    // initial state was acted on too.
    clock = app.world().spawn(engine::Visibility::Visible, ClockHudRoot{});
    step();
  }
  void step() { app.update(std::chrono::milliseconds(16)); }
  // One step is enough: the requested state is entered, and the systems that follow it have run,
  // by the time the update returns.
  void go(AppState s) {
    app.world().resource_mut<engine::NextState<AppState>>()->set(s);
    step();
  }
  engine::Visibility clock_visibility() { return *app.world().get<engine::Visibility>(clock); }
  bool modal() { return app.world().resource<UiModal>()->open; }

  engine::App app;
  engine::Entity clock;
};

TEST_F(GameApp, ClockShowsOnlyInTheWorldStates) {
  EXPECT_EQ(clock_visibility(), engine::Visibility::Hidden);  // Login, on the first run
  go(AppState::Loading);
  EXPECT_EQ(clock_visibility(), engine::Visibility::Hidden);
  go(AppState::TownHallPlacement);
  EXPECT_EQ(clock_visibility(), engine::Visibility::Visible);
  // Unchanged state: whatever else set the widget stays.
  *app.world().get_mut<engine::Visibility>(clock) = engine::Visibility::Hidden;
  step();
  EXPECT_EQ(clock_visibility(), engine::Visibility::Hidden);
  // Both this state and the one before show the clock, yet the change between them makes it
  // visible again after it was hidden by hand.
  go(AppState::InGame);
  EXPECT_EQ(clock_visibility(), engine::Visibility::Visible);
  go(AppState::MainMenu);
  EXPECT_EQ(clock_visibility(), engine::Visibility::Hidden);
}

TEST_F(GameApp, ModalWhileSettingsOrPauseExist) {
  EXPECT_FALSE(modal());
  const engine::Entity panel = app.world().spawn(settings_ui::SettingsPanel{});
  step();
  EXPECT_TRUE(modal());
  // The pause menu appears in the same frame as the settings panel goes. The flag depends on
  // either one existing, so it must stay set through the swap.
  const engine::Entity pause = app.world().spawn(PauseUi{});
  app.world().despawn(panel);
  step();
  EXPECT_TRUE(modal());
  app.world().despawn(pause);
  step();
  EXPECT_FALSE(modal());
}

TEST_F(GameApp, EveryEntryIntoTheGameClearsTheViewReport) {
  for (int game = 0; game < 2; ++game) {
    // A sample is planted before each entry. Left in place, it could hold back the first report of
    // a new game from a camera that has not moved.
    app.world().resource_mut<ViewReport>()->last = ViewSample{{0, 1, 0}, 10};
    go(AppState::InGame);
    EXPECT_FALSE(app.world().resource<ViewReport>()->last);
    go(AppState::MainMenu);
  }
}

TEST(GamePluginBuild, KeepsExistingResources) {
  engine::App app;
  Session s;
  s.spectator = true;
  app.insert_resource(s);
  // Both values differ from what a fresh game has, so a plugin that inserted its own would be
  // noticed.
  app.insert_resource(UiModal{true});
  app.add_plugins(GamePlugin{});
  EXPECT_TRUE(app.world().resource<Session>()->spectator);
  EXPECT_TRUE(app.world().resource<UiModal>()->open);
  EXPECT_EQ(app.world().resource<engine::State<AppState>>()->current, AppState::Login);
}

// A feature plugin of the test's own, built in a place of the game's list:
// what exists when it is built, and a system of it reading the session.
struct Feature {
  // Not owned: the vector must outlive the app, whose system keeps this pointer. The test declares
  // the log before the app for that reason.
  std::vector<std::string>* log;
  void build(engine::App& app) {
    const engine::World& w = app.world();
    log->push_back(fmt::format("built: session {}, update {}, view report {}", w.contains_resource<Session>(),
                               w.contains_resource<update::Modal>(), w.contains_resource<ViewReport>()));
    app.add_systems(engine::Update, engine::system([log = log](engine::Res<Session> s) {
                      // A resource counts as changed on the system's first run, which logs "a
                      // player"; after that only a write to the session adds a line.
                      if (s.is_changed()) log->push_back(s->spectator ? "a spectator" : "a player");
                    }));
  }
};

TEST(GamePluginBuild, AddsItsPluginsInTheirPlacesBetweenTheSessionAndTheViewReport) {
  struct Case {
    GamePlugin::Place place;
    const char* built;
  };
  // Login is built first and so finds no update plugin, while PathDebug comes last and finds it.
  // The view report is created after the places, so it is false throughout.
  const Case cases[] = {
      {GamePlugin::Place::Login, "built: session true, update false, view report false"},
      // Instead of the game's own update plugin.
      {GamePlugin::Place::Update, "built: session true, update false, view report false"},
      {GamePlugin::Place::PathDebug, "built: session true, update true, view report false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.place));
    std::vector<std::string> log;
    engine::App app;
    GamePlugin game;
    game.in_place[c.place] = [&log](engine::App& a) { a.add_plugins(Feature{&log}); };
    app.add_plugins(engine::TransformPlugin{}, std::move(game));
    app.update(std::chrono::milliseconds(16));
    app.world().resource_mut<Session>()->spectator = true;
    app.update(std::chrono::milliseconds(16));
    // Nothing touched the session since the last update, so this one must add no fourth line.
    app.update(std::chrono::milliseconds(16));
    EXPECT_EQ(log, (std::vector<std::string>{c.built, "a player", "a spectator"}));
    // The game's update plugin is there unless the test's took its place.
    EXPECT_EQ(app.world().contains_resource<update::Modal>(), c.place != GamePlugin::Place::Update);
  }
}

}  // namespace
}  // namespace game
