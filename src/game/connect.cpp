/*
 * Carries joins and orders from the game to the network thread through the bridge, and brings that
 * thread's events back once a frame. Joining, whether remote, local or as a spectator, queues one
 * Connect command and asks for the Connecting state at once, without waiting for an answer. A
 * local game first applies its balance and starts its server, because the join needs the port that
 * server was given.
 */
#include "game/connect.hpp"

#include <filesystem>

#include "kelvo/base/log.hpp"
#include "kelvo/server/balance_tuning.hpp"
#include "kelvo/server/config.hpp"

namespace game {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::game");
}

// A signed-in account with an empty user name also falls back.
std::string join_name(const net::Account* account, const std::string& fallback) {
  if (account && account->stored && !account->stored->username.empty()) return account->stored->username;
  return fallback;
}

std::optional<std::string> account_token(const net::Account* account) {
  if (account && account->stored) return account->stored->token;
  return std::nullopt;
}

// make_address throws on bad text; parse_socket_address yields only text that inet_ntop has
// written.
net::SocketAddr to_endpoint(const SocketAddress& a) {
  return net::SocketAddr(asio::ip::make_address(a.ip), a.port);
}

void connect_to_server(const net::SocketAddr& address, std::optional<std::string> password, const std::string& name,
                       const net::Account* account, net::NetBridge& bridge, engine::NextState<AppState>& next) {
  // The closing false joins as a player; the spectator join in maybe_autostart passes true.
  bridge.send(net::NetCommand{
      net::NetCommand::Connect{join_name(account, name), std::move(password), account_token(account), address, false}});
  next.set(AppState::Connecting);
}

void found_capital(net::NetBridge& bridge, const protocol::Vec3& position, float rotation) {
  bridge.send(net::NetCommand{net::NetCommand::Send{protocol::ClientMsg{protocol::ClientMsg::FoundCapital{position, rotation}}}});
}

// Polling would otherwise mark the bridge as changed every frame, so the receive bypasses change
// detection.
void pump_net(engine::ResMut<net::NetBridge> bridge, PumpTargets targets) {
  // An empty channel (or one whose thread has ended) costs this one receive.
  while (std::optional<net::NetEvent> event = bridge.bypass_change_detection().try_recv())
    on_net_event(targets, std::move(*event));
}

void report_view_center(engine::ResMut<net::NetBridge> bridge,
                        engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                        engine::ResMut<ViewReport> report) {
  for (const engine::GlobalTransform& t : cameras) {
    const std::optional<ViewSample> now = view_sample(t.translation());
    // `last` moves only when a report goes out, so small moves add up against it until one is due.
    if (!now || !report_due(report.read(), *now)) return;
    report->last = *now;
    bridge.bypass_change_detection().send(
        net::NetCommand{net::NetCommand::Send{protocol::ClientMsg{view_message(*now)}}});
    return;  // the first camera only
  }
}

}  // namespace game

namespace game {

// Port 0 lets the system choose; the chosen port is read back from `local_addr`.
quic::udp::endpoint local_bind_address() { return {asio::ip::address_v4::loopback(), 0}; }

void start_local_server(const net::Settings& settings, const net::Account* account, net::NetBridge& bridge,
                        const std::optional<std::string>& balance_path, engine::Commands& commands,
                        engine::NextState<AppState>& next) {
  // A local game's base is the defaults with its own file over them: the
  // balance of a server played before (or of an earlier local game) does not
  // carry over, also when the file cannot be used.
  std::optional<std::filesystem::path> file;
  if (balance_path) file = std::filesystem::path(*balance_path);
  // Without a path `file` is empty and this applies the bare defaults. A file that fails is logged
  // and the defaults are applied in its place, and the game still starts.
  if (auto applied = server::apply_start_balance(file, {}); !applied) {
    logger->error("taratura ignorata: {}", applied.error().chain());
    (void)server::apply_start_balance(std::nullopt, {});
  }
  auto started = kelvo_server::run(server::in_process_config(), local_bind_address(), std::nullopt);
  if (!started) {
    logger->error("avvio server locale fallito: {}", started.error().chain());
    // Leaving here keeps an earlier LocalServer in place and the state unchanged.
    return;
  }
  // Copied out before the handle is moved into the resource below.
  const quic::udp::endpoint bound = (*started)->local_addr;
  const net::SocketAddr connect_to(asio::ip::address_v4::loopback(), bound.port());
  logger->info("server locale su {}:{} → connessione {}:{}", bound.address().to_string(), bound.port(),
               connect_to.address().to_string(), connect_to.port());
  // A server already there goes once this one serves.
  commands.insert_resource(LocalServer{std::move(*started)});
  // The local server knows no accounts: no token goes with the join.
  bridge.send(net::NetCommand{net::NetCommand::Connect{join_name(account, settings.player_name), std::nullopt,
                                                       std::nullopt, connect_to, false}});
  next.set(AppState::Connecting);
}

// Spectating wins when both are asked for, and then no local server is started.
void maybe_autostart(std::optional<engine::Res<LaunchArgs>> args, engine::Res<net::Settings> settings,
                     std::optional<engine::Res<net::Account>> account, engine::ResMut<net::NetBridge> bridge,
                     engine::ResMut<Session> session, engine::ResMut<engine::NextState<AppState>> next,
                     engine::Commands commands) {
  if (!args) return;
  // The first star opens the optional, the second the resource; a missing account becomes null,
  // which join_name and account_token accept.
  const net::Account* acc = account ? &**account : nullptr;
  if (const auto& spectate = (*args)->spectate) {
    logger->info("--spectate {}: mi collego a guardare", spectate->text());
    session->spectator = true;
    bridge.bypass_change_detection().send(net::NetCommand{net::NetCommand::Connect{
        settings->player_name, std::nullopt, account_token(acc), to_endpoint(*spectate), true}});
    next->set(AppState::Connecting);
  } else if ((*args)->single_player) {
    logger->info("--sp: avvio single-player, bypasso il menu");
    start_local_server(*settings, acc, bridge.bypass_change_detection(), (*args)->balance_path, commands, *next);
  }
}

}  // namespace game
