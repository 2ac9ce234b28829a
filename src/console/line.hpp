#pragma once
// Running one line typed into the console: the role check, the server's
// administration commands, then the game's own commands. The console never
// carries a command out; it answers in its log and hands each accepted
// command to the feature that owns its word.

#include <string_view>
#include <vector>

#include "game/world_messages.hpp"
#include "game_state/console_command.hpp"
#include "game_state/console_state.hpp"
#include "kelvo/protocol/admin.hpp"

namespace console {

// Runs `typed` (as it was typed, trimmed here) for a player of `role`: the
// echo and the answer go to `state` (for "/help" the listing), a command to
// write goes to `out`, and "/spawn" or "/coords" leave a pending click and
// close the console. A blank line does nothing.
void run_line(game::ConsoleState& state, std::string_view typed, protocol::Role role,
              std::vector<game::ConsoleCommand>& out);

}  // namespace console
