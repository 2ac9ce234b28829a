#include "kelvo/server/net/handshake.hpp"

#include "kelvo/base/log.hpp"
#include "kelvo/base/random.hpp"
#include "kelvo/server/state.hpp"

namespace server::net {

namespace {

// The handshake logs as the server itself (the account check's warning).
constinit kelvo::log::Logger logger("kelvo_server");

class WorldJoin final : public protocol::JoinWorld {
 public:
  explicit WorldJoin(std::shared_ptr<SharedWorld> world) : world_(std::move(world)) {}

  protocol::StartSettings start_settings() override {
    return world_->with([](World& w) { return settings_of(w); });
  }
  protocol::Admission admit(const PlayerId& player, bool claims, const protocol::AdmissionRule& decide) override {
    return world_->with([&](World& w) {
      protocol::JoinState s;
      s.settings = settings_of(w);
      s.maintenance = w.maintenance;
      s.started = w.started;
      s.known = w.player_names.contains(player);
      s.connected = w.sessions.contains(player);
      s.sessions = w.sessions.size();
      protocol::Admission a{decide(w.first_player, s), false};
      if (claims && !w.first_player && std::holds_alternative<protocol::Role>(a.verdict)) {
        w.first_player = player;
        w.save_marks.mark_world();
        a.claimed_owner = true;
      }
      return a;
    });
  }
  void release_owner(const PlayerId& player) override {
    world_->with([&](World& w) {
      // A session of the player (another device that joined meanwhile)
      // keeps the claim.
      if (w.first_player == player && !w.sessions.contains(player)) w.first_player.reset();
    });
  }

 private:
  static protocol::StartSettings settings_of(const World& w) {
    protocol::StartSettings s;
    s.password = w.settings.password;
    s.world_seed = w.settings.seed;
    s.time_scale = w.settings.time_scale;
    s.max_players = w.settings.max_players;
    s.players_needed = w.settings.min_players;
    s.start_day = w.settings.start_day;
    s.start_month = w.settings.start_month;
    s.late_join = w.settings.late_join;
    return s;
  }
  std::shared_ptr<SharedWorld> world_;
};

}  // namespace

std::shared_ptr<protocol::JoinWorld> join_world(std::shared_ptr<SharedWorld> world) {
  return std::make_shared<WorldJoin>(std::move(world));
}

asio::awaitable<kelvo::Result<protocol::ServerJoin>> run_handshake(quic::Stream stream,
                                                                   std::shared_ptr<protocol::JoinWorld> world,
                                                                   HandshakeConfig config,
                                                                   std::function<void()> hello_read,
                                                                   AdmittedSteps admitted) {
  auto nonce = kelvo::random_array<32>();
  if (!nonce) co_return std::unexpected(std::move(nonce.error()));
  protocol::ServerHandshake handshake(*nonce, config.registry != nullptr);
  if (auto w = co_await stream.write_all(handshake.challenge_frame()); !w) co_return std::unexpected(std::move(w.error()));

  auto body = co_await stream.read_frame();
  if (!body) co_return std::unexpected(std::move(body.error()));
  if (hello_read) hello_read();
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

  const auto* welcome = std::get_if<protocol::Admitted>(&*step->verdict);
  if (welcome && admitted.enter) admitted.enter(*welcome);
  if (auto w = co_await stream.write_all(std::move(step->send)); !w) {
    // Out of the world first: the owner's claim goes only with the session.
    if (welcome && admitted.leave) admitted.leave();
    handshake.reply_undelivered(*world);
    co_return std::unexpected(std::move(w.error()));
  }
  if (std::holds_alternative<protocol::Refused>(*step->verdict)) stream.finish();
  co_return std::move(*step->verdict);
}

}  // namespace server::net
