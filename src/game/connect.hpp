#pragma once
// The systems between the ECS world and the network thread: the per-frame
// pump of its events, the view report, joining a remote server, the
// found-capital order, and the start-up that turns the launch arguments into
// an immediate single-player or spectator start.

#include <memory>
#include <optional>
#include <string>

#include "game/launch.hpp"
#include "game/pump.hpp"
#include "game/session.hpp"
#include "game/view.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/server/server.hpp"
#include "net/account.hpp"
#include "net/net.hpp"
#include "net/settings.hpp"

namespace game {

// The player name a join sends: the signed-in account's user name when it has
// one, else the given name.
std::string join_name(const net::Account* account, const std::string& fallback);
// The signed-in account's token, when there is one.
std::optional<std::string> account_token(const net::Account* account);

net::SocketAddr to_endpoint(const SocketAddress& address);

// Joins a remote server (the server browser's action): the account's token
// goes with it.
void connect_to_server(const net::SocketAddr& address, std::optional<std::string> password, const std::string& name,
                       const net::Account* account, net::NetBridge& bridge, engine::NextState<AppState>& next);

// Queues the found-capital order; never blocks.
void found_capital(net::NetBridge& bridge, const protocol::Vec3& position, float rotation);

// Every frame, in every state: drains the network thread's events in arrival
// order and applies each one.
void pump_net(engine::ResMut<net::NetBridge> bridge, PumpTargets targets);

// In InGame, on a 0.5 s timer: tells the server where the player looks when
// the view moved enough since the last report.
void report_view_center(engine::ResMut<net::NetBridge> bridge,
                        engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                        engine::ResMut<ViewReport> report);

}  // namespace game

namespace game {

// The in-process server of a single-player game. It lives as long as this
// resource: removing or replacing it (or the end of the application) stops
// that server, and its world is lost with it. A lost connection leaves it.
struct LocalServer {
  std::unique_ptr<server::ServerHandle> handle;
};

// Where the in-process server listens: loopback, a port of the system's choice.
quic::udp::endpoint local_bind_address();

// Starts the in-process server for a single-player game (applying the balance
// file first, when one is given), keeps it as `LocalServer` and joins it. The
// frame waits while the server starts; a failure is logged and changes
// nothing.
void start_local_server(const net::Settings& settings, const net::Account* account, net::NetBridge& bridge,
                        const std::optional<std::string>& balance_path, engine::Commands& commands,
                        engine::NextState<AppState>& next);

// Start-up, once: a spectate address joins that server as a spectator; else a
// single-player start skips the menus; else nothing.
void maybe_autostart(std::optional<engine::Res<LaunchArgs>> args, engine::Res<net::Settings> settings,
                     std::optional<engine::Res<net::Account>> account, engine::ResMut<net::NetBridge> bridge,
                     engine::ResMut<Session> session, engine::ResMut<engine::NextState<AppState>> next,
                     engine::Commands commands);

}  // namespace game
