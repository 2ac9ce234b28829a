#pragma once
// Whether a building may stand at a site, as far as the client can tell: not
// on water or a river, not on ground too steep for its kind, not among the
// trees the terrain shows (for the kinds that do not clear them), not
// against another building and not on an ore vein. The client only proposes:
// the server checks the placement again and may still refuse it.

#include <cstdint>
#include <string_view>
#include <unordered_set>

#include <glm/vec3.hpp>

#include "game/building_registry.hpp"
#include "game/vein_assets.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/protocol/footprint.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "rivers/river_index.hpp"

namespace game::buildings {

// Gaps the rules keep, in world units along the surface.
inline constexpr double TREE_CLEARANCE = 0.6;
inline constexpr double BUILDING_GAP = 0.3;
inline constexpr double VEIN_CLEARANCE = 2.0;

// What the rules read of the world. Rivers are optional: without the index
// the river rule and the trees' river test are skipped. The felled cells are
// the trees the server has cut: the terrain no longer shows them, so they
// hold back no site.
struct SiteWorld {
  const atlas::Atlas& atlas;
  const rivers::ClientRiverIndex* rivers = nullptr;
  // `planet::tree_seed_hash` of the world seed.
  std::uint64_t tree_seed_hash = 0;
  const footprint::Footprints& footprints;
  const BuildingRegistry& buildings;
  const veins::VeinRegistry& veins;
  const std::unordered_set<std::uint64_t>* felled = nullptr;
};

// The first rule a site breaks, in the order they are tested (the cheap point
// rules first).
enum class SiteFault : std::uint8_t { None, Water, River, Slope, Trees, Building, Vein };

// What the player is told of a fault: why the site may not be built on, in
// a few plain words; empty for `None`.
std::string_view fault_text(SiteFault fault);

// The reach of a kind's footprint from its origin; 0 without an entry.
double footprint_reach(const footprint::Footprints& footprints, protocol::BuildingKind kind);

// The rules for a building of reach `radius` under the kind's `check`.
SiteFault site_fault(const SiteWorld& world, const protocol::SiteCheck& check, double radius, const glm::dvec3& dir);

// The rules for a building of `kind` at `dir` (any length).
SiteFault site_fault(const SiteWorld& world, protocol::BuildingKind kind, const glm::dvec3& dir);
bool site_valid(const SiteWorld& world, protocol::BuildingKind kind, const glm::dvec3& dir);

}  // namespace game::buildings
