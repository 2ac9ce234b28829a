// The join handshake from both ends, each with bytes of its own: the
// challenge and the join reply a client reads, the hello a server reads, and
// the world and registry state the server's admission looks at.
//
// Input layout (a short input leaves the rest empty):
//   byte 0  bit 0 registry attached, bit 1 hello signed by the harness with
//           its own key over the nonce (so the admission checks behind the
//           signature are reached), bit 2 maintenance, bit 3 game started,
//           bit 4 player known, bit 5 player connected, bit 6 late join,
//           bit 7 the owner claim is lost to a concurrent join
//   byte 1  bits 0-1 owner: none, the joining player, another player;
//           bit 2 server password "pw"; bits 3-4 registry verdict: account,
//           token rejected, banned, failure; bits 5-6 the account's role;
//           bit 7 the client's spectator flag
//   byte 2  connected sessions, byte 3 bits 0-6 player limit, bit 7 the
//           name taken by a connected player
//   then three parts, each a u16 little-endian length and that many bytes:
//   the challenge body, the join reply body, the hello body; what follows
//   is the client's password, if any (made UTF-8).
// A decoded Hello also goes through signature verification, which must
// refuse without crashing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "kelvo/base/utf8.hpp"
#include "kelvo/protocol/handshake.hpp"

namespace {

struct Input {
  std::uint8_t flags = 0, more = 0, sessions = 0, limit = 0;
  std::span<const std::uint8_t> challenge, reply, hello, rest;
};

Input split(std::span<const std::uint8_t> in) {
  Input out;
  auto byte = [&]() -> std::uint8_t {
    if (in.empty()) return 0;
    std::uint8_t b = in[0];
    in = in.subspan(1);
    return b;
  };
  auto part = [&]() {
    std::size_t n = byte();
    n |= static_cast<std::size_t>(byte()) << 8;
    n = std::min(n, in.size());
    auto p = in.first(n);
    in = in.subspan(n);
    return p;
  };
  out.flags = byte();
  out.more = byte();
  out.sessions = byte();
  out.limit = byte();
  out.challenge = part();
  out.reply = part();
  out.hello = part();
  out.rest = in;
  return out;
}

bool bit(std::uint8_t b, int i) { return (b >> i) & 1; }

struct FuzzWorld final : protocol::JoinWorld {
  std::optional<protocol::PlayerId> owner;
  protocol::JoinState state;
  bool claim_lost = false;
  std::optional<protocol::PlayerId> owner_id() override { return owner; }
  protocol::JoinState join_state(const protocol::PlayerId&) override { return state; }
  protocol::StartSettings start_settings() override { return state.settings; }
  bool claim_owner(const protocol::PlayerId& p) override {
    if (claim_lost) return false;
    if (!owner) owner = p;
    return *owner == p;
  }
  void release_owner(const protocol::PlayerId& p) override {
    if (owner == p) owner.reset();
  }
};

const protocol::Nonce NONCE = [] {
  protocol::Nonce n;
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(i);
  return n;
}();

void server_side(const Input& in) {
  const bool registry = bit(in.flags, 0);
  codec::Bytes body(in.hello.begin(), in.hello.end());
  auto hello = codec::from_bytes<protocol::Hello>(body);
  if (hello) {
    if (codec::to_bytes(*codec::from_bytes<protocol::Hello>(codec::to_bytes(*hello))) != codec::to_bytes(*hello)) {
      __builtin_trap();
    }
    (void)kelvo::ed25519::verify(hello->public_key, NONCE, hello->signature);
    (void)protocol::sanitize_player_name(hello->name);
    if (bit(in.flags, 1)) {
      static const kelvo::ed25519::KeyPair key(kelvo::ed25519::SecretKey{9});
      hello->public_key = key.public_key();
      hello->signature = key.sign(NONCE);
      body = codec::to_bytes(*hello);
    }
  }

  const std::string user_id = "utente-7";
  FuzzWorld world;
  world.claim_lost = bit(in.flags, 7);
  world.state.maintenance = bit(in.flags, 2);
  world.state.started = bit(in.flags, 3);
  world.state.known = bit(in.flags, 4);
  world.state.connected = bit(in.flags, 5);
  world.state.settings.late_join = bit(in.flags, 6);
  world.state.sessions = in.sessions;
  world.state.settings.max_players = in.limit & 0x7F;
  world.state.name_taken = bit(in.limit, 7);
  if (bit(in.more, 2)) world.state.settings.password = "pw";
  const int owner = in.more & 3;
  if (owner == 1 && hello) world.owner = registry ? protocol::derive_player_id(user_id) : hello->public_key;
  if (owner >= 2) world.owner = protocol::PlayerId{0x5E};
  const std::optional<protocol::PlayerId> owner_before = world.owner;

  protocol::ServerHandshake server(NONCE, registry);
  auto step = server.on_hello(body, world);
  if (step.has_value() != hello.has_value()) __builtin_trap();
  if (step && step->verify_token) {
    if (!step->send.empty() || step->verdict) __builtin_trap();
    const auto role = static_cast<protocol::Role>((in.more >> 5) & 3);
    protocol::TokenVerdict verdict;
    switch ((in.more >> 3) & 3) {
      case 0: verdict = protocol::RegistryAccount{user_id, hello->name, role}; break;
      case 1: verdict = protocol::TokenRejected{}; break;
      case 2: verdict = protocol::AccountBanned{hello->password, hello->spectator ? std::optional<std::uint64_t>(in.sessions) : std::nullopt}; break;
      default: verdict = protocol::RegistryFailure{"scaduta"}; break;
    }
    step = server.on_verdict(std::move(verdict), world);
    if (!step) __builtin_trap();
  }
  if (!step) return;
  if (!step->verdict) __builtin_trap();
  // A taken name is refused with no frame (the connection's close says it),
  // and only a name that is taken.
  if (std::holds_alternative<protocol::NameTaken>(*step->verdict)) {
    if (!world.state.name_taken || !step->send.empty()) __builtin_trap();
    return;
  }
  // A hello taken otherwise ends in a verdict, and the frame sent says it.
  if (step->send.size() < 5) __builtin_trap();
  auto sent = codec::from_bytes<protocol::JoinReply>(std::span<const std::uint8_t>(step->send).subspan(4));
  if (!sent || sent->is_welcome() != std::holds_alternative<protocol::Admitted>(*step->verdict)) __builtin_trap();
  if (auto* refused = std::get_if<protocol::Refused>(&*step->verdict)) {
    if (std::get<protocol::JoinRejection>(sent->value) != refused->rejection) __builtin_trap();
  }
  // Nothing more is taken once the verdict is out.
  if (server.on_hello(body, world)) __builtin_trap();
  // A welcome that never reached the player leaves the world's owner as it
  // was before the hello.
  server.reply_undelivered(world);
  if (world.owner != owner_before) __builtin_trap();
}

void client_side(const Input& in) {
  static const kelvo::ed25519::KeyPair identity(kelvo::ed25519::SecretKey{7});
  // Typed text is UTF-8; bytes that are not would make a hello no server reads.
  std::optional<std::string> password;
  if (!in.rest.empty()) password = kelvo::to_utf8_lossy(std::string(in.rest.begin(), in.rest.end()));
  protocol::ClientHandshake client(identity, "P", password, bit(in.more, 7), std::nullopt);
  auto first = client.on_frame(in.challenge);
  if (!first) return;
  // The hello answers the challenge's nonce, signed with the identity.
  auto challenge = codec::from_bytes<protocol::Challenge>(in.challenge);
  if (!challenge || first->send.size() < 4 || first->verdict) __builtin_trap();
  auto hello = codec::from_bytes<protocol::Hello>(std::span<const std::uint8_t>(first->send).subspan(4));
  if (!hello || !kelvo::ed25519::verify(identity.public_key(), challenge->nonce, hello->signature)) __builtin_trap();
  auto second = client.on_frame(in.reply);
  if (second && (!second->verdict || !second->send.empty())) __builtin_trap();
  if (second) {
    if (auto* refused = std::get_if<protocol::JoinRefused>(&*second->verdict)) {
      if (refused->text != protocol::join_rejection_text(refused->rejection)) __builtin_trap();
    }
    if (client.on_frame(in.reply)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in = split(std::span<const std::uint8_t>(data, size));
  (void)codec::from_bytes<protocol::Challenge>(in.challenge);
  auto reply = codec::from_bytes<protocol::JoinReply>(in.reply);
  if (reply && !reply->is_welcome()) (void)protocol::join_rejection_text(std::get<protocol::JoinRejection>(reply->value));
  server_side(in);
  client_side(in);
  return 0;
}
