// Placing a building against a whole in-process game server on loopback:
// the client joins, founds its capital at the centre of its territory and,
// once the capital's buildings are in, places a pasture. A click on a site
// outside the territory (one the client's own rules let through) comes back
// refused, and the refusal is the hint's third line; a click inside, past the
// wall ring, comes back as our construction site, which ends the mode.

#include <gtest/gtest.h>

#include <chrono>

#include "buildings/hint.hpp"
#include "buildings/placement.hpp"
#include "buildings/registry.hpp"
#include "game/tests/loopback.hpp"
#include "game/view.hpp"
#include "kelvo/core/sphere.hpp"
#include "units/tests/pointer_fixture.hpp"

namespace game::buildings {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::server_sample_world;
using K = protocol::BuildingKind;

class PlacementOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_sample_world().made()) << server_sample_world().made().error().chain();
    // The river index reads "assets/atlas" from here.
    std::filesystem::current_path(server_sample_world().root());
    app.add_plugins(engine::TaskPoolPlugin{2, 1}, engine::TransformPlugin{}, engine::VisibilityPlugin{},
                    engine::AssetPlugin{});
    net::Settings settings;
    settings.player_name = "Ada";
    app.insert_resource(std::move(settings));
    loopback::add_session(app);
    loopback::add_network(app);
    loopback::add_pump(app);
    app.insert_resource(input::InputState{});
    app.insert_resource(engine::ui::PointerOverUi{});
    // No terrain loaded: the pointer picks the sea-level sphere.
    app.insert_resource(planet::TerrainHeights{});
    app.insert_resource(hud::Skins{});
    app.init_resource<veins::VeinRegistry>();
    app.add_message<ConsoleCommand>();
    app.add_message<BuildingsMsg>();
    app.init_resource<BuildingRegistry>();
    BuildingAssets assets;
    for (const K k : protocol::ALL_BUILDING_KINDS) assets.composites.emplace(k, ::composite::CompositeDef{});
    assets.footprints = footprint::load_all(server_sample_world().assets());
    app.insert_resource(std::move(assets));
    app.insert_resource(BuildingAtlas{std::make_shared<atlas::Atlas>(server_sample_world().atlas())});
    app.add_systems(engine::Update, engine::chain(engine::system<apply_buildings_messages>(), placement_systems()));
    loopback::start_local_server_on_first_frame(app);
  }
  void TearDown() override { loopback::stop_local_server(app); }

  template <class F>
  bool frames_until(F done, std::chrono::seconds limit = 120s) {
    return loopback::frames_until(
        done, [&] { units::testing::input_frame(app, pointer, [](input::InputState&) {}); }, limit);
  }
  const Session& session() { return *app.world().resource<Session>(); }
  const BuildingRegistry& registry() { return *app.world().resource<BuildingRegistry>(); }
  std::size_t own() {
    std::size_t n = 0;
    for (const auto& [id, r] : registry().records) n += session().my_id && r.owner == *session().my_id;
    return n;
  }
  const PlacementMode* mode() { return app.world().resource<PlacementMode>(); }
  // The camera 100 units above `dir`, the pointer at the window's centre.
  void look_at(const glm::dvec3& dir) {
    for (engine::Entity e : app.world().query<engine::Entity, engine::With<engine::render::Camera3d>>())
      app.world().despawn(e);
    for (engine::Entity e : app.world().query<engine::Entity, engine::With<engine::window::Window>>())
      app.world().despawn(e);
    units::testing::spawn_window_and_camera(app.world(), dir);
    pointer = units::testing::CENTRE;
  }
  void click() {
    units::testing::press(app, input::InputAction::select, pointer);
    units::testing::release(app, input::InputAction::select, pointer);
  }

  loopback::ClientEnv env_{"kelvo-placement-home"};
  kelvo::testing::ScopedEnv no_check_{"KELVO_NO_UPDATE_CHECK", "1"};
  kelvo::testing::CwdGuard cwd_;
  std::optional<glm::vec2> pointer;
  engine::App app;
};

TEST_F(PlacementOnServer, ARefusalBecomesTheHintsThirdLineAndAnAcceptedSiteEndsTheMode) {
  ASSERT_TRUE(frames_until([&] { return session().my_id && session().territory; }));
  const glm::dvec3 centre = glm::normalize(session().territory->centre);
  // The loading screen's part: past the loading, into the founding.
  app.world().resource_mut<engine::NextState<AppState>>()->set(AppState::TownHallPlacement);
  net::NetBridge& bridge = *app.world().resource_mut<net::NetBridge>();
  bridge.send(protocol::ClientMsg{protocol::ClientMsg::LoadingProgress{100}});
  // The server sends the buildings a player sees: the view comes first.
  bridge.send(protocol::ClientMsg{view_message(ViewSample{glm::vec3(centre), 150.0f})});
  found_capital(bridge, centre, 0.0f);
  ASSERT_TRUE(frames_until([&] {
    return app.world().resource<engine::State<AppState>>()->current == AppState::InGame && own() > 0;
  }));
  // The capital's town hall and wall ring arrive over a few updates: the mode
  // counts our buildings from its start, so it starts once they are in.
  std::size_t last = 0;
  int steady = 0;
  ASSERT_TRUE(frames_until([&] {
    steady = own() == last ? steady + 1 : 0;
    last = own();
    return steady > 120;
  }));

  const sphere::LocalFrame frame = sphere::local_frame(centre);
  const auto away = [&](double units) { return sphere::step_from(centre, frame, 1.0, 0.3, units / 12742.0); };
  // Whether the ghost stands judged valid at `dir`.
  const auto valid_at = [&](const glm::dvec3& dir) {
    return mode() && mode()->valid && mode()->pos && sphere::distance(glm::normalize(*mode()->pos), dir) < 1.0;
  };
  const glm::dvec3 outside = away(protocol::TERRITORY_RADIUS + 60.0);
  look_at(outside);
  app.world().send(ConsoleCommand{ConsoleCommand::Place{static_cast<std::uint8_t>(K::Pasture)}});
  ASSERT_TRUE(frames_until([&] { return valid_at(outside); }, 30s))
      << "the client's rules refuse the site outside the territory: pick another";
  click();
  ASSERT_TRUE(frames_until([&] { return mode() && mode()->warning; }, 30s)) << "no refusal came";
  EXPECT_EQ(*mode()->warning, "Outside your territory");
  ASSERT_TRUE(frames_until([&] {
    for (const auto& [e, text] : app.world().query<engine::Entity, const engine::ui::Text&, engine::With<PlacementHudText>>())
      if (text.value.ends_with("\n\u26a0 Outside your territory")) return true;
    return false;
  }, 10s)) << "the hint shows the refusal as its third line";

  const std::size_t before = own();
  // Between the wall ring (40 units out) and the border, clear of the walls.
  const glm::dvec3 inside = away(80.0);
  look_at(inside);
  ASSERT_TRUE(frames_until([&] { return valid_at(inside); }, 30s)) << "the client refuses the site inside";
  const glm::dvec3 site = *mode()->pos;
  click();
  ASSERT_TRUE(frames_until([&] { return !mode(); }, 60s))
      << "the mode did not end; warning: " << (mode() && mode()->warning ? *mode()->warning : "none");
  EXPECT_EQ(own(), before + 1);
  bool found = false;
  for (const auto& [id, r] : registry().records) {
    if (r.kind != K::Pasture || !(session().my_id && r.owner == *session().my_id)) continue;
    found = true;
    EXPECT_FALSE(r.completed) << "a construction site";
    EXPECT_LT(sphere::distance(glm::normalize(r.position), glm::normalize(site)), 0.5);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace game::buildings
