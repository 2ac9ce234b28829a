#pragma once
// A client app joined to a whole game server on loopback, for the tests of the
// domains that talk to one: the server started in this process over the
// sample world, the client's network plugin with fast loopback handshakes, and
// the game library's session and pump as the game plugin sets them up, without
// the features (each test adds its own). Binaries using it link kelvo-server,
// kelvo-testing-world, kelvo-testing-quic and kelvo-worldgen-composites.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "camera/orbit.hpp"
#include "game/connect.hpp"
#include "game/session.hpp"
#include "game/social_ui.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_state.hpp"
#include "game_state/state.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/server/config.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/quic.hpp"
#include "kelvo/testing/server_world.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/wait.hpp"
#include "net/net.hpp"
#include "net/settings.hpp"

namespace game::loopback {

// What a client reads from its environment while a test runs: its settings in
// a directory of its own, an account service that answers nothing (so no test
// waits on one), and for a server in this process the sample world's atlas
// and cache. Whether the world was made is the test's to assert.
struct ClientEnv {
  kelvo::testing::TempDir home;
  kelvo::testing::ScopedEnv config;
  kelvo::testing::ScopedEnv api{"KELVO_API_URL", "http://127.0.0.1:9"};
  kelvo::testing::ServerWorldEnv world;
  explicit ClientEnv(std::string_view name) : home(std::string(name)), config("XDG_CONFIG_HOME", home.path().string()) {}
};

// A whole server in this process on a free loopback port, over the world the
// environment names (ClientEnv or kelvo::testing::ServerWorldEnv).
inline kelvo::Result<std::unique_ptr<server::ServerHandle>> start_server() {
  server::RunOptions options;
  options.transport = kelvo::testing::quic_test_options();
  return kelvo_server::run(server::in_process_config(), kelvo::testing::loopback(), std::nullopt, options);
}

inline net::SocketAddr address_of(const server::ServerHandle& server) {
  return kelvo::testing::loopback(server.local_addr.port());
}

// The player's settings and the camera the pump moves, before the plugins
// that read them are built.
inline void add_player(engine::App& app, std::string name) {
  net::Settings settings;
  settings.player_name = std::move(name);
  app.insert_resource(std::move(settings));
  app.insert_resource(camera::OrbitCam{});
}

// The orbit camera `distance` above the sample world's spawn, where a new
// player's territory and the world's detail are; nothing when the spawn has
// no direction to look along.
inline std::optional<camera::OrbitCam> camera_over_spawn(double distance) {
  const auto spawn = camera::focus_of(kelvo::testing::server_sample_world().spawn());
  if (!spawn) return std::nullopt;
  camera::OrbitCam cam;
  cam.lat = spawn->lat;
  cam.lon = spawn->lon;
  cam.distance = cam.target_distance = distance;
  return cam;
}

// The network plugin, with handshakes as fast as loopback allows.
inline void add_network(engine::App& app) {
  net::NetOptions options;
  options.transport = kelvo::testing::quic_test_options();
  app.add_plugins(net::NetPlugin{options});
}

// The game library's session records and the state machine from the login on,
// before the plugins whose systems run in its states.
inline void add_session(engine::App& app) {
  app.init_state(AppState::Login);
  app.init_resource<Session>()
      .init_resource<GameClock>()
      .init_resource<SocialUi>()
      .init_resource<LoadStatus>()
      .init_resource<ConsoleState>()
      .init_resource<UiModal>();
}

// The pump that feeds the session from the network; it runs where it is added
// in the frame, so a test adds it where its features expect the world's news.
inline void add_pump(engine::App& app) { app.add_systems(engine::Update, engine::system<pump_net>()); }

// The network, the session and the pump, in that order.
inline void add_client(engine::App& app) {
  add_network(app);
  add_session(app);
  add_pump(app);
}

inline void connect(engine::App& app, const server::ServerHandle& server, std::string name) {
  app.world().resource_mut<net::NetBridge>()->send(
      net::NetCommand{net::NetCommand::Connect{std::move(name), std::nullopt, std::nullopt, address_of(server), false}});
}

// Starts the game's own in-process server on the first frame and joins it, as
// the single-player button does: the server then goes with LocalServer.
inline void start_local_server_on_first_frame(engine::App& app) {
  app.add_systems(engine::Update, engine::system([done = false](engine::Res<net::Settings> s,
                                                                engine::ResMut<net::NetBridge> bridge,
                                                                engine::ResMut<engine::NextState<AppState>> next,
                                                                engine::Commands commands) mutable {
                    if (std::exchange(done, true)) return;
                    start_local_server(*s, nullptr, bridge.bypass_change_detection(), std::nullopt, commands, *next);
                  }));
}

// The client leaves before its server goes, so its connection closes with a
// peer still there to hear it.
inline void leave(engine::App& app) { app.world().remove_resource<net::NetBridge>(); }

// The game's own server goes with its record; the balance it set for the
// process goes back to the defaults for the next test.
inline void stop_local_server(engine::App& app) {
  app.world().remove_resource<LocalServer>();
  tuning::set_base(balance::Balance::defaults());
}

// Steps frames until `done` holds; the bound only stops a hang.
template <class Done, class Step>
bool frames_until(Done&& done, Step&& step, std::chrono::steady_clock::duration limit) {
  return kelvo::testing::until(done, step, limit, std::chrono::milliseconds(2));
}

template <class Done>
bool frames_until(engine::App& app, Done&& done, std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
  return frames_until(std::forward<Done>(done), [&] { app.update(std::chrono::milliseconds(16)); }, limit);
}

// A test joined to a server of its own: the environment, the server started in
// SetUp and the client's app, which leaves before the server goes. A test's
// SetUp calls start() first, then builds its client with add_player,
// add_client and its own plugins. The app goes in TearDown, before the
// members a test adds (directories its plugins read, say) are destroyed.
class OnServer : public ::testing::Test {
 protected:
  explicit OnServer(std::string_view config_name) : env_(config_name) {}

  void start() {
    const auto& world = kelvo::testing::server_sample_world();
    ASSERT_TRUE(world.made()) << world.made().error().chain();
    auto s = start_server();
    ASSERT_TRUE(s.has_value()) << s.error().chain();
    server_ = std::move(*s);
  }
  void TearDown() override {
    leave(app);
    server_.reset();
    app_.reset();
  }

  net::SocketAddr addr() const { return address_of(*server_); }
  void connect(std::string name) { loopback::connect(app, *server_, std::move(name)); }
  net::NetBridge& bridge() { return *app.world().resource_mut<net::NetBridge>(); }
  const Session& session() { return *app.world().resource<Session>(); }
  AppState state() { return app.world().resource<engine::State<AppState>>()->current; }

  ClientEnv env_;
  std::unique_ptr<server::ServerHandle> server_;
  std::optional<engine::App> app_{std::in_place};
  engine::App& app{*app_};
};

}  // namespace game::loopback
