#pragma once
// The ids of the server's world. Units, buildings and guilds are numbered
// from counters that start at 1 and are never reused; a settlement is named
// by its town hall's building id; an ore vein by its generated id; a tree by
// the packed key of the fine cell that holds it. They are all u64 on the wire
// and in the save files, but each kind has its own type here, so a building id
// can never be looked up among the units.
//
// Whatever the World turns into events, saves or messages is walked in id
// order: tables are ordered maps and sets; the few hash sets that only answer
// "is this id in?" (IdLookup) offer no walk in hash order at all.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "kelvo/protocol/wire.hpp"

namespace server {

using PlayerId = protocol::PlayerId;
using Vec3 = protocol::Vec3;

template <class Tag>
struct Id {
  std::uint64_t value = 0;

  constexpr Id() = default;
  constexpr explicit Id(std::uint64_t v) : value(v) {}
  friend constexpr bool operator==(Id, Id) = default;
  friend constexpr auto operator<=>(Id, Id) = default;
  friend std::ostream& operator<<(std::ostream& os, Id id) { return os << id.value; }
};

using UnitId = Id<struct UnitTag>;
using BuildingId = Id<struct BuildingTag>;
using SettlementId = Id<struct SettlementTag>;
using VeinId = Id<struct VeinTag>;
using TreeId = Id<struct TreeTag>;
using GuildId = Id<struct GuildTag>;

// The u64 of an id, or of a plain number (as an unsigned value).
template <class Tag>
constexpr std::uint64_t id_value(Id<Tag> id) { return id.value; }
constexpr std::uint64_t id_value(std::uint64_t v) { return v; }

// A settlement is named by its town hall.
constexpr SettlementId settlement_of(BuildingId town_hall) { return SettlementId{town_hall.value}; }
constexpr BuildingId town_hall_of(SettlementId settlement) { return BuildingId{settlement.value}; }

// Maps keyed by player: ordered by the key's bytes.
template <class V>
using PlayerMap = std::map<PlayerId, V>;

// A set of ids that is only asked whether it holds an id (the ids a client
// already knows). Lookups are hashed; the one way to list the ids is sorted().
template <class IdT>
class IdLookup {
 public:
  // True when the id was not in the set yet.
  bool insert(IdT id) { return set_.insert(id).second; }
  bool erase(IdT id) { return set_.erase(id) > 0; }
  bool contains(IdT id) const { return set_.contains(id); }
  std::size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  void clear() { set_.clear(); }
  // The ids in ascending order.
  std::vector<IdT> sorted() const {
    std::vector<IdT> out(set_.begin(), set_.end());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  struct Hash {
    std::size_t operator()(IdT id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
  };
  std::unordered_set<IdT, Hash> set_;
};

}  // namespace server

template <class Tag>
struct std::hash<server::Id<Tag>> {
  std::size_t operator()(server::Id<Tag> id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};

template <class Tag>
struct fmt::formatter<server::Id<Tag>> : fmt::formatter<std::uint64_t> {
  auto format(server::Id<Tag> id, fmt::format_context& ctx) const {
    return fmt::formatter<std::uint64_t>::format(id.value, ctx);
  }
};
