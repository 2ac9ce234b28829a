// What a player may see: the vision circles of its zones, settlements and
// scouts, and those of its guild allies' zones.

#include <cmath>

#include "kelvo/protocol/balance.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/state.hpp"

namespace server {

namespace {

// cos(140 / 12742): a settlement's circle when its owner has no zone.
constexpr double kSettlementCos = 0.9999396403788591;

// The radius is a length along the surface: divided by the planet's radius it becomes an angle,
// kept as its cosine. Radius 0 gives 1, and a wider circle gives a smaller number.
VisionCircle circle(const Vec3& centre, double radius_gu) {
  return VisionCircle{nav::normalise(centre), std::cos(radius_gu / nav::PLANET_RADIUS_GU)};
}

}  // namespace

// Leaves the player out, so vision_circles can put it first without counting it twice; empty
// without a guild.
std::vector<PlayerId> World::guild_mates(const PlayerId& player) const {
  std::vector<PlayerId> out;
  const Guild* guild = guilds.guild_of(player);
  if (guild == nullptr) return out;
  for (const PlayerId& m : guild->members) {
    if (m != player) out.push_back(m);
  }
  return out;
}

std::vector<VisionCircle> World::vision_circles(const PlayerId& player) const {
  std::vector<VisionCircle> out;
  std::vector<PlayerId> holders{player};
  for (const PlayerId& ally : guild_mates(player)) holders.push_back(ally);
  for (const PlayerId& holder : holders) {
    const std::vector<Zone> zones = territory_zones(holder);
    if (!zones.empty()) {
      for (const Zone& z : zones) out.push_back(circle(z.centre, z.radius));
      // Zones replace the settlement circles, for an ally as for the player; only a holder with no
      // zone falls through to its settlements.
      continue;
    }
    for (SettlementId id : player_settlements(holder)) {
      auto s = settlements.find(id);
      if (s != settlements.end()) out.push_back(VisionCircle{nav::normalise(s->second.centre), kSettlementCos});
    }
  }
  // Asks for the player's own units, not each holder's: allies' scouts add nothing.
  for (UnitId id : units.owned_by(player)) {
    const protocol::UnitRecord* u = units.find(id);
    if (u == nullptr || u->kind != protocol::UnitKind::Scout) continue;
    // Where the scout is at the current clock, so the circle goes stale as it moves.
    const Vec3 p = u->path.position_at(clock, nav::PLANET_RADIUS_GU).position;
    out.push_back(circle(p, balance::balance_current().people.scout_vision_gu));
  }
  return out;
}

// Leaves known_veins as it is: a repeated call returns the same veins until they are recorded
// there.
std::vector<protocol::VeinAmount> World::visible_veins(const PlayerSession& session) const {
  std::vector<protocol::VeinAmount> out;
  for (const auto& [id, amount] : veins.changed_amounts()) {
    if (session.known_veins.contains(id)) continue;
    const Vein* v = veins.find(id);
    if (v == nullptr || !session.can_see(v->position)) continue;
    out.push_back({id.value, amount});
  }
  return out;
}

std::vector<ViewPoint> player_view_points(const Sessions& sessions) {
  std::vector<ViewPoint> out;
  for (const auto& [pid, s] : sessions) {
    if (s.closing()) continue;
    // The reported view wins over the capital; a session with neither gets no entry.
    const auto& centre = s.reported_center ? s.reported_center : s.capital;
    if (centre) out.push_back({nav::normalise(*centre), s.vision});
  }
  return out;
}

// The dot product of two unit vectors is at least -1, so a cosine bound of -2 admits every
// direction, whatever the centre.
std::vector<VisionCircle> spectator_vision() { return {VisionCircle{Vec3{1.0, 0.0, 0.0}, -2.0}}; }

}  // namespace server
