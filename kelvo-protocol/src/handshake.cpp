#include "kelvo/protocol/handshake.hpp"

#include <utility>

#include <fmt/format.h>

#include "kelvo/base/blake3.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/protocol/stream.hpp"

namespace protocol {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string join_rejection_text(const JoinRejection& rejection) {
  using R = JoinRejection;
  return std::visit(
      Overloaded{
          [](const R::VersionMismatch& v) { return fmt::format("versione protocollo incompatibile (server: {})", v.server); },
          [](const R::BadSignature&) { return std::string("firma non valida"); },
          [](const R::WrongPassword&) { return std::string("password errata"); },
          [](const R::ServerFull&) { return std::string("server pieno"); },
          [](const R::AlreadyStarted&) { return std::string("partita già avviata"); },
          [](const R::LoginRequired&) { return std::string("questo server richiede l'accesso"); },
          [](const R::SessionExpired&) { return std::string("sessione scaduta: rifai l'accesso"); },
          [](const R::RegistryUnreachable&) {
            return std::string("il server non riesce a verificare l'accesso, riprova");
          },
          [](const R::Banned& b) {
            std::string text = "account sospeso";
            text += b.until ? fmt::format(" (fino a {})", format_unix_time(*b.until)) : " (definitivamente)";
            if (b.reason && !b.reason->empty()) text += fmt::format(": {}", *b.reason);
            return text;
          },
          [](const R::Maintenance&) { return std::string("server in manutenzione, riprova più tardi"); },
      },
      rejection.value);
}

std::string sanitize_player_name(std::string_view name) {
  // What shows nothing goes first, as in a chat line: in a log or a list it
  // would end the line, steer the terminal, turn the text, or make the name
  // look like another player's (or like none).
  const std::string kept = kelvo::drop_invisible(name);
  std::string_view trimmed = kelvo::trim_white_space(kept);
  if (trimmed.empty()) return "Anon";
  // Count scalar values by their lead bytes; what arrives off the wire is valid UTF-8.
  std::size_t chars = 0;
  std::size_t end = 0;
  for (; end < trimmed.size(); ++end) {
    if ((static_cast<unsigned char>(trimmed[end]) & 0xC0) != 0x80) {
      if (chars == MAX_NAME_CHARS) break;
      ++chars;
    }
  }
  return std::string(trimmed.substr(0, end));
}

PlayerId derive_player_id(std::string_view user_id) { return kelvo::blake3::derive_key(IDENTITY_CONTEXT, user_id); }

// ---- client ----------------------------------------------------------------

ClientHandshake::ClientHandshake(const kelvo::ed25519::KeyPair& identity, std::string name,
                                 std::optional<std::string> password, bool spectator,
                                 std::optional<std::string> token)
    : identity_(identity) {
  hello_.version = PROTOCOL_VERSION;
  hello_.public_key = identity.public_key();
  hello_.name = std::move(name);
  hello_.password = std::move(password);
  hello_.spectator = spectator;
  hello_.token = std::move(token);
}

kelvo::Result<ClientStep> ClientHandshake::on_frame(std::span<const std::uint8_t> body) {
  switch (phase_) {
    case Phase::Challenge: {
      // The challenge's version is not compared: the server judges the hello's.
      auto challenge = codec::from_bytes<Challenge>(body);
      if (!challenge) return std::unexpected(std::move(challenge.error()));
      hello_.signature = identity_.sign(challenge->nonce);
      auto frame = checked_frame(codec::to_bytes(hello_));
      if (!frame) return std::unexpected(std::move(frame.error()));
      phase_ = Phase::Reply;
      return ClientStep{std::move(*frame), std::nullopt};
    }
    case Phase::Reply: {
      auto reply = codec::from_bytes<JoinReply>(body);
      if (!reply) return std::unexpected(std::move(reply.error()));
      phase_ = Phase::Done;
      if (auto* welcome = std::get_if<Welcome>(&reply->value)) return ClientStep{{}, ClientJoin(std::move(*welcome))};
      auto& rejection = std::get<JoinRejection>(reply->value);
      std::string text = join_rejection_text(rejection);
      return ClientStep{{}, ClientJoin(JoinRefused{std::move(rejection), std::move(text)})};
    }
    case Phase::Done:
      break;
  }
  return kelvo::fail("handshake già concluso");
}

// ---- server ----------------------------------------------------------------

namespace {

// The checks that need no world: the version, then the signature.
std::optional<JoinRejection> identity_check(const Hello& hello, const Nonce& nonce, bool has_account,
                                            const PlayerId& player_id) {
  using R = JoinRejection;
  if (hello.version != PROTOCOL_VERSION) return R{R::VersionMismatch{PROTOCOL_VERSION}};
  if (player_id == CONSOLE_ID) return R{R::BadSignature{}};
  // An account player is not asked for a signature: the registry's token stands for it.
  if (!has_account && !kelvo::ed25519::verify(hello.public_key, nonce, hello.signature)) return R{R::BadSignature{}};
  return std::nullopt;
}

// Whether a guessed password is the server's, in a time that tells nothing of
// how much of the guess was right: both are hashed and every byte of the
// hashes is compared.
bool same_password(std::string_view guess, std::string_view password) {
  const kelvo::blake3::Hash a = kelvo::blake3::hash(guess);
  const kelvo::blake3::Hash b = kelvo::blake3::hash(password);
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

// The checks on the world's state, in their order, for a player of the
// given rank: the refusal, if any.
std::optional<AdmissionVerdict> world_check(const Hello& hello, const JoinState& state, Role role) {
  using R = JoinRejection;
  if (state.settings.password && (!hello.password || !same_password(*hello.password, *state.settings.password))) {
    return R{R::WrongPassword{}};
  }
  if (state.maintenance && role == Role::User) return R{R::Maintenance{}};
  // Told before any limit: it is the one the player can mend at once.
  if (state.name_taken) return NameTaken{};
  // A spectator takes none of the players' places and has no claim to one
  // later: it is held to the spectators' own cap, and watching never makes
  // a key known. A new key costs its address as much to watch as to play:
  // a key that watches can chat, and a fresh one would start every per-key
  // limit (the chat's pace, a mute) afresh.
  if (hello.spectator) {
    if (state.connected || state.watching) return std::nullopt;
    if (state.spectators >= state.max_spectators) return R{R::ServerFull{}};
    if (state.newcomers_barred && !state.known) return R{R::ServerFull{}};
    return std::nullopt;
  }
  // Only a key that plays now goes past the limits on another connection:
  // one that watches comes to play as what it is, a new player.
  if (state.known || state.connected) return std::nullopt;
  if (state.newcomers_barred) return R{R::ServerFull{}};
  if (state.sessions >= state.settings.max_players) return R{R::ServerFull{}};
  if (state.started && !state.settings.late_join) return R{R::AlreadyStarted{}};
  return std::nullopt;
}

kelvo::Result<codec::Bytes> reply_frame(const JoinReply& reply) { return checked_frame(codec::to_bytes(reply)); }

}  // namespace

Admission JoinWorld::admit(const PlayerId& player, JoinIntent intent, const AdmissionRule& decide) {
  const std::optional<PlayerId> owner = owner_id();
  Admission a{decide(owner, join_state(player)), false};
  if (intent.claims && !owner && std::holds_alternative<Role>(a.verdict)) {
    // Another join may have claimed the world since: then this one is a user.
    a.claimed_owner = claim_owner(player);
    if (!a.claimed_owner) a.verdict = Role::User;
  }
  return a;
}

ServerHandshake::ServerHandshake(const Nonce& nonce, bool registry_attached)
    : nonce_(nonce), registry_attached_(registry_attached) {}

codec::Bytes ServerHandshake::challenge_frame() const { return codec::frame_of(Challenge{PROTOCOL_VERSION, nonce_}); }

kelvo::Result<ServerStep> ServerHandshake::on_hello(std::span<const std::uint8_t> body, JoinWorld& world) {
  if (phase_ != Phase::Hello) return kelvo::fail("handshake: hello fuori turno");
  auto hello = codec::from_bytes<Hello>(body);
  if (!hello) return std::unexpected(std::move(hello.error()));
  hello_ = std::move(*hello);
  if (!registry_attached_) return decide(std::nullopt, world);
  if (!hello_.token || hello_.token->empty()) return refuse(JoinRejection{JoinRejection::LoginRequired{}});
  phase_ = Phase::Verdict;
  ServerStep step;
  step.verify_token = *hello_.token;
  return step;
}

kelvo::Result<ServerStep> ServerHandshake::on_verdict(TokenVerdict verdict, JoinWorld& world) {
  using R = JoinRejection;
  if (phase_ != Phase::Verdict) return kelvo::fail("handshake: verifica account fuori turno");
  if (std::holds_alternative<TokenRejected>(verdict)) return refuse(R{R::SessionExpired{}});
  if (auto* banned = std::get_if<AccountBanned>(&verdict)) return refuse(R{R::Banned{banned->reason, banned->end}});
  if (std::holds_alternative<RegistryFailure>(verdict)) return refuse(R{R::RegistryUnreachable{}});
  return decide(std::get<RegistryAccount>(std::move(verdict)), world);
}

kelvo::Result<ServerStep> ServerHandshake::refuse(JoinRejection rejection) {
  phase_ = Phase::Done;
  auto frame = reply_frame(JoinReply{rejection});
  if (!frame) return std::unexpected(std::move(frame.error()));
  return ServerStep{std::move(*frame), std::nullopt, ServerJoin(Refused{std::move(rejection)})};
}

kelvo::Result<ServerStep> ServerHandshake::decide(std::optional<RegistryAccount> account, JoinWorld& world) {
  PlayerId player_id = account ? derive_player_id(account->user_id) : hello_.public_key;
  if (auto rejection = identity_check(hello_, nonce_, account.has_value(), player_id)) {
    return refuse(std::move(*rejection));
  }
  // Without an account the rank follows the owner: none yet, and a player
  // would become it; the claim is made in the same hold of the lock as the
  // checks, and only once they all pass. A spectator only watches: it never
  // claims a world, and ranks as the owner only when it is the owner.
  // The name is judged with the other checks: the world lets only one
  // connected player go by it.
  const JoinIntent intent{.claims = !account && !hello_.spectator,
                          .spectator = hello_.spectator,
                          .name = sanitize_player_name(account ? account->user_name : hello_.name)};
  auto rule = [&](const std::optional<PlayerId>& owner, const JoinState& state) -> AdmissionVerdict {
    const bool owns = owner ? *owner == player_id : intent.claims;
    const Role role = account ? account->role : (owns ? Role::Superadmin : Role::User);
    if (auto refusal = world_check(hello_, state, role)) return std::move(*refusal);
    return role;
  };
  Admission admission = world.admit(player_id, intent, rule);
  if (auto* rejection = std::get_if<JoinRejection>(&admission.verdict)) return refuse(std::move(*rejection));
  if (std::holds_alternative<NameTaken>(admission.verdict)) {
    phase_ = Phase::Done;
    return ServerStep{{}, std::nullopt, ServerJoin(NameTaken{})};
  }
  const Role role = std::get<Role>(admission.verdict);
  if (admission.claimed_owner) claimed_by_ = player_id;

  StartSettings s = world.start_settings();
  Welcome welcome{player_id,     s.world_seed, s.max_players,          s.players_needed, s.start_day,
                  s.start_month, s.time_scale, s.password.has_value(), s.late_join,      role};
  auto frame = reply_frame(JoinReply{welcome});
  if (!frame) {
    reply_undelivered(world);
    return std::unexpected(std::move(frame.error()));
  }
  phase_ = Phase::Done;

  Admitted admitted;
  admitted.player_id = player_id;
  admitted.name = intent.name;
  admitted.role = role;
  admitted.spectator = hello_.spectator;
  admitted.public_key = hello_.public_key;
  return ServerStep{std::move(*frame), std::nullopt, ServerJoin(std::move(admitted))};
}

void ServerHandshake::reply_undelivered(JoinWorld& world) {
  if (auto player = std::exchange(claimed_by_, std::nullopt)) world.release_owner(*player);
}

}  // namespace protocol
