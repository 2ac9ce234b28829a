#pragma once
// The guild side of the client: the server keeps the guilds and decides
// every operation; the client sends the requests typed as "/guild ..." in the
// console and shows the server's answers as console lines.
//
// `GuildsPlugin` registers `game::MyGuild` (no guild until a server reports
// one), `game::GuildMsg` (written by the network pump) and, every frame in
// every state, send_commands and show_status.

#include <optional>
#include <string>
#include <vector>

#include "game/world_messages.hpp"
#include "game_state/console_command.hpp"
#include "game_state/console_state.hpp"
#include "kelvo/engine/app.hpp"
#include "net/net.hpp"

namespace guilds {

// The console's answer to a bare "/guild", from the guild the server last
// reported: one line, and a second one for pending invitations.
std::vector<std::string> summary(const game::MyGuild& guild);

// Sends create, invite, accept and leave to the server; answers a bare
// "/guild" in the console.
void send_commands(engine::MessageReader<game::ConsoleCommand> commands, engine::Res<game::MyGuild> guild,
                   std::optional<engine::ResMut<net::NetBridge>> bridge, engine::ResMut<game::ConsoleState> console);
// Keeps `MyGuild` to the server's status; prints invitations and the
// server's guild answers in the console.
void show_status(engine::MessageReader<game::GuildMsg> messages, engine::ResMut<game::MyGuild> guild,
                 engine::ResMut<game::ConsoleState> console);

struct GuildsPlugin {
  void build(engine::App& app);
};

}  // namespace guilds
