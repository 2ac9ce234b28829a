#pragma once
// The ground a building's site clears. The kinds whose placement clears the
// trees of their site (the farms, the town hall, walls and towers, the pier)
// are refused by no tree, and no tree stands inside them afterwards: when
// such a building is reported, the trees within its footprint's reach plus
// the site margin leave the terrain (they vanish; nobody felled them), and
// planet::CLEARED_TREES keeps every chunk built later, and every layer
// waiting to be spawned, from placing them again. A building that goes
// gives its ground back to the next layer built there, as a tree that grew
// back does. The sites of the kinds that keep clear of trees (the house and
// the warehouse) still count these trees, as the server's check does.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "game/building_assets.hpp"
#include "game/building_registry.hpp"
#include "kelvo/engine/system.hpp"
#include "planet/tree_layer.hpp"

namespace trees {

// The margin a site keeps from a tree beyond its footprint, in game units.
inline constexpr double SITE_MARGIN = 0.6;

// The tree cells a building of `kind` at `position` clears: none for the
// kinds that keep clear of trees.
std::vector<std::uint64_t> site_cleared_cells(const footprint::Footprints& footprints, protocol::BuildingKind kind,
                                              const glm::dvec3& position);

// The clearing sites as last applied, by building id, and how many of them
// clear each cell.
struct SiteClearings {
  struct Site {
    protocol::BuildingKind kind{};
    glm::dvec3 position{};
    std::vector<std::uint64_t> cells;
  };
  std::unordered_map<std::uint64_t, Site> sites;
  std::unordered_map<std::uint64_t, std::uint32_t> clearing;
  bool footprints_seen = false;
};

// Every frame, after the server's cuts: follows the buildings the client
// knows into CLEARED_TREES and removes the standing trees a new site clears.
void clear_building_sites(std::optional<engine::Res<game::buildings::BuildingRegistry>> registry,
                          std::optional<engine::Res<game::buildings::BuildingAssets>> assets,
                          engine::Local<SiteClearings> clearings,
                          engine::Query<engine::Entity, const planet::Tree&> trees, engine::Commands commands);

}  // namespace trees
