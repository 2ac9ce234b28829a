// The veins plugin: what its build registers, its start-up over the stand-in
// rocks, and its one chain with the culling every 150 ms and the
// measurements every 500 ms, in every application state.

#include <gtest/gtest.h>

#include "game_state/state.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "net/settings.hpp"
#include "standins/standins.hpp"
#include "support.hpp"
#include "veins/debug.hpp"
#include "veins/generation.hpp"
#include "veins/hover.hpp"
#include "veins/patches.hpp"
#include "veins/plugin.hpp"

namespace game::veins {
namespace {

using namespace testing;

// The plugin without assets of its own (its start-up systems lack the asset
// server and the skins): a camera 100 units above vein 1 at +z.
struct ChainApp {
  engine::App app;
  engine::World& w = app.world();
  ChainApp() {
    app.insert_resource(net::Settings{});
    app.insert_resource(flat_terrain(5.0f));
    app.init_resource<Session>();
    app.add_plugins(engine::TransformPlugin{}, engine::VisibilityPlugin{}, VeinsPlugin{});
    VeinAssets assets;
    assets.models.resize(7);
    app.insert_resource(std::move(assets));
    add_veins(reg(), {vein(1, {0, 0, 1})});
    spawn_camera(w, {0, 0, 12842.0f});
  }
  VeinRegistry& reg() { return *w.resource_mut<VeinRegistry>(); }
  // Whether this frame built a patch; the patch is taken away again, so the
  // next culling run queues the vein anew.
  bool culled_in(std::chrono::milliseconds frame) {
    app.update(frame);
    const auto patch = reg().spawned.find(VeinId{1});
    if (patch == reg().spawned.end()) return false;
    w.despawn(patch->second);
    reg().spawned.erase(patch);
    return true;
  }
};

TEST(VeinsPlugin, RegistersTheDomainTheMessageAndItsResources) {
  engine::App app;
  VeinRegistry existing;
  add_veins(existing, {vein(3, {1, 0, 0})});
  app.insert_resource(std::move(existing));
  app.add_plugins(VeinsPlugin{});
  const VeinsDiag* diag = app.world().resource<VeinsDiag>();
  ASSERT_NE(diag, nullptr);
  EXPECT_EQ(diag->paths.count.as_str(), "domain/veins/count");
  EXPECT_EQ(diag->paths.ram.as_str(), "domain/veins/ram");
  EXPECT_EQ(app.world().resource<engine::DiagnosticsStore>()->get(diag->paths.ram)->suffix(), " B");
  EXPECT_TRUE(app.world().contains_resource<engine::Messages<VeinsMsg>>());
  EXPECT_TRUE(app.is_plugin_added<engine::gltf::GltfPlugin>()) << "rocks are scenes";
  EXPECT_EQ(app.world().resource<VeinRegistry>()->veins.size(), 1u) << "an existing registry is kept";
  EXPECT_FALSE(app.world().resource<VeinGen>()->started);
  EXPECT_FALSE(app.world().resource<HoveredVein>()->id);
}

TEST(VeinsPlugin, CullsEvery150MsMeasuresEvery500MsInEveryState) {
  ChainApp c;
  // Nothing in the plugin waits for a state or a closed dialog.
  c.app.init_state(AppState::MainMenu);
  c.app.insert_resource(UiModal{true});
  std::vector<int> frames;
  for (int f = 1; f <= 60; ++f) {
    if (c.culled_in(16ms)) frames.push_back(f);
  }
  // 960 ms: runs at 160, 304, 464, 608, 752 and 912 ms of frame time.
  EXPECT_EQ(frames, (std::vector<int>{10, 19, 29, 38, 47, 57}));
  const VeinsDiag& diag = *c.w.resource<VeinsDiag>();
  const auto& store = *c.w.resource<engine::DiagnosticsStore>();
  EXPECT_EQ(store.get(diag.paths.count)->history_len(), 1u) << "measured at 512 ms";
  EXPECT_EQ(store.get(diag.paths.count)->value(), 1.0);
  // One long frame fires each timer once.
  EXPECT_TRUE(c.culled_in(std::chrono::milliseconds(1100)));
  EXPECT_EQ(store.get(diag.paths.count)->history_len(), 2u);
  EXPECT_FALSE(c.culled_in(16ms));
}

TEST(VeinsPlugin, APatchCulledInAFrameIsSpawnedAndStandsOnTheGroundInIt) {
  ChainApp c;
  for (int f = 0; f < 9; ++f) c.app.update(16ms);
  EXPECT_TRUE(c.reg().spawned.empty());
  c.app.update(16ms);
  ASSERT_TRUE(c.reg().spawned.contains(VeinId{1}));
  const engine::Entity patch = c.reg().spawned.at(VeinId{1});
  ASSERT_EQ(c.w.children_of(patch).size(), 12u);
  for (engine::Entity rock : c.w.children_of(patch)) {
    // Placed (5 units up the flat ground) and propagated in that very frame.
    EXPECT_NEAR(glm::length(c.w.get<engine::Transform>(rock)->translation), 12747.0f, 0.01f);
    EXPECT_NEAR(glm::length(c.w.get<engine::GlobalTransform>(rock)->translation()), 12747.0f, 0.01f);
  }
}

TEST(VeinsPlugin, StartsWithItsRocksMaterialsAndPopover) {
  kelvo::testing::TempDir dir("kelvo-veins");
  ASSERT_TRUE(standins::write_all(dir.path() / "assets", std::vector<std::string_view>{"rocks"}));
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{1, 2}, engine::AssetPlugin{(dir.path() / "assets").string()},
                  engine::TransformPlugin{}, engine::VisibilityPlugin{});
  app.init_asset<engine::render::Material>();
  hud::init_skins(app);
  app.insert_resource(net::Settings{});
  app.insert_resource(flat_terrain(0.0f));
  app.init_resource<Session>();
  app.add_plugins(VeinsPlugin{});
  engine::World& w = app.world();
  app.update(16ms);
  // From the first frame: the drain never waits for them in a normal start.
  const VeinAssets* assets = w.resource<VeinAssets>();
  ASSERT_NE(assets, nullptr);
  ASSERT_EQ(assets->models.size(), 7u);
  std::vector<VeinKind> kinds;
  for (const auto& [k, m] : assets->materials) kinds.push_back(k);
  EXPECT_EQ(kinds, (std::vector<VeinKind>{VeinKind::Stone, VeinKind::Iron, VeinKind::Clay}));
  const auto& store = *w.resource<engine::Assets<engine::render::Material>>();
  for (const auto& [k, m] : assets->materials) {
    const engine::render::Material& mat = *store.get(m);
    EXPECT_EQ(mat.kind, engine::render::MaterialKind::Extension);
    EXPECT_FLOAT_EQ(mat.standard.perceptual_roughness, 0.95f);
    EXPECT_FLOAT_EQ(mat.standard.metallic, k == VeinKind::Iron ? 0.35f : 0.0f);
  }
  int popovers = 0;
  for (const engine::Visibility& v : w.query<const engine::Visibility&, engine::With<VeinPopover>,
                                             engine::With<engine::ui::ImageNode>, engine::With<engine::ui::Pickable>>()) {
    ++popovers;
    EXPECT_EQ(v, engine::Visibility::Hidden);
  }
  EXPECT_EQ(popovers, 1);

  // A patch of the loaded stand-in rocks: every mesh below it ends with its
  // ore's material.
  VeinRegistry& reg = *w.resource_mut<VeinRegistry>();
  add_veins(reg, {vein(1, {0, 0, 1}, 1000, 12, VeinKind::Iron)});
  reg.queue(VeinId{1});
  const auto iron = assets->materials.at(VeinKind::Iron);
  const auto meshes_tinted = [&] {
    int tinted = 0, other = 0;
    for (const engine::render::MeshMaterial3d& m : w.query<const engine::render::MeshMaterial3d&>()) {
      (m.handle == iron ? tinted : other)++;
    }
    return tinted >= 12 && other == 0;
  };
  EXPECT_TRUE(pump(app, meshes_tinted)) << "the rocks' meshes appear and take the iron material";
}

}  // namespace
}  // namespace game::veins
