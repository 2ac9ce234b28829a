/*
 * Works out from the client's own registries why a construction site is not progressing.
 * site_wait() first rules out sites that need no answer, then combines a count of builders with
 * the materials that stores can supply. in_own_territory() separately tests a direction against
 * the player's zone.
 */
#include "game/site_wait.hpp"

#include <algorithm>

#include "kelvo/base/numeric.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "kelvo/protocol/sphere_path.hpp"

namespace game {

bool SiteWait::covered(const protocol::StockEntry& missing) const {
  return missing.amount == 0 || in_store.amount_of(missing.resource) >= missing.amount;
}

std::uint32_t builders_on(const units::UnitRegistry& units, std::uint64_t site) {
  std::uint32_t n = 0;
  for (const auto& [id, u] : units.units) {
    if (!u.task) continue;
    const auto* c = std::get_if<protocol::JobTarget::Construction>(&u.task->value);
    if (c && c->site == site) ++n;
  }
  return n;
}

protocol::Stock materials_in_store(const protocol::BuildingRecord& site,
                                   const buildings::BuildingRegistry& buildings) {
  protocol::Stock out;
  for (const protocol::StockEntry& need : site.missing.entries) {
    // Skips materials no longer needed and a resource already added by an earlier entry, so a
    // repeated entry is not counted twice.
    if (need.amount == 0 || out.amount_of(need.resource) > 0) continue;
    std::uint32_t held = 0;
    for (const auto& [id, b] : buildings.records) {
      if (id == site.id || b.owner != site.owner || !b.completed || !protocol::building_info(b.kind).stores_goods)
        continue;
      // Stores holding 20 and 25 give 45; with 30 missing, the result is capped at 30. Saturation
      // keeps huge stocks from wrapping round to a small number.
      held = kelvo::saturating_add(held, b.stock.amount_of(need.resource));
    }
    out.add(need.resource, std::min(held, need.amount));
  }
  return out;
}

std::optional<SiteWait> site_wait(const protocol::BuildingRecord& site, const buildings::BuildingRegistry& buildings,
                                  const units::UnitRegistry& units, const Session& session) {
  if (site.completed || !session.my_id || *session.my_id != site.owner) return std::nullopt;
  return SiteWait{builders_on(units, site.id), materials_in_store(site, buildings)};
}

std::optional<bool> in_own_territory(const Session& session, const glm::dvec3& dir) {
  std::optional<protocol::Circle> zone;
  if (session.my_id) {
    if (const auto it = session.territories.find(*session.my_id); it != session.territories.end())
      zone = protocol::Circle{it->second.centre, it->second.radius};
  }
  // The list of territories in view takes precedence; the zone assigned to the player is the
  // fallback when that list has no own entry.
  if (!zone && session.territory) zone = protocol::Circle{session.territory->centre, session.territory->radius};
  if (!zone) return std::nullopt;
  return protocol::in_range_on_sphere(*zone, dir, 0.0);
}

}  // namespace game
