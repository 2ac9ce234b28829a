// The plugin on its own (the composite runtime absent): its resources exist,
// the server's updates reach the mirror in the first frame, and the chain
// takes a site from the server's message to an entity and a bar in its
// order, the culling and the bars on their timers, in any application state.

#include <gtest/gtest.h>

#include <chrono>

#include "buildings/assets.hpp"
#include "buildings/construction.hpp"
#include "buildings/hover.hpp"
#include "buildings/placement.hpp"
#include "buildings/plugin.hpp"
#include "buildings/registry.hpp"
#include "game_state/state.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "net/settings.hpp"
#include "support.hpp"

namespace game::buildings {
namespace {

using namespace testing;

TEST(BuildingsPlugin, AppliesTheServersUpdatesFromTheFirstFrame) {
  engine::App app;
  app.insert_resource(HoveredBuilding{42});
  app.add_plugins(BuildingsPlugin{});
  protocol::BuildingRecord r;
  r.id = 5;
  app.world().send(BuildingsMsg{BuildingsMsg::Upsert{{r}}});
  app.update(std::chrono::milliseconds(16));
  EXPECT_TRUE(app.world().resource<BuildingRegistry>()->records.contains(5));
  EXPECT_EQ(app.world().resource<HoveredBuilding>()->id, 42u) << "an existing resource is kept";
}

TEST(BuildingsPlugin, ASiteNearTheCameraIsDrawnOnTheCullingTickAndGetsItsBarOnTheBarsTick) {
  kelvo::testing::TempDir dir{"kelvo-bld-plugin"};
  kelvo::testing::CwdGuard cwd;
  std::filesystem::current_path(dir.path());
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{(dir / "assets").string()});
  app.init_asset<engine::render::Material>();
  hud::init_skins(app);
  app.insert_resource(::net::Settings{});
  app.insert_resource(flat_terrain(5.0f));
  app.world().spawn(engine::window::Window{});
  spawn_camera(app.world(), {0.0f, 0.0f, 12847.0f});
  app.add_plugins(BuildingsPlugin{});
  // The founding phase: everything but the placement runs.
  app.init_state(AppState::TownHallPlacement);

  protocol::BuildingRecord site = record(7, {0, 0, 1}, protocol::BuildingKind::Warehouse, false);
  const auto& cost = balance::balance_current().params(site.kind).build_cost.entries;
  ASSERT_FALSE(cost.empty());
  site.missing.entries.push_back({cost[0].resource, cost[0].amount / 2});
  app.world().send(BuildingsMsg{BuildingsMsg::Upsert{{site}}});

  const auto drawn = [&] { return app.world().resource<BuildingRegistry>()->spawned.contains(7); };
  const auto bars = [&] { return app.world().query<const BuildBar&>().count(); };
  app.update(std::chrono::milliseconds(16));
  EXPECT_TRUE(app.world().contains_resource<BuildingAssets>());
  EXPECT_EQ(app.world().query<const BuildingPopover&>().count(), 1u);
  EXPECT_TRUE(app.world().resource<BuildingRegistry>()->records.contains(7));
  EXPECT_FALSE(drawn()) << "the culling waits for its first 150 ms";
  for (int i = 0; i < 8; ++i) app.update(std::chrono::milliseconds(16));  // 144 ms
  EXPECT_FALSE(drawn());
  EXPECT_EQ(bars(), 0u);
  app.update(std::chrono::milliseconds(16));  // 160 ms: culled, queued and drained in one frame
  EXPECT_TRUE(drawn());
  const engine::Entity root = app.world().resource<BuildingRegistry>()->spawned.at(7);
  EXPECT_NEAR(glm::length(app.world().get<engine::Transform>(root)->translation), 12747.0f, 1e-2f);
  EXPECT_EQ(bars(), 0u);
  for (int i = 0; i < 3; ++i) app.update(std::chrono::milliseconds(16));  // 208 ms
  ASSERT_EQ(bars(), 1u);
  for (auto [bar, visibility] : app.world().query<const BuildBar&, const engine::Visibility&>()) {
    EXPECT_EQ(bar.building, 7u);
    EXPECT_EQ(visibility, engine::Visibility::Visible) << "placed in the frame it was made";
  }
}

TEST(BuildingsPlugin, LeavingTheGameEndsPlacementWithItsGhostAndHintAModalOnlyPausesIt) {
  engine::App app;
  engine::World& w = app.world();
  app.add_plugins(BuildingsPlugin{});
  app.init_state(AppState::InGame);
  app.insert_resource(UiModal{true});
  const auto placing = [&] {
    w.insert_resource(PlacementMode{.kind = protocol::BuildingKind::House});
    w.spawn(BuildingGhost{}, engine::Transform{}, engine::Visibility::Visible);
    w.spawn(PlacementHudText{}, engine::ui::Node{}, engine::ui::Text{"Placing: House"});
  };
  const auto left = [&] {
    return w.query<engine::Entity, engine::With<BuildingGhost>>().count() +
           w.query<engine::Entity, engine::With<PlacementHudText>>().count();
  };
  placing();
  // A modal window over the game: the mode waits for it to close.
  app.update(std::chrono::milliseconds(16));
  EXPECT_TRUE(w.contains_resource<PlacementMode>());
  EXPECT_EQ(left(), 2u);
  // The game ends (the pause menu's way out, a lost connection): nothing of
  // the mode shows over the menus or carries into the next game.
  for (const AppState next : {AppState::MainMenu, AppState::Connecting}) {
    SCOPED_TRACE(static_cast<int>(next));
    if (!w.contains_resource<PlacementMode>()) {
      w.resource_mut<engine::NextState<AppState>>()->set(AppState::InGame);
      app.update(std::chrono::milliseconds(16));
      placing();
    }
    w.resource_mut<engine::NextState<AppState>>()->set(next);
    app.update(std::chrono::milliseconds(16));
    EXPECT_FALSE(w.contains_resource<PlacementMode>());
    EXPECT_EQ(left(), 0u);
  }
}

}  // namespace
}  // namespace game::buildings
