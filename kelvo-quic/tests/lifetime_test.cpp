#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace quic_test;

TEST_F(Pair, IdleConnectionsCloseOnBothSides) {
  auto o = test_options();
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
  EXPECT_EQ(peer_saw.kind, quic::CloseInfo::Kind::Application);
  EXPECT_TRUE(peer_saw.by_peer);
  EXPECT_EQ(peer_saw.code, 0u);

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
