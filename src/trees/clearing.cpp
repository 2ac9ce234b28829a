/*
 * Keeps trees off the ground of registered buildings whose kind clears them. Each pass compares
 * the registry with the sites remembered in the system's local state, releases the cells of sites
 * that went or changed, then takes those of new ones. Cells that opened or closed go to the
 * planet's shared set under its lock, and standing trees on newly cleared cells are despawned.
 */
#include "trees/clearing.hpp"

#include <mutex>
#include <unordered_set>

#include "kelvo/protocol/kinds.hpp"
#include "planet/tree_points.hpp"
#include "planet/world_data.hpp"

namespace trees {

std::vector<std::uint64_t> site_cleared_cells(const footprint::Footprints& footprints, protocol::BuildingKind kind,
                                              const glm::dvec3& position) {
  if (!protocol::site_check(kind).clears_trees) return {};
  const auto it = footprints.find(kind);
  // A kind without a footprint still clears the margin around its point.
  const double reach = it == footprints.end() ? 0.0 : footprint::footprint_radius(it->second);
  return planet::tree_cells_within(position, reach + SITE_MARGIN);
}

void clear_building_sites(std::optional<engine::Res<game::buildings::BuildingRegistry>> registry,
                          std::optional<engine::Res<game::buildings::BuildingAssets>> assets,
                          engine::Local<SiteClearings> clearings,
                          engine::Query<engine::Entity, const planet::Tree&> trees, engine::Commands commands) {
  if (!registry) return;
  SiteClearings& c = *clearings;
  // The footprints come once, at start-up; sites applied without them take
  // their reach again.
  const bool footprints_now = assets && !c.footprints_seen;
  if (!registry->is_changed() && !footprints_now) return;
  static const footprint::Footprints none;
  const footprint::Footprints& footprints = assets ? (**assets).footprints : none;
  const auto& records = (**registry).records;

  std::vector<std::uint64_t> opened, cleared;
  auto release = [&](const SiteClearings::Site& site) {
    for (std::uint64_t cell : site.cells) {
      const auto it = c.clearing.find(cell);
      if (it == c.clearing.end()) continue;
      // Sites can share a cell, so it is counted: with two sites on it, losing one takes the count
      // from 2 to 1 and the cell stays cleared.
      if (--it->second == 0) {
        c.clearing.erase(it);
        opened.push_back(cell);
      }
    }
  };
  // The remembered cells were found without footprints, so each site is dropped here and, if still
  // registered, taken again below with its full reach.
  if (footprints_now) {
    c.footprints_seen = true;
    for (const auto& [id, site] : c.sites) release(site);
    c.sites.clear();
  }
  for (auto it = c.sites.begin(); it != c.sites.end();) {
    const auto r = records.find(it->first);
    if (r != records.end() && r->second.kind == it->second.kind && r->second.position == it->second.position) {
      ++it;
      continue;
    }
    // A site that moved or changed kind gives back its old cells here and is taken anew below
    // under the same id.
    release(it->second);
    it = c.sites.erase(it);
  }
  for (const auto& [id, record] : records) {
    if (c.sites.contains(id) || !protocol::site_check(record.kind).clears_trees) continue;
    SiteClearings::Site site{record.kind, record.position, site_cleared_cells(footprints, record.kind, record.position)};
    for (std::uint64_t cell : site.cells) {
      if (++c.clearing[cell] == 1) cleared.push_back(cell);
    }
    c.sites.emplace(id, std::move(site));
  }
  if (opened.empty() && cleared.empty()) return;

  std::unordered_set<std::uint64_t> gone;
  {
    planet::FelledTrees& set = planet::CLEARED_TREES;
    std::unique_lock lock(set.mutex);
    // A cell both given back and taken again in one pass is cleared.
    for (std::uint64_t cell : opened) set.keys.erase(cell);
    for (std::uint64_t cell : cleared) {
      set.keys.insert(cell);
      gone.insert(cell);
    }
  }
  if (gone.empty()) return;
  // One walk over the standing trees, only in a pass that clears ground.
  for (auto [entity, tree] : trees) {
    // A tree's id is matched directly against the cell keys.
    if (gone.contains(tree.id)) commands.despawn(entity);
  }
}

}  // namespace trees
