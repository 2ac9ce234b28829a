// Whole client apps (network thread, game plugin, clock and weather) joined to
// a whole server started in this process on loopback over the sample world:
// "/weather" reaches every client, a later client gets the zones when it
// joins, and "/date" moves every client's clock with the server's notice.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "camera/orbit.hpp"
#include "game/connect.hpp"
#include "game/session.hpp"
#include "game/social_ui.hpp"
#include "game_state/console_state.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/quic.hpp"
#include "kelvo/testing/server_world.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "net/net.hpp"
#include "sky/calendar.hpp"
#include "sky/clock.hpp"
#include "sky/weather_plugin.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::server_sample_world;

// One player's game: its own configuration folder (so its own key), the
// network pump with the session, the clock and the weather. It joins the
// server as soon as it is made.
class Client {
 public:
  Client(const net::SocketAddr& server, std::string name) {
    kelvo::testing::ScopedEnv config("XDG_CONFIG_HOME", dir_.path().string());
    net::Settings settings;
    settings.first_run = false;
    app_.insert_resource(settings);
    app_.insert_resource(camera::OrbitCam{});
    net::NetOptions options;
    options.transport = kelvo::testing::quic_test_options();
    app_.add_plugins(engine::TransformPlugin{}, net::NetPlugin{options}, sky::clock::ClockPlugin{},
                     sky::weather::WeatherPlugin{});
    // The shell's part: the session and the records the pump writes.
    app_.init_state(game::AppState::Login);
    app_.init_resource<game::Session>();
    app_.init_resource<game::SocialUi>();
    app_.init_resource<game::ConsoleState>();
    app_.init_resource<game::LoadStatus>();
    app_.add_systems(engine::Update, engine::system<game::pump_net>());
    app_.world().resource_mut<net::NetBridge>()->send(
        {net::NetCommand::Connect{std::move(name), std::nullopt, std::nullopt, server, false}});
  }

  void step() { app_.update(16ms); }
  void type(game::ConsoleCommand c) {
    app_.world().resource_mut<engine::Messages<game::ConsoleCommand>>()->write(std::move(c));
  }
  bool joined() { return app_.world().resource<game::Session>()->my_id.has_value(); }
  const sky::weather::Weather& weather() { return *app_.world().resource<sky::weather::Weather>(); }
  const game::GameClock& clock() { return *app_.world().resource<game::GameClock>(); }
  bool console_says(std::string_view text) {
    for (const auto& line : app_.world().resource<game::ConsoleState>()->lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  kelvo::testing::TempDir dir_{"sky-client"};
  engine::App app_;
};

// Steps every client until `pred` holds; the bound only stops a hang.
template <class Pred>
bool frames_until(std::initializer_list<Client*> clients, Pred pred) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    for (Client* c : clients) c->step();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class WeatherServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_sample_world().made()) << server_sample_world().made().error().chain();
    atlas_.set(server_sample_world().atlas().string());
    cache_.set((server_sample_world().root() / "cache").string());
    server::RunOptions options;
    options.transport = kelvo::testing::quic_test_options();
    auto s = kelvo_server::run(server::in_process_config(), kelvo::testing::loopback(), std::nullopt, options);
    ASSERT_TRUE(s.has_value()) << s.error().chain();
    server_ = std::move(*s);
  }
  net::SocketAddr addr() const { return kelvo::testing::loopback(server_->local_addr.port()); }

  kelvo::testing::ScopedEnv atlas_{"KELVO_ATLAS_DIR"};
  kelvo::testing::ScopedEnv cache_{"KELVO_CACHE_DIR"};
  // The clients ask the web service whether it answers: nowhere outside.
  kelvo::testing::ScopedEnv api_{"KELVO_API_URL", "http://127.0.0.1:9"};
  std::unique_ptr<server::ServerHandle> server_;
};

TEST_F(WeatherServer, ZonesReachEveryClientAndTheDateMovesEveryClock) {
  // The first player of a fresh world administers it: Ada joins before Bea
  // connects, or the two joins race for that role.
  Client ada(addr(), "Ada");
  ASSERT_TRUE(frames_until({&ada}, [&] { return ada.joined(); }));
  Client bea(addr(), "Bea");
  ASSERT_TRUE(frames_until({&ada, &bea}, [&] { return bea.joined(); }));

  ada.type({game::ConsoleCommand::Weather{0.75f}});
  ASSERT_TRUE(frames_until({&ada, &bea}, [&] {
    return ada.weather().zones[0].level == 0.75f && bea.weather().zones[0].level == 0.75f &&
           ada.console_says("meteo aggiornato per tutti");
  }));
  const glm::vec3 centre(sky::weather::zone_position(camera::OrbitCam{}));
  for (Client* c : {&ada, &bea}) {
    const auto& z = c->weather().zones;
    EXPECT_NEAR(z[0].x, centre.x, 1e-6f);
    EXPECT_NEAR(z[0].y, centre.y, 1e-6f);
    EXPECT_NEAR(z[0].z, centre.z, 1e-6f);
    EXPECT_EQ(z[1], protocol::WeatherZone{});
  }
  EXPECT_FALSE(bea.console_says("meteo aggiornato per tutti"));

  // A player who joins now is told the zones with the join.
  Client cid(addr(), "Cid");
  ASSERT_TRUE(frames_until({&ada, &bea, &cid}, [&] { return cid.joined(); }));
  ASSERT_TRUE(frames_until({&ada, &bea, &cid}, [&] { return cid.weather().zones[0].level == 0.75f; }));

  // "/date 3 22": every client's clock moves with the server's clock notice
  // (how soon it comes depends on the machine, so only its arrival is checked).
  const double asked_from = ada.clock().time;
  ada.type({game::ConsoleCommand::Date{3, 22}});
  ASSERT_TRUE(frames_until({&ada, &bea, &cid}, [&] {
    for (Client* c : {&ada, &bea, &cid}) {
      const auto d = sky::clock::calendar(c->clock().time);
      if (d.month != 3 || d.day != 22) return false;
    }
    return true;
  }));
  const double wanted = sky::clock::date_request(asked_from, 3, 22).time;
  EXPECT_GE(ada.clock().time, wanted);
  EXPECT_LT(ada.clock().time, wanted + 3'600.0);
}

}  // namespace
