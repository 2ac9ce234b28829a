#pragma once
// The console commands that go to the game server: "/balance" (show the
// local balance record, or ask the server to retune one value) and the
// administration commands, already parsed by the console, which has checked
// the role too (the server checks it again).

#include "game_state/console_command.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/protocol/admin.hpp"
#include "net/net.hpp"

namespace net {

// Shows the balance state in the log, or checks one path=value locally and
// sends the one-value patch to the server (the local record stays as it is).
void apply_balance_console(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<NetBridge> bridge);
// Sends each admin command to the server unchanged.
void forward_admin_console(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<NetBridge> bridge);

}  // namespace net
