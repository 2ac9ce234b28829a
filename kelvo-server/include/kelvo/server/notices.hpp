#pragma once
// Texts to every connected player. The one-player forms are World members
// (World::notify_player, World::console_reply and their borrowed forms).

#include <string_view>

#include "kelvo/server/state.hpp"

namespace admin {

// A notice with the text to every connected player; the caller holds the world lock.
void broadcast_text(server::World& world, std::string_view text);

}  // namespace admin
