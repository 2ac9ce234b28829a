#pragma once
// What the hostile-client benchmarks of hostile_bench.cpp share beside
// hostile_env.hpp's server, keys and joins: the process's resident memory
// and a few figures.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/base/ed25519.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/server/territory.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "hostile_env.hpp"

namespace hostile_bench {

using namespace std::chrono_literals;
using kelvo::testing::ClientNet;
using kelvo::testing::JoinRequest;
using kelvo::testing::ProtocolClient;
using kelvo::testing::TestClient;
using kelvo::testing::loopback;
using protocol::ClientMsg;
using protocol::ServerMsg;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using server_bench::sample_env;

using server_bench::address;
using server_bench::fresh;
using server_bench::game_options;
using server_bench::join;
using server_bench::start_server;
using server_bench::wait_for_boot;

// The process's resident memory.
inline std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The most the resident memory grew above its value at the start, sampled
// every 20 ms while the value lives.
class ResidentPeak {
 public:
  ResidentPeak() : start_(resident_bytes()), peak_(start_) {
    sampler_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const std::uint64_t now = resident_bytes();
        std::uint64_t seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  double growth_mib() {
    sampler_.request_stop();
    sampler_.join();
    return static_cast<double>(std::max(peak_.load(), resident_bytes()) - start_) / (1024.0 * 1024.0);
  }
  double growth_so_far_mib() const { return static_cast<double>(peak_.load() - start_) / (1024.0 * 1024.0); }

 private:
  std::uint64_t start_;
  std::atomic<std::uint64_t> peak_;
  std::jthread sampler_;
};

// Sends the messages in order and reads nothing.
inline asio::awaitable<kelvo::Result<void>> send_unread(ProtocolClient pc, std::vector<ClientMsg> msgs) {
  for (const ClientMsg& m : msgs) {
    if (auto w = co_await pc.send(m); !w) co_return w;
  }
  co_return kelvo::Result<void>{};
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

// Whether a player is admitted now (it leaves again at once).
inline bool player_admitted(ClientNet& net, const server::ServerHandle& s) {
  auto c = TestClient::connect(net, address(s));
  if (!c) return false;
  auto joined = c->join(fresh("Giocatrice"));
  const bool in = joined && std::holds_alternative<protocol::Welcome>(*joined);
  if (in) (void)c->send(ClientMsg::Leave{});
  (void)c->wait_closed(10s);
  return in;
}

// A point `east` game units east of `c` on the planet.
inline server::Vec3 east_of(const server::Vec3& c, double east) {
  const glm::dvec3 e = glm::normalize(glm::cross(glm::dvec3(0, 1, 0), c));
  return glm::normalize(c + e * (east / 12742.0));
}

}  // namespace hostile_bench
