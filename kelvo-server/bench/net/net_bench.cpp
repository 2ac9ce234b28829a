// The whole server on loopback with 64 clients: joins per second (connect,
// handshake, join, leave) against bare transport sessions of the same turns
// and sizes, and server-to-client message throughput (the World's outboxes,
// the sender tasks, framing and decoding) against the same frames written
// straight on transport streams. Each game figure carries its ratio to its baseline.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <fmt/format.h>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "kelvo/base/codec.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/protocol/handshake.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "sample_env.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using kelvo::testing::ClientNet;
using kelvo::testing::ProtocolClient;
using kelvo::testing::loopback;
using protocol::ServerMsg;

constexpr int kClients = 64;
constexpr int kMessages = 500;  // per client and iteration; well below the queue limit

double g_bare_frames_per_s = 0;

// The name of bench player i: only one connected player goes by a name.
std::string bench_name(int i) { return fmt::format("Bench{:02}", i); }

using server_bench::sample_env;

std::unique_ptr<server::ServerHandle> start_server(std::size_t workers) {
  sample_env();
  server::WorldConfig config = server::in_process_config();
  config.max_players = kClients;
  server::RunOptions options;
  options.transport = kelvo::testing::quic_test_options();
  options.workers = workers;
  // The 64 join from one loopback address at once, as a LAN party behind
  // one router would: the shares of the handshake places one address and
  // its network may hold, and the new players one address may bring an
  // hour, are made room for them. (The hostile benchmarks measure those
  // limits.)
  options.max_handshakes_per_address = kClients;
  options.max_handshakes_per_network = kClients;
  options.new_players_per_hour = 0;
  auto s = kelvo_server::run(config, loopback(), std::nullopt, options);
  if (!s) std::abort();
  return std::move(*s);
}

// A unit update of ten walking units: a common message of a busy world.
ServerMsg sample_message() {
  ServerMsg::Units m{};
  for (std::uint64_t i = 1; i <= 10; ++i) {
    protocol::UnitRecord u;
    u.id = i;
    u.path.points = {server::Vec3{0, 0, 1}, glm::normalize(server::Vec3{0.001 * i, 0, 1})};
    m.units.push_back(u);
  }
  return ServerMsg{m};
}

// Runs `make(i)` for the 64 clients at once on the client runtime; false when one failed.
template <class Make>
bool all_clients(ClientNet& net, Make make) {
  auto task = [](Make make) -> asio::awaitable<bool> {
    auto [tx, rx] = rt::channel<bool>();
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < kClients; ++i) {
      asio::co_spawn(ex, make(i), [tx](std::exception_ptr e, bool ok) mutable { (void)tx.try_send(!e && ok); });
    }
    tx = {};
    bool ok = true;
    for (int i = 0; i < kClients; ++i) {
      auto r = co_await rx.recv();
      ok = ok && r && *r;
    }
    co_return ok;
  };
  return net.run(task(make), std::chrono::seconds(300));
}

// The processor time the whole process has used so far (every thread: the
// server's, the clients', and any the server starts of its own).
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// The items per second of a run: over the whole run, and at the median
// round's pace (a round's tail, one straggling connection among the 64 or
// a burst of other work on the machine, moves the first far more than the
// second; both cases are measured alike).
struct RoundRates {
  double per_s = 0;
  double median_round_per_s = 0;
};

// The median of a non-empty list.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

// Runs one round per iteration, each moving `per_round` items; zero rates
// when a round failed (`failure` reported).
// Sets the counter cpu_us_per_item: the process's processor time per item,
// which the machine's load moves far less than the rate.
template <class Round>
RoundRates rounds_per_second(benchmark::State& state, std::size_t per_round, const char* failure, Round round) {
  std::size_t n = 0;
  std::vector<double> round_secs;
  const double cpu_start = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto round_start = std::chrono::steady_clock::now();
    if (!round()) {
      state.SkipWithError(failure);
      return {};
    }
    round_secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - round_start).count());
    n += per_round;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (n == 0) return {};
  state.counters["cpu_us_per_item"] = 1e6 * (process_cpu_seconds() - cpu_start) / static_cast<double>(n);
  return {static_cast<double>(n) / secs, static_cast<double>(per_round) / median(std::move(round_secs))};
}

// The frames of a join's handshake as this build writes them (challenge,
// hello, welcome) and the leave that ends a session: the bare baseline moves
// the same bytes in the same turns.
struct JoinFrames {
  quic::Bytes challenge;
  quic::Bytes hello;
  quic::Bytes welcome;
  quic::Bytes leave;
};

const JoinFrames& join_frames() {
  static const JoinFrames frames = [] {
    // A world with room that admits anyone, as the bench's server does.
    struct OpenWorld final : protocol::JoinWorld {
      protocol::StartSettings start_settings() override {
        protocol::StartSettings s;
        s.max_players = kClients;
        return s;
      }
      protocol::JoinState join_state(const protocol::PlayerId&) override { return {.settings = start_settings()}; }
    } world;
    protocol::Nonce nonce{};
    protocol::ServerHandshake server(nonce, false);
    auto request = kelvo::testing::join_as(1, bench_name(0));
    protocol::ClientHandshake client(request.identity, request.name, std::nullopt, false, std::nullopt);
    JoinFrames f;
    f.challenge = server.challenge_frame();
    auto hello = client.on_frame(std::span(f.challenge).subspan(4));
    if (!hello) std::abort();
    f.hello = std::move(hello->send);
    auto welcome = server.on_hello(std::span(f.hello).subspan(4), world);
    if (!welcome || !welcome->verdict || !std::holds_alternative<protocol::Admitted>(*welcome->verdict)) std::abort();
    f.welcome = std::move(welcome->send);
    f.leave = protocol::ClientMsg{protocol::ClientMsg::Leave{}}.encode().value();
    return f;
  }();
  return frames;
}

// Both sides' runtimes: the game server's own worker count (one per
// processor, at most 8) given to the bare server too.
constexpr std::size_t kServerWorkers = 8;
constexpr std::size_t kClientWorkers = 4;
// The bare connects on their own: a round of 64 takes a tenth of a second or
// so, and enough of them that one slow round does not make the figure.
constexpr double kJoinMinSeconds = 3.0;

// The transport's share of a join: a connect, the server's stream opened
// once the handshake is done with a challenge-sized frame, as the game
// server does it, a hello-sized answer, a welcome-sized reply, a
// leave-sized frame and the server's close that the client waits for. What a
// join does beyond (the signature check, admission, the world's session and
// its first messages, the broadcasts) is what the game's figure adds.
class BareServer {
 public:
  BareServer()
      : rt_(rt::Runtime::create({.workers = kServerWorkers}).value()),
        endpoint_(quic::make_endpoint(rt_->executor(), loopback(), kelvo::testing::quic_test_options()).value()) {
    rt_->spawn(acceptor(endpoint_, join_frames()));
  }
  ~BareServer() { endpoint_.close(); }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;

  // One round of the 64 connects from `net`; false when one failed.
  bool round(ClientNet& net) const {
    const JoinFrames& frames = join_frames();
    const auto addr = loopback(endpoint_.local_addr().port());
    return all_clients(net, [&](int) -> asio::awaitable<bool> {
      auto c = co_await net.endpoint().connect(addr);
      if (!c) co_return false;
      auto s = co_await c->accept_bi();
      if (!s || !co_await s->read_frame()) co_return false;
      if (!co_await s->write_all(frames.hello) || !co_await s->read_frame()) co_return false;
      if (!co_await s->write_all(frames.leave)) co_return false;
      (void)co_await c->closed();
      co_return true;
    });
  }

 private:
  static asio::awaitable<void> serve(quic::Connection c, const JoinFrames& f) {
    if (!co_await c.handshake()) co_return;
    auto s = co_await c.open_bi();
    if (!s || !co_await s->write_all(f.challenge) || !co_await s->read_frame()) co_return;
    if (!co_await s->write_all(f.welcome) || !co_await s->read_frame()) co_return;
    c.close(0, {});
  }
  static asio::awaitable<void> acceptor(quic::ServerEndpoint s, const JoinFrames& f) {
    while (auto c = co_await s.accept()) {
      asio::co_spawn(asio::make_strand(co_await asio::this_coro::executor), serve(*c, f), asio::detached);
    }
  }

  std::unique_ptr<rt::Runtime> rt_;
  quic::ServerEndpoint endpoint_;
};

void BM_BareConnects64(benchmark::State& state) {
  const BareServer bare;
  auto net = ClientNet::create(kelvo::testing::quic_test_options(), kClientWorkers).value();
  const RoundRates connects =
      rounds_per_second(state, kClients, "connection failed", [&] { return bare.round(*net); });
  state.counters["connects_per_s"] = connects.per_s;
  state.counters["connects_per_s_median_round"] = connects.median_round_per_s;
  net.reset();
}
BENCHMARK(BM_BareConnects64)->UseRealTime()->MinTime(kelvo::testing::bench_min_time(kJoinMinSeconds))->Unit(benchmark::kMillisecond);

// The 64 players' join requests, made once: a game client derives its key
// pair when it loads its identity, not at every connection, so the client's
// derivation is no part of what a join costs (it signs each challenge still).
const std::vector<kelvo::testing::JoinRequest>& bench_players() {
  static const std::vector<kelvo::testing::JoinRequest> players = [] {
    std::vector<kelvo::testing::JoinRequest> v;
    for (int i = 0; i < kClients; ++i) v.push_back(kelvo::testing::join_as(static_cast<std::uint8_t>(i + 1), bench_name(i)));
    return v;
  }();
  return players;
}

// One round of the 64 joins, each done once the player list that ends it has
// come, then left.
bool join_round(ClientNet& net, const quic::udp::endpoint& addr) {
  return all_clients(net, [&](int i) -> asio::awaitable<bool> {
    auto c = co_await ProtocolClient::connect(net.endpoint(), addr);
    if (!c) co_return false;
    auto joined = co_await c->join(bench_players()[static_cast<std::size_t>(i)]);
    if (!joined || !std::holds_alternative<protocol::Welcome>(*joined)) co_return false;
    if (!co_await c->recv_until<ServerMsg::PlayerList>()) co_return false;
    (void)co_await c->send(protocol::ClientMsg::Leave{});
    (void)co_await c->closed();
    co_return true;
  });
}

// Until the server's boot threads are done: one player joins and reads the
// loading reports to the last.
bool wait_for_boot(ClientNet& net, const quic::udp::endpoint& addr) {
  auto task = [](ClientNet& net, quic::udp::endpoint addr) -> asio::awaitable<bool> {
    auto c = co_await ProtocolClient::connect(net.endpoint(), addr);
    if (!c) co_return false;
    auto joined = co_await c->join(kelvo::testing::join_as(kClients + 1, "Boot"));
    if (!joined || !std::holds_alternative<protocol::Welcome>(*joined)) co_return false;
    for (;;) {
      auto p = co_await c->recv_until<ServerMsg::ServerLoading>();
      if (!p) co_return false;
      if (p->all_done()) break;
    }
    (void)co_await c->send(protocol::ClientMsg::Leave{});
    (void)co_await c->closed();
    co_return true;
  };
  return net.run(task(net, addr), std::chrono::seconds(300));
}

// The rounds of one side of BM_Joins64: their seconds and the process's
// processor time during them.
struct SideRounds {
  std::vector<double> secs;
  double cpu_secs = 0;

  // Runs and times one round; false when it failed.
  template <class Round>
  bool run(Round round) {
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    if (!round()) return false;
    secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu_secs += process_cpu_seconds() - cpu_start;
    return true;
  }
  double per_s() const {
    double total = 0;
    for (double s : secs) total += s;
    return static_cast<double>(kClients * secs.size()) / total;
  }
  double median_round_per_s() const { return static_cast<double>(kClients) / median(secs); }
  double cpu_us_per_item() const { return 1e6 * cpu_secs / static_cast<double>(kClients * secs.size()); }
};

// Pairs of rounds a run of BM_Joins64 times: each a few tenths of a second,
// enough of them that one slow round does not make the figure.
constexpr int kJoinPairs = 32;

// Joins of returning players on a booted server, each round paired with a
// round of bare connects from the same client runtime, the two sides taking
// turns at going first: a change in the machine's load between rounds moves
// both sides alike, where two benchmarks run seconds apart see different
// loads. The bare server is idle while the joins run and the game server
// (bar its tick) while the connects do.
// A first round before the timing gives the 64 their start territories (as
// many as the world has room for), and the boot's threads (the world data,
// the first searches) are done, so they take no processor from the timed
// rounds, which the bare side's server has none of. Players the world had no
// room for search again at each join, as they would in a game.
void BM_Joins64(benchmark::State& state) {
  auto server = start_server(kServerWorkers);
  const BareServer bare;
  auto net = ClientNet::create(kelvo::testing::quic_test_options(), kClientWorkers).value();
  const auto addr = loopback(server->local_addr.port());
  if (!wait_for_boot(*net, addr) || !join_round(*net, addr) || !bare.round(*net)) {
    state.SkipWithError("warm-up failed");
    return;
  }
  // The searches of that round are over once no territory has come for two
  // seconds (a failed search takes about half a second on this world, which
  // has room for fewer than 65).
  const auto zones = [&] { return server->world->with([](server::World& w) { return w.home_zones.size(); }); };
  for (auto [count, since] = std::pair(zones(), std::chrono::steady_clock::now());
       std::chrono::steady_clock::now() - since < std::chrono::seconds(2);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (const std::size_t now = zones(); now != count) {
      count = now;
      since = std::chrono::steady_clock::now();
    }
  }
  SideRounds joins, connects;
  bool joins_first = true;
  for (auto _ : state) {
    const auto join = [&] { return joins.run([&] { return join_round(*net, addr); }); };
    const auto connect = [&] { return connects.run([&] { return bare.round(*net); }); };
    if (!(joins_first ? join() && connect() : connect() && join())) {
      state.SkipWithError("join or connection failed");
      return;
    }
    joins_first = !joins_first;
  }
  if (joins.secs.empty()) return;
  state.counters["joins_per_s"] = joins.per_s();
  state.counters["joins_per_s_median_round"] = joins.median_round_per_s();
  state.counters["connects_per_s"] = connects.per_s();
  state.counters["connects_per_s_median_round"] = connects.median_round_per_s();
  state.counters["vs_bare_connects"] = joins.per_s() / connects.per_s();
  state.counters["vs_bare_connects_median_round"] = joins.median_round_per_s() / connects.median_round_per_s();
  // The median of the pairs' own ratios: a pair's two rounds run moments
  // apart, so a burst of other work on the machine that slows one pair
  // leaves the others' ratios alone.
  std::vector<double> pair_ratios;
  for (std::size_t i = 0; i < joins.secs.size(); ++i) pair_ratios.push_back(connects.secs[i] / joins.secs[i]);
  state.counters["vs_bare_connects_median_pair"] = median(std::move(pair_ratios));
  // The processor time per join or connect (every thread of the process),
  // which the machine's load moves far less than the rates.
  state.counters["cpu_us_per_join"] = joins.cpu_us_per_item();
  state.counters["cpu_us_per_connect"] = connects.cpu_us_per_item();
  net.reset();
}
BENCHMARK(BM_Joins64)->UseRealTime()->Iterations(kelvo::testing::bench_iterations(kJoinPairs))->Unit(benchmark::kMillisecond);

// The same encoded frames written by one task per client straight on a
// transport stream, and read and counted by the clients.
void BM_BareFrames64(benchmark::State& state) {
  auto rt = rt::Runtime::create().value();
  auto endpoint = quic::make_endpoint(rt->executor(), loopback(), kelvo::testing::quic_test_options()).value();
  auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
  const auto addr = loopback(endpoint.local_addr().port());
  const quic::Bytes frame = sample_message().encode_frame().value();
  const quic::Bytes body(frame.begin() + 4, frame.end());
  // Each accepted connection gets a stream; a one-byte frame from the client
  // asks for a round of frames.
  auto serve = [](quic::Connection c, quic::Bytes body) -> asio::awaitable<void> {
    auto s = co_await c.open_bi();
    if (!s) co_return;
    co_await s->write_frame(std::span<const std::uint8_t>());
    while (auto ask = co_await s->read_frame()) {
      for (int k = 0; k < kMessages; ++k) {
        if (!co_await s->write_frame(body)) co_return;
      }
    }
  };
  auto acceptor = [serve, body](quic::ServerEndpoint s) -> asio::awaitable<void> {
    while (auto c = co_await s.accept()) {
      if (co_await c->handshake()) asio::co_spawn(co_await asio::this_coro::executor, serve(*c, body), asio::detached);
    }
  };
  rt->spawn(acceptor(endpoint));
  std::vector<quic::Connection> conns(kClients);
  std::vector<quic::Stream> streams(kClients);
  if (!all_clients(*net, [&](int i) -> asio::awaitable<bool> {
        auto c = co_await net->endpoint().connect(addr);
        if (!c) co_return false;
        auto s = co_await c->accept_bi();
        if (!s || !co_await s->read_frame()) co_return false;
        conns[i] = *c;
        streams[i] = *s;
        co_return true;
      })) {
    state.SkipWithError("connection failed");
    return;
  }
  const std::uint8_t ask[1] = {1};
  g_bare_frames_per_s = rounds_per_second(state, std::size_t{kClients} * kMessages, "transfer failed", [&] {
    return all_clients(*net, [&](int i) -> asio::awaitable<bool> {
      if (!co_await streams[i].write_frame(ask)) co_return false;
      for (int k = 0; k < kMessages; ++k) {
        auto f = co_await streams[i].read_frame();
        if (!f) co_return false;
        codec::Reader r(*f);
        if (!ServerMsg::decode(r)) co_return false;
      }
      co_return true;
    });
  }).per_s;
  state.counters["messages_per_s"] = g_bare_frames_per_s;
  for (auto& c : conns) c.close(0, "via");
  streams.clear();
  conns.clear();
  net.reset();
  endpoint.close();
}
BENCHMARK(BM_BareFrames64)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ServerMessages64(benchmark::State& state) {
  auto server = start_server(0);
  auto net = ClientNet::create(kelvo::testing::quic_test_options(), 4).value();
  const auto addr = loopback(server->local_addr.port());
  std::vector<std::shared_ptr<ProtocolClient>> clients(kClients);
  if (!all_clients(*net, [&](int i) -> asio::awaitable<bool> {
        auto c = co_await ProtocolClient::connect(net->endpoint(), addr);
        if (!c) co_return false;
        auto joined = co_await c->join(kelvo::testing::join_as(static_cast<std::uint8_t>(i + 1), bench_name(i)));
        if (!joined || !std::holds_alternative<protocol::Welcome>(*joined)) co_return false;
        if (!co_await c->recv_until<ServerMsg::PlayerList>()) co_return false;
        clients[i] = std::make_shared<ProtocolClient>(std::move(*c));
        co_return true;
      })) {
    state.SkipWithError("join failed");
    return;
  }
  const ServerMsg msg = sample_message();
  const double per_s = rounds_per_second(state, std::size_t{kClients} * kMessages, "transfer failed", [&] {
    server->world->with([&](server::World& w) {
      for (int k = 0; k < kMessages; ++k) w.broadcast(msg);
    });
    // Other messages of the running world (clock, boot progress) are read and skipped.
    return all_clients(*net, [&](int i) -> asio::awaitable<bool> {
      for (int k = 0; k < kMessages; ++k) {
        if (!co_await clients[i]->recv_until<ServerMsg::Units>()) co_return false;
      }
      co_return true;
    });
  }).per_s;
  state.counters["messages_per_s"] = per_s;
  if (g_bare_frames_per_s > 0) state.counters["vs_bare_frames"] = per_s / g_bare_frames_per_s;
  for (auto& c : clients) c->connection().close(0, "via");
  clients.clear();
  net.reset();
}
BENCHMARK(BM_ServerMessages64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
