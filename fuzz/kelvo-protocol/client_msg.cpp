// Arbitrary bytes as the body of a client message, as the server reads them.
// Nothing may crash, read out of bounds or allocate far beyond the input; a
// decoded message must encode back to bytes that decode to the same message.
#include <cstddef>
#include <cstdint>

#include "kelvo/protocol/client_msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto msg = protocol::ClientMsg::decode(std::span<const std::uint8_t>(data, size));
  if (msg) {
    auto again = codec::from_bytes<protocol::ClientMsg>(codec::to_bytes(*msg));
    if (!again) __builtin_trap();
    // NaN floats compare unequal; the bytes must still match.
    if (codec::to_bytes(*again) != codec::to_bytes(*msg)) __builtin_trap();
  }
  return 0;
}
