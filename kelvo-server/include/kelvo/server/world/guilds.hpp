#pragma once
// Guilds: players who share their territory's vision. The guild commands
// create and change them; the world reads a player's allies.

#include <cstddef>
#include <map>
#include <optional>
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

// The guilds with the index of each member's guild. Membership is held both
// ways (a guild's members, a player's guild) and only changed here, so the two
// always agree: a player is a member of at most one guild, a guild is never
// empty, and its founder field holds its leader (the founder, then the
// earliest remaining member).
class Guilds {
 public:
  using Map = std::map<GuildId, Guild>;

  // A new guild of one, its founder; the player must be in no guild.
  const Guild& found(GuildId id, std::string name, const PlayerId& founder);
  // Stores a guild as it was saved, its members' index with it.
  void restore(Guild guild);
  // Records an invitation; the invitee's membership is not touched.
  void invite(GuildId guild, const PlayerId& invitee);
  // The invited player becomes the last member; its invitation goes.
  void admit(GuildId guild, const PlayerId& player);
  struct Left {
    GuildId id{};
    // The guild's name; empty when the player's guild was gone already.
    std::string name;
    bool found = false;
    // The player was the last member: the guild and its invitations are gone.
    bool dissolved = false;
  };
  // Takes the player out of its guild; the leader's place passes to the
  // earliest remaining member. None when the player is in no guild.
  std::optional<Left> leave(const PlayerId& player);

  // The player's guild id, whether or not the guild still exists.
  std::optional<GuildId> guild_id_of(const PlayerId& player) const;
  // The player's guild; none when it is in none.
  const Guild* guild_of(const PlayerId& player) const;
  const Guild* find(GuildId id) const;
  const Guild& at(GuildId id) const { return guilds_.at(id); }
  bool contains(GuildId id) const { return guilds_.contains(id); }
  bool is_member(const PlayerId& player) const { return player_guild_.contains(player); }
  bool empty() const { return guilds_.empty(); }
  std::size_t size() const { return guilds_.size(); }
  // In id order.
  Map::const_iterator begin() const { return guilds_.begin(); }
  Map::const_iterator end() const { return guilds_.end(); }
  const PlayerMap<GuildId>& player_guild() const { return player_guild_; }

 private:
  Map guilds_;
  PlayerMap<GuildId> player_guild_;
};

}  // namespace server
