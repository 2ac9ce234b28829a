// The console against a whole game server started in this process on
// loopback over the sample world: the client's plugins and the network pump
// in a stepped app join first (and own the world), run the server's commands
// and found a guild; a second player joined as a user is refused what the
// owner may do.

#include <gtest/gtest.h>

#include <algorithm>

#include "console/guilds.hpp"
#include "game/tests/loopback.hpp"
#include "game_state/console_state.hpp"
#include "input/plugin.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "kelvo/testing/wait.hpp"
#include "../support.hpp"

namespace {

using namespace console_test;
using protocol::ServerMsg;

class ConsoleOnServer : public game::loopback::OnServer {
 protected:
  ConsoleOnServer() : OnServer("kelvo-console-config") {}
  void SetUp() override {
    start();
    if (HasFatalFailure()) return;
    game::loopback::add_player(app, "Ada");
    app.add_plugins(engine::TransformPlugin{}, input::InputPlugin{}, console::ConsolePlugin{}, guilds::GuildsPlugin{});
    game::loopback::add_client(app);
    step();
  }

  void step() { console_test::step(app); }
  void run(std::string_view line) { run_line(app, line); }
  // Steps frames until `done` holds; the bound only stops a hang.
  template <class F>
  bool frames_until(F done) {
    return game::loopback::frames_until(done, [&] { step(); }, 30s);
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
};

TEST_F(ConsoleOnServer, TheOwnerRunsServerCommandsAndGuildsAUserIsRefused) {
  kelvo::testing::LogCapture guild_log("kelvo_game::plugins::guilds");
  connect("Ada");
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

  // The server's answer arrives line by line in the console's log. Bob's
  // welcome can come before the server's next pass puts him in its player
  // table, so the list is asked again, each second, until it shows him.
  const auto both_listed = [&] { return has_line("2 collegati:"); };
  const bool both = kelvo::testing::until(both_listed, [&] {
    run("/players");
    game::loopback::frames_until(both_listed, [&] { step(); }, 1s);
  });
  EXPECT_TRUE(has_line("> /players"));
  ASSERT_TRUE(both) << log_lines();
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
