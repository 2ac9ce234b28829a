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
#include "game/world_messages.hpp"
#include "game_state/state.hpp"
#include "kelvo/engine/app.hpp"

namespace game {

// Everything the pump writes, for one run.
struct PumpTargets {
  Session* session = nullptr;
  GameClock* clock = nullptr;
  AppState current = AppState::Login;
  engine::NextState<AppState>* next = nullptr;
  engine::Messages<UnitsMsg>* units = nullptr;
  engine::Messages<VeinsMsg>* veins = nullptr;
  engine::Messages<BuildingsMsg>* buildings = nullptr;
  engine::Messages<TreesMsg>* trees = nullptr;
  engine::Messages<NavRegionMsg>* nav = nullptr;
  engine::Messages<GuildMsg>* guild = nullptr;
  engine::Messages<ChatMsgEvent>* chat = nullptr;
  engine::Messages<WeatherSync>* weather = nullptr;
  SocialUi* social = nullptr;
  LoadStatus* load = nullptr;
  ConsoleState* console = nullptr;
  camera::OrbitCam* cam = nullptr;
};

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
