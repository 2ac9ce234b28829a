#include <gtest/gtest.h>

#include "game/plugin.hpp"
#include "kelvo/engine/asset.hpp"

namespace game {
namespace {

class GameApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app.add_plugins(engine::TransformPlugin{}, GamePlugin{});
    clock = app.world().spawn(engine::Visibility::Visible, ClockHudRoot{});
    step();
  }
  void step() { app.update(std::chrono::milliseconds(16)); }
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
  app.insert_resource(UiModal{true});
  app.add_plugins(GamePlugin{});
  EXPECT_TRUE(app.world().resource<Session>()->spectator);
  EXPECT_TRUE(app.world().resource<UiModal>()->open);
  EXPECT_EQ(app.world().resource<engine::State<AppState>>()->current, AppState::Login);
}

}  // namespace
}  // namespace game
