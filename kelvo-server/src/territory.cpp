/*
 * Finds each new player a start territory and records it. A request goes through ZoneAssignQueue
 * to a single worker thread, which calls assign_start_territory; that searches outward in rings
 * from the spawn centre and stores the first site passing the numbered tests for ground, spacing
 * and land. The search runs with the world released, so the player's state is checked both before
 * and after it. ZONE_ASSIGN_LOCK covers the whole assignment, and with it the memo that lets later
 * searches go on where earlier ones stopped.
 */
#include "kelvo/server/territory.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numbers>

#include "kelvo/base/log.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/noise.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/server/fatal.hpp"
#include "kelvo/server/nav/cell.hpp"

namespace server {

namespace {

constinit kelvo::log::Logger logger("kelvo_server");

// With a step of 260 the last ring lies at most 104000 game units from the spawn centre.
constexpr int kRings = 400;
constexpr double kRingStep = 260.0;
constexpr double kCandidateSpacing = 280.0;
constexpr double kMaxHeight = 1800.0;
constexpr double kMaxLatitude = 66.0;
constexpr float kMinFlatFraction = 0.35f;
constexpr float kMaxFlatSlope = 0.35f;
constexpr auto kRiverWait = std::chrono::seconds(120);
constexpr auto kRiverPoll = std::chrono::milliseconds(100);

// One search at a time: each sees the territories made before it.
std::mutex ZONE_ASSIGN_LOCK;

double deg(double rad) { return rad * 180.0 / std::numbers::pi; }
double rad(double deg) { return deg * std::numbers::pi / 180.0; }

// Waits up to 120 s for the river data; false when it did not come (or the
// server stops).
void wait_for_rivers(const nav::NavData& nav, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  const auto until = std::chrono::steady_clock::now() + kRiverWait;
  while (!nav.river_near.is_set() && std::chrono::steady_clock::now() < until && !stop.stop_requested()) {
    // Nobody notifies this variable and its predicate is always false. It serves as a sleep of 100
    // ms that a stop request can cut short.
    cv.wait_for(lock, stop, kRiverPoll, [] { return false; });
  }
}

}  // namespace

// y is the polar axis and longitude 0 points along z: latitude 0 gives (0, 0, 1) at longitude 0
// and (1, 0, 0) at longitude 90.
Vec3 lat_lon_dir(double lat_deg, double lon_deg) {
  const double phi = rad(lat_deg), lambda = rad(lon_deg);
  return Vec3{std::sin(lambda) * std::cos(phi), std::sin(phi), std::cos(lambda) * std::cos(phi)};
}

// The inverse of lat_lon_dir, for a unit vector. The clamp catches a y that rounding has pushed
// past 1.
std::pair<double, double> dir_lat_lon(const Vec3& d) {
  return {deg(std::asin(std::clamp(d.y, -1.0, 1.0))), deg(std::atan2(d.x, d.z))};
}

namespace {

// Tests 0 to 4 of a normalised direction, against `rivers` (null: not
// published).
std::uint8_t ground_verdict(const nav::NavData& nav, const rivers::RiverIndex* rivers, const Vec3& p) {
  // Returns the number of the first test that fails, or SITE_SUITABLE. Without an atlas the biome
  // is NO_BIOME, so the answer is 2 and the atlas is not read further on.
  const auto [biome, weight] = nav.atlas ? atlas::sample_biome(*nav.atlas, p) : std::pair<std::uint8_t, float>{atlas::NO_BIOME, 0.0f};
  (void)weight;
  if (biome == atlas::WATER_CLASS) return 0;
  if (rivers != nullptr && rivers->is_near(p, 0.5, 40.0, 0.0)) return 1;
  if (biome == 10 || biome == 11 || biome == atlas::WATER_CLASS || biome == atlas::NO_BIOME) return 2;
  if (nav.atlas) {
    // A height that cannot be sampled does not rule the site out.
    if (const auto h = atlas::sample_height(*nav.atlas, p); h && static_cast<double>(*h) > kMaxHeight) return 3;
  }
  if (std::fabs(dir_lat_lon(p).first) > kMaxLatitude) return 4;
  return SITE_SUITABLE;
}

// Test 7: whether p lies far enough from every territory centre.
bool spaced(const SiteRules& rules, const std::vector<Vec3>& centres, const Vec3& p) {
  // The distance becomes an angle and the angle a cosine, so a larger dot product means closer. A
  // site exactly at the minimum distance passes, as does any site while there are no territories.
  const double min_cos = std::cos(rules.min_distance / nav::PLANET_RADIUS_GU);
  for (const Vec3& e : centres) {
    if (nav::dot(nav::normalise(e), p) > min_cos) return false;
  }
  return true;
}

// Tests 5 and 6 over the spiral samples around p; only reached once test 0
// found a biome, so the atlas is there.
std::uint8_t land_verdict(const nav::NavData& nav, const SiteRules& rules, const Vec3& p) {
  int land = 0, flat = 0;
  for (const Vec3& q : noise::spiral_samples_around(p, rules.radius)) {
    const auto [cls, w] = atlas::sample_biome(*nav.atlas, q);
    (void)w;
    if (cls == atlas::WATER_CLASS || cls == atlas::NO_BIOME) continue;
    ++land;
    if (atlas::slope_at(*nav.atlas, q) <= kMaxFlatSlope) ++flat;
  }
  // Both shares are taken of all 64 samples, so water lowers the flat share too. 22 flat samples
  // give 0.34 and fail with 6, while 23 give 0.36 and pass.
  const float land_fraction = static_cast<float>(land) / 64.0f;
  const float flat_fraction = static_cast<float>(flat) / 64.0f;
  if (rules.spawn.min_land_fraction > land_fraction) return 5;
  if (flat_fraction < kMinFlatFraction) return 6;
  return SITE_SUITABLE;
}

// Where the rings are laid out: the spawn centre and its tangent frame.
struct SearchOrigin {
  Vec3 centre;
  sphere::LocalFrame frame;
};

SearchOrigin search_origin(const SiteRules& rules) {
  const Vec3 c = lat_lon_dir(rules.spawn.spawn_lat, rules.spawn.spawn_lon);
  return {c, sphere::local_frame(c)};
}

// Candidate i of ring d.
Vec3 ring_candidate(const SearchOrigin& o, int d, const SearchRing& ring, std::uint32_t i) {
  const double rho = ring.radius / nav::PLANET_RADIUS_GU;
  // Candidates are spread evenly around the ring. The second term turns each ring by a further
  // fixed angle, so that those of successive rings do not line up.
  const double theta = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(ring.candidates) +
                       d * std::numbers::pi * 0.61803398875;
  return nav::normalise(o.centre * std::cos(rho) +
                        (o.frame.east * std::cos(theta) + o.frame.north * std::sin(theta)) * std::sin(rho));
}

// The memo's answers hold for the same candidates and the same ground tests:
// everything of the rules but the spacing.
bool same_ground_rules(const SiteRules& a, const SiteRules& b) {
  return a.spawn == b.spawn && a.radius == b.radius;
}

}  // namespace

// Runs the tests in the order 0 to 4, 7, 5, 6, leaving the sampling of the surroundings to sites
// that passed the rest. A result of 7 therefore says nothing about the land around the site.
std::uint8_t start_site_check(const nav::NavData& nav, const SiteRules& rules, const std::vector<Vec3>& centres,
                              const Vec3& site) {
  const Vec3 p = nav::normalise(site);
  if (const std::uint8_t v = ground_verdict(nav, nav.rivers.get(), p); v != SITE_SUITABLE) return v;
  if (!spaced(rules, centres, p)) return 7;
  return land_verdict(nav, rules, p);
}

// Radius and number of candidates of ring d, counted from 1. A spawn radius of 100 puts ring 1 at
// 100 with the minimum of 8 candidates and ring 2 at 360 with 9, about 280 units apart. Above 512
// the number stays put and the gaps widen.
SearchRing search_ring(int d, double spawn_radius) {
  const double r = (d - 1) * kRingStep + std::min(spawn_radius, kRingStep);
  std::int64_t n = kelvo::saturating_cast<std::int64_t>(std::ceil(r * 2.0 * std::numbers::pi / kCandidateSpacing));
  if (n < 9) n = 8;
  if (n >= 512) n = 512;
  return {r, static_cast<std::uint32_t>(n)};
}

// Tries the centre, then ring after ring. An empty result means either that no site was found or
// that a stop came, so the caller has to look at the stop token to tell them apart.
std::optional<Vec3> find_start_site(const nav::NavData& nav, const SiteRules& rules, const std::vector<Vec3>& centres,
                                    std::stop_token stop) {
  const SearchOrigin origin = search_origin(rules);
  if (start_site_check(nav, rules, centres, origin.centre) == SITE_SUITABLE) return origin.centre;
  for (int d = 1; d <= kRings; ++d) {
    if (stop.stop_requested()) return std::nullopt;
    const SearchRing ring = search_ring(d, rules.spawn.spawn_radius);
    for (std::uint32_t i = 0; i < ring.candidates; ++i) {
      const Vec3 point = ring_candidate(origin, d, ring, i);
      if (start_site_check(nav, rules, centres, point) == SITE_SUITABLE) return point;
    }
  }
  return std::nullopt;
}

bool StartSiteMemo::exhausted() const { return ring_ > kRings; }

// Does the same search but tests the ground of each candidate once over many calls. Sites with
// good ground are kept in ground_ok_, because only their spacing depends on the territories, and
// ring_ and index_ hold the next candidate to try.
std::optional<Vec3> find_start_site(const nav::NavData& nav, const SiteRules& rules, const std::vector<Vec3>& centres,
                                    StartSiteMemo& memo, std::stop_token stop) {
  const rivers::RiverIndex* rivers = nav.rivers.get();
  // Without river data the answers would lack test 1, so nothing is remembered.
  if (rivers == nullptr) return find_start_site(nav, rules, centres, stop);
  if (memo.rivers_ != rivers || !same_ground_rules(memo.rules_, rules)) {
    memo = StartSiteMemo{};
    memo.rules_ = rules;
    memo.rivers_ = rivers;
  }
  for (const Vec3& site : memo.ground_ok_) {
    if (spaced(rules, centres, nav::normalise(site))) return site;
  }
  // Tries the next candidate, remembering its ground answer.
  const auto suitable = [&](const Vec3& site) {
    const Vec3 p = nav::normalise(site);
    if (ground_verdict(nav, rivers, p) != SITE_SUITABLE || land_verdict(nav, rules, p) != SITE_SUITABLE) return false;
    // Kept before the spacing test: a site too close now, or one found but not assigned in the
    // end, can be offered again by a later call.
    memo.ground_ok_.push_back(site);
    return spaced(rules, centres, p);
  };
  const SearchOrigin origin = search_origin(rules);
  // Ring 0 means the centre has not been tried. The cursor moves on before the test, so it is
  // tried once.
  if (memo.ring_ == 0) {
    memo.ring_ = 1;
    memo.index_ = 0;
    if (suitable(origin.centre)) return origin.centre;
  }
  for (; memo.ring_ <= kRings; ++memo.ring_, memo.index_ = 0) {
    if (stop.stop_requested()) return std::nullopt;
    const SearchRing ring = search_ring(memo.ring_, rules.spawn.spawn_radius);
    while (memo.index_ < ring.candidates) {
      // The index goes up before the test, so after a hit the next call starts with the following
      // candidate.
      const Vec3 point = ring_candidate(origin, memo.ring_, ring, memo.index_++);
      if (suitable(point)) return point;
    }
  }
  return std::nullopt;
}

void assign_start_territory(nav::NavData& nav, SharedWorld& world, const PlayerId& player, std::stop_token stop,
                            bool while_connected) {
  std::lock_guard serial(ZONE_ASSIGN_LOCK);
  wait_for_rivers(nav, stop);
  if (stop.stop_requested()) return;

  SiteRules rules;
  std::vector<Vec3> centres;
  // A player gone before its turn gets its territory at the next join: ground
  // kept for a key that may never come back is ground the next player lacks.
  const auto gone = [&](const World& w) { return while_connected && !w.sessions.contains(player); };
  const bool nothing_to_do = world.with([&](World& w) {
    if (w.home_zone(player) || gone(w)) return true;
    rules.spawn = w.settings.spawn_region;
    centres = w.home_zone_centres();
    return false;
  });
  if (nothing_to_do) return;

  // The memo lives in nav and has no lock of its own; ZONE_ASSIGN_LOCK, held here, keeps two
  // searches from using it at once.
  if (!nav.start_sites) nav.start_sites = std::make_shared<StartSiteMemo>();
  const std::optional<Vec3> site = find_start_site(nav, rules, centres, *nav.start_sites, stop);
  // Without this check a stopped search would be logged as a planet with no room left.
  if (stop.stop_requested()) return;
  const std::string id_text = protocol::player_id_text(player);
  if (!site) {
    logger->error("nessun territorio libero per {}: pianeta saturo o regione di spawn impossibile", id_text);
    return;
  }
  world.with([&](World& w) {
    // Checked again, since the world was open to others during the search. A player who has left
    // by now still gets the zone if it has founded something.
    if (w.home_zone(player)) return;
    if (gone(w) && !w.has_founded(player)) return;
    const HomeZone zone{*site / std::max(glm::length(*site), 1e-12), START_TERRITORY_RADIUS};
    w.home_zones[player] = zone;
    w.save_marks.mark_world();
    if (auto* s = w.sessions.find(player)) {
      s->home = zone;
      s->send(protocol::ServerMsg::TerritoryAssigned{zone.centre, zone.radius});
    }
    w.broadcast(protocol::ServerMsg::Territories{w.home_zones_list()});
    // Among the lists the player's news may set off, as its join's.
    w.announce_player_list(player, w.sessions.find(player));
    const auto [lat, lon] = dir_lat_lon(zone.centre);
    logger->info("territorio assegnato a {}: lat {:.2f} lon {:.2f}", id_text, lat, lon);
  });
}

std::optional<HomeZone> lookup_start_territory(SharedWorld& world, const PlayerId& player) {
  return world.with([&](World& w) { return w.home_zone(player); });
}

// State shared by the queue and its thread, with mu guarding waiting and running. running is true
// from the push that starts a thread until that thread gives up, so a queue has at most one.
struct ZoneAssignQueue::State {
  struct Search {
    std::shared_ptr<SharedWorld> world;
    std::shared_ptr<nav::NavData> nav;
    PlayerId player;
    bool while_connected = false;
  };
  std::mutex mu;
  std::condition_variable_any more;
  std::deque<Search> waiting;
  bool running = false;

  // The thread's body: the searches in order until none has come for LINGER.
  void drain(std::stop_token stop) {
    std::unique_lock lock(mu);
    for (;;) {
      if (!more.wait_for(lock, stop, LINGER, [&] { return !waiting.empty(); }) || stop.stop_requested()) {
        // A stop drops the searches not begun, as it ends the ones running.
        if (stop.stop_requested()) waiting.clear();
        // Cleared under the same lock that found the queue empty. A later push sees it and starts
        // a new thread, so no search is left waiting without one.
        running = false;
        return;
      }
      Search next = std::move(waiting.front());
      waiting.pop_front();
      // The lock is free during a search, which can take minutes, so push and idle do not wait for
      // it.
      lock.unlock();
      fatal_on_throw("kelvo_server", "zone-assign",
                     [&] { assign_start_territory(*next.nav, *next.world, next.player, stop, next.while_connected); });
      lock.lock();
    }
  }
};

ZoneAssignQueue::ZoneAssignQueue() : st_(std::make_shared<State>()) {}

// Adds a search and makes sure a thread is there to run it, waking the lingering one or starting
// another. running is set before the start, so a second push in between does not start one too.
void ZoneAssignQueue::push(ThreadGroup& threads, std::shared_ptr<SharedWorld> world, std::shared_ptr<nav::NavData> nav,
                           const PlayerId& player, bool while_connected) {
  {
    std::lock_guard lock(st_->mu);
    st_->waiting.push_back(State::Search{std::move(world), std::move(nav), player, while_connected});
    if (st_->running) {
      st_->more.notify_one();
      return;
    }
    st_->running = true;
  }
  // The thread holds its own reference to the state, which therefore outlives the queue if need
  // be.
  if (!threads.start("zone-assign", [st = st_](std::stop_token stop) { st->drain(std::move(stop)); })) {
    // No thread (the group stops, or the system refused one): the searches
    // queued so far are dropped, as their threads would not have started.
    std::lock_guard lock(st_->mu);
    st_->waiting.clear();
    st_->running = false;
  }
}

// Stays false while the thread lingers, even with no search left.
bool ZoneAssignQueue::idle() const {
  std::lock_guard lock(st_->mu);
  return !st_->running;
}

// Queues a search that is dropped if the player has left before its turn.
void spawn_zone_assign(ZoneAssignQueue& queue, ThreadGroup& threads, std::shared_ptr<SharedWorld> world,
                       std::shared_ptr<nav::NavData> nav, const PlayerId& player) {
  queue.push(threads, std::move(world), std::move(nav), player, true);
}

}  // namespace server
