// The console against a whole game server started in this process on
// loopback over the sample world: the client's plugins and the network pump
// in a stepped app join first (and own the world), run the server's commands
// and found a guild; a second player joined as a user is refused what the
// owner may do.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "camera/orbit.hpp"
#include "console/guilds.hpp"
#include "game/connect.hpp"
#include "input/plugin.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "kelvo/testing/server_world.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "net/net.hpp"
#include "../support.hpp"

namespace {

using namespace console_test;
using protocol::ServerMsg;

class ConsoleOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& world = kelvo::testing::server_sample_world();
    ASSERT_TRUE(world.made()) << world.made().error().chain();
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
    app.add_plugins(engine::TransformPlugin{}, input::InputPlugin{}, console::ConsolePlugin{}, guilds::GuildsPlugin{},
                    net::NetPlugin{net_options});
    // The game library's session and pump, as the game plugin sets them up.
    app.init_state(game::AppState::Login);
    app.init_resource<game::Session>()
        .init_resource<game::GameClock>()
        .init_resource<game::SocialUi>()
        .init_resource<game::LoadStatus>();
    app.add_systems(engine::Update, engine::system<game::pump_net>());
    step();
  }
  // The client leaves before its server goes.
  void TearDown() override {
    app.world().remove_resource<net::NetBridge>();
    server_.reset();
  }

  net::SocketAddr addr() const { return kelvo::testing::loopback(server_->local_addr.port()); }
  void step() { console_test::step(app); }
  void run(std::string_view line) { run_line(app, line); }
  // Steps frames until `done` holds; the bound only stops a hang.
  template <class F>
  bool frames_until(F done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      step();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  const game::ConsoleState& console() { return *app.world().resource<game::ConsoleState>(); }
  bool has_line(std::string_view text) {
    const auto& l = console().lines;
    return std::find(l.begin(), l.end(), text) != l.end();
  }
  std::string log_lines() {
    std::string out;
    for (const std::string& l : console().lines) out += l + "\n";
    return out;
  }

  kelvo::testing::TempDir config_{"kelvo-console-config"};
  kelvo::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
  kelvo::testing::ScopedEnv api_{"KELVO_API_URL", "http://127.0.0.1:9"};
  kelvo::testing::ServerWorldEnv world_;
  std::unique_ptr<server::ServerHandle> server_;
  engine::App app;
};

TEST_F(ConsoleOnServer, TheOwnerRunsServerCommandsAndGuildsAUserIsRefused) {
  kelvo::testing::LogCapture guild_log("kelvo_game::plugins::guilds");
  app.world().resource_mut<net::NetBridge>()->send(
      net::NetCommand{net::NetCommand::Connect{"Ada", std::nullopt, std::nullopt, addr(), false}});
  ASSERT_TRUE(frames_until([&] { return app.world().resource<game::Session>()->my_id.has_value(); }));
  // The first player of a fresh world owns it.
  EXPECT_EQ(app.world().resource<game::Session>()->role, static_cast<std::uint8_t>(Role::Superadmin));

  auto net = kelvo::testing::ClientNet::create();
  ASSERT_TRUE(net) << net.error().chain();
  auto bob = kelvo::testing::TestClient::connect(**net, addr());
  ASSERT_TRUE(bob) << bob.error().chain();
  auto welcome = bob->join_welcome(kelvo::testing::join_as(2, "Bob"));
  ASSERT_TRUE(welcome) << welcome.error().chain();
  EXPECT_EQ(welcome->role, Role::User);

  // The server's answer arrives line by line in the console's log.
  run("/players");
  EXPECT_TRUE(has_line("> /players"));
  ASSERT_TRUE(frames_until([&] { return has_line("2 collegati:"); })) << log_lines();
  EXPECT_TRUE(has_line("  Ada [superadmin] — 0 villaggi, 0%")) << log_lines();

  // A guild: the server's confirmation as a line, its status in MyGuild and the log.
  run("/guild create Aquile");
  ASSERT_TRUE(frames_until([&] { return has_line("gilda «Aquile» fondata"); })) << log_lines();
  ASSERT_TRUE(frames_until([&] { return app.world().resource<game::MyGuild>()->guild.has_value(); }));
  EXPECT_EQ(app.world().resource<game::MyGuild>()->guild->name, "Aquile");
  EXPECT_TRUE(guild_log.contains("info gilda: «Aquile», 1 membri")) << guild_log.text();
  run("/guild invite Bob");
  auto invite = bob->recv_until<ServerMsg::GuildInvite>();
  ASSERT_TRUE(invite) << invite.error().chain();
  EXPECT_EQ(invite->guild, "Aquile");
  EXPECT_EQ(invite->from, "Ada");

  // What the owner may do, a user may not: the server decides, whatever a client checked.
  ASSERT_TRUE(bob->send(protocol::ClientMsg::Admin{protocol::AdminCommand::Kick{"Ada", "basta"}}));
  auto refusal = bob->recv_until<ServerMsg::ConsoleReply>();
  ASSERT_TRUE(refusal) << refusal.error().chain();
  EXPECT_EQ(refusal->text, "comando riservato a gm o superiore");
  step();
  EXPECT_TRUE(app.world().resource<game::Session>()->my_id.has_value());  // still in the game
}

}  // namespace
