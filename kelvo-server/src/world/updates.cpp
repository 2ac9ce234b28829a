// Client update messages: who hears of a changed unit, building, vein or
// felled tree, cut into bounded messages.

#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/state.hpp"
#include "send.hpp"

namespace server {

void World::broadcast_units(const std::vector<protocol::UnitRecord>& list) {
  if (list.empty()) return;
  std::vector<std::vector<Vec3>> points;
  points.reserve(list.size());
  for (const auto& u : list) {
    std::vector<Vec3> ps;
    ps.reserve(u.path.points.size());
    for (const Vec3& p : u.path.points) ps.push_back(nav::normalise(p));
    points.push_back(std::move(ps));
  }
  for (auto& [pid, s] : sessions) {
    if (s.closing) continue;
    const auto c = s.view_center();
    std::vector<protocol::UnitRecord> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& u = list[i];
      const UnitId id{u.id};
      bool include = u.owner == pid || s.known_units.contains(id);
      if (!include && c) {
        for (const Vec3& p : points[i]) {
          if (nav::dot(*c, p) >= UPDATE_VIEW_COS) {
            include = true;
            break;
          }
        }
      }
      if (!include) continue;
      s.known_units.insert(id);
      out.push_back(u);
    }
    detail::send_units(s, out);
  }
}

void World::broadcast_buildings(const std::vector<protocol::BuildingRecord>& list) {
  if (list.empty()) return;
  std::vector<Vec3> pos;
  pos.reserve(list.size());
  for (const auto& b : list) pos.push_back(nav::normalise(b.position));
  for (auto& [pid, s] : sessions) {
    if (s.closing) continue;
    const auto c = s.view_center();
    std::vector<protocol::BuildingRecord> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& b = list[i];
      const BuildingId id{b.id};
      const bool include =
          b.owner == pid || s.known_buildings.contains(id) || (c && nav::dot(*c, pos[i]) >= UPDATE_VIEW_COS);
      if (!include) continue;
      s.known_buildings.insert(id);
      out.push_back(b);
    }
    detail::send_buildings(s, out);
  }
}

void World::send_vein_update(VeinId vein, bool remains, std::uint32_t amount) {
  auto v = veins.find(vein);
  if (v == veins.end()) return;
  for (auto& [pid, s] : sessions) {
    if (s.closing || !s.can_see(v->second.position)) continue;
    if (remains) {
      s.send(protocol::ServerMsg::VeinAmounts{{protocol::VeinAmount{vein.value, amount}}});
    } else {
      s.send(protocol::ServerMsg::VeinsDepleted{{vein.value}});
    }
  }
}

void World::send_tree_update(const std::vector<TreeId>& trees) {
  // A player without a view report, or high above, sees no tree (can_see).
  detail::send_visible_trees<protocol::ServerMsg::TreesFelled>(sessions, trees);
}

void World::broadcast(const protocol::ServerMsg& msg) {
  for (auto& [pid, s] : sessions) s.send(msg);
}

}  // namespace server
