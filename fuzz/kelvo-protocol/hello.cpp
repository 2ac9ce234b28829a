// Arbitrary bytes as the handshake frames: the Hello a server reads, and the
// Challenge and JoinReply a client reads, as records and through the two
// handshake machines. A decoded Hello also goes through signature
// verification, which must refuse without crashing.
#include <cstddef>
#include <cstdint>

#include "kelvo/protocol/handshake.hpp"

namespace {

struct OpenWorld final : protocol::JoinWorld {
  std::optional<protocol::PlayerId> owner_id() override { return std::nullopt; }
  protocol::JoinState join_state(const protocol::PlayerId&) override {
    protocol::JoinState s;
    s.settings.max_players = 1;
    s.settings.password = "pw";
    return s;
  }
  protocol::StartSettings start_settings() override { return {}; }
};

}  // namespace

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

  // The server's machine, with and without a registry; a hello it takes
  // always ends in a verdict with a frame to send.
  OpenWorld world;
  protocol::ServerHandshake server(protocol::Nonce{}, size % 2 == 1);
  auto step = server.on_hello(in, world);
  if (step && step->verify_token) step = server.on_verdict(protocol::RegistryAccount{"u", "n", protocol::Role::Gm}, world);
  if (step.has_value() != hello.has_value()) __builtin_trap();
  if (step && (!step->verdict || step->send.size() < 5)) __builtin_trap();

  // The client's machine reads the same bytes as the challenge, then as the reply.
  static const kelvo::ed25519::KeyPair identity(kelvo::ed25519::SecretKey{7});
  protocol::ClientHandshake client(identity, "P", std::nullopt, false, std::nullopt);
  if (auto first = client.on_frame(in)) (void)client.on_frame(in);
  return 0;
}
