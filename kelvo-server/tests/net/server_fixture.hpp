#pragma once
// A whole server started with kelvo_server::run on "127.0.0.1:0" over the
// sample world, and test clients on a runtime of their own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "kelvo/server/server.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "kelvo/testing/wait.hpp"
#include "worldgen/composites.hpp"

namespace server_test {

using namespace std::chrono_literals;
using kelvo::testing::ClientNet;
using kelvo::testing::JoinRequest;
using kelvo::testing::TestClient;
using kelvo::testing::join_as;
using kelvo::testing::test_identity;
using server::PlayerId;
using protocol::ServerMsg;

// The sample world of the whole binary, with its derived-data cache beside
// it; the server reads its atlas through KELVO_ATLAS_DIR.
struct SampleEnv {
  kelvo::testing::SampleWorld world;
  SampleEnv() : world(options()) {
    EXPECT_TRUE(world.made()) << (world.made() ? "" : world.made().error().chain());
    auto composites = worldgen::write_composites(world.assets());
    EXPECT_TRUE(composites.has_value()) << (composites ? "" : composites.error().chain());
    ::setenv("KELVO_ATLAS_DIR", world.atlas().c_str(), 1);
    ::setenv("KELVO_CACHE_DIR", (world.root() / "cache").c_str(), 1);
    ::unsetenv("KELVO_NO_CACHE");
  }
  static worldgen::WorldOptions options() {
    worldgen::WorldOptions o;
    o.full_levels = 3;  // the vein generation reads level 3 everywhere
    o.region_radius = 0.04;
    return o;
  }
};

inline SampleEnv& sample_env() {
  static SampleEnv env;
  return env;
}

using kelvo::testing::loopback;

// Quick loopback handshakes; the rest as the game has it.
inline server::RunOptions test_run_options() {
  server::RunOptions o;
  o.transport = kelvo::testing::quic_test_options();
  return o;
}

// Polls `pred` until it holds; the bound only stops a hang.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 60s) {
  return kelvo::testing::eventually(pred, limit);
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_env();
    auto n = ClientNet::create();
    ASSERT_TRUE(n.has_value()) << n.error().chain();
    net_ = std::move(*n);
  }
  void TearDown() override {
    net_.reset();
    server_.reset();
  }

  // Starts the server; a second start replaces the first.
  void start(server::WorldConfig config = server::in_process_config(),
             server::RunOptions options = test_run_options()) {
    server_.reset();
    auto s = kelvo_server::run(std::move(config), loopback(), std::nullopt, std::move(options));
    ASSERT_TRUE(s.has_value()) << s.error().chain();
    server_ = std::move(*s);
  }

  quic::udp::endpoint addr() const { return loopback(server_->local_addr.port()); }

  TestClient connect() {
    auto c = TestClient::connect(*net_, addr());
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().chain());
    if (!c) std::abort();
    return std::move(*c);
  }

  // Runs f under the server's world lock.
  template <class F>
  decltype(auto) with_world(F&& f) {
    return server_->world->with(std::forward<F>(f));
  }
  // Holds the world's wall clock at the second it reads now. What is counted
  // in wall-clock windows (the news a key may set off in a minute, the chat's
  // rate) then cannot age out part-way through a test, however slowly a
  // loaded machine runs it.
  void hold_wall_clock() {
    with_world([](server::World& w) {
      const std::uint64_t held = w.wall_clock();
      w.wall_clock = [held] { return held; };
    });
  }
  bool session_exists(const PlayerId& id) {
    return with_world([&](server::World& w) { return w.sessions.contains(id); });
  }

  std::unique_ptr<ClientNet> net_;
  std::unique_ptr<server::ServerHandle> server_;
};

// A client runtime whose small receive windows stall the server's writes
// early.
inline std::unique_ptr<ClientNet> small_window_net() {
  quic::TransportOptions small = kelvo::testing::quic_test_options();
  small.stream_window = small.max_stream_window = 16 * 1024;
  small.connection_window = small.max_connection_window = 64 * 1024;
  auto net = ClientNet::create(small);
  EXPECT_TRUE(net.has_value());
  return net ? std::move(*net) : nullptr;
}

// A client on a small-window network, joined, once its session is in the
// world (`in_world` asks; the session comes a moment after the welcome).
struct SlowClient {
  std::unique_ptr<ClientNet> net;
  std::optional<TestClient> client;
  PlayerId id{};
};
inline std::optional<SlowClient> join_slow_client(quic::udp::endpoint server,
                                                  const std::function<bool(const PlayerId&)>& in_world) {
  SlowClient s;
  s.net = small_window_net();
  if (!s.net) return std::nullopt;
  auto c = TestClient::connect(*s.net, server);
  if (!c) {
    ADD_FAILURE() << c.error().chain();
    return std::nullopt;
  }
  const auto welcome = c->join_welcome();
  if (!welcome) {
    ADD_FAILURE() << welcome.error().chain();
    return std::nullopt;
  }
  s.id = welcome->player_id;
  s.client.emplace(std::move(*c));
  if (!eventually([&] { return in_world(s.id); })) {
    ADD_FAILURE() << "no session for the joined client";
    return std::nullopt;
  }
  return s;
}

// What a join came to: "welcome", the refusal's text, or the error.
inline std::string outcome(TestClient& c, const JoinRequest& request) {
  auto joined = c.join(request);
  if (!joined) return "error: " + joined.error().chain();
  if (auto* refused = std::get_if<protocol::JoinRefused>(&*joined)) return refused->text;
  return "welcome";
}

// A spectator's join under the key of `seed`.
inline JoinRequest watcher(std::uint8_t seed) {
  JoinRequest r = join_as(seed, fmt::format("guardone{}", seed));
  r.spectator = true;
  return r;
}

// The next message of type T (others skipped), or a test failure.
template <class T>
T expect_msg(TestClient& c) {
  auto m = c.recv_until<T>();
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().chain());
  return m ? std::move(*m) : T{};
}

}  // namespace server_test
