/*
 * Keeps guilds and a link from each player to their guild, which must agree with the member lists.
 * Checks such as whether a player was invited are left to the caller.
 */
#include "kelvo/server/world/guilds.hpp"

#include <algorithm>
#include <utility>

namespace server {

// The founder should have left any earlier guild: the link is overwritten, but the old member list
// is not touched.
const Guild& Guilds::found(GuildId id, std::string name, const PlayerId& founder) {
  Guild g;
  g.id = id;
  g.name = std::move(name);
  g.founder = founder;
  g.members = {founder};
  player_guild_[founder] = id;
  return guilds_.insert_or_assign(id, std::move(g)).first->second;
}

void Guilds::restore(Guild guild) {
  const GuildId id = guild.id;
  for (const PlayerId& m : guild.members) player_guild_[m] = id;
  guilds_.insert_or_assign(id, std::move(guild));
}

void Guilds::invite(GuildId guild, const PlayerId& invitee) { guilds_.at(guild).invites.push_back(invitee); }

// Throws std::out_of_range for an unknown guild, as invite does. Erasing by value also clears
// repeated invitations.
void Guilds::admit(GuildId guild, const PlayerId& player) {
  Guild& g = guilds_.at(guild);
  std::erase(g.invites, player);
  g.members.push_back(player);
  player_guild_[player] = guild;
}

std::optional<Guilds::Left> Guilds::leave(const PlayerId& player) {
  auto link = player_guild_.find(player);
  if (link == player_guild_.end()) return std::nullopt;
  Left out;
  out.id = link->second;
  player_guild_.erase(link);
  auto it = guilds_.find(out.id);
  if (it == guilds_.end()) return out;
  Guild& g = it->second;
  out.found = true;
  // Copied now, because the guild may be erased below.
  out.name = g.name;
  std::erase(g.members, player);
  out.dissolved = g.members.empty();
  if (out.dissolved) {
    guilds_.erase(it);
  } else if (g.founder == player) {
    // admit appends, so the front is the longest-standing member: if A leaves A, B, C, then B
    // takes over.
    g.founder = g.members.front();
  }
  return out;
}

std::optional<GuildId> Guilds::guild_id_of(const PlayerId& player) const {
  auto it = player_guild_.find(player);
  if (it == player_guild_.end()) return std::nullopt;
  return it->second;
}

const Guild* Guilds::guild_of(const PlayerId& player) const {
  const auto id = guild_id_of(player);
  return id ? find(*id) : nullptr;
}

const Guild* Guilds::find(GuildId id) const {
  auto it = guilds_.find(id);
  return it == guilds_.end() ? nullptr : &it->second;
}

}  // namespace server
