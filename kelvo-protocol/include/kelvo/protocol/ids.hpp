#pragma once
// The ids of the world's objects, as server and client hold them. Units,
// buildings and guilds are numbered from counters that start at 1 and are
// never reused; a settlement is named by its town hall's building id; an ore
// vein by its generated id; a tree by the packed key of the fine cell that
// holds it. They are all u64 on the wire and in the save files (the records
// keep the plain number, so the bytes never depend on these types), but each
// kind has its own type in memory, so a building id can never be looked up
// among the units.

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include <fmt/format.h>

namespace protocol {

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

// The wire's plain numbers as ids of one kind, in the same order.
template <class IdT>
std::vector<IdT> typed_ids(const std::vector<std::uint64_t>& values) {
  std::vector<IdT> out;
  out.reserve(values.size());
  for (std::uint64_t v : values) out.push_back(IdT{v});
  return out;
}

}  // namespace protocol

template <class Tag>
struct std::hash<protocol::Id<Tag>> {
  std::size_t operator()(protocol::Id<Tag> id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};

template <class Tag>
struct fmt::formatter<protocol::Id<Tag>> : fmt::formatter<std::uint64_t> {
  auto format(protocol::Id<Tag> id, fmt::format_context& ctx) const {
    return fmt::formatter<std::uint64_t>::format(id.value, ctx);
  }
};
