// The units plugin: what its build registers; its one chain, in which a
// unit that arrives in a culling frame is recorded, queued, spawned and stood
// on the ground in that very frame; and which of its entries wait for the
// game, the console and modal windows.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "game_state/console_command.hpp"
#include "game_state/console_state.hpp"
#include "game_state/state.hpp"
#include "pointer_fixture.hpp"
#include "units/labels.hpp"
#include "units/orders.hpp"
#include "units/rings.hpp"
#include "net/settings.hpp"
#include "units/anim.hpp"
#include "units/plugin.hpp"
#include "units/registry.hpp"
#include "veins/scale.hpp"

namespace game::units {
namespace {

using namespace testing;

// Runs the whole UnitsPlugin inside small apps and checks it from outside, through resources,
// components and sent network commands. PluginApp is enough for registration and for the path from
// a UnitsMsg to a placed entity. GameApp adds the pointer fixture's input, session and network
// bridge, so that clicks and console commands can be tried in different game states. A test queues
// a message or a state change first and then updates the app, since the effects appear only when a
// frame runs.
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
  // The paths below are read through this pointer, so the test has to stop here if it is null.
  ASSERT_NE(diag, nullptr);
  EXPECT_EQ(diag->paths.count.as_str(), "domain/units/count");
  EXPECT_EQ(diag->paths.vram.as_str(), "domain/units/vram");
  EXPECT_TRUE(p.w.contains_resource<engine::Messages<UnitsMsg>>());
  EXPECT_TRUE(p.w.contains_resource<UnitRegistry>());
  EXPECT_TRUE(p.w.contains_resource<DragSelect>());
  EXPECT_TRUE(p.w.contains_resource<RightClick>());
  EXPECT_TRUE(p.w.contains_resource<engine::Messages<ambient_audio::sfx::PlayVoiceSfx>>());
}

TEST(UnitsPlugin, ANewUnitInACullingFrameIsRecordedQueuedSpawnedAndPlacedAtOnce) {
  PluginApp p;
  // The culling runs on the frame that completes 0.1 s.
  p.app.update(60ms);
  p.w.send(UnitsMsg{UnitsMsg::Upsert{{standing(7, {0, 0, 1})}}});
  // The first 60 ms stay short of 0.1 s and the second reach 120 ms, so the message sent in
  // between is handled in the very frame that culls.
  p.app.update(60ms);
  const UnitRegistry& reg = *p.w.resource<UnitRegistry>();
  ASSERT_TRUE(reg.units.contains(7));
  ASSERT_TRUE(reg.entities.contains(7));
  const engine::Entity e = reg.entities.at(7);
  ASSERT_TRUE(p.w.is_alive(e));
  const engine::Transform& t = *p.w.get<engine::Transform>(e);
  // The base radius 12742 plus the terrain's 5 gives 12747.
  EXPECT_NEAR(glm::length(t.translation - glm::vec3(0, 0, 12747.0f)), 0.0f, 0.01f);
  EXPECT_EQ(t.scale, glm::vec3(veins::unit_scale()));
  // Spawning alone leaves this flag false, so true shows that the placing step ran in this frame
  // too.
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
  // Both messages took effect in the main menu: two records went in and one came out.
  EXPECT_EQ(p.w.resource<UnitRegistry>()->units.size(), 1u);
}

// The whole plugin over the pointer fixture's window and camera.
struct GameApp : PointerApp {
  engine::Entity a;
  GameApp() {
    app.insert_resource(GameClock{0.0, 1.0, false});
    app.insert_resource(net::Settings{});
    app.insert_resource(ConsoleState{});
    app.insert_resource(UiModal{});
    app.init_state(AppState::InGame);
    app.add_plugins(engine::TransformPlugin{}, engine::VisibilityPlugin{}, UnitsPlugin{});
    app.insert_resource(UnitAssets{});
    // No systems are given, so this adds only the gathering of barks; the units systems come from
    // the plugin.
    add();
    // The camera looks straight down on this point, so the unit appears at CENTRE, where
    // click_selects clicks.
    a = unit(1, {0, 0, 12742.0f});
    // The load gives the unit something for its carry label to show.
    w.get_mut<Unit>(a)->record.carried = {{protocol::Resource::Wood, 3}};
  }
  bool click_selects() {
    // selected() returns a set of its own, so removing markers here does not disturb a running
    // query.
    for (engine::Entity e : selected()) w.remove<Selected>(e);
    // Press and release each run a frame at the same point, which makes a click rather than a
    // drag.
    press(input::InputAction::select, CENTRE);
    release(input::InputAction::select, CENTRE);
    return selected().contains(a);
  }
  bool spawn_sends() {
    w.send(ConsoleCommand{ConsoleCommand::SpawnAt{0, 1, {0, 0, 1}}});
    app.update(16ms);
    // sent() empties the command channel, so the answer covers what was sent since the previous
    // call.
    return !sent().empty();
  }
};

TEST(UnitsPlugin, SelectionAndOrdersWaitForTheGameTheConsoleAndModalsTheDebugCommandsForTheGame) {
  struct Case {
    const char* what;
    AppState state;
    bool console_open, modal;
    bool selects, spawns;
  };
  const Case cases[] = {
      {"playing", AppState::InGame, false, false, true, true},
      {"a modal window open", AppState::InGame, false, true, false, true},
      {"the console open", AppState::InGame, true, false, false, true},
      {"before the game", AppState::TownHallPlacement, false, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new app for each row keeps selections, open windows and queued commands from reaching the
    // next one.
    GameApp g;
    g.w.resource_mut<engine::NextState<AppState>>()->set(k.state);
    g.w.resource_mut<ConsoleState>()->open = k.console_open;
    g.w.resource_mut<UiModal>()->open = k.modal;
    // The state set above is only pending; this frame makes the change before the click and the
    // command are tried.
    g.app.update(16ms);
    EXPECT_EQ(g.click_selects(), k.selects);
    EXPECT_EQ(g.spawn_sends(), k.spawns);
    // Whatever the state, the labels follow the units.
    EXPECT_EQ((g.w.query<engine::Entity, engine::With<CarryLabel>>().count()), 1u);
  }
}

TEST(UnitsPlugin, ASelectionGetsItsRingInTheSameFrameAndLeavingTheGameClearsOnce) {
  GameApp g;
  g.app.update(16ms);
  ASSERT_TRUE(g.click_selects());
  // No frame runs between the click and this count, so the ring must have come in the frame of the
  // release at the latest.
  EXPECT_EQ((g.w.query<engine::Entity, engine::With<SelectionRing>>().count()), 1u);
  g.w.resource_mut<engine::NextState<AppState>>()->set(AppState::MainMenu);
  g.app.update(16ms);
  EXPECT_TRUE(g.selected().empty());
  EXPECT_EQ((g.w.query<engine::Entity, engine::With<SelectionRing>>().count()), 0u) << "the rings go with the markers";
}

}  // namespace
}  // namespace game::units
