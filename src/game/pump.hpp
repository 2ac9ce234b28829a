#pragma once
// How the network pump applies what the network thread reports: the join's
// acceptance, the end of a connection and every server message, in arrival
// order. Each world message becomes a message of the subsystem that owns that
// kind of object; the session, clock, loading status, social list, console
// and camera follow the server; the application state follows the connection.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camera/orbit.hpp"
#include "game/session.hpp"
#include "game/social_ui.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_state.hpp"
#include "game_state/state.hpp"
#include "kelvo/engine/app.hpp"
#include "net/net.hpp"
#include "net/registry.hpp"

namespace game {

// Everything the pump writes, taken as one system parameter: a new target is
// one more member here. Each resource is marked changed only when an event
// writes it. The per-domain messages are registered by the plugins that read
// them; one that nobody registered is not written.
struct PumpTargets {
  using param_bundle = void;
  engine::ResMut<Session> session;
  engine::ResMut<GameClock> clock;
  engine::Res<engine::State<AppState>> state;
  engine::ResMut<engine::NextState<AppState>> next;
  std::optional<engine::MessageWriter<UnitsMsg>> units;
  std::optional<engine::MessageWriter<VeinsMsg>> veins;
  std::optional<engine::MessageWriter<BuildingsMsg>> buildings;
  std::optional<engine::MessageWriter<TreesMsg>> trees;
  std::optional<engine::MessageWriter<NavRegionMsg>> nav;
  std::optional<engine::MessageWriter<GuildMsg>> guild;
  std::optional<engine::MessageWriter<ChatMsgEvent>> chat;
  std::optional<engine::MessageWriter<WeatherSync>> weather;
  std::optional<engine::MessageWriter<net::PingMsg>> pings;
  engine::ResMut<SocialUi> social;
  engine::ResMut<LoadStatus> load;
  engine::ResMut<ConsoleState> console;
  std::optional<engine::ResMut<camera::OrbitCam>> cam;
};

// One event of the network thread.
void on_net_event(PumpTargets& t, net::NetEvent event);
// The server accepted the join: the seed is published, the session filled,
// the loading status reset, and Loading requested.
void on_connected(PumpTargets& t, const protocol::Welcome& welcome);
// The connection failed or ended (also a kick, "espulso: {}"): the reason is
// kept, every piece of world state dropped, and the client sent back to the
// main menu from the connected states.
void on_connection_end(PumpTargets& t, std::string reason);
// One server message.
void on_server_msg(PumpTargets& t, protocol::ServerMsg msg);

// A console reply as lines: cut at line feeds, a carriage return ending a
// line removed, no empty last line for a final line feed.
std::vector<std::string> console_lines(std::string_view text);

}  // namespace game
