// The units plugin: what its build registers, and its one chain, in which a
// unit that arrives in a culling frame is recorded, queued, spawned and stood
// on the ground in that very frame.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "game_state/state.hpp"
#include "net/settings.hpp"
#include "units/anim.hpp"
#include "units/plugin.hpp"
#include "units/registry.hpp"
#include "veins/scale.hpp"

namespace game::units {
namespace {

using namespace testing;

struct PluginApp {
  engine::App app;
  engine::World& w = app.world();

  PluginApp() {
    app.insert_resource(GameClock{0.0, 1.0, false});
    app.insert_resource(flat_terrain(5.0f));
    app.insert_resource(net::Settings{});
    app.add_plugins(engine::TransformPlugin{}, engine::VisibilityPlugin{}, UnitsPlugin{});
    // The assets would come from the asset server; handles are enough here.
    app.insert_resource(UnitAssets{});
    spawn_camera(w, {0, 0, 12800.0f});
  }
};

TEST(UnitsPlugin, RegistersTheDomainTheMessageAndTheRegistry) {
  PluginApp p;
  p.app.update(16ms);
  EXPECT_TRUE(p.app.is_plugin_added<engine::gltf::GltfPlugin>()) << "scenes spawn under unit entities";
  EXPECT_TRUE(p.w.contains_resource<engine::Assets<engine::animation::AnimationGraph>>());
  const UnitsDiag* diag = p.w.resource<UnitsDiag>();
  ASSERT_NE(diag, nullptr);
  EXPECT_EQ(diag->paths.count.as_str(), "domain/units/count");
  EXPECT_EQ(diag->paths.vram.as_str(), "domain/units/vram");
  EXPECT_TRUE(p.w.contains_resource<engine::Messages<UnitsMsg>>());
  EXPECT_TRUE(p.w.contains_resource<UnitRegistry>());
}

TEST(UnitsPlugin, ANewUnitInACullingFrameIsRecordedQueuedSpawnedAndPlacedAtOnce) {
  PluginApp p;
  // The culling runs on the frame that completes 0.1 s.
  p.app.update(60ms);
  p.w.send(UnitsMsg{UnitsMsg::Upsert{{standing(7, {0, 0, 1})}}});
  p.app.update(60ms);
  const UnitRegistry& reg = *p.w.resource<UnitRegistry>();
  ASSERT_TRUE(reg.units.contains(7));
  ASSERT_TRUE(reg.entities.contains(7));
  const engine::Entity e = reg.entities.at(7);
  ASSERT_TRUE(p.w.is_alive(e));
  const engine::Transform& t = *p.w.get<engine::Transform>(e);
  EXPECT_NEAR(glm::length(t.translation - glm::vec3(0, 0, 12747.0f)), 0.0f, 0.01f);
  EXPECT_EQ(t.scale, glm::vec3(veins::unit_scale()));
  EXPECT_TRUE(p.w.get<Unit>(e)->settled);
  EXPECT_FALSE(p.w.get<AnimState>(e)->far) << "53 units from the camera";
  // Propagated in the same frame: drawn where it stands.
  EXPECT_NEAR(p.w.get<engine::GlobalTransform>(e)->translation().z, 12747.0f, 0.01f);
}

TEST(UnitsPlugin, TheMirrorFollowsTheServerWhateverTheState) {
  PluginApp p;
  p.app.init_state(AppState::MainMenu);
  p.w.send(UnitsMsg{UnitsMsg::Upsert{{standing(1, {0, 0, 1}), standing(2, {1, 0, 0})}}});
  p.app.update(16ms);
  p.w.send(UnitsMsg{UnitsMsg::Remove{{protocol::UnitId{2}}}});
  p.app.update(16ms);
  EXPECT_EQ(p.w.resource<UnitRegistry>()->units.size(), 1u);
}

}  // namespace
}  // namespace game::units
