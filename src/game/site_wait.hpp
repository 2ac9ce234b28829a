#pragma once
// What holds an own construction site back, as the client's mirrors tell it:
// its builders (the own units whose task is to build it) and, of the
// materials it still lacks, what the owner's finished stores hold. Builders
// fetch what the stores hold, so a site with something in store and nobody
// on it waits only for the player: the site's info, its popover and the
// settlement panel say so, with the remedy. The server decides in the end;
// units the client does not see (far from the view) are not counted.

#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/vec3.hpp>

#include "game/building_registry.hpp"
#include "game/session.hpp"
#include "game/unit_registry.hpp"
#include "kelvo/protocol/records.hpp"
#include "kelvo/protocol/stock.hpp"

namespace game {

inline constexpr std::string_view NO_BUILDERS_TEXT = "No builders: select villagers and right-click the site";

struct SiteWait {
  std::uint32_t builders = 0;
  // Of each missing material, what the stores hold, at most what is missing;
  // only materials they hold some of, in the order of `missing`.
  protocol::Stock in_store;
  // Nobody builds, and the builders would find something to fetch.
  bool waits_for_builders() const { return builders == 0 && !in_store.entries.empty(); }
  // Whether the stores hold all that is missing of `r` (nothing to gather).
  bool covered(const protocol::StockEntry& missing) const;
  bool operator==(const SiteWait&) const = default;
};

// The own units whose task is to build `site`.
std::uint32_t builders_on(const units::UnitRegistry& units, std::uint64_t site);

// Of the site's missing materials, what the finished storage buildings of
// its owner hold (wherever they stand: builders search them all).
protocol::Stock materials_in_store(const protocol::BuildingRecord& site, const buildings::BuildingRegistry& buildings);

// None for a finished building and for a site that is not the local
// player's (before the server names the player nothing is).
std::optional<SiteWait> site_wait(const protocol::BuildingRecord& site, const buildings::BuildingRegistry& buildings,
                                  const units::UnitRegistry& units, const Session& session);

// Whether a direction lies in the local player's territory, where villagers
// go; none while the client knows no territory of the player's.
std::optional<bool> in_own_territory(const Session& session, const glm::dvec3& dir);

}  // namespace game
