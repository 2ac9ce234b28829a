// The client's worker threads belong to resources of the app. An app with
// the network, server-list, account and update-check plugins is dropped while
// every worker waits: the token check, the sign-in, the list fetch and the
// release check on a web service that never answers, the network thread in a
// handshake with a server that never answers. The drop does not wait for the
// requests' own time limit, and the process is left with the threads it had.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "kelvo/engine/app.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/loopback_http_server.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/threads.hpp"
#include "net/account.hpp"
#include "net/net.hpp"
#include "net/registry.hpp"
#include "update/check.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::HttpReply;
using kelvo::testing::HttpRequestSeen;
using kelvo::testing::LoopbackHttpServer;
using kelvo::testing::ScopedEnv;

TEST(OwnedThreads, AnAppDroppedWhileItsWorkersWaitLeavesNoThreadBehind) {
  kelvo::testing::TempDir dir("owned-threads");
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  ScopedEnv check_on("KELVO_NO_UPDATE_CHECK", std::nullopt);
  // A stored account: its token is checked at start-up.
  net::Account::save(net::StoredAccount{"tok", "ann"});
  asio::io_context io;
  asio::ip::udp::socket silent(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));

  const std::size_t before = kelvo::testing::process_thread_count();
  {
    std::mutex mu;
    std::set<std::string> asked;
    LoopbackHttpServer web([&](const HttpRequestSeen& req) {
      {
        std::lock_guard lock(mu);
        asked.insert(req.target);
      }
      HttpReply never;
      never.delay = 10min;
      return never;
    });
    ScopedEnv api("KELVO_API_URL", web.url());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      {
        std::lock_guard lock(mu);
        asked.clear();
      }
      std::optional<engine::App> app(std::in_place);
      app->add_plugins(net::NetPlugin{}, update_check::UpdateCheckPlugin{});
      ASSERT_FALSE(app->failed());
      app->update(16ms);  // start-up: the token check and the release check
      engine::World& w = app->world();
      net::registry::spawn_list_fetch(*w.resource_mut<net::ServerBrowser>());
      net::account::spawn_login(*w.resource_mut<net::Account>());
      w.resource_mut<net::NetBridge>()->send(
          net::NetCommand{net::NetCommand::Connect{"ann", std::nullopt, std::nullopt, silent.local_endpoint(), false}});
      const std::set<std::string> all = {"/api/players/me", "/api/link/start", "/api/servers",
                                         "/api/release/latest?platform=linux-x86_64"};
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      for (;;) {
        {
          std::lock_guard lock(mu);
          if (asked == all || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(2ms);
      }
      {
        std::lock_guard lock(mu);
        ASSERT_EQ(asked, all);
      }
      // Every request waits out its 10 s limit unless the drop abandons it.
      const auto dropped = std::chrono::steady_clock::now();
      app.reset();
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dropped);
      EXPECT_LT(took, 8s) << took.count() << " ms";
    }
  }
  EXPECT_TRUE(kelvo::testing::wait_for_thread_count(before))
      << kelvo::testing::process_thread_count() << " threads, " << before << " before";
}

}  // namespace
