/*
 * Moves framed messages over a byte stream and offers a stream pair that lives in memory. Each
 * pair shares two one-way channels, and what one end writes the other reads. A channel's mutex
 * guards its bytes and its closed flag, and the condition variable wakes readers when either
 * changes.
 */
#include "kelvo/protocol/stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace protocol {

kelvo::Result<codec::Bytes> read_frame(ByteStream& stream) {
  return codec::read_frame([&](std::span<std::uint8_t> out) { return stream.read_exact(out); });
}

kelvo::Result<codec::Bytes> checked_frame(std::span<const std::uint8_t> body) {
  if (body.size() > codec::MAX_FRAME_LEN) {
    return kelvo::failf("messaggio troppo grande per un frame: {} byte (massimo {})", body.size(), codec::MAX_FRAME_LEN);
  }
  return codec::frame(body);
}

// The size is checked before the first byte goes out, so a refused message leaves the stream as it
// was.
kelvo::Result<void> write_frame(ByteStream& stream, std::span<const std::uint8_t> body) {
  auto frame = checked_frame(body);
  if (!frame) return std::unexpected(std::move(frame.error()));
  return stream.write_all(*frame);
}

namespace {

// One direction of the pipe.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::uint8_t> bytes;
  bool closed = false;

  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    // Wakes all waiting readers, since with no more data to come they would otherwise sleep on.
    ready.notify_all();
  }
};

class MemoryStream final : public ByteStream {
 public:
  MemoryStream(std::shared_ptr<Channel> in, std::shared_ptr<Channel> out) : in_(std::move(in)), out_(std::move(out)) {}
  // Closing both directions ends the other side's reads once they have drained the channel, and
  // makes its later writes fail.
  ~MemoryStream() override {
    out_->close();
    in_->close();
  }

  // Blocks until the whole span is filled, releasing the lock while it waits. An empty span
  // succeeds at once.
  kelvo::Result<void> read_exact(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    std::unique_lock lock(in_->mutex);
    while (done < out.size()) {
      in_->ready.wait(lock, [&] { return !in_->bytes.empty() || in_->closed; });
      // Bytes written before the close are still delivered, and the failure comes only when none
      // are left. Those already copied by this call are then gone from the channel.
      if (in_->bytes.empty()) return kelvo::fail("stream chiuso");
      std::size_t take = std::min(out.size() - done, in_->bytes.size());
      std::copy_n(in_->bytes.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
      in_->bytes.erase(in_->bytes.begin(), in_->bytes.begin() + static_cast<std::ptrdiff_t>(take));
      done += take;
    }
    return {};
  }

  // The queue has no size limit, so a writer does not wait for the reader to catch up.
  kelvo::Result<void> write_all(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(out_->mutex);
    if (out_->closed) return kelvo::fail("stream chiuso");
    out_->bytes.insert(out_->bytes.end(), bytes.begin(), bytes.end());
    out_->ready.notify_all();
    return {};
  }

  // Ends only the outgoing direction, so replies can still be read.
  void finish() override { out_->close(); }

 private:
  std::shared_ptr<Channel> in_;
  std::shared_ptr<Channel> out_;
};

}  // namespace

std::pair<std::unique_ptr<ByteStream>, std::unique_ptr<ByteStream>> memory_duplex() {
  auto a_to_b = std::make_shared<Channel>();
  auto b_to_a = std::make_shared<Channel>();
  // The channels are crossed: the input of one end is the output of the other.
  return {std::make_unique<MemoryStream>(b_to_a, a_to_b), std::make_unique<MemoryStream>(a_to_b, b_to_a)};
}

}  // namespace protocol
