#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kelvo/base/codec.hpp"
#include "kelvo/rt/channel.hpp"
#include "support.hpp"

namespace {

using namespace quic_test;
using quic::Bytes;


TEST_F(Pair, HundredConcurrentConnectionsEachExchangeFrames) {
  start();
  constexpr int CONNS = 100;
  constexpr int FRAMES = 5;
  // Server: one task per connection, echoing frames until the client finishes.
  auto serve = [](quic::Connection conn) -> asio::awaitable<void> {
    auto stream = co_await conn.open_bi();
    if (!stream) co_return;
    if (!co_await stream->write_frame(std::span<const std::uint8_t>())) co_return;
    for (;;) {
      auto body = co_await stream->read_frame();
      if (!body) break;
      if (!co_await stream->write_frame(*body)) break;
    }
    co_await conn.closed();
  };
  auto accept_loop = [](quic::ServerEndpoint server, rt::Runtime* rt, auto serve) -> asio::awaitable<void> {
    for (;;) {
      auto conn = co_await server.accept();
      if (!conn) co_return;
      rt->spawn(serve(std::move(*conn)));
    }
  };
  rt_->spawn(accept_loop(server_, rt_.get(), serve));

  auto client_task = [](quic::ClientEndpoint client, quic::udp::endpoint addr, int n,
                        rt::Sender<std::string> done) -> asio::awaitable<void> {
    std::string outcome = "ok";
    auto conn = co_await client.connect(addr);
    if (!conn) {
      done.try_send(conn.error().chain());
      co_return;
    }
    auto stream = co_await conn->accept_bi();
    if (!stream || !co_await stream->read_frame()) {
      done.try_send("no stream");
      co_return;
    }
    for (int i = 0; i < FRAMES && outcome == "ok"; ++i) {
      Bytes body(static_cast<std::size_t>(1 + n * 97 + i * 1013), static_cast<std::uint8_t>(n + i));
      if (!co_await stream->write_frame(body)) outcome = "write failed";
      auto back = co_await stream->read_frame();
      if (!back) outcome = back.error().chain();
      else if (*back != body) outcome = "echo differs";
    }
    conn->close(0, "fine");
    done.try_send(outcome);
  };
  expect_all_ok(CONNS, client_task);
}

// Datagrams leave after the endpoint's lock is let go, one thread sending
// what several wrote. Many connections of one endpoint writing bursts from
// the runtime's threads at once, each its own sizes: every client gets every
// frame, whole and in its order, and the close that follows the last one.
TEST_F(Pair, ManyConnectionsWritingAtOnceDeliverEveryFrameInOrder) {
  start();
  constexpr int CONNS = 48;
  constexpr int FRAMES = 120;
  // Frame i of connection n: its number, then bytes of a size of its own
  // (from a few bytes to several packets), each telling who wrote it.
  const auto frame = [](int n, int i) {
    Bytes b(static_cast<std::size_t>(8 + (n * 131 + i * 977) % 5000), static_cast<std::uint8_t>(n ^ i));
    b[0] = static_cast<std::uint8_t>(n);
    b[1] = static_cast<std::uint8_t>(i);
    b[2] = static_cast<std::uint8_t>(i >> 8);
    return b;
  };
  auto serve = [frame](quic::Connection conn) -> asio::awaitable<void> {
    auto stream = co_await conn.open_bi();
    // The client learns of the stream from its first bytes.
    if (!stream || !co_await stream->write_frame(std::span<const std::uint8_t>())) co_return;
    auto hello = co_await stream->read_frame();
    if (!hello || hello->size() != 1) co_return;
    const int n = (*hello)[0];
    for (int i = 0; i < FRAMES; ++i) {
      if (!co_await stream->write_frame(frame(n, i))) co_return;
    }
    // Closed at once, while the last frames may still wait to be sent.
    conn.close_when_delivered(7, "finito");
  };
  auto accept_loop = [](quic::ServerEndpoint server, rt::Runtime* rt, auto serve) -> asio::awaitable<void> {
    while (auto conn = co_await server.accept()) rt->spawn(serve(std::move(*conn)));
  };
  rt_->spawn(accept_loop(server_, rt_.get(), serve));

  auto client_task = [frame](quic::ClientEndpoint client, quic::udp::endpoint addr, int n,
                             rt::Sender<std::string> done) -> asio::awaitable<void> {
    auto conn = co_await client.connect(addr);
    if (!conn) {
      done.try_send(conn.error().chain());
      co_return;
    }
    auto stream = co_await conn->accept_bi();
    const Bytes hello{static_cast<std::uint8_t>(n)};
    if (!stream || !co_await stream->read_frame() || !co_await stream->write_frame(hello)) {
      done.try_send("no stream");
      co_return;
    }
    std::string outcome = "ok";
    for (int i = 0; i < FRAMES && outcome == "ok"; ++i) {
      auto f = co_await stream->read_frame();
      if (!f) outcome = fmt::format("frame {}: {}", i, f.error().chain());
      else if (*f != frame(n, i)) outcome = fmt::format("frame {} differs (its number {})", i, (*f)[1] | ((*f)[2] << 8));
    }
    const quic::CloseInfo end = co_await conn->closed();
    if (outcome == "ok" && (end.code != 7 || end.reason != "finito")) outcome = "close: " + end.describe();
    done.try_send(outcome);
  };
  expect_all_ok(CONNS, client_task);
}

// A close frees the connection's library state in the turn that writes its
// close packet, before that packet is sent: the packet still leaves, with
// the code and reason, for connections closed right after a write.
TEST_F(Pair, ACloseWrittenAsTheConnectionEndsStillReachesThePeer) {
  start();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto seen = run([&]() -> asio::awaitable<quic::CloseInfo> {
      auto server_side = [&]() -> asio::awaitable<quic::CloseInfo> {
        auto conn = co_await server_.accept();
        if (!conn) co_return quic::CloseInfo{};
        auto stream = co_await conn->open_bi();
        if (!stream) co_return quic::CloseInfo{};
        (void)co_await stream->write_frame(Bytes(3000, 1));
        conn->close(5, "via subito");
        co_return co_await conn->closed();
      };
      auto client_side = [&]() -> asio::awaitable<quic::CloseInfo> {
        auto conn = co_await client_.connect(addr_);
        if (!conn) co_return quic::CloseInfo{};
        co_return co_await conn->closed();
      };
      auto [client_saw, server_saw] = co_await both(client_side(), server_side());
      EXPECT_FALSE(server_saw.by_peer);
      co_return client_saw;
    }());
    EXPECT_EQ(seen.kind, quic::CloseInfo::Kind::Application) << seen.describe();
    EXPECT_TRUE(seen.by_peer);
    EXPECT_EQ(seen.code, 5u);
    EXPECT_EQ(seen.reason, "via subito");
  }
}

TEST_F(Pair, ReaderThatStopsStallsTheWriterUntilItsDeadline) {
  start();
  auto result = run([&]() -> asio::awaitable<std::pair<std::string, bool>> {
    auto conn = co_await client_.connect(addr_);
    auto sconn = co_await server_.accept();
    auto sstream = co_await sconn->open_bi();
    co_await sstream->write_frame(std::span<const std::uint8_t>());
    auto cstream = co_await conn->accept_bi();
    co_await cstream->read_frame();
    // The client reads nothing more: the second big frame cannot fit in the
    // flow-control windows, so its write gives up at the deadline.
    Bytes big(codec::MAX_FRAME_LEN, 0x5A);
    std::string first_write_error;
    int started = 0;
    while (started < 8) {
      ++started;
      auto w = co_await sstream->write_frame(big, std::chrono::milliseconds(300));
      if (!w) {
        first_write_error = w.error().message();
        break;
      }
    }
    // The stream stays whole: once the client reads again, every frame that
    // was started arrives complete.
    bool whole = true;
    for (int i = 0; i < started; ++i) {
      auto f = co_await cstream->read_frame();
      whole = whole && f && f->size() == big.size();
    }
    conn->close(0, "fine");
    co_return std::pair(first_write_error, whole);
  }());
  EXPECT_EQ(result.first, "scadenza di scrittura superata");
  EXPECT_TRUE(result.second);
}

}  // namespace
