#include "kelvo/server/net/handshake.hpp"

#include "kelvo/base/log.hpp"
#include "kelvo/base/random.hpp"

namespace server::net {

namespace {

// The handshake logs as the server itself (the account check's warning).
constinit kelvo::log::Logger logger("kelvo_server");

}  // namespace

asio::awaitable<kelvo::Result<protocol::ServerJoin>> run_handshake(quic::Stream stream,
                                                                   std::shared_ptr<protocol::JoinWorld> world,
                                                                   HandshakeConfig config) {
  auto nonce = kelvo::random_array<32>();
  if (!nonce) co_return std::unexpected(std::move(nonce.error()));
  protocol::ServerHandshake handshake(*nonce, config.registry != nullptr);
  if (auto w = co_await stream.write_all(handshake.challenge_frame()); !w) co_return std::unexpected(std::move(w.error()));

  auto body = co_await stream.read_frame();
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto step = handshake.on_hello(*body, *world);
  if (step && step->verify_token) {
    // Named first: g++ 12 mishandles lambdas and temporaries made inside a co_await expression.
    std::move_only_function<protocol::TokenVerdict(std::stop_token)> ask =
        [registry = config.registry, token = *step->verify_token](std::stop_token stop) {
          return registry->verify_token(token, stop);
        };
    std::string label = "verifica";
    auto answer =
        co_await run_blocking<protocol::TokenVerdict>(std::move(label), config.verify_limit, std::move(ask), config.stop);
    protocol::TokenVerdict verdict =
        answer ? std::move(*answer) : protocol::TokenVerdict(protocol::RegistryFailure{answer.error().message()});
    if (auto* failure = std::get_if<protocol::RegistryFailure>(&verdict)) {
      logger->warn("verifica account non riuscita: {}", failure->text);
    }
    step = handshake.on_verdict(std::move(verdict), *world);
  }
  if (!step) co_return std::unexpected(std::move(step.error()));

  if (auto w = co_await stream.write_all(std::move(step->send)); !w) co_return std::unexpected(std::move(w.error()));
  if (std::holds_alternative<protocol::Refused>(*step->verdict)) stream.finish();
  co_return std::move(*step->verdict);
}

}  // namespace server::net
