/*
 * Checks how server lists are decoded, fetched in the background and matched with ping results,
 * using an app with the registry plugin and a fake web service on loopback. A fetch is started on
 * the ServerBrowser resource and its result is collected during later app updates, so the tests
 * keep updating until loading drops. The service has to exist before a fetch starts, because its
 * constructor points the API address at itself. Pings take another path: messages written to the
 * world end up in a map keyed by socket address, which a lookup reaches through the entry's host
 * and port.
 */
#include "net/registry.hpp"

#include <gtest/gtest.h>

#include "kelvo/engine/app.hpp"
#include "net/web.hpp"
#include "../support.hpp"
#include "web_service.hpp"

namespace {

using namespace std::chrono_literals;
using net::ServerBrowser;
using net::ServerEntry;
using net_test::HttpRequestSeen;
using net_test::json_reply;
using net_test::WebService;

// The motd key has no counterpart in the expected entries: an unknown key inside an entry must not
// fail the decode.
constexpr std::string_view ENTRY_A =
    R"({"name": "Alpha", "region": "EU", "host": "10.0.0.1", "port": 4000, "players": 3, "maxPlayers": 16,
        "passwordRequired": false, "protocolVersion": 10, "motd": "hi"})";
// Edge values that must still decode: port 0, maxPlayers at the top of an unsigned 32-bit range,
// and a null version, which reads the same as a missing one.
constexpr std::string_view ENTRY_B =
    R"({"name": "Beta", "region": "MARS", "host": "beta.example", "port": 0, "players": 0, "maxPlayers": 4294967295,
        "passwordRequired": true, "protocolVersion": null})";

// Puts an unknown key after the array, so a list that decodes also shows that extra top-level keys
// are ignored. No entries gives {"servers": [], "extra": true}.
std::string list_of(std::initializer_list<std::string_view> entries) {
  std::string out = R"({"servers": [)";
  bool first = true;
  for (auto e : entries) {
    if (!first) out += ", ";
    out += e;
    first = false;
  }
  return out + "], \"extra\": true}";
}

// Changes the first match only, and the text must occur in ENTRY_A: otherwise find gives npos and
// replace throws std::out_of_range. Replacing "16" by "-1" hits maxPlayers, since no earlier field
// contains 16.
std::string entry_with(std::string_view replace, std::string_view by) {
  std::string e(ENTRY_A);
  e.replace(e.find(replace), replace.size(), by);
  return e;
}

TEST(ServerList, Replies) {
  const ServerEntry a{"Alpha", "EU", "10.0.0.1", 4000, 3, 16, false, 10};
  const ServerEntry b{"Beta", "MARS", "beta.example", 0, 0, 4294967295u, true, std::nullopt};
  struct Case {
    const char* name;
    std::string body;
    // nullopt means the decode must fail, while an empty vector means it must succeed with no
    // servers.
    std::optional<std::vector<ServerEntry>> want;
  };
  // One bad entry fails the whole list instead of being dropped. 70000 is above the 65535 a port
  // can hold, -1 does not fit an unsigned count, and 0 is not taken for false. Of the keys removed
  // here, only protocolVersion is optional.
  const std::vector<Case> cases = {
      {"two entries in order, duplicates kept", list_of({ENTRY_B, ENTRY_A, ENTRY_B}), std::vector{b, a, b}},
      {"empty list", list_of({}), std::vector<ServerEntry>{}},
      {"no version key", list_of({entry_with(R"("protocolVersion": 10, )", "")}),
       std::vector{ServerEntry{"Alpha", "EU", "10.0.0.1", 4000, 3, 16, false, std::nullopt}}},
      {"no servers key", R"({"list": []})", std::nullopt},
      {"no players", list_of({entry_with(R"("players": 3, )", "")}), std::nullopt},
      {"port 70000", list_of({entry_with("4000", "70000")}), std::nullopt},
      {"negative maxPlayers", list_of({entry_with("16", "-1")}), std::nullopt},
      {"name twice", list_of({entry_with(R"("region")", R"("name": "x", "region")")}), std::nullopt},
      {"password as number", list_of({entry_with("false", "0")}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = net::registry::from_json(c.body);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error().message());
    // The assertion above has matched both sides, so want holds a value whenever got does.
    if (got) EXPECT_EQ(got->servers, *c.want);
  }
}

// The fetch state through a good list, a failure and a good list again.
TEST(ServerList, FetchState) {
  // Atomic because the service's handler reads it outside the test's own thread.
  std::atomic<int> mode{0};
  WebService service([&](const HttpRequestSeen&) {
    switch (mode.load()) {
      case 0: return json_reply(list_of({ENTRY_A}));
      case 1: return json_reply("", 502);
      default: return json_reply(list_of({ENTRY_B, ENTRY_A}));
    }
  });
  engine::App app;
  app.add_plugins(net::RegistryPlugin{});
  // Looks the resource up again on each call, so no reference is kept across an update.
  auto browser = [&]() -> const ServerBrowser& { return *app.world().resource<ServerBrowser>(); };
  app.update(16ms);
  // The plugin alone starts no fetch; loading changes only once one is spawned below.
  EXPECT_FALSE(browser().loading);

  net::registry::spawn_list_fetch(*app.world().resource_mut<ServerBrowser>());
  EXPECT_TRUE(browser().loading);
  ASSERT_TRUE(net_test::run_until(app, [&] { return !browser().loading; }));
  ASSERT_EQ(browser().servers.size(), 1u);
  EXPECT_FALSE(browser().error);
  EXPECT_FALSE(browser().pending);
  EXPECT_EQ(service.requests().back().target, "/api/servers");
  EXPECT_FALSE(service.requests().back().header("authorization"));

  mode = 1;
  // Created after the good fetch, so the captured text can begin with the failed fetch's line. The
  // level is lowered because that line is logged at debug, below spdlog's default of info.
  net_test::LogCapture log("kelvo_game::net::registry");
  log.logger()->set_level(spdlog::level::debug);
  net::registry::spawn_list_fetch(*app.world().resource_mut<ServerBrowser>());
  ASSERT_TRUE(net_test::run_until(app, [&] { return !browser().loading; }));
  // The message names the built-in service host, although the request went to the loopback
  // address.
  EXPECT_EQ(browser().error, std::string(net::service_host()) + " non risponde: controlla la connessione");
  // A failed fetch keeps the previous list, so the one entry from the first reply is still there.
  EXPECT_EQ(browser().servers.size(), 1u);
  EXPECT_TRUE(log.text().starts_with("debug [registry] ")) << log.text();

  mode = 2;
  net::registry::spawn_list_fetch(*app.world().resource_mut<ServerBrowser>());
  // The old error goes away when the fetch is spawned, before its reply has been collected.
  EXPECT_FALSE(browser().error);
  ASSERT_TRUE(net_test::run_until(app, [&] { return !browser().loading; }));
  ASSERT_EQ(browser().servers.size(), 2u);
  EXPECT_EQ(browser().servers[0].name, "Beta");
}

// A newer fetch replaces the one in flight: only its result is collected.
TEST(ServerList, NewestFetchWins) {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu; holds the first request's reply back until the second fetch has finished.
  bool release_first = false;
  std::atomic<int> calls{0};
  WebService service([&](const HttpRequestSeen&) {
    // The post-increment gives 0 to exactly one request, so only the first one to arrive waits
    // here and answers Alpha.
    if (calls++ == 0) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release_first; });
      return json_reply(list_of({ENTRY_A}));
    }
    return json_reply(list_of({ENTRY_B}));
  });
  engine::App app;
  app.add_plugins(net::RegistryPlugin{});
  auto& b = *app.world().resource_mut<ServerBrowser>();
  net::registry::spawn_list_fetch(b);
  while (calls.load() == 0) std::this_thread::sleep_for(1ms);
  // The loop above waits until the first request is in the handler. Without it the second request
  // might arrive first, take count 0 and be the one held back.
  net::registry::spawn_list_fetch(*app.world().resource_mut<ServerBrowser>());
  ASSERT_TRUE(net_test::run_until(app, [&] { return !app.world().resource<ServerBrowser>()->loading; }));
  {
    std::lock_guard lock(mu);
    // Set under the mutex so the change cannot fall between the handler's check of the flag and
    // its sleep, which would lose the wake-up.
    release_first = true;
  }
  cv.notify_all();
  // Gives the late Alpha reply several updates in which it could be collected; the list must still
  // hold Beta.
  for (int i = 0; i < 5; ++i) app.update(16ms);
  ASSERT_EQ(app.world().resource<ServerBrowser>()->servers.size(), 1u);
  EXPECT_EQ(app.world().resource<ServerBrowser>()->servers[0].name, "Beta");
}

// Only literal IP addresses give a ping address: names such as localhost are not resolved, IPv6
// needs its brackets, and brackets around an IPv4 address are refused.
TEST(ServerPings, Addresses) {
  struct Case {
    const char* host;
    std::optional<std::string> addr;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1:4000"},
      {"[::1]", "[::1]:4000"},
      {"::1", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
      {"[127.0.0.1]", std::nullopt},
      {"10.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ServerEntry e{"n", "EU", c.host, 4000, 0, 0, false, std::nullopt};
    auto got = net::registry::ping_address(e);
    ASSERT_EQ(got.has_value(), c.addr.has_value());
    if (got) {
      // to_string() writes IPv6 without brackets, so they are put back here. The port in this text
      // is a constant, which is why the real one is compared separately below.
      std::string text = got->address().is_v6() ? "[" + got->address().to_string() + "]:4000"
                                                  : got->address().to_string() + ":4000";
      EXPECT_EQ(text, *c.addr);
      EXPECT_EQ(got->port(), 4000);
    }
  }

  ServerBrowser browser;
  ServerEntry v4{"n", "EU", "127.0.0.1", 4000, 0, 0, false, std::nullopt};
  ServerEntry v6_bare{"n", "EU", "::1", 4000, 0, 0, false, std::nullopt};
  EXPECT_FALSE(net::registry::ping_for(browser, v4));
  browser.pings[*net::registry::ping_address(v4)] = 12;
  // Stored directly under the parsed address, as ping_address would give nothing for the bare
  // "::1" entry.
  browser.pings[net::SocketAddr(asio::ip::make_address("::1"), 4000)] = 7;
  EXPECT_EQ(net::registry::ping_for(browser, v4), 12u);
  // The map does hold a value for ::1 port 4000, but the entry's host has no brackets, so the
  // lookup has no key to search with.
  EXPECT_FALSE(net::registry::ping_for(browser, v6_bare));
}

TEST(ServerPings, LaterValueWins) {
  engine::App app;
  app.add_plugins(net::RegistryPlugin{});
  app.add_message<net::PingMsg>();
  app.add_systems(engine::Update, engine::system<&net::registry::receive_pings>());
  const net::SocketAddr addr(asio::ip::make_address("127.0.0.1"), 4000);
  // Both messages are queued before the single update, so one run of receive_pings sees 5 and then
  // 2 for the same address and must leave 2.
  app.world().resource_mut<engine::Messages<net::PingMsg>>()->write({addr, 5});
  app.world().resource_mut<engine::Messages<net::PingMsg>>()->write({addr, 2});
  app.update(16ms);
  EXPECT_EQ(app.world().resource<ServerBrowser>()->pings.at(addr), 2u);
}

}  // namespace
