#pragma once
// What the players are told of the others' arrivals and departures: the
// notices ("… è entrato nel mondo", "… si è congedato") and the player lists
// a join, a leave or a loading report sends to everybody. A session that
// leaves and joins again, or a fresh key that does, would cost every player
// a notice with a name of its choosing and a list each time; so each key and
// each address group may set off only a few of them a minute. What is held
// back is coalesced: once the key's turn comes again the others hear of the
// state it ended in (nothing, when that is what they were last told), and a
// list held back goes out with the next settling, once a second.
//
// The World's join, leave and settling use it (world/join.cpp); it holds
// what the others were last told and what is owed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "kelvo/server/ids.hpp"
#include "kelvo/server/world/recent.hpp"

namespace server {

class PresenceNews {
 public:
  struct Limits {
    // The sliding window of the counts, in wall-clock seconds.
    std::uint64_t window = 60;
    // Arrival and departure notices set off per key and per address group:
    // one visit a minute of a key, a few of a household's or a LAN's.
    std::size_t notices_per_key = 2;
    std::size_t notices_per_group = 8;
    // Player lists set off per key and per address group: a visit with its
    // loading reports.
    std::size_t lists_per_key = 8;
    std::size_t lists_per_group = 16;
  };
  Limits limits;

  // Whether a notice (a list) set off by the player from its group may go
  // out now; counted when it may.
  bool take_notice(const PlayerId& player, const std::optional<AddressGroup>& group, std::uint64_t now) {
    return take(key_notices_, group_notices_, limits.notices_per_key, limits.notices_per_group, player, group, now);
  }
  bool take_list(const PlayerId& player, const std::optional<AddressGroup>& group, std::uint64_t now) {
    return take(key_lists_, group_lists_, limits.lists_per_key, limits.lists_per_group, player, group, now);
  }

  // A player whose arrival or departure the others have not been told yet,
  // with its group and the name they would hear at its departure.
  struct Owed {
    std::optional<AddressGroup> group;
    std::string name;
  };
  // The players the others were last told are in the world.
  std::set<PlayerId> told_present;
  PlayerMap<Owed> owed;
  // A player list was held back since the last one everybody got.
  bool list_owed = false;

 private:
  bool take(RecentActs<PlayerId>& keys, RecentActs<AddressGroup>& groups, std::size_t per_key, std::size_t per_group,
            const PlayerId& player, const std::optional<AddressGroup>& group, std::uint64_t now) {
    if (keys.count(player, now, limits.window) >= per_key) return false;
    if (group && groups.count(*group, now, limits.window) >= per_group) return false;
    keys.add(player, now, limits.window);
    if (group) groups.add(*group, now, limits.window);
    return true;
  }

  RecentActs<PlayerId> key_notices_, key_lists_;
  RecentActs<AddressGroup> group_notices_, group_lists_;
};

}  // namespace server
