// Arbitrary bytes as the body of a server message, as the client reads them.
#include <cstddef>
#include <cstdint>

#include "kelvo/protocol/server_msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto msg = codec::from_bytes<protocol::ServerMsg>(std::span<const std::uint8_t>(data, size));
  if (msg) {
    auto bytes = codec::to_bytes(*msg);
    auto again = codec::from_bytes<protocol::ServerMsg>(bytes);
    if (!again) __builtin_trap();
    if (codec::to_bytes(*again) != bytes) __builtin_trap();
  }
  return 0;
}
