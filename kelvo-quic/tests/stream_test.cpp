/*
 * Runs a server and a client endpoint against each other on loopback, and tests the runtime pieces
 * they lean on. The Pair tests call start(), then drive both ends as coroutines: the server opens
 * the stream and must write first, since the client learns of it from its first bytes. They cover
 * framing, many connections at once, write deadlines, idle closes, abandoned connects and dropped
 * handles. The tests at the end use no endpoints and check the channel's limits and order,
 * blocking work and the interval's schedule.
 */
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/base/codec.hpp"
#include "kelvo/quic/channel.hpp"
#include "support.hpp"

namespace {

using namespace quic_test;
using quic::Bytes;

// A server and a client endpoint on loopback, with per-test options.
class Pair : public Net {
 protected:
  // Called from the test body rather than from SetUp, so a test can choose the options of each
  // end. The client's target address is built from the port the server really got.
  void start(quic::TransportOptions server_opts = test_options(), quic::TransportOptions client_opts = test_options()) {
    auto s = quic::make_endpoint(ex(), loopback(), server_opts);
    ASSERT_TRUE(s.has_value()) << s.error().chain();
    server_ = std::move(*s);
    // Port 0 lets the system pick a free one.
    auto c = quic::ClientEndpoint::bind(ex(), quic::udp::endpoint(quic::udp::v4(), 0), client_opts);
    ASSERT_TRUE(c.has_value()) << c.error().chain();
    client_ = std::move(*c);
    addr_ = loopback(server_.local_addr().port());
  }
  void TearDown() override {
    // The endpoints were made on the base fixture's executor, so their handles are let go before
    // the base tears down.
    server_ = {};
    client_ = {};
    Net::TearDown();
  }

  quic::ServerEndpoint server_;
  quic::ClientEndpoint client_;
  quic::udp::endpoint addr_;
};

Bytes raw(std::initializer_list<std::uint8_t> b) { return Bytes(b); }

// Builds the length that precedes a frame's body, least significant byte first: 1048577 is
// 0x100001 and becomes 01 00 10 00.
Bytes le32(std::uint32_t n) {
  return Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 24)};
}


TEST_F(Pair, FrameReaderRefusesAndReportsBrokenFrames) {
  start();
  struct Case {
    const char* name;
    Bytes wire;
    std::string error;  // empty: a frame is expected
    std::size_t size = 0;
  };
  Bytes max_frame = le32(codec::MAX_FRAME_LEN);
  // The first four bytes stay as the prefix; the body is all 0xAB.
  max_frame.resize(4 + codec::MAX_FRAME_LEN, 0xAB);
  std::vector<Case> cases = {
      {"empty frame", le32(0), "", 0},
      {"largest frame", max_frame, "", codec::MAX_FRAME_LEN},
      {"one byte too large", le32(codec::MAX_FRAME_LEN + 1), "frame troppo grande: 1048577"},
      {"ends inside the length", raw({7, 0}), "read len"},
      {"ends before the length", Bytes{}, "read len"},
      {"ends inside the body", [] { auto b = le32(10); b.insert(b.end(), {1, 2, 3}); return b; }(), "read body"},
  };
  for (auto& c : cases) {
    auto got = run([&]() -> asio::awaitable<kelvo::Result<Bytes>> {
      using namespace asio::experimental::awaitable_operators;
      auto server_side = [&]() -> asio::awaitable<void> {
        auto conn = co_await server_.accept();
        auto stream = co_await conn->open_bi();
        if (c.wire.empty()) {
          // Nothing to announce the stream with: send one empty frame first,
          // which the client skips.
          co_await stream->write_all(le32(0));
        } else {
          co_await stream->write_all(c.wire);
        }
        // Without the end of stream, the cases that stop early would leave the client waiting for
        // the missing bytes.
        stream->finish();
        // Keeps the server's handle alive until the client has read its result and closed; letting
        // it go sooner would close the connection under the reader.
        co_await conn->closed();
      };
      auto client_side = [&]() -> asio::awaitable<kelvo::Result<Bytes>> {
        auto conn = co_await client_.connect(addr_);
        if (!conn) co_return kelvo::fail(conn.error());
        auto stream = co_await conn->accept_bi();
        if (!stream) co_return kelvo::fail(stream.error());
        // Skips the announcing frame, so the next read starts at the end of the stream.
        if (c.wire.empty()) co_await stream->read_frame();
        auto r = co_await stream->read_frame();
        conn->close(0, "fine");
        co_return r;
      };
      // Waits for both sides. The server side returns nothing, so the result is the client's value
      // alone.
      co_return co_await (client_side() && server_side());
    }());
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().chain();
      EXPECT_EQ(got->size(), c.size) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
      // The other refusals come from the stream ending too soon and must carry that as their
      // cause; the oversized length is wrong by itself.
      if (c.error != "frame troppo grande: 1048577") {
        ASSERT_NE(got.error().cause(), nullptr) << c.name;
        EXPECT_EQ(got.error().cause()->message(), quic::STREAM_CLOSED) << c.name;
      }
    }
  }
}

// Each connection echoes five frames, and each client task reports one string, so the test can
// tell a failed client from a missing one.
TEST_F(Pair, HundredConcurrentConnectionsEachExchangeFrames) {
  start();
  constexpr int CONNS = 100;
  constexpr int FRAMES = 5;
  // Server: one task per connection, echoing frames until the client finishes.
  auto serve = [](quic::Connection conn) -> asio::awaitable<void> {
    auto stream = co_await conn.open_bi();
    if (!stream) co_return;
    // An empty frame is enough to make the stream known to the client, which reads and discards
    // it.
    if (!co_await stream->write_frame(std::span<const std::uint8_t>())) co_return;
    for (;;) {
      auto body = co_await stream->read_frame();
      // The client's close makes this read fail, which is the normal way out of the loop.
      if (!body) break;
      if (!co_await stream->write_frame(*body)) break;
    }
    co_await conn.closed();
  };
  // What the task needs is passed by value, because parameters are kept in the coroutine's frame,
  // while captures would stay in the lambda object. The task can thus outlive the statement that
  // spawned it.
  auto accept_loop = [](quic::ServerEndpoint server, rt::Runtime* rt, auto serve) -> asio::awaitable<void> {
    for (;;) {
      auto conn = co_await server.accept();
      // Ends when the endpoint is closed, as accept() then gives no connection.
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
      // Size and fill depend on both the connection and the round, so an echo from another
      // connection or round shows up as a difference. Connection 0 starts with 1 byte; connection
      // 99 in round 4 sends 1 + 9603 + 4052 = 13656 bytes of value 103.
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
  // The clients hold their own copies of the sender. This one must go too, or recv() would keep
  // waiting after the last client had finished.
  tx = {};
  // Outcomes arrive in the order the clients finish, so they are counted and compared by text, not
  // matched to a connection number.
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
    using namespace asio::experimental::awaitable_operators;
    // The connect completes before accept() is called; the connection waits in the server's queue
    // meanwhile.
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
    // The bound keeps the test finite if no write ever stalls; the error text then stays empty and
    // the check on it fails.
    while (started < 8) {
      // Counted before the write, so the frame whose write timed out is included: if the second
      // write gives up, two frames are read back below.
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
      // Goes on through all the frames after a mismatch; one failed or short read is enough to
      // make the result false.
      whole = whole && f && f->size() == big.size();
    }
    conn->close(0, "fine");
    co_return std::pair(first_write_error, whole);
  }());
  EXPECT_EQ(result.first, "scadenza di scrittura superata");
  EXPECT_TRUE(result.second);
}

TEST_F(Pair, IdleConnectionsCloseOnBothSides) {
  auto o = test_options();
  // Passed to both endpoints, so that each side closes for its own idle limit.
  o.idle_timeout = std::chrono::milliseconds(300);
  start(o, o);
  auto infos = run([&]() -> asio::awaitable<std::pair<quic::CloseInfo, quic::CloseInfo>> {
    using namespace asio::experimental::awaitable_operators;
    auto server_side = [&]() -> asio::awaitable<quic::CloseInfo> {
      auto conn = co_await server_.accept();
      co_await conn->handshake();
      co_return co_await conn->closed();
    };
    auto client_side = [&]() -> asio::awaitable<quic::CloseInfo> {
      auto conn = co_await client_.connect(addr_);
      // Kind Dropped makes a failed connect fail the check with a readable reason.
      if (!conn) co_return quic::CloseInfo{quic::CloseInfo::Kind::Dropped, false, 0, "connect failed"};
      co_return co_await conn->closed();
    };
    // Both sides return a value here, so the operator gives a tuple in operand order: server
    // first, client second.
    auto both = co_await (server_side() && client_side());
    co_return std::pair(std::get<0>(both), std::get<1>(both));
  }());
  EXPECT_EQ(infos.first.kind, quic::CloseInfo::Kind::IdleTimeout) << infos.first.describe();
  EXPECT_EQ(infos.second.kind, quic::CloseInfo::Kind::IdleTimeout) << infos.second.describe();
}

TEST_F(Pair, RoundTripEstimateIsPositiveAfterAFewRoundTrips) {
  start();
  auto rtt = run([&]() -> asio::awaitable<std::chrono::nanoseconds> {
    using namespace asio::experimental::awaitable_operators;
    auto server_side = [&]() -> asio::awaitable<void> {
      auto conn = co_await server_.accept();
      auto stream = co_await conn->open_bi();
      // Mirrors the client's loop with the order of read and write swapped. The counts must match,
      // or one side would wait for a frame that does not come.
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
      // Taken before the close, while the connection is still up.
      auto rtt = conn->rtt();
      conn->close(0, "ping");
      co_return rtt;
    };
    co_return co_await (client_side() && server_side());
  }());
  EXPECT_GT(rtt.count(), 0);
}

TEST_F(Pair, AConnectAbandonedByItsCallerEndsQuietly) {
  start();
  // A socket that never answers, as a dead server in the browser's list.
  asio::io_context io;
  // The open socket holds the port, but nothing reads from it, so the handshake gets no reply.
  quic::udp::socket silent(io, loopback());
  auto addr = loopback(silent.local_endpoint().port());
  auto timed_out = run([&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    // Whichever side finishes first wins and the other is cancelled. Index 1 is the sleep, so the
    // test passes when the connect was still pending at 300 ms and was abandoned.
    auto r = co_await (client_.connect(addr) || rt::sleep(std::chrono::milliseconds(300)));
    co_return r.index() == 1;
  }());
  EXPECT_TRUE(timed_out);
  // The endpoint still serves new connections afterwards.
  auto ok = run([&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    auto server_side = [&]() -> asio::awaitable<void> {
      auto conn = co_await server_.accept();
      co_await conn->handshake();
    };
    // The server side returns nothing, so `both` is just the result of the connect.
    auto both = co_await (client_.connect(addr_) && server_side());
    co_return both.has_value();
  }());
  EXPECT_TRUE(ok);
}

TEST_F(Pair, ClosedEndpointEndsTheAcceptLoopAndDroppedConnectionsClose) {
  start();
  auto peer_saw = run([&]() -> asio::awaitable<quic::CloseInfo> {
    using namespace asio::experimental::awaitable_operators;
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
    co_return co_await (server_side() && client_side());
  }());
  // The peer must see an application close with code 0 although nobody called close(): the
  // client's handle simply went out of scope.
  EXPECT_EQ(peer_saw.kind, quic::CloseInfo::Kind::Application);
  EXPECT_TRUE(peer_saw.by_peer);
  EXPECT_EQ(peer_saw.code, 0u);

  auto ended = run([&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    auto waiting = [&]() -> asio::awaitable<bool> { co_return !(co_await server_.accept()).has_value(); };
    auto closer = [&]() -> asio::awaitable<void> {
      // Gives the other coroutine time to be waiting inside accept() when the endpoint closes.
      co_await rt::sleep(std::chrono::milliseconds(20));
      server_.close();
    };
    co_return co_await (waiting() && closer());
  }());
  EXPECT_TRUE(ended);
  // An accept that begins after the close must also return without a connection instead of
  // waiting.
  EXPECT_FALSE(run(server_.accept()).has_value());
}

// Follows one channel of capacity 2 through its states. Values 1 and 2 fill it and 3 is refused;
// receiving 1 frees a place, which 4 takes. The channel is full again when the receiver closes,
// yet the last send must report Closed, not Full.
TEST(RuntimeChannel, BoundedSendsRefuseWhenFullAndWhenTheReceiverIsGone) {
  auto [tx, rx] = rt::channel<int>(2);
  EXPECT_EQ(tx.try_send(1), rt::SendStatus::Sent);
  EXPECT_EQ(tx.try_send(2), rt::SendStatus::Sent);
  EXPECT_EQ(tx.try_send(3), rt::SendStatus::Full);
  EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
  EXPECT_EQ(tx.try_send(4), rt::SendStatus::Sent);
  EXPECT_FALSE(tx.is_closed());
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(5), rt::SendStatus::Closed);
}

// Gives these tests the base fixture's runtime without creating endpoints.
class RuntimeParts : public Net {};

TEST_F(RuntimeParts, ChannelDeliversInOrderAndEndsWhenSendersAreGone) {
  auto [tx, rx] = rt::channel<int>();
  // The sender is moved into the thread's function object and destroyed with it when the thread
  // ends. That is what ends the receive loop below; a copy left in the test would keep it waiting.
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.try_send(i);
  });
  auto got = run([&rx]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }());
  // Joined before the first assertion, since one that returned early would destroy a joinable
  // thread and terminate the program.
  producer.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST_F(RuntimeParts, BlockingWorkRunsOffTheWorkersAndReportsItsOutcome) {
  auto out = run([this]() -> asio::awaitable<std::pair<bool, std::string>> {
    // A null current runtime shows that the function did not run on a worker. If the call itself
    // fails, value_or(true) makes the check fail as well.
    auto on_worker = co_await rt::spawn_blocking(rt_->blocking(), [] { return rt::Runtime::current() != nullptr; });
    // The exception must come back as an error result holding its text, not be thrown into the
    // awaiting coroutine.
    auto thrown = co_await rt::spawn_blocking(rt_->blocking(), []() -> int { throw std::runtime_error("boom"); });
    co_return std::pair(on_worker.value_or(true), thrown ? std::string() : thrown.error().message());
  }());
  EXPECT_FALSE(out.first);
  EXPECT_EQ(out.second, "lavoro bloccante fallito: boom");
}

TEST_F(RuntimeParts, IntervalDeliversMissedTicksWithoutShiftingTheSchedule) {
  auto dues = run([]() -> asio::awaitable<std::vector<std::chrono::steady_clock::time_point>> {
    auto start = std::chrono::steady_clock::now();
    // The first tick is due at `start` itself, the next ones 20 ms apart.
    rt::Interval iv(std::chrono::milliseconds(20), start);
    std::vector<std::chrono::steady_clock::time_point> out;
    out.push_back(co_await iv.tick());
    // Blocks the thread on purpose. After 70 ms the ticks due at 20, 40 and 60 ms have been
    // missed; they must still be delivered, each with its planned time, before the one at 80 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(70));  // a slow tick
    for (int i = 0; i < 4; ++i) out.push_back(co_await iv.tick());
    // Appended last so the caller can work out the expected times; it is not a tick.
    out.push_back(start);
    co_return out;
  }());
  auto start = dues.back();
  // Stops before that last entry, so the five ticks are compared with start + 0, 20, 40, 60 and 80
  // ms. Exact equality holds because tick() returns the planned time rather than the time it woke.
  for (std::size_t k = 0; k + 1 < dues.size(); ++k) {
    EXPECT_EQ(dues[k], start + std::chrono::milliseconds(20) * static_cast<int>(k)) << k;
  }
}

}  // namespace
