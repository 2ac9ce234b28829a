/*
 * Checks how connections and endpoints come to an end: by idling, by an abandoned connect, by a
 * full accept queue, by a dropped handle and by closing the server endpoint. Each test starts the
 * fixture's two endpoints, runs the server and client coroutines side by side, and compares the
 * close information or result that each end saw. After an abandoned or refused connect, the same
 * endpoints must still complete a new connection.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/testing/log_capture.hpp"
#include "support.hpp"

namespace {

using namespace quic_test;

TEST_F(Pair, IdleConnectionsCloseOnBothSides) {
  auto o = test_options();
  // Both ends get the same limit, and neither sends application data after the handshake, so each
  // must report the idle close.
  o.idle_timeout = std::chrono::milliseconds(300);
  start(o, o);
  auto infos = run([&]() -> asio::awaitable<std::pair<quic::CloseInfo, quic::CloseInfo>> {
    auto server_side = [&]() -> asio::awaitable<quic::CloseInfo> {
      auto conn = co_await server_.accept();
      co_await conn->handshake();
      co_return co_await conn->closed();
    };
    auto client_side = [&]() -> asio::awaitable<quic::CloseInfo> {
      auto conn = co_await client_.connect(addr_);
      // A failed connect returns a different kind, so it cannot pass for an idle timeout below.
      if (!conn) co_return quic::CloseInfo{quic::CloseInfo::Kind::Dropped, false, 0, "connect failed"};
      co_return co_await conn->closed();
    };
    co_return co_await both(server_side(), client_side());
  }());
  EXPECT_EQ(infos.first.kind, quic::CloseInfo::Kind::IdleTimeout) << infos.first.describe();
  EXPECT_EQ(infos.second.kind, quic::CloseInfo::Kind::IdleTimeout) << infos.second.describe();
}

TEST_F(Pair, RoundTripEstimateIsPositiveAfterAFewRoundTrips) {
  start();
  auto rtt = run([&]() -> asio::awaitable<std::chrono::nanoseconds> {
    auto server_side = [&]() -> asio::awaitable<void> {
      auto conn = co_await server_.accept();
      auto stream = co_await conn->open_bi();
      // The server writes first because the client learns of the stream from its first bytes; each
      // pass is one empty frame in each direction.
      for (int i = 0; i < 5; ++i) {
        co_await stream->write_frame(std::span<const std::uint8_t>());
        co_await stream->read_frame();
      }
      co_await conn->closed();
    };
    auto client_side = [&]() -> asio::awaitable<std::chrono::nanoseconds> {
      auto conn = co_await client_.connect(addr_);
      auto stream = co_await conn->accept_bi();
      for (int i = 0; i < 5; ++i) {
        co_await stream->read_frame();
        co_await stream->write_frame(std::span<const std::uint8_t>());
      }
      // Read while the connection is still open; the close after it is what lets the server side
      // return.
      auto rtt = conn->rtt();
      conn->close(0, "ping");
      co_return rtt;
    };
    co_return co_await both(client_side(), server_side());
  }());
  EXPECT_GT(rtt.count(), 0);
}

TEST_F(Pair, AConnectAbandonedByItsCallerEndsQuietly) {
  start();
  // A socket that never answers, as a dead server in the browser's list.
  asio::io_context io;
  // Bound but not read from: the port exists, so the connect gets silence and has to be given up
  // by the time limit.
  quic::udp::socket silent(io, loopback());
  auto addr = loopback(silent.local_endpoint().port());
  auto timed_out = run([&]() -> asio::awaitable<bool> {
    auto r = co_await within(client_.connect(addr), std::chrono::milliseconds(300));
    co_return !r.has_value();
  }());
  EXPECT_TRUE(timed_out);
  // The endpoint still serves new connections afterwards.
  auto ok = run([&]() -> asio::awaitable<bool> {
    auto server_side = [&]() -> asio::awaitable<void> {
      auto conn = co_await server_.accept();
      co_await conn->handshake();
    };
    auto conn = co_await both(client_.connect(addr_), server_side());
    co_return conn.has_value();
  }());
  EXPECT_TRUE(ok);
}

// Past the accept queue's limit new connections get no answer, and the
// refusal is logged once for the spell, not once per resent packet; once the
// queue is taken from, connections are served again.
TEST_F(Pair, AFullAcceptQueueRefusesNewConnectionsAndSaysSoOnce) {
  auto o = test_options();
  // Given to the server alone; the client endpoint keeps the default test options.
  o.max_pending_accepts = 1;
  start(o);
  kelvo::testing::LogCapture log("kelvo_quic", spdlog::level::warn);
  const std::string line = "connessione rifiutata: 1 connessioni attendono già di essere accettate";
  // Nothing accepts yet, so this connection fills the single place in the queue. Its handle stays
  // in `first` until the test ends, so it is not dropped while the later attempts are refused.
  auto first = run([&]() -> asio::awaitable<std::optional<kelvo::Result<quic::Connection>>> {
    co_return co_await within(client_.connect(addr_), 10s);
  }());
  ASSERT_TRUE(first && first->has_value());
  // Two attempts of 400 ms each must still add up to one log line.
  for (int i = 0; i < 2; ++i) {
    auto refused = run([&]() -> asio::awaitable<bool> {
      auto r = co_await within(client_.connect(addr_), std::chrono::milliseconds(400));
      co_return !r.has_value();
    }());
    EXPECT_TRUE(refused);
  }
  EXPECT_EQ(log.count(line), 1u);
  auto served = run([&]() -> asio::awaitable<bool> {
    // Takes the first connection out of the queue, which makes room for the one that follows.
    auto taken = co_await server_.accept();
    if (!taken) co_return false;
    auto server_side = [&]() -> asio::awaitable<void> {
      auto conn = co_await server_.accept();
      if (conn) co_await conn->handshake();
    };
    auto conn = co_await both(within(client_.connect(addr_), 10s), server_side());
    co_return conn && conn->has_value();
  }());
  EXPECT_TRUE(served);
}

TEST_F(Pair, ClosedEndpointEndsTheAcceptLoopAndDroppedConnectionsClose) {
  start();
  auto peer_saw = run([&]() -> asio::awaitable<quic::CloseInfo> {
    auto server_side = [&]() -> asio::awaitable<quic::CloseInfo> {
      auto conn = co_await server_.accept();
      co_await conn->handshake();
      co_return co_await conn->closed();
    };
    auto client_side = [&]() -> asio::awaitable<void> {
      // The connection's only handle goes at the end of this scope.
      auto conn = co_await client_.connect(addr_);
      EXPECT_TRUE(conn.has_value());
    };
    co_return co_await both(server_side(), client_side());
  }());
  // Letting go of the last handle looks to the peer like a deliberate application close with code
  // 0, not like a timeout.
  EXPECT_EQ(peer_saw.kind, quic::CloseInfo::Kind::Application);
  EXPECT_TRUE(peer_saw.by_peer);
  EXPECT_EQ(peer_saw.code, 0u);

  // The delay lets accept() start waiting before the endpoint closes, so this covers waking a
  // pending accept. The last check covers an accept called after the close.
  auto ended = run([&]() -> asio::awaitable<bool> {
    auto waiting = [&]() -> asio::awaitable<bool> { co_return !(co_await server_.accept()).has_value(); };
    auto closer = [&]() -> asio::awaitable<void> {
      co_await rt::sleep(std::chrono::milliseconds(20));
      server_.close();
    };
    co_return co_await both(waiting(), closer());
  }());
  EXPECT_TRUE(ended);
  EXPECT_FALSE(run(server_.accept()).has_value());
}

}  // namespace
