#pragma once
// Sending lists to one player in bounded messages: the limits every sender of
// the world shares.

#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/server/interest.hpp"
#include "kelvo/server/order.hpp"
#include "kelvo/server/world/ground.hpp"
#include "kelvo/server/world/session.hpp"

namespace server::detail {

inline constexpr std::size_t UNIT_IDS_PER_MSG = 1500;
inline constexpr std::size_t BUILDING_IDS_PER_MSG = 2000;
inline constexpr std::size_t VEINS_PER_MSG = 4000;
inline constexpr std::size_t TREES_PER_MSG = 4000;

// Ids as messages `Msg{ids}` of at most `limit` ids each, in order.
template <class Msg, class IdT>
void send_ids(PlayerSession& to, const std::vector<IdT>& ids, std::size_t limit) {
  for (std::size_t i = 0; i < ids.size(); i += limit) {
    Msg m{};
    const std::size_t end = std::min(ids.size(), i + limit);
    m.ids.reserve(end - i);
    for (std::size_t k = i; k < end; ++k) m.ids.push_back(id_value(ids[k]));
    to.send(std::move(m));
  }
}

// Unit records cut by the unit batcher (count and points), and so that no
// message passes the frame limit.
inline void send_units(PlayerSession& to, std::vector<protocol::UnitRecord> records) {
  for (auto& m : protocol::batch_units(std::move(records))) to.send(std::move(m));
}

// Building records in runs of at most 2,000 that no frame limit cuts short
// (a building's outline comes from the placing player).
inline void send_buildings(PlayerSession& to, std::vector<protocol::BuildingRecord> records) {
  for (auto& m : protocol::batch_buildings(std::move(records))) to.send(std::move(m));
}

// Felled or regrown trees to every player (not closing) who can see them,
// each player's in messages `Msg{ids}` of at most 4,000.
template <class Msg>
void send_visible_trees(Sessions& sessions, const std::vector<TreeId>& trees) {
  if (trees.empty()) return;
  std::vector<Vec3> pos;
  pos.reserve(trees.size());
  for (TreeId t : trees) pos.push_back(tree_direction(t));
  for (auto& [pid, s] : sessions) {
    if (s.closing()) continue;
    std::vector<TreeId> seen;
    for (std::size_t i = 0; i < trees.size(); ++i) {
      if (s.can_see(pos[i])) seen.push_back(trees[i]);
    }
    send_ids<Msg>(s, seen, TREES_PER_MSG);
  }
}

}  // namespace server::detail
