#pragma once
// What the players are told of the others' arrivals and departures: the
// notices ("… è entrato nel mondo", "… si è congedato") and the player lists
// a join, a leave or a loading report sends to everybody. A session that
// leaves and joins again, or a fresh key that does, would cost every player
// a notice with a name of its choosing and a list each time; so each key,
// each address group and each network of groups (net::network_group) may
// set off only a few of them a minute. What is held back is coalesced: once
// the key's turn comes again the others hear of the state it ended in
// (nothing, when that is what they were last told), and a list held back
// goes out with the next settling, once a second.
//
// A start territory is news of the same kind: it is shown to everybody when
// it is assigned and taken back when a player who never founded leaves, so
// a key that comes, waits for its territory and goes would cost every
// player two messages a visit. Those too are paced per key and per group
// and coalesced, the others seeing what they were told until the key's turn
// comes again.
//
// The World's join, leave, territories and settling use it (world/join.cpp);
// it holds what the others were last told and what is owed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "kelvo/protocol/records.hpp"
#include "kelvo/server/ids.hpp"
#include "kelvo/server/net/newcomers.hpp"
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
    // Start territories shown or taken back per key and per address group:
    // one visit's a minute.
    std::size_t zones_per_key = 2;
    std::size_t zones_per_group = 8;
    // The notices, lists and territories of all the groups of one network
    // (net::network_group) together: twice a group's of each.
    std::size_t networks_factor = 2;
  };
  Limits limits;

  // Whether a notice (a list) set off by the player from its group may go
  // out now; counted when it may.
  bool take_notice(const PlayerId& player, const std::optional<AddressGroup>& group, std::uint64_t now) {
    return take(notices_, limits.notices_per_key, limits.notices_per_group, player, group, now);
  }
  bool take_list(const PlayerId& player, const std::optional<AddressGroup>& group, std::uint64_t now) {
    return take(lists_, limits.lists_per_key, limits.lists_per_group, player, group, now);
  }
  bool take_zone(const PlayerId& player, const std::optional<AddressGroup>& group, std::uint64_t now) {
    return take(zones_, limits.zones_per_key, limits.zones_per_group, player, group, now);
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

  // A player whose start territory the others see otherwise than it is: its
  // assignment or its release was held back. `shown` is what they see (none:
  // no territory of the player).
  struct ZoneOwed {
    std::optional<AddressGroup> group;
    std::optional<protocol::TerritoryEntry> shown;
  };
  PlayerMap<ZoneOwed> zones_owed;

 private:
  // The counts of one kind of news: per key, per group, per network.
  struct Counts {
    RecentActs<PlayerId> keys;
    RecentActs<AddressGroup> groups;
    RecentActs<AddressGroup> networks;
  };
  bool take(Counts& counts, std::size_t per_key, std::size_t per_group, const PlayerId& player,
            const std::optional<AddressGroup>& group, std::uint64_t now) {
    const std::optional<AddressGroup> network = group ? std::optional(net::network_group(*group)) : std::nullopt;
    if (counts.keys.count(player, now, limits.window) >= per_key) return false;
    if (group && counts.groups.count(*group, now, limits.window) >= per_group) return false;
    if (network && counts.networks.count(*network, now, limits.window) >= per_group * limits.networks_factor) {
      return false;
    }
    counts.keys.add(player, now, limits.window);
    if (group) counts.groups.add(*group, now, limits.window);
    if (network) counts.networks.add(*network, now, limits.window);
    return true;
  }

  Counts notices_, lists_, zones_;
};

}  // namespace server
