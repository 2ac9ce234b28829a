// What holds an own site back: its builders among the units the client
// knows, what the owner's finished stores hold of what it lacks, and where
// the player's villagers may go.

#include <gtest/gtest.h>

#include <cmath>

#include "game/site_wait.hpp"

namespace game {
namespace {

using protocol::BuildingKind;
using protocol::JobTarget;
using protocol::Resource;

// Fills every byte of the id with the same value, so two ids are equal exactly when their
// arguments are: 7 and 9 below give two distinct players.
PlayerId id(std::uint8_t b) {
  PlayerId p{};
  p.fill(b);
  return p;
}
// The other buildings in the table below use ids 1, 2 and 4, which leaves 3 to the site. `emplace`
// keeps the first entry for a key, so a building that shared this id would silently be left out of
// the registry.
const PlayerId ME = id(7), THEM = id(9);
constexpr std::uint64_t SITE = 3;

// Builds a record with only the fields these tests vary. `stock` is what the building holds and
// `missing` what it still lacks; both default to empty. The position is the same for each
// building, so distance plays no part in the expected results.
protocol::BuildingRecord building(std::uint64_t bid, BuildingKind kind, bool completed, const PlayerId& owner,
                                  protocol::Stock stock = {}, protocol::Stock missing = {}) {
  protocol::BuildingRecord b;
  b.id = bid;
  b.kind = kind;
  b.completed = completed;
  b.owner = owner;
  b.position = {0, 0, 1};
  b.stock = std::move(stock);
  b.missing = std::move(missing);
  return b;
}

// The unit belongs to ME in each case, so the builder counts below depend on the task alone. A
// null task stands for a villager with no job.
protocol::UnitRecord unit(std::uint64_t uid, std::optional<JobTarget> task) {
  protocol::UnitRecord u;
  u.id = uid;
  u.owner = ME;
  u.task = std::move(task);
  return u;
}

// A session that knows who the player is and nothing else: it has no territory until a test gives
// it one.
Session mine() {
  Session s;
  s.my_id = ME;
  return s;
}

TEST(SiteWait, TheHouseOfANewPlayerWhoSentEveryoneToGather) {
  struct Case {
    const char* what;
    std::vector<protocol::BuildingRecord> others;
    std::vector<std::optional<JobTarget>> tasks;
    std::uint32_t builders;
    protocol::Stock in_store;
    bool waits;
  };
  // Construction carries the id of the site it serves, so the two construction jobs differ only in
  // that id, and only the first may count as a builder here.
  const JobTarget build{JobTarget::Construction{SITE}}, other_site{JobTarget::Construction{SITE + 1}},
      cut{JobTarget::WoodCutting{}}, mine_it{JobTarget::Mining{5}};
  const auto hall = [](protocol::Stock s, bool done = true, const PlayerId& owner = ME) {
    return building(1, BuildingKind::TownHall, done, owner, std::move(s));
  };
  // The site lacks 40 wood and 10 stone, and `in_store` is what the stores hold of that, capped at
  // the lack: 545 wood counts as 40, 20 stone as 10, while 3 + 4 stone stays 7. Wheat is not
  // lacking and gets no entry at all. The site waits for builders only when it has none and
  // `in_store` is not empty.
  const Case cases[] = {
      {"every villager gathers, the hall holds both", {hall({{Resource::Wood, 545}, {Resource::Stone, 20}})},
       {cut, cut, mine_it, std::nullopt}, 0, {{Resource::Wood, 40}, {Resource::Stone, 10}}, true},
      {"a builder on it", {hall({{Resource::Wood, 545}})}, {cut, build}, 1, {{Resource::Wood, 40}}, false},
      {"builders on another site only", {hall({{Resource::Stone, 4}})}, {other_site, other_site}, 0,
       {{Resource::Stone, 4}}, true},
      {"nothing of it in store: gathering comes first", {hall({{Resource::Wheat, 40}})}, {cut}, 0, {}, false},
      {"a warehouse and the hall add up",
       {hall({{Resource::Stone, 3}}), building(2, BuildingKind::Warehouse, true, ME, {{Resource::Stone, 4}})},
       {},
       0,
       {{Resource::Stone, 7}},
       true},
      {"an unfinished warehouse, a house and a neighbour's hall hold nothing for it",
       {building(2, BuildingKind::Warehouse, false, ME, {{Resource::Wood, 9}}),
        building(4, BuildingKind::House, true, ME, {{Resource::Wood, 9}}), hall({{Resource::Wood, 50}}, true, THEM)},
       {},
       0,
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buildings::BuildingRegistry reg;
    const auto site = building(SITE, BuildingKind::House, false, ME, {}, {{Resource::Wood, 40}, {Resource::Stone, 10}});
    reg.records.emplace(SITE, site);
    for (const auto& b : c.others) reg.records.emplace(b.id, b);
    units::UnitRegistry units;
    std::uint64_t next = 10;
    // The comma runs the increment after the emplace, so the key and the id inside the record are
    // the same number.
    for (const auto& t : c.tasks) units.units.emplace(next, unit(next, t)), ++next;
    const std::optional<SiteWait> wait = site_wait(site, reg, units, mine());
    // The lines below dereference `wait`, so an empty one has to end the test here.
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->builders, c.builders);
    EXPECT_EQ(wait->in_store, c.in_store);
    EXPECT_EQ(wait->waits_for_builders(), c.waits);
  }
}

// Both registries stay empty, so the first expectation also shows that a site with no stores and
// no builders still gets an answer.
TEST(SiteWait, OnlyAnOwnUnfinishedSiteIsTold) {
  buildings::BuildingRegistry reg;
  units::UnitRegistry units;
  const auto site = building(SITE, BuildingKind::House, false, ME, {}, {{Resource::Wood, 40}});
  EXPECT_TRUE(site_wait(site, reg, units, mine()));
  EXPECT_FALSE(site_wait(building(SITE, BuildingKind::House, true, ME), reg, units, mine())) << "finished";
  EXPECT_FALSE(site_wait(building(SITE, BuildingKind::House, false, THEM), reg, units, mine())) << "a neighbour's";
  EXPECT_FALSE(site_wait(site, reg, units, Session{})) << "before the server names the player";
}

// A need is covered when the stores hold at least that amount: 40 wood against 40 passes, 4 stone
// against 10 does not. Clay has no entry and counts as 0, which covers a need of 0 but not of 1.
TEST(SiteWait, WhatTheStoresCoverNeedsNoGathering) {
  SiteWait w{0, {{Resource::Wood, 40}, {Resource::Stone, 4}}};
  EXPECT_TRUE(w.covered({Resource::Wood, 40}));
  EXPECT_FALSE(w.covered({Resource::Stone, 10}));
  EXPECT_FALSE(w.covered({Resource::Clay, 1}));
  EXPECT_TRUE(w.covered({Resource::Clay, 0}));
}

TEST(SiteWait, TheOwnTerritoryIsWhereVillagersGo) {
  const double lat = 42.5 * M_PI / 180.0, lon = 12.5 * M_PI / 180.0;
  const glm::dvec3 centre(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
  const glm::dvec3 east = glm::normalize(glm::cross(glm::dvec3(0, 1, 0), centre));
  // Steps along the tangent and projects back onto the unit sphere. Dividing by the radius of
  // 12742 turns units on the ground into an angle; at these distances the difference between the
  // tangent and the arc is below a tenth of a unit, too little to move a point across the borders
  // tested.
  auto away = [&](double units) { return glm::normalize(centre + east * (units / 12742.0)); };
  Session s = mine();
  EXPECT_FALSE(in_own_territory(s, centre)) << "no territory known: the server decides";
  s.territory = protocol::Territory{centre, 140.0};
  EXPECT_EQ(in_own_territory(s, away(139.0)), true);
  EXPECT_EQ(in_own_territory(s, away(141.0)), false);
  // The server's entry of the player's territory wins over the assignment.
  s.territories[ME] = protocol::make_territory_entry(ME, centre, 200.0);
  // 199 lies outside the assigned radius of 140 and inside the entry's 200, so only the entry can
  // give true.
  EXPECT_EQ(in_own_territory(s, away(199.0)), true);
  // The point tested is the very centre of the neighbour's land and 100 units beyond the player's
  // own border.
  s.territories[THEM] = protocol::make_territory_entry(THEM, away(300.0), 200.0);
  EXPECT_EQ(in_own_territory(s, away(300.0)), false) << "a neighbour's land is not the player's";
}

}  // namespace
}  // namespace game
