#pragma once
// What the hostile-client benchmarks share: a whole server over the sample
// world with the game's settings and quick loopback handshakes, fresh keys,
// joined clients, and the wait for the server's boot threads. The two that
// wait on the client's coroutines are defined once, in hostile_env.cpp: g++
// 12 drops the frames of a coroutine made in an inline function used by two
// files.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/base/ed25519.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "sample_env.hpp"

namespace server_bench {

using namespace std::chrono_literals;

// The game's settings but quick loopback handshakes.
inline server::RunOptions game_options() {
  server::RunOptions o;
  o.transport = kelvo::testing::quic_test_options();
  return o;
}

inline std::unique_ptr<server::ServerHandle> start_server(server::RunOptions options,
                                                          std::optional<std::filesystem::path> save = std::nullopt,
                                                          server::WorldConfig config = server::in_process_config()) {
  sample_env();
  auto s = kelvo_server::run(std::move(config), kelvo::testing::loopback(), std::move(save), std::move(options));
  if (!s) std::abort();
  return std::move(*s);
}

inline quic::udp::endpoint address(const server::ServerHandle& s) { return kelvo::testing::loopback(s.local_addr.port()); }

// A join request under a key never used before, and a name of its own
// (only one connected player goes by a name): the name followed by a number.
inline kelvo::testing::JoinRequest fresh(std::string name, bool spectator = false) {
  static std::atomic<std::uint64_t> made{0};
  kelvo::testing::JoinRequest r;
  r.identity = kelvo::ed25519::KeyPair::generate().value();
  r.name = std::move(name) + std::to_string(++made);
  r.spectator = spectator;
  return r;
}

// A joined client, or none (the failure was reported to the state).
std::optional<kelvo::testing::TestClient> join(benchmark::State& state, kelvo::testing::ClientNet& net,
                                               const server::ServerHandle& s, kelvo::testing::JoinRequest request,
                                               protocol::Welcome* welcome = nullptr);

// Until the server's boot threads are done: one player joins, reads the
// loading reports to the last, and leaves.
bool wait_for_boot(benchmark::State& state, kelvo::testing::ClientNet& net, const server::ServerHandle& s);

}  // namespace server_bench
