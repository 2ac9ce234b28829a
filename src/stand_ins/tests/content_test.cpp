// The stand-in content: each share inserted only where its feature has not
// put its own, and its models loaded with every dependency from the stand-in
// art.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/building_assets.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "stand_ins/content.hpp"
#include "standins/standins.hpp"

namespace {

struct ContentApp {
  kelvo::testing::TempDir dir{"kelvo-stand-ins"};
  engine::App app;

  explicit ContentApp(bool with_art = true) {
    if (with_art) EXPECT_TRUE(standins::write_all(dir.path()));
    app.add_plugins(engine::HeadlessPlugins{}.set(engine::AssetPlugin{dir.path().string()}));
  }
  engine::LoadState state(const engine::UntypedHandle& h) {
    return app.world().resource<engine::AssetServer>()->recursive_dependency_load_state(h.id());
  }
  // Frames until the handle settles (loaded or failed), at most a few seconds.
  engine::LoadState settle(const engine::UntypedHandle& h) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      app.update(std::chrono::milliseconds(16));
      const engine::LoadState s = state(h);
      if (s == engine::LoadState::Loaded || s == engine::LoadState::Failed) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return state(h);
  }
};

TEST(StandInContent, TheShareLoadsItsModelsWithTheirDependencies) {
  ContentApp c;
  c.app.add_plugins(stand_ins::StandInBuildingsPlugin{});
  c.app.update(std::chrono::milliseconds(16));
  const auto* buildings = c.app.world().resource<game::buildings::BuildingAssets>();
  ASSERT_TRUE(buildings);
  ASSERT_EQ(buildings->models.size(), 1u);
  EXPECT_EQ(c.settle(buildings->models[0]), engine::LoadState::Loaded);
}

TEST(StandInContent, AFeaturesOwnResourceIsKept) {
  ContentApp c;
  game::buildings::BuildingAssets own;  // a feature's, with models of its own
  c.app.insert_resource(std::move(own));
  c.app.add_plugins(stand_ins::StandInBuildingsPlugin{});
  c.app.update(std::chrono::milliseconds(16));
  EXPECT_TRUE(c.app.world().resource<game::buildings::BuildingAssets>()->models.empty());
}

TEST(StandInContent, WithoutTheArtTheModelsFail) {
  ContentApp c(false);
  c.app.add_plugins(stand_ins::StandInBuildingsPlugin{});
  c.app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(c.settle(c.app.world().resource<game::buildings::BuildingAssets>()->models[0]), engine::LoadState::Failed);
}

}  // namespace
