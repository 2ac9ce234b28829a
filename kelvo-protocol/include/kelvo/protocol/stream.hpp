#pragma once
// The byte stream one game connection runs on. The transport plugs its QUIC
// bidirectional stream in behind this interface; tests use the in-memory
// duplex pipe below.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/error.hpp"

namespace protocol {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Fills the whole span, or fails (a stream that ended early fails too).
  virtual kelvo::Result<void> read_exact(std::span<std::uint8_t> out) = 0;
  // Writes every byte, or fails.
  virtual kelvo::Result<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Ends the writing side: the peer's reads fail once it has read what was written.
  virtual void finish() = 0;
};

// Reads one frame body (at most codec::MAX_FRAME_LEN bytes).
kelvo::Result<codec::Bytes> read_frame(ByteStream& stream);

// Frames a body and writes it with one write. A body over
// codec::MAX_FRAME_LEN is refused before anything is written, since the peer
// would treat it as fatal to the connection.
kelvo::Result<void> write_frame(ByteStream& stream, std::span<const std::uint8_t> body);

// The frame of a body, refused over codec::MAX_FRAME_LEN bytes.
kelvo::Result<codec::Bytes> checked_frame(std::span<const std::uint8_t> body);

// Two connected in-memory streams: what one writes, the other reads. Each
// direction is unbounded; a side's reads fail with "stream chiuso" once the
// other side has finished (or was destroyed) and everything was read.
std::pair<std::unique_ptr<ByteStream>, std::unique_ptr<ByteStream>> memory_duplex();

}  // namespace protocol
