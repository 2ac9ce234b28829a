#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

  auto [tx, rx] = rt::channel<std::string>();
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
  for (int i = 0; i < CONNS; ++i) rt_->spawn(client_task(client_, addr_, i, tx));
  tx = {};
  auto outcomes = run([&rx]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    while (auto o = co_await rx.recv()) out.push_back(*o);
    co_return out;
  }());
  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(CONNS));
  for (auto& o : outcomes) EXPECT_EQ(o, "ok");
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
