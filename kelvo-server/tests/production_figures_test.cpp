// The settlement panel's "Production (per day)" against what the village
// does over a game day, on the sample world at the in-process server's
// speed: two wood cutters and a miner of the capital's five villagers.
//
// The figure is an expectation: the workers of each resource times their
// latest loads' rate (one who has brought nothing yet at the balance's
// assumed rate), times morale. With room in the town hall it follows what
// the day brings in once morale is taken out of it (live villagers work no
// faster for it); once the hall is full the figure goes on while nothing
// more is kept, since the loads lost at the full hall count too. The
// client's panel says both (its tooltip and its "Town hall full" line).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "kelvo/core/calendar.hpp"
#include "kelvo/server/settlement.hpp"

#include "sample_village.hpp"

using namespace server;
using namespace server::testing;
using protocol::JobTarget;
using protocol::Resource;

namespace {

// The panel's figure of `r` (0 without one) and morale, as the server sends them now.
struct Shown {
  float per_day = 0.0f;
  float morale = 1.0f;
};
Shown shown(SampleVillage& v, Resource r) {
  const protocol::SettlementView::Visible s = settlement::info(v.settlement(), v.w(), v.w().clock);
  Shown out{0.0f, s.morale};
  for (const auto& [resource, per_day] : s.production)
    if (resource == r) out.per_day = per_day;
  return out;
}

struct Day {
  double gained = 0.0;       // what the hall gained of the resource over the day
  double figure = 0.0;       // the panel's figure, averaged over the day
  double without_morale = 0.0;  // the same divided by the morale of its moment
  std::string story;
};

// Two to the woods, one to the nearest stone vein, then the first game hour
// of walking out and first loads.
void start_work(SampleVillage& v) {
  v.order(v.villagers[0], JobTarget{JobTarget::WoodCutting{}});
  v.order(v.villagers[1], JobTarget{JobTarget::WoodCutting{}});
  const std::optional<VeinId> stone = v.nearest_vein(veins::VeinKind::Stone);
  EXPECT_TRUE(stone);
  if (stone) v.order(v.villagers[2], JobTarget{JobTarget::Mining{stone->value}});
  const double from = v.w().clock;
  while (v.w().clock - from < 3600.0) v.second();
}

// What the hall gains of wood and stone over `span` game seconds, and the
// figures shown meanwhile.
std::pair<Day, Day> watch(SampleVillage& v, double span) {
  Day wood, ore;
  const double from = v.w().clock;
  const std::uint32_t wood0 = v.hall().stock.amount_of(Resource::Wood);
  const std::uint32_t stone0 = v.hall().stock.amount_of(Resource::Stone);
  std::size_t samples = 0;
  while (v.w().clock - from < span) {
    v.second();
    ++samples;
    for (auto [day, r] : {std::pair{&wood, Resource::Wood}, std::pair{&ore, Resource::Stone}}) {
      const Shown s = shown(v, r);
      day->figure += s.per_day;
      day->without_morale += s.per_day / std::max(s.morale, 1e-6f);
    }
    if (samples % 360 == 0)
      wood.story += fmt::format("{:>6.0f} s: wood {} ({:.1f}/day shown), stone {} ({:.1f}/day shown), morale {:.2f}\n",
                                v.w().clock - from, v.hall().stock.amount_of(Resource::Wood),
                                shown(v, Resource::Wood).per_day, v.hall().stock.amount_of(Resource::Stone),
                                shown(v, Resource::Stone).per_day, v.settlement().morale);
  }
  for (Day* d : {&wood, &ore}) {
    d->figure /= static_cast<double>(std::max<std::size_t>(samples, 1));
    d->without_morale /= static_cast<double>(std::max<std::size_t>(samples, 1));
  }
  wood.gained = v.hall().stock.amount_of(Resource::Wood) - double(wood0);
  ore.gained = v.hall().stock.amount_of(Resource::Stone) - double(stone0);
  ore.story = wood.story;
  return {wood, ore};
}

std::uint64_t stored(const protocol::BuildingRecord& hall) {
  std::uint64_t used = 0;
  for (const auto& e : hall.stock) used += e.amount;
  return used;
}

// A hall with room for the whole day: the figure, morale taken out, is what
// the day brings in, give or take what one trip more or less makes.
TEST(ProductionFigures, WithRoomInTheHallTheFigureIsWhatADayBringsTimesMorale) {
  const BalanceScope roomy([](balance::Balance& b) { b.storage.town_hall_per_level = {100000}; });
  SampleVillage v;
  ASSERT_TRUE(v.found());
  start_work(v);
  const auto [wood, stone] = watch(v, calendar::DAY_SECS);
  RecordProperty("wood_gained", std::to_string(wood.gained));
  RecordProperty("wood_shown", std::to_string(wood.figure));
  RecordProperty("stone_gained", std::to_string(stone.gained));
  RecordProperty("stone_shown", std::to_string(stone.figure));
  ASSERT_GT(wood.gained, 0.0) << wood.story;
  ASSERT_GT(stone.gained, 0.0) << stone.story;
  EXPECT_NEAR(wood.without_morale / wood.gained, 1.0, 0.15) << wood.story;
  EXPECT_NEAR(stone.without_morale / stone.gained, 1.0, 0.25) << stone.story;
  // Morale is in the figure: with two food kinds in store it reads more than
  // the day brings.
  EXPECT_GT(wood.figure, wood.without_morale) << wood.story;
}

// The town hall as the game starts it (600) fills within the first game
// day; from then on nothing more is kept (but for the room the villagers'
// meals make) while the figure stays.
TEST(ProductionFigures, AFullHallKeepsNothingMoreWhileTheFigureGoesOn) {
  SampleVillage v;
  ASSERT_TRUE(v.found());
  start_work(v);
  const std::uint32_t capacity = balance::balance_current().storage.capacity(v.hall().kind, v.hall().level);
  const double from = v.w().clock;
  while (stored(v.hall()) < capacity && v.w().clock - from < calendar::DAY_SECS) v.second();
  ASSERT_GE(stored(v.hall()), capacity) << "the hall is full within the first day";
  const auto [wood, stone] = watch(v, calendar::DAY_SECS / 4);
  EXPECT_GT(wood.figure, 500.0) << wood.story;
  EXPECT_LE(wood.gained + stone.gained, 10.0) << wood.story;
}

}  // namespace
