/*
 * Founds a player's capital: a town hall, a ring of wall pieces and towers around it, the starting
 * goods and the first villagers. The task reads what it needs under the world lock, does the
 * terrain checks and the ring plan without it, then takes the lock again to write the founding in
 * one go. A last section sends the new buildings and units out. Since the lock is let go between
 * the phases, the second one asks again whether the player already has a capital.
 */
#include "kelvo/server/orders/capital.hpp"

#include <cmath>
#include <limits>

#include "kelvo/base/log.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/core/noise.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/nav/trees.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/orders/site_checks.hpp"
#include "kelvo/server/orders/spawn.hpp"

namespace server {

namespace {

constinit kelvo::log::Logger logger("kelvo_server");

using protocol::BuildingKind;

// 2π × 40 / 4. This spacing and the sine and cosine below are worked out for a ring radius of 40,
// so they must change together with WALL_RING_RADIUS.
constexpr double kGateSpacing = 62.83185307179586;  // a quarter of the ring
constexpr double kTowerOffset = 4.6;
constexpr double kWallMargin = 6.2;
// The length aimed at; plan_wall_ring stretches or shrinks the pieces so that a whole number fills
// each stretch.
constexpr double kSegmentLength = 2.35;
constexpr double kSinRing = 0.0031392194554877278;  // sin(40 / 12742)
constexpr double kCosRing = 0.9999950726384657;     // cos(40 / 12742)
constexpr float kBuildableSlope = 0.4f;
constexpr double kVeinClearance = 0.5;
// The ring radius of 40 plus kWallBand, so that the search reaches the outer edge of the band
// capital_trees clears.
constexpr double kTreeReach = 43.1;
constexpr double kWallBand = 3.1;
// Six hours in seconds.
constexpr double kMorning = 21600.0;

// s is a length along the ring, not an angle: 0 lies east of n and a quarter of the ring further
// lies north. n must be a unit vector.
Vec3 ring_point(const Vec3& n, const sphere::LocalFrame& f, double s) {
  const double th = s / WALL_RING_RADIUS;
  return sphere::normalise(n * kCosRing + (f.east * std::cos(th) + f.north * std::sin(th)) * kSinRing);
}

}  // namespace

// Each of the four stretches between gates is 62.83 - 2 × 6.2 = 50.43 long and gets 21 pieces of
// about 2.40. With the 8 towers that makes 92 slots, and 96 in total with the gates.
WallRingPlan plan_wall_ring(const nav::NavData& nav, const Vec3& n, float rotation) {
  const double base = static_cast<double>(rotation) * WALL_RING_RADIUS;
  std::vector<WallSlot> slots;
  for (int k = 0; k < 4; ++k) {
    const double g = base + k * kGateSpacing;
    slots.push_back({g - kTowerOffset, 1});
    slots.push_back({g + kTowerOffset, 1});
  }
  for (int k = 0; k < 4; ++k) {
    const double start = base + k * kGateSpacing + kWallMargin;
    const double end = base + (k + 1) * kGateSpacing - kWallMargin;
    const double length = end - start;
    if (!(length > 0.0)) continue;
    const long m = std::max(1L, std::lround(length / kSegmentLength));
    // The half step puts each piece in the middle of its share of the stretch, so the pieces keep
    // clear of both margins.
    for (long j = 0; j < m; ++j) slots.push_back({start + length / static_cast<double>(m) * (j + 0.5), 0});
  }
  // Sorted before numbering: the index a piece or barrier carries is its place along the ring,
  // towers and walls mixed.
  sort_by_f64(slots);

  WallRingPlan plan;
  // Gates have no slot, so they take indices down from the top of the range (~0 is 4294967295),
  // clear of the slot indices that count up from 0.
  for (std::uint32_t k = 0; k < 4; ++k) plan.barriers.push_back({~k, BarrierKind::Gate});
  const sphere::LocalFrame f = sphere::local_frame(n);
  std::uint32_t natural = 0;
  for (std::uint32_t i = 0; i < slots.size(); ++i) {
    const Vec3 v = ring_point(n, f, slots[i].arc);
    std::optional<BarrierKind> barrier;
    // The first match names the barrier: water before river before slope. Without an atlas only
    // rivers can bar a slot.
    if (nav.atlas && atlas::sample_biome(*nav.atlas, v).first == atlas::WATER_CLASS) {
      barrier = BarrierKind::Water;
    } else if (const auto* r = nav.rivers.get(); r != nullptr && r->is_near(v, 0.5, 40.0, 0.0)) {
      barrier = BarrierKind::River;
    } else if (nav.atlas && atlas::slope_at(*nav.atlas, v) > kBuildableSlope) {
      barrier = BarrierKind::Steep;
    }
    if (barrier) {
      plan.barriers.push_back({i, *barrier});
      ++natural;
    } else {
      plan.pieces.push_back({v, noise::heading_toward(n, v), i, slots[i].post});
    }
  }
  // Gates count as walled. With 6 of the 92 slots barred, the walled share is (4 + 86) / 96 =
  // 0.9375 and the natural share 6 / 96 = 0.0625.
  plan.total = static_cast<std::uint32_t>(slots.size()) + 4;
  const float total = static_cast<float>(plan.total);
  plan.walled_share = static_cast<float>(4 + plan.pieces.size()) / total;
  plan.natural_share = static_cast<float>(natural) / total;
  return plan;
}

std::vector<WallPiece> drop_pieces_near_veins(const nav::NavData& nav, const std::vector<WallPiece>& pieces) {
  std::vector<WallPiece> out;
  for (const WallPiece& p : pieces) {
    if (!nav::vein_within(nav, unit_or_zero(p.position), kVeinClearance)) out.push_back(p);
  }
  return out;
}

std::vector<std::uint64_t> capital_trees(const nav::NavData& nav, std::uint64_t world_seed, const Vec3& n, double h) {
  std::vector<std::uint64_t> out;
  for (const auto& t : nav::trees_near(nav, n, kTreeReach, {}, world_seed)) {
    const double d = sphere::distance(n, t.centre);
    // Clears the hall's site and a band of 3.1 on either side of the wall line; trees between the
    // two stay.
    if (d <= h + SITE_MARGIN || std::fabs(d - WALL_RING_RADIUS) <= kWallBand) out.push_back(t.key);
  }
  return out;
}

// The result lies after clock: a local time of 20000 gives clock + 1600, and exactly 21600 gives
// the morning a whole day later. The longitude of n sets the local time.
double next_morning(const Vec3& n, double clock) {
  const double local = calendar::local_time_of_day(clock, std::atan2(n.x, n.z));
  return local < kMorning ? clock + (kMorning - local) : clock + (calendar::DAY_SECS - local + kMorning);
}

void found_capital_task(SharedWorld& world, nav::NavData& nav, const PlayerId& player, Vec3 position,
                        float rotation) {
  run_order_task("fondazione della capitale", [&] {
    // No refusal text exists for a place or rotation that is no number.
    if (!is_direction(position) || !std::isfinite(rotation)) return;
    // The geometry works on the unit vector, while the hall's record and the capital's position
    // keep the vector as it was sent.
    const Vec3 n = sphere::normalise(position);

    // Phase 1: the checks, the lock held only to read.
    std::optional<Vec3> capital;
    std::optional<HomeZone> zone;
    std::uint64_t seed = 0;
    world.with([&](World& w) {
      capital = w.player_position(player);
      zone = w.home_zone(player);
      seed = w.settings.seed;
    });
    if (capital) return send_refusal(world, player, capital_reason::ALREADY);
    if (!zone) return send_refusal(world, player, capital_reason::NO_TERRITORY);
    // The whole ring must fit in the home zone: with a zone radius of 100 the hall may stand up to
    // 60 from the centre. A zone smaller than the ring leaves only the centre itself.
    if (distance_gu(n, zone->centre) > std::max(zone->radius - WALL_RING_RADIUS, 0.0)) {
      return send_refusal(world, player, capital_reason::BORDER);
    }
    const double h = nav::footprint_radius(nav, BuildingKind::TownHall);
    if (const auto reason = check_site_terrain(nav, seed, BuildingKind::TownHall, n)) {
      return send_refusal(world, player, *reason);
    }
    const WallRingPlan plan = plan_wall_ring(nav, n, rotation);
    // Judged before the pieces near veins are dropped, so a vein on the ring leaves a gap but does
    // not cost the founding.
    if (plan.walled_share < WALLED_SHARE_MIN) return send_refusal(world, player, capital_reason::ROUGH);
    const std::vector<WallPiece> pieces = drop_pieces_near_veins(nav, plan.pieces);
    const std::vector<std::uint64_t> trees = capital_trees(nav, seed, n, h);

    // The footprints depend on nothing the World holds.
    const std::vector<std::uint64_t> hall_cells = nav::footprint_cells(nav, n, rotation, BuildingKind::TownHall);
    // Kept in step with pieces: the founding reads both by the same index.
    std::vector<std::vector<std::uint64_t>> piece_cells;
    for (const WallPiece& p : pieces) {
      piece_cells.push_back(nav::footprint_cells(nav, unit_or_zero(p.position), p.yaw,
                                                 p.tower ? BuildingKind::WatchTower : BuildingKind::WallSegment));
    }

    // Phase 2: the founding, in one section, so that nobody sees a town hall
    // without its settlement or its goods.
    std::vector<protocol::BuildingRecord> built;
    std::vector<protocol::UnitRecord> units;
    const bool founded = world.with([&](World& w) {
      // Nothing has been written yet, so giving up here leaves the world and the nav data as they
      // were.
      if (w.player_position(player)) return false;  // another order of the player was first
      nav.block_cells(hall_cells);
      const auto hall = w.add_building(player, BuildingKind::TownHall, position, rotation, {}, hall_cells, true, true,
                                       1.0f, std::nullopt);
      const BuildingId hall_id{hall.id};
      // The settlement comes before the links: the hall, the wall pieces and the villagers are all
      // tied to it below.
      w.ensure_settlement(hall_id);
      w.link_building_settlement(hall_id);
      const SettlementId settlement = settlement_of(hall_id);
      if (protocol::BuildingRecord* b = w.buildings.find(hall_id)) {
        for (const auto& e : balance::balance_current().food.starting) {
          if (e.amount > 0) b->stock.add(e.resource, e.amount);
        }
        // Copied only after the goods are in stock, so the record broadcast later shows them.
        built.push_back(*b);
      }
      w.capital_positions[player] = position;
      // The player may have left since giving the order; the world's own entry above is set either
      // way.
      if (auto* s = w.sessions.find(player)) s->capital = position;

      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const WallPiece& p = pieces[i];
        nav.block_cells(piece_cells[i]);
        const auto piece = w.add_building(player, p.tower ? BuildingKind::WatchTower : BuildingKind::WallSegment,
                                          unit_or_zero(p.position), p.yaw, {}, piece_cells[i], false, false, 1.0f,
                                          std::nullopt);
        w.link_building_settlement(BuildingId{piece.id});
        built.push_back(piece);
      }

      if (!trees.empty()) {
        std::vector<TreeId> felled;
        for (std::uint64_t key : trees) {
          // Cleared for a capital: never to grow again.
          w.felled_trees.set(TreeId{key}, std::numeric_limits<double>::infinity());
          felled.push_back(TreeId{key});
        }
        w.send_tree_update(felled);
      }

      // Spawned after the hall and the wall have blocked their cells, so the nav data passed in
      // already holds them.
      units = spawn_starting_villagers(w, nav, player);
      for (const auto& u : units) w.settlement_links.link_unit(UnitId{u.id}, settlement);
      if (auto s = w.settlements.find(settlement); s != w.settlements.end()) {
        // Counts the villagers that were really spawned.
        s->second.population = static_cast<std::uint32_t>(units.size());
        s->second.housing_capacity = protocol::building_housing(BuildingKind::TownHall);
        // Its villagers stand on the map as units.
        s->second.live = 1;
        s->second.next_daily_step = next_morning(n, w.clock);
      }

      // The start of play goes to everybody at once; a founding alone counts
      // among the lists the founder's news may set off: every fresh key
      // founds once.
      const bool started = w.try_start_game();
      if (started) w.broadcast(protocol::ServerMsg{w.player_list()});
      else w.announce_player_list(player, w.sessions.find(player));
      if (started) start_of_play(w, nav);
      w.save_marks.mark_world();
      return true;
    });
    // The order that lost the race ends without a refusal.
    if (!founded) return;

    // Phase 3: the announcement.
    world.with([&](World& w) {
      w.broadcast_buildings(built);
      w.broadcast_units(units);
      // The shares come from the plan, before pieces near veins were dropped, so the piece count
      // can be lower than the walled share suggests.
      logger->info(
          "{} ha fondato la capitale: {} pezzi di cinta ({:.0f}% perimetro murato, {:.0f}% barriera naturale), {} "
          "alberi abbattuti",
          protocol::player_id_text(player), pieces.size(), plan.walled_share * 100.0f, plan.natural_share * 100.0f,
          trees.size());
    });
  });
}

}  // namespace server
