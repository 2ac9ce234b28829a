// What fresh keys and a key that comes and goes put on another player's
// screen, over real QUIC on loopback, each case beside the same server's
// figures without the attack in the same run (the counters named
// baseline_*):
//   BM_HostileSpectatorChat: five fresh spectator keys of one address each
//     send 30 lines within a minute, global and whispered to a bystander:
//     how many of them the bystander reads, against one key that sends as
//     many;
//   BM_HostileLeaveRejoin: one key leaves and joins again 20 times, then 20
//     fresh keys of one address come and go once each: the arrival and leave
//     notices and the player lists a bystander gets, and whether its last
//     list is right, against one visit.
// Each case runs once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "hostile_env.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::ClientNet;
using kelvo::testing::JoinRequest;
using kelvo::testing::ProtocolClient;
using kelvo::testing::TestClient;
using protocol::ChatChannel;
using protocol::ClientMsg;
using protocol::ServerMsg;
using server_bench::address;
using server_bench::fresh;
using server_bench::game_options;
using server_bench::join;
using server_bench::start_server;
using server_bench::wait_for_boot;

// A client endpoint on another loopback address than the bystander's.
std::optional<quic::ClientEndpoint> endpoint_at(benchmark::State& state, ClientNet& net, const char* ip) {
  auto ep = quic::ClientEndpoint::bind(net.runtime().executor(), quic::udp::endpoint(asio::ip::make_address(ip), 0),
                                       kelvo::testing::quic_test_options());
  if (!ep) {
    state.SkipWithError(ep.error().chain().c_str());
    return std::nullopt;
  }
  return std::move(*ep);
}

// A client of that endpoint, joined; none when it was not welcomed.
std::optional<ProtocolClient> join_from(ClientNet& net, quic::ClientEndpoint& ep, const server::ServerHandle& s,
                                        JoinRequest who) {
  auto c = net.run(ProtocolClient::connect(ep, address(s)));
  if (!c) return std::nullopt;
  auto joined = net.run(c->join(std::move(who)));
  if (!joined || !std::holds_alternative<protocol::Welcome>(*joined)) return std::nullopt;
  return std::move(*c);
}

// What the bystander received up to the answer to a ping sent now.
struct Heard {
  std::size_t lines = 0;    // chat lines not its own
  std::size_t notices = 0;  // arrival and leave notices
  std::size_t lists = 0;
  std::optional<ServerMsg::PlayerList> last_list;
};
void read_until_pong(TestClient& c, std::uint64_t nonce, const std::string& own_name, Heard& h) {
  if (!c.send(ClientMsg::Ping{nonce})) return;
  for (;;) {
    auto m = c.recv(60s);
    if (!m) return;
    if (const auto* line = std::get_if<ServerMsg::Chat>(&m->msg); line != nullptr && line->line.from_name != own_name) {
      ++h.lines;
    }
    if (const auto* n = std::get_if<ServerMsg::Notice>(&m->msg);
        n != nullptr && (n->text.ends_with("è entrato nel mondo") || n->text.ends_with("si è congedato"))) {
      ++h.notices;
    }
    if (const auto* l = std::get_if<ServerMsg::PlayerList>(&m->msg)) {
      ++h.lists;
      h.last_list = *l;
    }
    if (const auto* p = std::get_if<ServerMsg::Pong>(&m->msg); p != nullptr && p->nonce == nonce) return;
  }
}

// A booted server with the bystander Bea joined, and client endpoints on
// loopback addresses of their own; closed in the order they need.
struct Stage {
  std::unique_ptr<server::ServerHandle> s;
  std::unique_ptr<ClientNet> net;
  std::optional<TestClient> bystander;
  std::vector<quic::ClientEndpoint> endpoints;

  // None when something failed (reported to the state).
  static std::unique_ptr<Stage> open(benchmark::State& state, std::initializer_list<const char*> ips) {
    auto st = std::make_unique<Stage>();
    st->s = start_server(game_options());
    st->net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
    if (!wait_for_boot(state, *st->net, *st->s)) return nullptr;
    st->bystander = join(state, *st->net, *st->s, fresh("Bea"));
    if (!st->bystander) return nullptr;
    for (const char* ip : ips) {
      auto ep = endpoint_at(state, *st->net, ip);
      if (!ep) return nullptr;
      st->endpoints.push_back(std::move(*ep));
    }
    return st;
  }
  ~Stage() {
    bystander.reset();
    // The endpoints live on the clients' runtime: they go first.
    for (auto& ep : endpoints) ep.close();
    endpoints.clear();
    net.reset();
  }
};

// ---- fresh spectator keys chatting ------------------------------------------------

constexpr int kChatKeys = 5;
constexpr int kLinesEach = 30;

// `keys` fresh spectators of one address each send kLinesEach lines, every
// other one whispered to the bystander: the lines the bystander reads.
std::optional<std::size_t> chat_burst(benchmark::State& state, ClientNet& net, quic::ClientEndpoint& ep,
                                      const server::ServerHandle& s, TestClient& bystander, int keys,
                                      std::uint64_t nonce) {
  std::vector<ProtocolClient> speakers;
  for (int k = 0; k < keys; ++k) {
    auto c = join_from(net, ep, s, fresh("Chiacchierone", true));
    if (!c) {
      state.SkipWithError("a spectator was not welcomed");
      return std::nullopt;
    }
    speakers.push_back(std::move(*c));
  }
  Heard joined;
  read_until_pong(bystander, nonce, "Bea", joined);
  for (int line = 0; line < kLinesEach; ++line) {
    for (ProtocolClient& c : speakers) {
      const bool whisper = line % 2 == 1;
      const ClientMsg msg = ClientMsg::Chat{whisper ? ChatChannel::Whisper : ChatChannel::Global,
                                            "compra oro a poco, visita il mio sito", std::optional<std::string>("Bea")};
      (void)net.run(c.send(msg));
    }
  }
  // Each speaker's lines are read before its pong: then all are in.
  for (ProtocolClient& c : speakers) {
    (void)net.run(c.send(ClientMsg::Ping{7}));
    for (;;) {
      auto m = net.run(c.recv());
      if (!m) break;
      if (const auto* p = std::get_if<ServerMsg::Pong>(&m->msg); p != nullptr && p->nonce == 7) break;
    }
  }
  Heard heard;
  read_until_pong(bystander, nonce + 1, "Bea", heard);
  for (ProtocolClient& c : speakers) (void)net.run(c.send(ClientMsg::Leave{}));
  return heard.lines;
}

void BM_HostileSpectatorChat(benchmark::State& state) {
  for (auto _ : state) {
    // Each burst from an address of its own: the unattacked one is one key.
    auto st = Stage::open(state, {"127.0.0.3", "127.0.0.2"});
    if (!st) return;
    const auto calm = chat_burst(state, *st->net, st->endpoints[0], *st->s, *st->bystander, 1, 10);
    if (!calm) return;
    const auto start = std::chrono::steady_clock::now();
    const auto attacked = chat_burst(state, *st->net, st->endpoints[1], *st->s, *st->bystander, kChatKeys, 20);
    if (!attacked) return;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["lines_to_bystander_per_min"] = static_cast<double>(*attacked);
    state.counters["lines_sent"] = kChatKeys * kLinesEach;
    state.counters["burst_s"] = secs;
    state.counters["baseline_lines_to_bystander_per_min"] = static_cast<double>(*calm);
    state.counters["baseline_lines_sent"] = kLinesEach;
  }
}
BENCHMARK(BM_HostileSpectatorChat)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- leaving and joining again --------------------------------------------------------

constexpr int kCycles = 20;

// One visit of the key: joins, leaves, until the server has ended it.
bool visit(ClientNet& net, quic::ClientEndpoint& ep, const server::ServerHandle& s, const JoinRequest& who) {
  auto c = join_from(net, ep, s, who);
  if (!c) return false;
  (void)net.run(c->send(ClientMsg::Leave{}));
  (void)net.run(c->closed());
  return true;
}

// What the bystander gets from `cycles` visits (one key, or a fresh key
// each), the settling after them included.
std::optional<Heard> visits(benchmark::State& state, ClientNet& net, quic::ClientEndpoint& ep,
                            const server::ServerHandle& s, TestClient& bystander, int cycles, bool fresh_keys,
                            std::uint64_t nonce) {
  Heard before;
  read_until_pong(bystander, nonce, "Bea", before);
  const JoinRequest looper = fresh("Girandola dal nome lungo");
  for (int k = 0; k < cycles; ++k) {
    if (!visit(net, ep, s, fresh_keys ? fresh("Girandola dal nome lungo") : looper)) {
      state.SkipWithError("a visit was not welcomed");
      return std::nullopt;
    }
  }
  // The list held back goes with the next second's settling.
  std::this_thread::sleep_for(1500ms);
  Heard heard;
  read_until_pong(bystander, nonce + 1, "Bea", heard);
  return heard;
}

void BM_HostileLeaveRejoin(benchmark::State& state) {
  for (auto _ : state) {
    auto st = Stage::open(state, {"127.0.0.3", "127.0.0.2", "127.0.0.4"});
    if (!st) return;
    const auto calm = visits(state, *st->net, st->endpoints[0], *st->s, *st->bystander, 1, false, 10);
    if (!calm) return;
    const auto start = std::chrono::steady_clock::now();
    const auto looped = visits(state, *st->net, st->endpoints[1], *st->s, *st->bystander, kCycles, false, 20);
    if (!looped) return;
    const double loop_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto fresh_keys = visits(state, *st->net, st->endpoints[2], *st->s, *st->bystander, kCycles, true, 30);
    if (!fresh_keys) return;
    const auto right = [](const Heard& h) {
      return h.last_list && h.last_list->players.size() == 1 && h.last_list->players[0].name == "Bea" ? 1 : 0;
    };
    state.counters["notices_to_bystander"] = static_cast<double>(looped->notices);
    state.counters["lists_to_bystander"] = static_cast<double>(looped->lists);
    state.counters["last_list_right"] = right(*looped);
    state.counters["cycles_s"] = loop_s;
    state.counters["fresh_keys_notices_to_bystander"] = static_cast<double>(fresh_keys->notices);
    state.counters["fresh_keys_lists_to_bystander"] = static_cast<double>(fresh_keys->lists);
    state.counters["fresh_keys_last_list_right"] = right(*fresh_keys);
    state.counters["baseline_notices_to_bystander"] = static_cast<double>(calm->notices);
    state.counters["baseline_lists_to_bystander"] = static_cast<double>(calm->lists);
    state.counters["cycles"] = kCycles;
  }
}
BENCHMARK(BM_HostileLeaveRejoin)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
