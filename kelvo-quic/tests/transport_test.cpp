/*
 * Drives real QUIC endpoints against each other over loopback and checks frame echo, bind and
 * connect errors, ALPN mismatch and the delivery of close codes. Each test builds its own server
 * and client, reads the server's bound port back through local_addr() and connects to that. The
 * two ends run as coroutines, and run() carries their results back to the test body, where the
 * assertions that may abort a test stand. In every exchange of frames the server opens the stream
 * and writes first, because the client's accept_bi() waits for that.
 */
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/base/codec.hpp"
#include "support.hpp"

namespace {

using namespace quic_test;
using quic::Bytes;

// Fills a buffer whose bytes depend on their position, so lost, repeated or shifted data shows up
// in a comparison. The `i >> 8` term keeps the pattern from repeating every 256 bytes: with seed
// 0, byte 0 is 0, while byte 256 is 256 * 31 + 1 = 7937, which truncates to 1.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
  return b;
}

// Serves one connection: opens the stream and echoes every frame until the
// client finishes its side.
asio::awaitable<void> echo_server(quic::ServerEndpoint server) {
  auto conn = co_await server.accept();
  if (!conn) co_return;
  auto stream = co_await conn->open_bi();
  if (!stream) co_return;
  // The peer learns of the stream with its first bytes, as with the
  // protocol's challenge.
  const std::string hello = "ciao";
  if (!co_await stream->write_frame(std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size())))
    co_return;
  // Ends on the first failed read or write, which is also how the client's close of the connection
  // gets here. An empty frame is a successful read and is echoed like the others.
  for (;;) {
    auto body = co_await stream->read_frame();
    if (!body) break;
    if (!co_await stream->write_frame(*body)) break;
  }
  stream->finish();
  // Keeps `conn` alive until the connection has closed, instead of dropping it right after
  // finish().
  co_await conn->closed();
}

class Transport : public Net {};

TEST_F(Transport, HandshakeAndEchoOfFrameSizes) {
  // With and without the kernel's UDP segmentation and coalescing, and with a
  // peer that has none while this side sends segmented batches.
  struct Case {
    const char* name;
    bool server_offload;
    bool client_offload;
  };
  // Every case makes new endpoints, so no connection or socket option carries over from the case
  // before.
  for (auto c : {Case{"offload", true, true}, Case{"no offload", false, false},
                 Case{"client without offload", true, false}}) {
    SCOPED_TRACE(c.name);
    auto so = test_options();
    so.udp_offload = c.server_offload;
    auto co = test_options();
    co.udp_offload = c.client_offload;
    auto server = quic::make_endpoint(ex(), loopback(), so);
    ASSERT_TRUE(server.has_value()) << server.error().chain();
    EXPECT_NE(server->local_addr().port(), 0);
    auto client = quic::ClientEndpoint::bind(ex(), quic::udp::endpoint(quic::udp::v4(), 0), co);
    ASSERT_TRUE(client.has_value()) << client.error().chain();
    // The coroutine takes its own copy of the endpoint handle, because it is spawned and nothing
    // here waits for it to end.
    rt_->spawn(echo_server(*server));

    auto addr = loopback(server->local_addr().port());
    // The captures are references into this loop body; they stay valid because run() returns only
    // once the coroutine has its result. Inside a coroutine the ASSERT macros cannot be used, as
    // they expand to a plain `return`, so each fatal check is an EXPECT followed by `co_return
    // false`.
    bool ok = run([&]() -> asio::awaitable<bool> {
      auto conn = co_await client->connect(addr);
      EXPECT_TRUE(conn.has_value()) << conn.error().chain();
      if (!conn) co_return false;
      auto stream = co_await conn->accept_bi();
      EXPECT_TRUE(stream.has_value()) << stream.error().chain();
      if (!stream) co_return false;
      auto hello = co_await stream->read_frame();
      EXPECT_TRUE(hello.has_value() && std::string(hello->begin(), hello->end()) == "ciao");
      // Covers both ends of the length range: an empty body and the largest one the codec names.
      for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, codec::MAX_FRAME_LEN}) {
        // The length, cut to eight bits, is the seed: 1000 gives 232, so the frames differ in
        // content as well as in size.
        auto body = pattern(n, static_cast<std::uint8_t>(n));
        auto w = co_await stream->write_frame(body);
        EXPECT_TRUE(w.has_value()) << w.error().chain();
        auto back = co_await stream->read_frame();
        EXPECT_TRUE(back.has_value()) << back.error().chain();
        if (!back) co_return false;
        EXPECT_EQ(back->size(), n);
        EXPECT_TRUE(*back == body) << "frame of " << n << " bytes came back changed";
      }
      // Makes the server's pending read_frame() fail, which takes echo_server out of its loop.
      conn->close(0, "fine");
      co_return true;
    }());
    EXPECT_TRUE(ok);
  }
}
}  // namespace

namespace {

using namespace quic_test;

class Endpoints : public Net {};

// `first` must stay alive through the whole test: it holds the port that the next two binds
// collide with.
TEST_F(Endpoints, BindFailuresNameTheirStep) {
  auto first = quic::make_endpoint(ex(), loopback(), test_options());
  ASSERT_TRUE(first.has_value());
  auto taken = quic::make_endpoint(ex(), first->local_addr(), test_options());
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message(), "bind endpoint");
  ASSERT_NE(taken.error().cause(), nullptr);

  auto client_taken = quic::ClientEndpoint::bind(ex(), first->local_addr());
  ASSERT_FALSE(client_taken.has_value());
  EXPECT_EQ(client_taken.error().message(), "bind client");

  // Two endpoints in one process each make their own certificate.
  auto second = quic::make_endpoint(ex(), loopback(), test_options());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->local_addr().port(), first->local_addr().port());
}

// Tries an IPv6 address, port 0 and the unspecified IPv4 address, then a well-formed address on a
// closed endpoint. All four must report the same outer step, "connect".
TEST_F(Endpoints, ConnectRefusesAddressesItCannotReach) {
  auto client = quic::ClientEndpoint::bind(ex());
  ASSERT_TRUE(client.has_value());
  for (auto addr : {quic::udp::endpoint(asio::ip::make_address("::1"), 4433),
                    quic::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
                    quic::udp::endpoint(asio::ip::address_v4::any(), 4433)}) {
    auto r = run(client->connect(addr));
    ASSERT_FALSE(r.has_value()) << addr;
    EXPECT_EQ(r.error().message(), "connect") << addr;
  }
  client->close();
  auto closed = run(client->connect(loopback(4433)));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "connect");
}

// The server's side of a handshake that must fail: its handshake() result.
asio::awaitable<kelvo::Result<void>> server_handshake(quic::ServerEndpoint server) {
  auto conn = co_await server.accept();
  // A distinct message, so a failed accept cannot pass for the "handshake QUIC" error the test
  // expects.
  if (!conn) co_return kelvo::fail("no connection");
  auto r = co_await conn->handshake();
  // The handshake result is already stored; waiting here holds `conn` until the close is complete.
  co_await conn->closed();
  co_return r;
}

TEST_F(Endpoints, AlpnMismatchFailsTheHandshakeOnBothSides) {
  struct Case {
    const char* server_alpn;
    const char* client_alpn;
  };
  // The same mismatch with the roles swapped.
  for (auto c : {Case{"kelvo/1", "h3"}, Case{"h3", "kelvo/1"}}) {
    auto so = test_options();
    so.alpn = c.server_alpn;
    auto co = test_options();
    co.alpn = c.client_alpn;
    auto server = quic::make_endpoint(ex(), loopback(), so);
    ASSERT_TRUE(server.has_value());
    auto client = quic::ClientEndpoint::bind(ex(), quic::udp::endpoint(quic::udp::v4(), 0), co);
    ASSERT_TRUE(client.has_value());
    auto addr = loopback(server->local_addr().port());
    // Both ends have to run together, since neither handshake can finish alone; the results come
    // back in argument order.
    auto [client_r, server_r] = run([&]() -> asio::awaitable<std::pair<kelvo::Result<quic::Connection>, kelvo::Result<void>>> {
      co_return co_await both(client->connect(addr), server_handshake(*server));
    }());
    ASSERT_FALSE(client_r.has_value()) << c.server_alpn << " / " << c.client_alpn;
    // The outer message names only the step, so the TLS cause is looked up in the chain. QUIC adds
    // the alert to 0x100: 120 is 0x78, which gives 0x178.
    EXPECT_EQ(client_r.error().message(), "handshake QUIC");
    // TLS alert 120, no_application_protocol, as a QUIC crypto error.
    EXPECT_NE(client_r.error().chain().find("0x178"), std::string::npos) << client_r.error().chain();
    ASSERT_FALSE(server_r.has_value());
    EXPECT_EQ(server_r.error().message(), "handshake QUIC");
  }
}

TEST_F(Endpoints, ApplicationCloseCodeAndReasonReachThePeer) {
  auto server = quic::make_endpoint(ex(), loopback(), test_options());
  ASSERT_TRUE(server.has_value());
  auto client = quic::ClientEndpoint::bind(ex(), quic::udp::endpoint(quic::udp::v4(), 0), test_options());
  ASSERT_TRUE(client.has_value());
  auto addr = loopback(server->local_addr().port());
  const std::string reason = "client troppo lento (coda piena)";

  // Server closes: the client sees code and reason; then the other way round.
  auto seen = run([&]() -> asio::awaitable<std::pair<quic::CloseInfo, quic::CloseInfo>> {
    // Named closures, since the coroutines reach their captures through them and both must outlive
    // the co_await below.
    auto server_side = [&]() -> asio::awaitable<quic::CloseInfo> {
      auto conn = co_await server->accept();
      auto stream = co_await conn->open_bi();
      // An empty frame is enough to make the stream known to the client.
      co_await stream->write_frame(std::span<const std::uint8_t>());
      co_await stream->read_frame();  // the client's go-ahead
      // Closing only after the go-ahead means the client has already accepted the stream and read
      // its first frame, so the close meets its next read.
      conn->close(1, reason);
      co_return co_await conn->closed();
    };
    auto client_side = [&]() -> asio::awaitable<quic::CloseInfo> {
      auto conn = co_await client->connect(addr);
      auto stream = co_await conn->accept_bi();
      co_await stream->read_frame();
      co_await stream->write_frame(std::span<const std::uint8_t>());
      // The close arrives while a new frame is expected, so the read fails at its length prefix.
      auto next = co_await stream->read_frame();
      EXPECT_FALSE(next.has_value());
      if (!next) {
        EXPECT_EQ(next.error().message(), "read len");
      }
      co_return co_await conn->closed();
    };
    co_return co_await both(server_side(), client_side());
  }());
  // `first` is the server's view and `second` the client's: both see an application close, but
  // by_peer is true only on the side that did not call close().
  EXPECT_EQ(seen.first.kind, quic::CloseInfo::Kind::Application);
  EXPECT_FALSE(seen.first.by_peer);
  EXPECT_EQ(seen.second.kind, quic::CloseInfo::Kind::Application);
  EXPECT_TRUE(seen.second.by_peer);
  EXPECT_EQ(seen.second.code, 1u);
  EXPECT_EQ(seen.second.reason, reason);

  // A second connection between the same two endpoints; this time the client closes as soon as it
  // has connected, with no stream opened.
  auto reverse = run([&]() -> asio::awaitable<quic::CloseInfo> {
    auto server_side = [&]() -> asio::awaitable<quic::CloseInfo> {
      auto conn = co_await server->accept();
      co_await conn->handshake();
      co_return co_await conn->closed();
    };
    auto client_side = [&]() -> asio::awaitable<void> {
      auto conn = co_await client->connect(addr);
      conn->close(3, "espulso");
      co_await conn->closed();
    };
    co_return co_await both(server_side(), client_side());
  }());
  EXPECT_TRUE(reverse.by_peer);
  EXPECT_EQ(reverse.code, 3u);
  EXPECT_EQ(reverse.reason, "espulso");
}

}  // namespace
