// The stand-in content: each share inserted only where its feature has not
// put its own, and its models loaded with every dependency from the stand-in
// art.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/building_assets.hpp"
#include "game/vein_assets.hpp"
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

TEST(StandInContent, EveryShareLoadsItsModelsWithTheirDependencies) {
  ContentApp c;
  c.app.add_plugins(stand_ins::StandInVeinsPlugin{}, stand_ins::StandInBuildingsPlugin{});
  c.app.update(std::chrono::milliseconds(16));
  engine::World& w = c.app.world();
  const auto* veins = w.resource<game::veins::VeinAssets>();
  const auto* buildings = w.resource<game::buildings::BuildingAssets>();
  const auto* registry = w.resource<game::veins::VeinRegistry>();
  ASSERT_TRUE(veins && buildings && registry);
  EXPECT_EQ(registry->veins.size(), 1u);
  ASSERT_EQ(veins->models.size(), 1u);
  ASSERT_EQ(buildings->models.size(), 1u);
  EXPECT_EQ(c.settle(veins->models[0]), engine::LoadState::Loaded);
  EXPECT_EQ(c.settle(buildings->models[0]), engine::LoadState::Loaded);
}

TEST(StandInContent, AFeaturesOwnResourceIsKept) {
  ContentApp c;
  game::buildings::BuildingAssets own;  // a feature's, with models of its own
  c.app.insert_resource(std::move(own));
  game::veins::VeinRegistry generated;  // still empty: the feature generates later
  c.app.insert_resource(std::move(generated));
  c.app.add_plugins(stand_ins::StandInVeinsPlugin{}, stand_ins::StandInBuildingsPlugin{});
  c.app.update(std::chrono::milliseconds(16));
  engine::World& w = c.app.world();
  EXPECT_TRUE(w.resource<game::buildings::BuildingAssets>()->models.empty());
  EXPECT_TRUE(w.resource<game::veins::VeinRegistry>()->veins.empty());
  // The share whose feature is absent still comes.
  EXPECT_TRUE(w.contains_resource<game::veins::VeinAssets>());
}

TEST(StandInContent, WithoutTheArtTheModelsFail) {
  ContentApp c(false);
  c.app.add_plugins(stand_ins::StandInVeinsPlugin{}, stand_ins::StandInBuildingsPlugin{});
  c.app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(c.settle(c.app.world().resource<game::veins::VeinAssets>()->models[0]), engine::LoadState::Failed);
}

}  // namespace
