#include "kelvo/protocol/handshake.hpp"

#include <future>
#include <thread>

#include <fmt/format.h>

#include "kelvo/base/blake3.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/random.hpp"
#include "kelvo/base/thread.hpp"
#include "kelvo/base/unicode.hpp"

namespace protocol {

namespace {

template <class T>
kelvo::Result<T> decode_body(const codec::Bytes& body) {
  return codec::from_bytes<T>(body);
}

template <class T>
kelvo::Result<void> send(ByteStream& stream, const T& record) {
  return write_frame(stream, codec::to_bytes(record));
}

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
  std::string_view trimmed = kelvo::trim_white_space(name);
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

PlayerId account_player_id(std::string_view user_id) { return kelvo::blake3::derive_key(IDENTITY_CONTEXT, user_id); }

kelvo::Result<ClientJoin> client_handshake(ByteStream& stream, const kelvo::ed25519::KeyPair& identity,
                                           std::string_view name, std::optional<std::string> password,
                                           bool spectator, std::optional<std::string> token) {
  auto body = read_frame(stream);
  if (!body) return std::unexpected(std::move(body.error()));
  // The challenge's version is not compared: the server judges the hello's.
  auto challenge = decode_body<Challenge>(*body);
  if (!challenge) return std::unexpected(std::move(challenge.error()));

  Hello hello;
  hello.version = PROTOCOL_VERSION;
  hello.public_key = identity.public_key();
  hello.name = std::string(name);
  hello.signature = identity.sign(challenge->nonce);
  hello.password = std::move(password);
  hello.spectator = spectator;
  hello.token = std::move(token);
  if (auto w = send(stream, hello); !w) return std::unexpected(std::move(w.error()));

  body = read_frame(stream);
  if (!body) return std::unexpected(std::move(body.error()));
  auto reply = decode_body<JoinReply>(*body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto* welcome = std::get_if<Welcome>(&reply->value)) return ClientJoin(std::move(*welcome));
  auto& rejection = std::get<JoinRejection>(reply->value);
  std::string text = join_rejection_text(rejection);
  return ClientJoin(JoinRefused{std::move(rejection), std::move(text)});
}

namespace {

// Asks the registry on a thread of its own, giving up after the deadline. A
// registry call that outlives the deadline finishes on its own; its answer is dropped.
TokenVerdict verify_with_deadline(const std::shared_ptr<AccountRegistry>& registry, const std::string& token,
                                  std::chrono::milliseconds deadline) {
  auto promise = std::make_shared<std::promise<TokenVerdict>>();
  auto future = promise->get_future();
  try {
    std::thread worker = kelvo::spawn_named("kelvo-verify", [registry, token, promise] {
      try {
        promise->set_value(registry->verify_token(token));
      } catch (const std::exception& e) {
        promise->set_value(RegistryFailure{fmt::format("verifica interrotta: {}", e.what())});
      } catch (...) {
        promise->set_value(RegistryFailure{"verifica interrotta: errore sconosciuto"});
      }
    });
    worker.detach();
  } catch (const std::system_error& e) {
    return RegistryFailure{fmt::format("verifica interrotta: {}", e.what())};
  }
  if (future.wait_for(deadline) != std::future_status::ready) return RegistryFailure{"verifica scaduta"};
  return future.get();
}

std::optional<JoinRejection> admission_check(const Hello& hello, const Nonce& nonce, bool has_account,
                                             const PlayerId& player_id, Role role, JoinWorld& world) {
  using R = JoinRejection;
  if (hello.version != PROTOCOL_VERSION) return R{R::VersionMismatch{PROTOCOL_VERSION}};
  // An account player is not asked for a signature: the registry's token stands for it.
  if (!has_account && !kelvo::ed25519::verify(hello.public_key, nonce, hello.signature)) return R{R::BadSignature{}};
  JoinState state = world.join_state(player_id);
  if (state.settings.password && (!hello.password || *hello.password != *state.settings.password)) {
    return R{R::WrongPassword{}};
  }
  if (state.maintenance && role == Role::User) return R{R::Maintenance{}};
  if (state.known || state.connected || hello.spectator) return std::nullopt;
  if (state.sessions >= state.settings.max_players) return R{R::ServerFull{}};
  if (state.started && !state.settings.late_join) return R{R::AlreadyStarted{}};
  return std::nullopt;
}

}  // namespace

kelvo::Result<ServerJoin> server_handshake(ByteStream& stream, JoinWorld& world, const ServerJoinConfig& config) {
  using R = JoinRejection;
  auto nonce = kelvo::random_array<32>();
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  if (auto w = send(stream, Challenge{PROTOCOL_VERSION, *nonce}); !w) return std::unexpected(std::move(w.error()));

  auto body = read_frame(stream);
  if (!body) return std::unexpected(std::move(body.error()));
  auto hello = decode_body<Hello>(*body);
  if (!hello) return std::unexpected(std::move(hello.error()));

  auto refuse = [&](JoinRejection rejection) -> kelvo::Result<ServerJoin> {
    if (auto w = send(stream, JoinReply{rejection}); !w) return std::unexpected(std::move(w.error()));
    stream.finish();
    return ServerJoin(Refused{std::move(rejection)});
  };

  std::optional<RegistryAccount> account;
  if (config.registry) {
    if (!hello->token || hello->token->empty()) return refuse(R{R::LoginRequired{}});
    TokenVerdict verdict = verify_with_deadline(config.registry, *hello->token, config.registry_deadline);
    if (std::holds_alternative<TokenRejected>(verdict)) return refuse(R{R::SessionExpired{}});
    if (auto* banned = std::get_if<AccountBanned>(&verdict)) return refuse(R{R::Banned{banned->reason, banned->end}});
    if (auto* failure = std::get_if<RegistryFailure>(&verdict)) {
      kelvo::log::get("kelvo_server::net")->warn("verifica account non riuscita: {}", failure->text);
      return refuse(R{R::RegistryUnreachable{}});
    }
    account = std::get<RegistryAccount>(std::move(verdict));
  }

  PlayerId player_id = account ? account_player_id(account->user_id) : hello->public_key;
  Role role;
  if (account) {
    role = account->role;
  } else {
    auto owner = world.owner_id();
    role = !owner || *owner == player_id ? Role::Superadmin : Role::User;
  }

  if (auto rejection = admission_check(*hello, *nonce, account.has_value(), player_id, role, world)) {
    return refuse(std::move(*rejection));
  }

  StartSettings s = world.start_settings();
  Welcome welcome{player_id,          s.world_seed,           s.max_players, s.players_needed, s.start_day,
                  s.start_month,      s.time_scale,           s.password.has_value(), s.late_join, role};
  if (auto w = send(stream, JoinReply{welcome}); !w) return std::unexpected(std::move(w.error()));

  Admitted admitted;
  admitted.player_id = player_id;
  admitted.name = sanitize_player_name(account ? account->user_name : hello->name);
  admitted.role = role;
  admitted.spectator = hello->spectator;
  admitted.public_key = hello->public_key;
  return ServerJoin(std::move(admitted));
}

}  // namespace protocol
