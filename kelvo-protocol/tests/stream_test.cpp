/*
 * Exercises frame reading and writing over an in-memory pair of connected streams. Whatever is
 * written at one end is read at the other, first across two threads and then within one. The tests
 * also fix how an end of stream is reported, by whether it falls before a length or inside a body,
 * and that the size limit is enforced before any byte is written.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kelvo/protocol/stream.hpp"

using namespace protocol;

namespace {

TEST(MemoryDuplex, FramesCrossBetweenThreadsInOrder) {
  auto [a, b] = memory_duplex();
  std::thread writer([&a = a] {
    // Frame i holds i * 37 bytes of value i, from an empty body up to 1813 bytes, so lost, merged
    // or reordered frames change a size or a first byte.
    for (std::uint8_t i = 0; i < 50; ++i) {
      codec::Bytes body(static_cast<std::size_t>(i) * 37, i);
      ASSERT_TRUE(write_frame(*a, body).has_value());
    }
    a->finish();
  });
  for (std::uint8_t i = 0; i < 50; ++i) {
    auto body = read_frame(*b);
    ASSERT_TRUE(body.has_value()) << body.error().chain();
    EXPECT_EQ(body->size(), static_cast<std::size_t>(i) * 37);
    if (!body->empty()) {
      EXPECT_EQ(body->front(), i);
    }
  }
  // finish() does not cut off frames already written: the end appears only after all 50, at a
  // frame boundary, hence "read len".
  auto end = read_frame(*b);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().chain(), "read len: stream chiuso");
  writer.join();
}

TEST(MemoryDuplex, ClosedPeerEndsReadsAndWrites) {
  auto [a, b] = memory_duplex();
  // The little-endian length promises 10 bytes and only 2 follow. The length itself is complete,
  // so the error comes from the body.
  codec::Bytes header = {10, 0, 0, 0, 1, 2};  // a body cut short
  ASSERT_TRUE(a->write_all(header).has_value());
  a.reset();
  auto r = read_frame(*b);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain(), "read body: stream chiuso");
  EXPECT_FALSE(b->write_all(header).has_value());
}

TEST(Framing, NoBodyOverTheLimitIsEverFramed) {
  auto [a, b] = memory_duplex();
  codec::Bytes at_limit(codec::MAX_FRAME_LEN, 7);
  codec::Bytes over(codec::MAX_FRAME_LEN + 1, 7);
  auto refused = write_frame(*a, over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "messaggio troppo grande per un frame: 1048577 byte (massimo 1048576)");
  // The same thread writes and then reads, so the duplex must hold a whole frame at the limit
  // without blocking.
  ASSERT_TRUE(write_frame(*a, at_limit).has_value());
  // The refused body left nothing on the stream: the next frame is the one at the limit.
  auto got = read_frame(*b);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), codec::MAX_FRAME_LEN);
  EXPECT_FALSE(checked_frame(over).has_value());
}

}  // namespace
