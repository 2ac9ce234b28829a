// How a connection's end reaches its peer: under packet loss (in a network
// namespace of the test's own) a last frame and the close still arrive,
// packets for a connection the other side has forgotten get a stateless
// reset, a reason longer than a close carries arrives cut at a character,
// and ended connections leave no route behind.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kelvo/base/random.hpp"
#include "kelvo/testing/lossy_net.hpp"
#include "support.hpp"

namespace {

using namespace quic_test;
using Clock = std::chrono::steady_clock;

quic::Bytes bytes(std::string_view s) { return quic::Bytes(s.begin(), s.end()); }
std::string text(const quic::Bytes& b) { return std::string(b.begin(), b.end()); }

const std::string LAST = "espulso: troppo rumore";

// What a client saw of a server's last frame and close, and when. (Timed
// rather than raced against a timer: a race nested in the test's pair of
// tasks trips over asio's parallel groups on a multi-threaded runtime.)
struct Seen {
  std::optional<std::string> last;
  Clock::duration last_after{};  // from the client's "ready"
  std::optional<quic::CloseInfo> close;
  Clock::duration close_after{};  // from the last frame
};

// The server writes a last frame and closes at once after it, by
// close_when_delivered or by dropping its handles: the frame and the close
// reach the client through 10 % loss every time, in well under the idle
// timeout.
TEST_F(Pair, LastFrameAndCloseReachThePeerThroughLoss) {
  auto lossy = kelvo::testing::LossyNetwork::enter(10);
  if (!lossy) GTEST_SKIP() << "no lossy network namespace: " << lossy.error();
  start();
  struct Case {
    const char* name;
    bool drop_handles;
    std::uint64_t code;
    std::string reason;
  };
  for (const Case& c : {Case{"close_when_delivered", false, 3, LAST}, Case{"handles dropped", true, 0, ""}}) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(i);
      auto seen = run([&]() -> asio::awaitable<Seen> {
        auto server_side = [&]() -> asio::awaitable<void> {
          auto conn = co_await server_.accept();
          if (!conn) co_return;
          auto stream = co_await conn->open_bi();
          if (!stream) co_return;
          if (!co_await stream->write_frame(bytes("ciao"))) co_return;
          if (!co_await stream->read_frame()) co_return;  // the client waits for the last frame
          if (!co_await stream->write_frame(bytes(LAST))) co_return;
          if (!c.drop_handles) conn->close_when_delivered(c.code, c.reason);
        };
        auto client_side = [&]() -> asio::awaitable<Seen> {
          Seen s;
          auto conn = co_await client_.connect(addr_);
          if (!conn) co_return s;
          auto stream = co_await conn->accept_bi();
          if (!stream || !co_await stream->read_frame()) co_return s;
          if (!co_await stream->write_frame(bytes("ready"))) co_return s;
          auto start = Clock::now();
          auto last = co_await stream->read_frame();
          s.last_after = Clock::now() - start;
          if (last) s.last = text(*last);
          start = Clock::now();
          s.close = co_await conn->closed();
          s.close_after = Clock::now() - start;
          co_return s;
        };
        co_return co_await both(client_side(), server_side());
      }());
      EXPECT_EQ(seen.last, LAST);
      EXPECT_LE(seen.last_after, 2s);
      ASSERT_TRUE(seen.close.has_value());
      EXPECT_LE(seen.close_after, 2s);
      EXPECT_EQ(seen.close->kind, quic::CloseInfo::Kind::Application) << seen.close->describe();
      EXPECT_TRUE(seen.close->by_peer);
      EXPECT_EQ(seen.close->code, c.code);
      EXPECT_EQ(seen.close->reason, c.reason);
    }
  }
}

// A server that closed while every packet was lost, and forgot the
// connection once its closing period was over, answers the client's next
// packet with a stateless reset: the client learns at once that the
// connection is gone instead of at its idle timeout.
TEST_F(Pair, AConnectionTheServerForgotEndsWithAStatelessReset) {
  auto entered = kelvo::testing::LossyNetwork::enter(0);
  if (!entered) GTEST_SKIP() << "no lossy network namespace: " << entered.error();
  kelvo::testing::LossyNetwork& lossy = **entered;
  start();
  struct Open {
    std::optional<quic::Connection> server;
    std::optional<quic::Connection> client;
    std::optional<quic::Stream> stream;
  };
  auto open = run([&]() -> asio::awaitable<Open> {
    auto server_side = [&]() -> asio::awaitable<std::optional<quic::Connection>> {
      auto conn = co_await server_.accept();
      if (!conn) co_return std::nullopt;
      auto stream = co_await conn->open_bi();
      if (!stream || !co_await stream->write_frame(bytes("ciao"))) co_return std::nullopt;
      co_return conn;
    };
    using ClientSide = std::pair<std::optional<quic::Connection>, std::optional<quic::Stream>>;
    auto client_side = [&]() -> asio::awaitable<ClientSide> {
      auto conn = co_await client_.connect(addr_);
      if (!conn) co_return ClientSide{};
      auto stream = co_await conn->accept_bi();
      if (!stream || !co_await stream->read_frame()) co_return ClientSide{};
      co_return ClientSide{*conn, *stream};
    };
    auto [cl, sv] = co_await both(client_side(), server_side());
    co_return Open{sv, cl.first, cl.second};
  }());
  ASSERT_TRUE(open.server && open.client && open.stream);

  ASSERT_TRUE(lossy.set_loss(100).has_value());
  open.server->close(5, "perso");
  // Past the server's closing period (at least a second) it has forgotten
  // the connection; the client, with nothing to send, has heard nothing.
  const auto until = Clock::now() + 20s;
  while (server_.routes() != 0 && Clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(server_.routes(), 0u);
  ASSERT_FALSE(open.client->close_info().has_value());
  ASSERT_TRUE(lossy.set_loss(0).has_value());

  auto [ended, after] = run([&]() -> asio::awaitable<std::pair<quic::CloseInfo, Clock::duration>> {
    (void)co_await open.stream->write_frame(bytes("ancora?"));
    const auto start = Clock::now();
    auto info = co_await open.client->closed();
    co_return std::pair{info, Clock::now() - start};
  }());
  EXPECT_LE(after, 2s);  // not the idle timeout
  EXPECT_EQ(ended.kind, quic::CloseInfo::Kind::Reset) << ended.describe();
  EXPECT_TRUE(ended.by_peer);
}

// Stray short-header packets (a connection id the endpoint never had) get a
// reset smaller than themselves, none when there is no room for one, the
// same token for the same connection id, and no more than 256 a second.
class StrayPackets : public Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    auto s = quic::make_endpoint(ex(), loopback(), test_options());
    ASSERT_TRUE(s.has_value()) << s.error().chain();
    server_ = std::move(*s);
    sock_.open(quic::udp::v4());
    sock_.bind(loopback());
    sock_.non_blocking(true);
  }
  void TearDown() override {
    server_ = {};
    Net::TearDown();
  }
  // A short header (fixed bit set) naming `cid`, `len` bytes in all.
  void send(const std::array<std::uint8_t, 16>& cid, std::size_t len) {
    quic::Bytes p(len, 0x5A);
    p[0] = 0x41;
    std::copy(cid.begin(), cid.end(), p.begin() + 1);
    sock_.send_to(asio::buffer(p), loopback(server_.local_addr().port()));
  }
  // The next datagram within `limit`.
  std::optional<quic::Bytes> receive(std::chrono::milliseconds limit) {
    pollfd pfd{sock_.native_handle(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    quic::Bytes b(2048);
    asio::error_code ec;
    auto n = sock_.receive(asio::buffer(b), 0, ec);
    if (ec) return std::nullopt;
    b.resize(n);
    return b;
  }
  static std::array<std::uint8_t, 16> cid() { return *kelvo::random_array<16>(); }

  quic::ServerEndpoint server_;
  asio::io_context io_;
  quic::udp::socket sock_{io_};
};

TEST_F(StrayPackets, GetAResetSmallerThanThemselves) {
  struct Case {
    std::size_t len;
    std::size_t reset;  // 0: none
  };
  const auto id = cid();
  std::optional<quic::Bytes> token;
  for (const Case c : {Case{21, 0}, Case{22, 0}, Case{23, 22}, Case{43, 42}, Case{44, 43}, Case{1200, 43}}) {
    SCOPED_TRACE(c.len);
    send(id, c.len);
    auto reply = receive(c.reset == 0 ? 300ms : 2000ms);
    if (c.reset == 0) {
      EXPECT_FALSE(reply.has_value());
      continue;
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->size(), c.reset);
    EXPECT_EQ((*reply)[0] & 0xC0, 0x40);  // a short header with the fixed bit
    quic::Bytes t(reply->end() - 16, reply->end());
    if (token) {
      EXPECT_EQ(t, *token);  // derived from the connection id, not drawn
    }
    token = t;
  }
  send(cid(), 100);
  auto other = receive(2000ms);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(quic::Bytes(other->end() - 16, other->end()), token);
}

TEST_F(StrayPackets, AreAnsweredAtMost256TimesASecond) {
  for (int i = 0; i < 400; ++i) send(cid(), 100);
  std::size_t replies = 0;
  while (receive(300ms)) ++replies;
  EXPECT_LE(replies, 256u);
  EXPECT_GE(replies, 128u);
}

// How the client sees its connection end when the server, once it has
// written a first frame on it, closes it with `close`.
class Closing : public Pair {
 protected:
  quic::CloseInfo close_seen_by_client(const std::function<void(quic::Connection&)>& close) {
    return run([&]() -> asio::awaitable<quic::CloseInfo> {
      auto server_side = [&]() -> asio::awaitable<void> {
        auto conn = co_await server_.accept();
        if (!conn) co_return;
        auto stream = co_await conn->open_bi();
        if (!stream || !co_await stream->write_frame(bytes("ciao"))) co_return;
        close(*conn);
      };
      auto client_side = [&]() -> asio::awaitable<quic::CloseInfo> {
        auto conn = co_await client_.connect(addr_);
        if (!conn) co_return quic::CloseInfo{quic::CloseInfo::Kind::Dropped, false, 0, "connect failed"};
        // The frame, when it comes before the close, makes the stream known.
        if (auto stream = co_await conn->accept_bi()) (void)co_await stream->read_frame();
        co_return co_await conn->closed();
      };
      co_return co_await both(server_side(), client_side());
    }());
  }
};

// Closes asked for one after another reach the peer as the first of them,
// whichever of the runtime's threads takes each: a kick's reason asked for
// just before a sender gives up must be what the kicked player reads, not
// the sender's "too slow".
TEST_F(Closing, ThePeerSeesTheFirstOfSeveralCloses) {
  start();
  struct Case {
    const char* name;
    bool first_waits_for_delivery;
  };
  for (const Case& c : {Case{"close, then close", false}, Case{"close_when_delivered, then close", true}}) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(round);
      const quic::CloseInfo seen = close_seen_by_client([&](quic::Connection& conn) {
        if (c.first_waits_for_delivery) {
          conn.close_when_delivered(3, LAST);
        } else {
          conn.close(3, LAST);
        }
        conn.close(1, "client troppo lento");
        conn.close(4, "invio non riuscito");
      });
      ASSERT_EQ(seen.kind, quic::CloseInfo::Kind::Application) << seen.describe();
      ASSERT_EQ(seen.code, 3u) << seen.describe();
      ASSERT_EQ(seen.reason, LAST);
    }
  }
}

// A reason longer than a close carries reaches the peer cut where a whole
// character ends, on both ways of closing: never a bare reset (no close fits
// a packet), never half a character (the library keeps only so much).
TEST_F(Closing, ALongCloseReasonArrivesCutAtACharacter) {
  start();
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  const std::string e_acute = "\xc3\xa9";
  const std::string globe = "\xf0\x9f\x8c\x8d";
  struct Case {
    const char* name;
    std::string reason;
    std::string seen;
  };
  const Case cases[] = {
      {"fits", repeat("a", quic::MAX_CLOSE_REASON), repeat("a", quic::MAX_CLOSE_REASON)},
      {"a byte too long", repeat("a", quic::MAX_CLOSE_REASON + 1), repeat("a", quic::MAX_CLOSE_REASON)},
      {"a letter across the limit", "a" + repeat(e_acute, 520), "a" + repeat(e_acute, 511)},
      {"more than a packet holds", repeat(e_acute, 700), repeat(e_acute, 512)},
      {"a kick's longest text", "espulso: " + repeat(globe, 400), "espulso: " + repeat(globe, 253)},
  };
  for (const bool delivered : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, delivered ? ", close_when_delivered" : ""));
      const quic::CloseInfo seen = close_seen_by_client([&](quic::Connection& conn) {
        if (delivered) {
          conn.close_when_delivered(3, c.reason);
        } else {
          conn.close(3, c.reason);
        }
      });
      EXPECT_EQ(seen.kind, quic::CloseInfo::Kind::Application) << seen.describe();
      EXPECT_EQ(seen.code, 3u);
      EXPECT_EQ(seen.reason.size(), c.seen.size());
      EXPECT_EQ(seen.reason, c.seen);
    }
  }
}

// Connections that come and go, as the server browser's pings do, leave both
// endpoints' route tables as they were.
TEST_F(Pair, TenThousandConnectionsLeaveNoRouteBehind) {
  start();
  const std::size_t server_before = server_.routes();
  const std::size_t client_before = client_.routes();
  constexpr int CYCLES = 10'000;
  constexpr int LANES = 16;
  std::atomic<int> connected{0};
  run([&]() -> asio::awaitable<bool> {
    auto serve = [&]() -> asio::awaitable<void> {
      while (auto conn = co_await server_.accept()) {
        auto wait = [](quic::Connection c) -> asio::awaitable<void> {
          (void)co_await c.handshake();
          (void)co_await c.closed();
        };
        rt_->spawn(wait(std::move(*conn)));
      }
    };
    auto lane = [&](int n) -> asio::awaitable<void> {
      for (int i = 0; i < n; ++i) {
        auto conn = co_await client_.connect(addr_);
        if (!conn) continue;
        ++connected;
        conn->close(0, "ping");
      }
    };
    std::atomic<int> finished{0};
    auto one = [&]() -> asio::awaitable<void> {
      co_await lane(CYCLES / LANES);
      ++finished;
    };
    auto lanes = [&]() -> asio::awaitable<void> {
      for (int k = 0; k < LANES; ++k) rt_->spawn(one());
      while (finished.load() < LANES) co_await rt::sleep(10ms);
      server_.close();
    };
    co_await both(serve(), lanes());
    co_return true;
  }());
  EXPECT_EQ(connected.load(), CYCLES);
  // Closing and draining end within a few seconds.
  const auto until = Clock::now() + 10s;
  while ((server_.routes() != server_before || client_.routes() != client_before) && Clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server_.routes(), server_before);
  EXPECT_EQ(client_.routes(), client_before);
}

}  // namespace
