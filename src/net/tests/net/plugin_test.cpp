#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <system_error>

#include "kelvo/protocol/admin.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "net/account.hpp"
#include "net/net.hpp"
#include "net/settings.hpp"
#include "../support.hpp"
#include "game_server.hpp"

namespace {

using namespace std::chrono_literals;

struct UserDir {
  kelvo::testing::TempDir dir{"net-plugin"};
  kelvo::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", dir.path().string()};
  // No stored account: no token check goes out, only the question whether
  // the service answers, to a port where nothing does.
  kelvo::testing::ScopedEnv api{"KELVO_API_URL", "http://127.0.0.1:9"};
};

// The plugin's resources, its log line, and a session through the bridge.
TEST(NetPlugin, BuildsAndBridges) {
  UserDir dir;
  net_test::LogCapture log("kelvo_game::net");
  engine::App app;
  app.add_plugins(net::NetPlugin{net_test::fast_options()});
  ASSERT_FALSE(app.failed());

  const auto& identity = *app.world().resource<net::Identity>();
  EXPECT_EQ(log.text(), "info identità giocatore: " + protocol::player_id_text(identity.public_key()) + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir.dir / "kelvo" / "kelvo-game" / "identity.key"));
  EXPECT_TRUE(app.world().resource<net::Settings>()->first_run);
  EXPECT_TRUE(app.world().contains_resource<net::Account>());
  EXPECT_TRUE(app.world().contains_resource<net::ServerBrowser>());

  net_test::GameServer server;
  auto& bridge = *app.world().resource_mut<net::NetBridge>();
  bridge.send(net::NetCommand{net::NetCommand::Connect{"Player", std::nullopt, std::nullopt, server.addr(), false}});
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  auto hello = server.join(*peer, protocol::JoinReply{protocol::Welcome{}});
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->public_key, identity.public_key());
  std::optional<net::NetEvent> joined;
  for (auto end = std::chrono::steady_clock::now() + 20s; !joined && std::chrono::steady_clock::now() < end;) {
    joined = app.world().resource_mut<net::NetBridge>()->try_recv();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(joined);
  EXPECT_TRUE(std::holds_alternative<net::NetEvent::Joined>(joined->v));
}

// A runtime that cannot be built is no reason to stop the game: it is said
// ("net runtime: …") and the game goes on without a network.
TEST(NetPlugin, WithoutARuntimeTheGameGoesOnOffline) {
  UserDir dir;
  net_test::LogCapture log("kelvo_game::net");
  net::NetOptions options = net_test::fast_options();
  options.build_runtime = [] { throw std::system_error(std::make_error_code(std::errc::too_many_files_open)); };
  engine::App app;
  app.add_plugins(net::NetPlugin{options});
  ASSERT_FALSE(app.failed());
  EXPECT_EQ(log.count("net runtime: "), 1u) << log.text();
  EXPECT_TRUE(app.world().contains_resource<net::Identity>());
  EXPECT_TRUE(app.world().contains_resource<net::Account>());
  // Commands go nowhere and nothing ever comes back, without any wait.
  net_test::GameServer server;
  auto& bridge = *app.world().resource_mut<net::NetBridge>();
  bridge.send(net::NetCommand{net::NetCommand::Connect{"Player", std::nullopt, std::nullopt, server.addr(), false}});
  bridge.send(protocol::ClientMsg{protocol::ClientMsg::LoadingProgress{3}});
  app.update(16ms);
  EXPECT_FALSE(bridge.try_recv());
}

TEST(NetPlugin, KeepsSettingsItFinds) {
  UserDir dir;
  net::Settings mine;
  mine.player_name = "Mine";
  mine.first_run = false;
  engine::App app;
  app.insert_resource(mine);
  app.add_plugins(net::NetPlugin{net_test::fast_options()});
  EXPECT_EQ(*app.world().resource<net::Settings>(), mine);
}

// A settings.json that start-up found but could not read is told to the menu
// through the plugin's notice; a readable one gives none.
TEST(NetPlugin, TellsOfASettingsFileThatCouldNotBeRead) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "read");
    UserDir dir;
    const std::filesystem::path file = dir.dir / "kelvo" / "kelvo-game" / "settings.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"player_name": "Zoe"})";
    std::optional<net::Settings> loaded;
    {
      std::optional<net_test::RefusedFile> fault;
      if (refused) fault.emplace(file, EACCES);
      loaded = net::Settings::load();
    }
    engine::App app;
    app.insert_resource(*loaded);
    app.add_plugins(net::NetPlugin{net_test::fast_options()});
    ASSERT_FALSE(app.failed());
    const net::SettingsNotice* notice = app.world().resource<net::SettingsNotice>();
    if (!refused) {
      EXPECT_FALSE(notice);
      continue;
    }
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->reason, "Permission denied");
  }
}

}  // namespace
