// Loopback throughput and handshake rate of the transport, each against a
// raw UDP echo loop measured in the same run (the kernel's own cost of moving
// the same datagrams). The QUIC results carry the ratio to that baseline.

#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kelvo/base/codec.hpp"
#include "kelvo/quic/quic.hpp"
#include "kelvo/rt/runtime.hpp"
#include "kelvo/rt/testing.hpp"

namespace {

using quic::udp;

constexpr std::size_t DATAGRAM = 1200;
constexpr std::size_t WINDOW = 64;

double g_udp_bytes_per_s = 0;
double g_udp_round_trips_per_s = 0;

udp::endpoint loopback(unsigned short port = 0) { return udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port); }

// A thread that sends every datagram back to where it came from.
class UdpEcho {
 public:
  UdpEcho() : sock_(io_, loopback()) {
    thread_ = std::thread([this] {
      std::vector<std::uint8_t> buf(65536);
      udp::endpoint from;
      for (;;) {
        asio::error_code ec;
        auto n = sock_.receive_from(asio::buffer(buf), from, 0, ec);
        if (ec || n == 0) return;  // an empty datagram ends the echo
        sock_.send_to(asio::buffer(buf.data(), n), from, 0, ec);
      }
    });
  }
  ~UdpEcho() {
    asio::io_context io;
    udp::socket s(io, loopback());
    s.send_to(asio::buffer(buf_, 0), sock_.local_endpoint());
    thread_.join();
  }
  udp::endpoint addr() const { return sock_.local_endpoint(); }

 private:
  asio::io_context io_;
  udp::socket sock_;
  std::thread thread_;
  char buf_[1] = {};
};

// Moves `bytes` through the echo in 1200-byte datagrams, WINDOW in flight.
void udp_echo_bytes(udp::socket& s, const udp::endpoint& to, std::size_t bytes) {
  std::vector<std::uint8_t> out(DATAGRAM, 0x42), in(65536);
  std::size_t count = (bytes + DATAGRAM - 1) / DATAGRAM, sent = 0, got = 0;
  while (got < count) {
    while (sent < count && sent - got < WINDOW) {
      s.send_to(asio::buffer(out), to);
      ++sent;
    }
    udp::endpoint from;
    s.receive_from(asio::buffer(in), from);
    ++got;
  }
}

void BM_UdpEchoBaseline(benchmark::State& state) {
  UdpEcho echo;
  asio::io_context io;
  udp::socket s(io, loopback());
  int size = 4 << 20;
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  auto start = std::chrono::steady_clock::now();
  std::size_t total = 0;
  for (auto _ : state) {
    udp_echo_bytes(s, echo.addr(), codec::MAX_FRAME_LEN);
    total += codec::MAX_FRAME_LEN;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_udp_bytes_per_s = static_cast<double>(total) / secs;
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_UdpEchoBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UdpRoundTripBaseline(benchmark::State& state) {
  UdpEcho echo;
  asio::io_context io;
  udp::socket s(io, loopback());
  std::vector<std::uint8_t> out(DATAGRAM, 0x42), in(65536);
  auto start = std::chrono::steady_clock::now();
  std::size_t n = 0;
  for (auto _ : state) {
    s.send_to(asio::buffer(out), echo.addr());
    udp::endpoint from;
    s.receive_from(asio::buffer(in), from);
    ++n;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_udp_round_trips_per_s = static_cast<double>(n) / secs;
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UdpRoundTripBaseline)->UseRealTime();

quic::TransportOptions bench_options() {
  quic::TransportOptions o;
  o.initial_rtt = std::chrono::milliseconds(5);
  return o;
}

// Client writes 1 MiB frames one way; the server reads them whole.
void BM_QuicBulkFrames(benchmark::State& state) {
  auto rt = rt::Runtime::create().value();
  auto server = quic::make_endpoint(rt->executor(), loopback(), bench_options()).value();
  auto client = quic::ClientEndpoint::bind(rt->executor(), udp::endpoint(udp::v4(), 0), bench_options()).value();
  auto addr = loopback(server.local_addr().port());
  auto [conn, stream, sconn, sstream] = rt->block_on(
      [&]() -> asio::awaitable<std::tuple<quic::Connection, quic::Stream, quic::Connection, quic::Stream>> {
        auto c = (co_await client.connect(addr)).value();
        auto sc = (co_await server.accept()).value();
        auto ss = (co_await sc.open_bi()).value();
        co_await ss.write_frame(std::span<const std::uint8_t>());
        auto cs = (co_await c.accept_bi()).value();
        co_await cs.read_frame();
        co_return std::tuple(c, cs, sc, ss);
      }());
  quic::Bytes body(codec::MAX_FRAME_LEN, 0x42);
  std::size_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bool ok = rt->block_on([&]() -> asio::awaitable<bool> {
      auto [w, r] = co_await rt::testing::both(stream.write_frame(body), sstream.read_frame());
      co_return w.has_value() && r.has_value();
    }());
    if (!ok) {
      state.SkipWithError("transfer failed");
      break;
    }
    total += body.size();
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  // Throughput as a share of the raw UDP echo's.
  if (g_udp_bytes_per_s > 0) state.counters["vs_udp_echo"] = static_cast<double>(total) / secs / g_udp_bytes_per_s;
  conn.close(0, "fine");
  rt->block_on(conn.closed());
}
BENCHMARK(BM_QuicBulkFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

// Full handshakes one after another, each closed at once as a server ping
// does. A client coroutine runs a batch of them, as the client's network task
// would, so the benchmark's own thread hand-offs stay out of the figure.
void BM_QuicHandshakes(benchmark::State& state) {
  constexpr int BATCH = 16;
  auto rt = rt::Runtime::create().value();
  auto server = quic::make_endpoint(rt->executor(), loopback(), bench_options()).value();
  auto client = quic::ClientEndpoint::bind(rt->executor(), udp::endpoint(udp::v4(), 0), bench_options()).value();
  auto addr = loopback(server.local_addr().port());
  auto acceptor = [](quic::ServerEndpoint s) -> asio::awaitable<void> {
    while (auto c = co_await s.accept()) {
      // Dropping the handle closes the connection once the client is done.
      co_await c->handshake();
    }
  };
  rt->spawn(acceptor(server));
  auto batch = [](quic::ClientEndpoint client, udp::endpoint addr) -> asio::awaitable<bool> {
    for (int i = 0; i < BATCH; ++i) {
      auto c = co_await client.connect(addr);
      if (!c) {
        std::fprintf(stderr, "%s\n", c.error().chain().c_str());
        co_return false;
      }
      c->close(0, "ping");
    }
    co_return true;
  };
  std::size_t n = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!rt->block_on(batch(client, addr))) {
      state.SkipWithError("handshake failed");
      break;
    }
    n += BATCH;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["handshakes_per_s"] = static_cast<double>(n) / secs;
  // Handshakes per second as a share of plain UDP round trips per second.
  if (g_udp_round_trips_per_s > 0) {
    state.counters["vs_udp_round_trip"] = static_cast<double>(n) / secs / g_udp_round_trips_per_s;
  }
  server.close();
}
BENCHMARK(BM_QuicHandshakes)->UseRealTime();

}  // namespace
