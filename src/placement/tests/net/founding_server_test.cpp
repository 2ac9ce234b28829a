// The founding against a whole game server started in this process on
// loopback over the sample world: a click at the territory's centre goes out
// as the found-capital order, the server's next lobby carries the capital,
// and with one player needed the game starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "camera/orbit.hpp"
#include "game/connect.hpp"
#include "game_state/state.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/server/state.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/quic.hpp"
#include "kelvo/testing/server_world.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "net/net.hpp"
#include "net/settings.hpp"
#include "placement/plugin.hpp"

namespace game::placement {
namespace {

using namespace std::chrono_literals;

class FoundingOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& world = kelvo::testing::server_sample_world();
    ASSERT_TRUE(world.made()) << world.made().error().chain();
    atlas_.set(world.atlas().string());
    cache_.set((world.root() / "cache").string());
    server::RunOptions options;
    options.transport = kelvo::testing::quic_test_options();
    auto s = kelvo_server::run(server::in_process_config(), kelvo::testing::loopback(), std::nullopt, options);
    ASSERT_TRUE(s.has_value()) << s.error().chain();
    server_ = std::move(*s);

    net::Settings settings;
    settings.player_name = "Ada";
    app.insert_resource(std::move(settings));
    app.insert_resource(camera::OrbitCam{});
    net::NetOptions net_options;
    net_options.transport = kelvo::testing::quic_test_options();
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{assets_.path().string()},
                    engine::TransformPlugin{}, engine::VisibilityPlugin{}, net::NetPlugin{net_options});
    app.init_asset<engine::render::Material>();
    // The game library's session and pump, as the game plugin sets them up.
    app.init_state(AppState::Login);
    app.init_resource<Session>()
        .init_resource<GameClock>()
        .init_resource<SocialUi>()
        .init_resource<LoadStatus>()
        .init_resource<ConsoleState>()
        .init_resource<UiModal>();
    app.add_systems(engine::Update, engine::system<pump_net>());
    app.insert_resource(input::InputState{});
    // No terrain loaded: the ground is the sea-level sphere, on both sides.
    app.insert_resource(planet::TerrainHeights{});
    app.add_plugins(PlacementPlugin{});
    app.update(16ms);
  }
  // The client leaves before its server goes.
  void TearDown() override {
    app.world().remove_resource<net::NetBridge>();
    server_.reset();
  }

  net::NetBridge& bridge() { return *app.world().resource_mut<net::NetBridge>(); }
  const Session& session() { return *app.world().resource<Session>(); }
  AppState state() { return app.world().resource<engine::State<AppState>>()->current; }
  template <class F>
  bool frames_until(F done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      app.update(16ms);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  void input_frame(std::optional<glm::vec2> at, bool down, bool up) {
    input::InputState& in = *app.world().resource_mut<input::InputState>();
    in = input::InputState{};
    in.pointer = at;
    if (down) {
      in.just_pressed.insert(input::InputAction::select);
      in.pressed.insert(input::InputAction::select);
    }
    if (up) in.just_released.insert(input::InputAction::select);
    app.update(16ms);
  }

  kelvo::testing::TempDir config_{"kelvo-placement-config"};
  kelvo::testing::TempDir assets_{"kelvo-placement-assets"};
  kelvo::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
  kelvo::testing::ScopedEnv api_{"KELVO_API_URL", "http://127.0.0.1:9"};
  kelvo::testing::ScopedEnv atlas_{"KELVO_ATLAS_DIR"};
  kelvo::testing::ScopedEnv cache_{"KELVO_CACHE_DIR"};
  kelvo::testing::ScopedEnv autoplace_{"KELVO_AUTOPLACE", std::nullopt};
  std::unique_ptr<server::ServerHandle> server_;
  engine::App app;
};

TEST_F(FoundingOnServer, AClickAtTheTerritoryCentreFoundsTheCapitalAndStartsTheGame) {
  bridge().send(net::NetCommand{net::NetCommand::Connect{
      "Ada", std::nullopt, std::nullopt, kelvo::testing::loopback(server_->local_addr.port()), false}});
  ASSERT_TRUE(frames_until([&] { return session().my_id && session().territory && session().lobby; }));
  // The loading screen's part: past the loading, into the founding.
  app.world().resource_mut<engine::NextState<AppState>>()->set(AppState::TownHallPlacement);
  bridge().send(protocol::ClientMsg{protocol::ClientMsg::LoadingProgress{100}});
  app.update(16ms);
  ASSERT_EQ(state(), AppState::TownHallPlacement);
  ASSERT_EQ(session().lobby->players_needed, 1u);

  // A window and a camera 100 units above the territory's centre, looking down.
  const glm::dvec3 centre = session().territory->centre;
  engine::window::Window win;
  win.resolution = {800, 600};
  app.world().spawn(win);
  const glm::vec3 up = std::abs(centre.y) < 0.9 ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
  const engine::Transform t =
      engine::Transform::from_translation(glm::vec3(glm::normalize(centre) * (12742.0 + 100.0))).looking_at({0, 0, 0}, up);
  app.world().spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{}, engine::render::PerspectiveProjection{});

  input_frame(glm::vec2(400, 300), true, false);
  input_frame(glm::vec2(400, 300), false, true);
  ASSERT_TRUE(session().capital) << "set at once, before the server answers";
  const glm::dvec3 clicked = *session().capital;
  EXPECT_LT(glm::distance(clicked, glm::normalize(centre)) * 12742.0, 0.5);

  const auto own_entry = [&]() -> const protocol::PlayerEntry* {
    if (!session().lobby || !session().my_id) return nullptr;
    for (const auto& p : session().lobby->players)
      if (p.id == *session().my_id) return &p;
    return nullptr;
  };
  ASSERT_TRUE(frames_until([&] {
    const auto* me = own_entry();
    return me && me->capital;
  }));
  EXPECT_TRUE(own_entry()->ready);
  EXPECT_LT(glm::distance(glm::normalize(*own_entry()->capital), clicked) * 12742.0, 1.0);
  ASSERT_TRUE(frames_until([&] { return state() == AppState::InGame; }));
  EXPECT_FALSE(app.world().contains_resource<GhostState>());
}

}  // namespace
}  // namespace game::placement
