#include "game/connect.hpp"

#include <filesystem>

#include "kelvo/base/log.hpp"
#include "kelvo/server/balance_tuning.hpp"
#include "kelvo/server/config.hpp"

namespace game {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::game");
}

std::string join_name(const net::Account* account, const std::string& fallback) {
  if (account && account->stored && !account->stored->username.empty()) return account->stored->username;
  return fallback;
}

std::optional<std::string> account_token(const net::Account* account) {
  if (account && account->stored) return account->stored->token;
  return std::nullopt;
}

net::SocketAddr to_endpoint(const SocketAddress& a) {
  return net::SocketAddr(asio::ip::make_address(a.ip), a.port);
}

void connect_to_server(const net::SocketAddr& address, std::optional<std::string> password, const std::string& name,
                       const net::Account* account, net::NetBridge& bridge, engine::NextState<AppState>& next) {
  bridge.send(net::NetCommand{
      net::NetCommand::Connect{join_name(account, name), std::move(password), account_token(account), address, false}});
  next.set(AppState::Connecting);
}

void found_capital(net::NetBridge& bridge, const protocol::Vec3& position, float rotation) {
  bridge.send(net::NetCommand{net::NetCommand::Send{protocol::ClientMsg{protocol::ClientMsg::FoundCapital{position, rotation}}}});
}

void pump_net(engine::ResMut<net::NetBridge> bridge, engine::ResMut<Session> session, engine::ResMut<GameClock> clock,
              engine::Res<engine::State<AppState>> state, engine::ResMut<engine::NextState<AppState>> next,
              std::optional<engine::ResMut<engine::Messages<UnitsMsg>>> units, engine::ResMut<engine::Messages<VeinsMsg>> veins,
              engine::ResMut<engine::Messages<BuildingsMsg>> buildings, engine::ResMut<engine::Messages<TreesMsg>> trees,
              engine::ResMut<engine::Messages<NavRegionMsg>> nav, engine::ResMut<engine::Messages<GuildMsg>> guild,
              engine::ResMut<engine::Messages<ChatMsgEvent>> chat, engine::ResMut<engine::Messages<WeatherSync>> weather,
              engine::MessageWriter<net::PingMsg> pings, engine::ResMut<SocialUi> social, engine::ResMut<LoadStatus> load,
              engine::ResMut<ConsoleState> console, std::optional<engine::ResMut<camera::OrbitCam>> cam) {
  // An empty channel (or one whose thread has ended) costs this one receive.
  std::optional<net::NetEvent> event = bridge.bypass_change_detection().try_recv();
  if (!event) return;
  // Written below whenever an event arrived.
  PumpTargets t;
  t.session = &*session;
  t.clock = &*clock;
  t.current = state->current;
  t.next = &*next;
  t.units = units ? &units->bypass_change_detection() : nullptr;
  t.veins = &veins.bypass_change_detection();
  t.buildings = &buildings.bypass_change_detection();
  t.trees = &trees.bypass_change_detection();
  t.nav = &nav.bypass_change_detection();
  t.guild = &guild.bypass_change_detection();
  t.chat = &chat.bypass_change_detection();
  t.weather = &weather.bypass_change_detection();
  t.social = &social.bypass_change_detection();
  t.load = &load.bypass_change_detection();
  t.console = &console.bypass_change_detection();
  camera::OrbitCam* orbit = cam ? &cam->bypass_change_detection() : nullptr;
  t.cam = orbit;
  const std::optional<camera::OrbitCam> cam_before = orbit ? std::optional(*orbit) : std::nullopt;
  do {
    std::visit(
        [&](auto&& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, net::NetEvent::Joined>) {
            on_connected(t, e.welcome);
            load.set_changed();
          } else if constexpr (std::is_same_v<E, net::NetEvent::Rejected> ||
                               std::is_same_v<E, net::NetEvent::Disconnected>) {
            on_connection_end(t, std::move(e.text));
          } else if constexpr (std::is_same_v<E, net::NetEvent::Ping>) {
            pings.write(net::PingMsg{e.addr, e.rtt_ms});
          } else {
            const bool social_list = std::holds_alternative<protocol::ServerMsg::SocialList>(e.msg.msg);
            const bool loading = std::holds_alternative<protocol::ServerMsg::ServerLoading>(e.msg.msg);
            const bool reply = std::holds_alternative<protocol::ServerMsg::ConsoleReply>(e.msg.msg) ||
                               std::holds_alternative<protocol::ServerMsg::CameraTo>(e.msg.msg);
            on_server_msg(t, std::move(e.msg));
            if (social_list) social.set_changed();
            if (loading) load.set_changed();
            if (reply) console.set_changed();
          }
        },
        std::move(event->v));
    event = bridge.bypass_change_detection().try_recv();
  } while (event);
  if (orbit && cam_before && (orbit->lat != cam_before->lat || orbit->lon != cam_before->lon)) cam->set_changed();
}

void report_view_center(engine::ResMut<net::NetBridge> bridge,
                        engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                        engine::ResMut<ViewReport> report) {
  for (const engine::GlobalTransform& t : cameras) {
    const std::optional<ViewSample> now = view_sample(t.translation());
    if (!now || !report_due(report.read(), *now)) return;
    report->last = *now;
    bridge.bypass_change_detection().send(
        net::NetCommand{net::NetCommand::Send{protocol::ClientMsg{view_message(*now)}}});
    return;  // the first camera only
  }
}

}  // namespace game

namespace game {

quic::udp::endpoint local_bind_address() { return {asio::ip::address_v4::loopback(), 0}; }

void start_local_server(const net::Settings& settings, const net::Account* account, net::NetBridge& bridge,
                        const std::optional<std::string>& balance_path, engine::Commands& commands,
                        engine::NextState<AppState>& next) {
  if (balance_path) {
    // The balance as it was stays when the file cannot be used.
    if (auto applied = server::apply_start_balance(std::filesystem::path(*balance_path), {}); !applied)
      logger->error("taratura ignorata: {}", applied.error().chain());
  }
  auto started = kelvo_server::run(server::in_process_config(), local_bind_address(), std::nullopt);
  if (!started) {
    logger->error("avvio server locale fallito: {}", started.error().chain());
    return;
  }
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

void maybe_autostart(std::optional<engine::Res<LaunchArgs>> args, engine::Res<net::Settings> settings,
                     std::optional<engine::Res<net::Account>> account, engine::ResMut<net::NetBridge> bridge,
                     engine::ResMut<Session> session, engine::ResMut<engine::NextState<AppState>> next,
                     engine::Commands commands) {
  if (!args) return;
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
