#pragma once
// Guilds: players who share their territory's vision. The guild commands
// create and change them; the world reads a player's allies.

#include <string>
#include <vector>

#include "kelvo/server/ids.hpp"

namespace server {

struct Guild {
  GuildId id{};
  std::string name;
  PlayerId founder{};
  std::vector<PlayerId> members;  // in the guild's own order, the founder first at creation
  std::vector<PlayerId> invites;  // in the guild's own order
};

}  // namespace server
