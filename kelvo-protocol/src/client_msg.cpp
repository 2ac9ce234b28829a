/*
 * Encodes a client message into a checked frame and decodes one from the bytes of a body.
 */
#include "kelvo/protocol/client_msg.hpp"

#include "kelvo/protocol/stream.hpp"

namespace protocol {

kelvo::Result<codec::Bytes> ClientMsg::encode() const { return checked_frame(codec::to_bytes(*this)); }

codec::Result<ClientMsg> ClientMsg::decode(std::span<const std::uint8_t> body) {
  return codec::from_bytes<ClientMsg>(body);
}

}  // namespace protocol
