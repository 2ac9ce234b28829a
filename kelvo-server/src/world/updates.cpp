// Client update messages: who hears of a changed unit, building, vein or
// felled tree, cut into bounded messages.

#include <algorithm>
#include <array>
#include <bit>

#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/state.hpp"
#include "send.hpp"

namespace server {

namespace {

using CellBits = std::array<std::uint64_t, 6>;

void add_cell(CellBits& bits, InterestCell c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }

// Each interest cell's centre and the largest angle from it to a point of
// the cell: a corner, as the cell's edges are great-circle arcs.
struct CellBound {
  Vec3 centre;
  double radius;
};

const std::array<CellBound, INTEREST_CELLS>& cell_bounds() {
  static const std::array<CellBound, INTEREST_CELLS> table = [] {
    std::array<CellBound, INTEREST_CELLS> t{};
    for (std::uint32_t face = 0; face < 6; ++face) {
      for (std::uint32_t row = 0; row < 8; ++row) {
        for (std::uint32_t col = 0; col < 8; ++col) {
          const auto f = static_cast<std::uint8_t>(face);
          const Vec3 centre = cube::face_uv_dir(f, (col + 0.5) / 8.0, (row + 0.5) / 8.0);
          double radius = 0.0;
          for (std::uint32_t du = 0; du <= 1; ++du) {
            for (std::uint32_t dv = 0; dv <= 1; ++dv) {
              radius = std::max(radius, sphere::angle(centre, cube::face_uv_dir(f, (col + du) / 8.0, (row + dv) / 8.0)));
            }
          }
          t[face * 64 + row * 8 + col] = CellBound{centre, radius};
        }
      }
    }
    return t;
  }();
  return table;
}

// The cells that may hold a point within reach of updates from a view
// centre (no point of any other cell lies in the update cone), kept on the
// session for as long as its centre stays.
const CellBits& update_cells(PlayerSession& s, const Vec3& centre) {
  UpdateCells& cache = s.update_cells;
  if (cache.valid && cache.centre == centre) return cache.cells;
  static const double reach = std::acos(UPDATE_VIEW_COS) + 1e-9;
  cache.cells = {};
  const auto& bounds = cell_bounds();
  for (InterestCell c = 0; c < INTEREST_CELLS; ++c) {
    if (sphere::angle(centre, bounds[c].centre) <= reach + bounds[c].radius) add_cell(cache.cells, c);
  }
  cache.centre = centre;
  cache.valid = true;
  return cache.cells;
}

// The changed units indexed once for every player: their normalised path
// points, their ids, and the units by owner and by the interest cells their
// points lie in.
class ChangedUnits {
 public:
  explicit ChangedUnits(const std::vector<const protocol::UnitRecord*>& records) : records_(records) {
    const std::size_t n = records.size();
    point_start_.reserve(n + 1);
    by_id_.reserve(n);
    std::vector<std::pair<InterestCell, std::uint32_t>> cell_entries;
    cell_entries.reserve(n * 2);
    for (std::uint32_t i = 0; i < n; ++i) {
      const protocol::UnitRecord& u = *records[i];
      point_start_.push_back(static_cast<std::uint32_t>(points_.size()));
      CellBits cells{};
      for (const Vec3& p : u.path.points) {
        points_.push_back(nav::normalise(p));
        const InterestCell c = interest_cell_of(points_.back());
        if (!((cells[c >> 6] >> (c & 63)) & 1u)) {
          add_cell(cells, c);
          cell_entries.emplace_back(c, i);
        }
      }
      ids_.insert(UnitId{u.id});
      by_id_.emplace_back(UnitId{u.id}, i);
      by_owner_[u.owner].push_back(i);
    }
    point_start_.push_back(static_cast<std::uint32_t>(points_.size()));
    std::sort(by_id_.begin(), by_id_.end());
    std::sort(cell_entries.begin(), cell_entries.end());
    cell_start_.assign(INTEREST_CELLS + 1, 0);
    in_cell_.reserve(cell_entries.size());
    for (const auto& [c, i] : cell_entries) {
      ++cell_start_[c + 1];
      in_cell_.push_back(i);
    }
    for (std::size_t c = 0; c < INTEREST_CELLS; ++c) cell_start_[c + 1] += cell_start_[c];
  }

  // The units to send to a session: those it owns or knows, and those with
  // a path point in the update cone of its view centre; ascending by index.
  void select(PlayerSession& s, const PlayerId& pid, std::vector<std::uint32_t>& out) const {
    out.clear();
    if (auto it = by_owner_.find(pid); it != by_owner_.end()) out = it->second;
    ids_.for_each_common(s.known_units, [&](UnitId id) {
      const auto at = std::lower_bound(by_id_.begin(), by_id_.end(), std::pair{id, std::uint32_t{0}});
      // An id changed twice in one list is sent once per entry, as listed.
      for (auto k = at; k != by_id_.end() && k->first == id; ++k) out.push_back(k->second);
    });
    if (const std::optional<Vec3> centre = s.view_center()) {
      const CellBits& near = update_cells(s, *centre);
      for (std::size_t w = 0; w < near.size(); ++w) {
        for (std::uint64_t bits = near[w]; bits != 0; bits &= bits - 1) {
          const std::size_t c = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
          for (std::uint32_t k = cell_start_[c]; k < cell_start_[c + 1]; ++k) {
            const std::uint32_t i = in_cell_[k];
            for (std::uint32_t p = point_start_[i]; p < point_start_[i + 1]; ++p) {
              if (nav::dot(*centre, points_[p]) >= UPDATE_VIEW_COS) {
                out.push_back(i);
                break;
              }
            }
          }
        }
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  const protocol::UnitRecord& record(std::uint32_t i) const { return *records_[i]; }

 private:
  const std::vector<const protocol::UnitRecord*>& records_;
  std::vector<Vec3> points_;
  std::vector<std::uint32_t> point_start_;
  IdBitSet<UnitId> ids_;
  std::vector<std::pair<UnitId, std::uint32_t>> by_id_;
  PlayerMap<std::vector<std::uint32_t>> by_owner_;
  std::vector<std::uint32_t> cell_start_;
  std::vector<std::uint32_t> in_cell_;
};

}  // namespace

void World::broadcast_units(const std::vector<protocol::UnitRecord>& list) {
  if (list.empty()) return;
  std::vector<const protocol::UnitRecord*> records;
  records.reserve(list.size());
  for (const auto& u : list) records.push_back(&u);
  send_unit_updates(records);
}

void World::end_update_batch() {
  if (update_batch_depth_ == 0 || --update_batch_depth_ > 0 || !units_held_) return;
  units_held_ = false;
  for (auto& [pid, s] : sessions) {
    if (s.holds_units()) s.flush_units();
  }
}

void World::send_unit_updates(const std::vector<const protocol::UnitRecord*>& records) {
  if (records.empty() || sessions.empty()) return;
  const ChangedUnits changed(records);
  std::vector<std::uint32_t> picked;
  for (auto& [pid, s] : sessions) {
    if (s.closing()) continue;
    changed.select(s, pid, picked);
    if (picked.empty()) continue;
    std::vector<protocol::UnitRecord> out;
    out.reserve(picked.size());
    for (std::uint32_t i : picked) {
      const protocol::UnitRecord& u = changed.record(i);
      s.known_units.insert(UnitId{u.id});
      out.push_back(u);
    }
    // Inside a world-lock section the records wait for the next message to
    // the player or the section's end; who hears of them is decided now.
    if (update_batch_depth_ > 0) {
      s.hold_units(std::move(out));
      units_held_ = true;
    } else {
      detail::send_units(s, std::move(out));
    }
  }
}

void World::broadcast_buildings(const std::vector<protocol::BuildingRecord>& list) {
  if (list.empty()) return;
  std::vector<Vec3> pos;
  pos.reserve(list.size());
  for (const auto& b : list) pos.push_back(nav::normalise(b.position));
  for (auto& [pid, s] : sessions) {
    if (s.closing()) continue;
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
    if (!out.empty()) detail::send_buildings(s, std::move(out));
  }
}

void World::send_vein_update(VeinId vein, bool remains, std::uint32_t amount) {
  const Vein* v = veins.find(vein);
  if (v == nullptr) return;
  for (auto& [pid, s] : sessions) {
    if (s.closing() || !s.can_see(v->position)) continue;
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
  sessions.send_all(msg);
}

}  // namespace server
