// Arbitrary bytes as the handshake frames: the Hello a server reads, and the
// Challenge and JoinReply a client reads. A decoded Hello also goes through
// signature verification, which must refuse without crashing.
#include <cstddef>
#include <cstdint>

#include "kelvo/protocol/handshake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  auto hello = codec::from_bytes<protocol::Hello>(in);
  if (hello) {
    if (codec::to_bytes(*codec::from_bytes<protocol::Hello>(codec::to_bytes(*hello))) != codec::to_bytes(*hello)) {
      __builtin_trap();
    }
    protocol::Nonce nonce{};
    (void)kelvo::ed25519::verify(hello->public_key, nonce, hello->signature);
    (void)protocol::sanitize_player_name(hello->name);
  }
  (void)codec::from_bytes<protocol::Challenge>(in);
  auto reply = codec::from_bytes<protocol::JoinReply>(in);
  if (reply && !reply->is_welcome()) (void)protocol::join_rejection_text(std::get<protocol::JoinRejection>(reply->value));
  return 0;
}
