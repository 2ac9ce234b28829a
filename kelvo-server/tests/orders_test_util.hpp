#pragma once
// A world for the order tests: open ground everywhere (navigation data
// without an atlas), round footprints for the building kinds, connected
// players whose outboxes the tests read, and the sample world of the
// navigation tests with the stand-in building composites for the tests that
// need real terrain.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>


#include <sstream>

#include "kelvo/base/log.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/state.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "economy_test_util.hpp"
#include "nav_sample_world.hpp"
#include "worldgen/composites.hpp"

namespace server::testing {

// A footprint of one circle of `radius` game units at the kind's origin.
inline std::vector<footprint::FootprintShape> circle(double radius) {
  footprint::FootprintShape s;
  s.is_box = false;
  s.half_extents = {radius, radius};
  return {s};
}

// The footprints of the order tests: a town hall reaching 6 game units, a
// house and a warehouse 3, wall pieces 1, fields none.
inline footprint::Footprints round_footprints() {
  footprint::Footprints f;
  for (auto k : protocol::ALL_BUILDING_KINDS) f[k] = {};
  f[protocol::BuildingKind::TownHall] = circle(6.0);
  f[protocol::BuildingKind::House] = circle(3.0);
  f[protocol::BuildingKind::Warehouse] = circle(3.0);
  f[protocol::BuildingKind::WallSegment] = circle(1.0);
  f[protocol::BuildingKind::WatchTower] = circle(1.0);
  return f;
}

// Whether two vectors point the same way (to the last bits of a unit vector;
// a distance by acos cannot tell points closer than about 1e-4 game units).
inline bool same_direction(const Vec3& a, const Vec3& b) {
  return sphere::length(sphere::normalise(a) - sphere::normalise(b)) < 1e-12;
}

// The kinds of messages a player received, in order, of one alternative.
template <class M>
std::vector<M> received(PlayerSession& s) {
  return messages_of<M>(drain(s));
}

// The texts of the order refusals in a list of messages.
inline std::vector<std::string> refusals(const std::vector<ServerMsg>& msgs) {
  std::vector<std::string> out;
  for (const auto& r : messages_of<ServerMsg::OrderRefused>(msgs)) out.push_back(r.reason);
  return out;
}

// What one module's logger writes while the capture lives, DEBUG lines included.
struct LogLines : kelvo::testing::LogCapture {
  explicit LogLines(std::string_view target) : LogCapture(target, spdlog::level::debug) {}
};

struct OrdersWorld {
  std::shared_ptr<SharedWorld> shared = std::make_shared<SharedWorld>(World{WorldSettings{}});
  nav::NavData nav;

  explicit OrdersWorld(std::vector<Vec3> veins = {}) {
    nav.footprints = round_footprints();
    nav.veins.set(nav::VeinIndex::build(std::move(veins)));
  }

  World& w() { return shared->world; }

  // A connected player looking at `centre` from low above.
  PlayerSession& connect(const PlayerId& p, const Vec3& centre, std::string name = "") {
    auto& s = viewer(w(), p, centre);
    s.name = name.empty() ? fmt::format("player{}", p[0]) : std::move(name);
    s.vision = spectator_vision();
    w().player_names[p] = s.name;
    return s;
  }

  UnitId unit(const PlayerId& owner, protocol::UnitKind kind, const Vec3& where) {
    return UnitId{w().spawn_unit(owner, kind, protocol::SpherePath::stationary(where)).id};
  }

  // A finished town hall of the owner with its settlement.
  BuildingId town_hall(const PlayerId& owner, const Vec3& where, bool capital) {
    const BuildingId id{w().add_building(owner, protocol::BuildingKind::TownHall, where, 0, {}, {}, true, capital, 1.0f,
                                         std::nullopt)
                            .id};
    w().ensure_settlement(id);
    return id;
  }
};

// The sample world with the stand-in composites, made once per test process.
struct SampleWithComposites {
  SampleWithComposites() {
    auto& s = nav_test::sample();
    written = worldgen::write_composites(s.assets());
  }
  kelvo::Result<std::size_t> written;
};

inline nav_test::SampleWorld& composite_sample() {
  static SampleWithComposites once;
  EXPECT_TRUE(once.written) << (once.written ? "" : once.written.error().chain());
  return nav_test::sample();
}

// Navigation data over the sample world: rivers, no veins, the footprints of
// its composites.
inline std::shared_ptr<nav::NavData> sample_nav() {
  auto& s = composite_sample();
  auto nav = nav_test::loaded(s.atlas());
  nav->footprints = footprint::load_all(s.assets());
  return nav;
}

}  // namespace server::testing
