/*
 * Feeds hand-built bytes to the stream's frame reader over a real loopback connection and checks
 * which it accepts and how it names the ones it refuses. For each case the server end opens a
 * stream, writes the raw bytes and finishes it, while the client end reads one frame and hands
 * back the result. The endpoints are shared by the cases, but each case makes a new connection.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/base/codec.hpp"
#include "support.hpp"

namespace {

using namespace quic_test;
using quic::Bytes;

Bytes raw(std::initializer_list<std::uint8_t> b) { return Bytes(b); }

// The frame's length prefix, low byte first: 10 becomes 0A 00 00 00.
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
  // Growing the vector keeps the four prefix bytes, so 0xAB fills just the body.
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
        // Ends the stream, so a short case such as {7, 0} fails in the reader instead of leaving
        // it waiting for more bytes.
        stream->finish();
        co_await conn->closed();
      };
      auto client_side = [&]() -> asio::awaitable<kelvo::Result<Bytes>> {
        auto conn = co_await client_.connect(addr_);
        if (!conn) co_return kelvo::fail(conn.error());
        auto stream = co_await conn->accept_bi();
        if (!stream) co_return kelvo::fail(stream.error());
        // Takes the announcing frame, so the read that counts meets the end of the stream before
        // any length byte.
        if (c.wire.empty()) co_await stream->read_frame();
        auto r = co_await stream->read_frame();
        conn->close(0, "fine");
        co_return r;
      };
      co_return co_await both(client_side(), server_side());
    }());
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().chain();
      EXPECT_EQ(got->size(), c.size) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
      // The oversized frame is refused for its length, with no body sent, so no stream-closed
      // cause is expected there.
      if (c.error != "frame troppo grande: 1048577") {
        ASSERT_NE(got.error().cause(), nullptr) << c.name;
        EXPECT_EQ(got.error().cause()->message(), quic::STREAM_CLOSED) << c.name;
      }
    }
  }
}

}  // namespace
