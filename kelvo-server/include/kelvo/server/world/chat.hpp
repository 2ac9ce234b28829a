#pragma once
// What the World keeps of its chat: the recent lines for joining players, the
// day log's folder, the recent messages of each sender and of each address
// group for the rate limits, the sequence counter, the roster of every
// player who ever joined, and the mutes of the administration. None of it is
// in the save files; only the roster outlives the process (roster.json).

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvo/protocol/session.hpp"
#include "kelvo/server/ids.hpp"
#include "kelvo/server/world/recent.hpp"

namespace server {

// The server's wall clock: whole seconds since 1970-01-01 UTC, 0 before.
std::uint64_t unix_now();
using WallClock = std::function<std::uint64_t()>;

// One roster entry.
struct PlayerMeta {
  std::string name;          // at the last join
  // The world's clock at the first join; none when it is not known (a file
  // that held null, a clock that was no finite number), which counts no years.
  std::optional<double> first_game_time{};
  std::uint64_t last_seen_unix = 0;  // the last join or leave
  // The staff rank (a Role above user) the player joined with last time:
  // what protects an offline account from the staff below it. None for a
  // user, and the file leaves it out then.
  std::optional<std::uint8_t> staff_role{};
  friend bool operator==(const PlayerMeta&, const PlayerMeta&) = default;
};

// Who could hear a line of the history, beyond its record: the guild of a
// guild line and where a zone line was heard, at the time it was said.
struct LineReach {
  std::optional<GuildId> guild;
  // The zone's centre (a unit vector); none when only its sender heard it.
  std::optional<Vec3> zone_centre;
};

// A line of the history as delivered, with who could hear it.
struct HeardLine {
  protocol::ChatRecord record;
  LineReach reach;
};

struct ChatState {
  // The newest accepted lines, oldest first, at most HISTORY_LIMIT.
  std::deque<HeardLine> history;
  // The day of the last line written to the log ("2025-03-07"); empty at start.
  std::string log_day;
  // The day log's folder; none: nothing is logged.
  std::optional<std::filesystem::path> log_dir;
  // Per sender, the wall-clock seconds of the messages of the last minute
  // that passed the rate check; and the same per address group, for all the
  // group's keys together.
  RecentActs<PlayerId> rate;
  RecentActs<AddressGroup> group_rate;
  PlayerMap<PlayerMeta> roster;
  // roster.json could be neither read nor moved aside at start: a save would
  // write over the players' history it holds, so none is made.
  bool roster_file_kept = false;
  // The last sequence number handed out.
  std::uint64_t seq = 0;
  // The social list as last built and the wall-clock second it was built
  // in: every request within that second is answered with it.
  std::vector<protocol::SocialEntry> social;
  // The encoded size of each entry of `social`.
  std::vector<std::size_t> social_bytes;
  std::optional<std::uint64_t> social_built;
  // The second of each player's last answer: one a second at most.
  PlayerMap<std::uint64_t> social_answered;
  // The players whose request waits for the end of their answered second.
  std::set<PlayerId> social_waiting;
};

// Until which wall-clock second each muted player may not chat. The admin
// commands set and lift mutes; the chat lifts one that has run out when its
// player next writes, so until then it still shows in the player lists.
//
// A key costs nothing to make, so a mute may hold for the muted player's
// address group too: every other key of the group (a fresh one included)
// is muted with it for a while, but for the keys the staff spare. Group
// mutes go once they run out or once every key whose mute started them is
// unmuted.
class ChatMutes {
 public:
  void mute(const PlayerId& player, std::uint64_t until) { until_[player] = until; }
  // The player's mute, and its group's until `group_until` (at most the
  // player's own end; a later end the group already has stays). Group mutes
  // that have run out by `now` go.
  void mute(const PlayerId& player, std::uint64_t until, const AddressGroup& group, std::uint64_t group_until,
            std::uint64_t now) {
    mute(player, until);
    std::erase_if(groups_, [&](const auto& g) { return now >= g.second.until; });
    GroupMute& g = groups_[group];
    g.until = std::max(g.until, std::min(group_until, until));
    g.by.insert(player);
    g.spared.erase(player);
  }
  // False when the player was not muted. The group mutes the player's mute
  // started are the player's no more; one that no muted key holds goes.
  bool unmute(const PlayerId& player) {
    for (auto it = groups_.begin(); it != groups_.end();) {
      it->second.by.erase(player);
      it = it->second.by.empty() ? groups_.erase(it) : std::next(it);
    }
    return until_.erase(player) != 0;
  }
  // Frees the player from the mute of its group, while that mute lasts;
  // false when the group holds none the player is under.
  bool spare(const PlayerId& player, const AddressGroup& group, std::uint64_t now) {
    if (!group_check(player, group, now)) return false;
    groups_.at(group).spared.insert(player);
    return true;
  }
  // The end of the player's mute while it holds at `now`; a mute that has
  // run out goes.
  std::optional<std::uint64_t> check(const PlayerId& player, std::uint64_t now) {
    auto it = until_.find(player);
    if (it == until_.end()) return std::nullopt;
    if (now < it->second) return it->second;
    until_.erase(it);
    return std::nullopt;
  }
  // The end of the group's mute while it holds the player at `now` (one
  // that has run out goes).
  std::optional<std::uint64_t> group_check(const PlayerId& player, const AddressGroup& group, std::uint64_t now) {
    auto it = groups_.find(group);
    if (it == groups_.end()) return std::nullopt;
    if (now >= it->second.until) {
      groups_.erase(it);
      return std::nullopt;
    }
    if (it->second.spared.contains(player)) return std::nullopt;
    return it->second.until;
  }

  // The player's mute, whether or not it has run out.
  std::optional<std::uint64_t> until(const PlayerId& player) const {
    auto it = until_.find(player);
    if (it == until_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(const PlayerId& player) const { return until_.contains(player); }
  bool empty() const { return until_.empty(); }
  // The address groups under a mute (some may have run out).
  std::size_t groups() const { return groups_.size(); }

 private:
  struct GroupMute {
    std::uint64_t until = 0;
    // The muted keys that put the group under it, and the keys spared.
    std::set<PlayerId> by;
    std::set<PlayerId> spared;
  };
  PlayerMap<std::uint64_t> until_;
  std::map<AddressGroup, GroupMute> groups_;
};

}  // namespace server
