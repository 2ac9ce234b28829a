// The HUD's texts and rules as functions of what they read: availability,
// the unit bar title, the info panel, the tooltip's cost, the weather widget
// and the settlement panel, each with its rounding.

#include <gtest/gtest.h>

#include <numbers>

#include "ingame_hud/texts.hpp"

namespace hud {
namespace {

using input::InputAction;
using protocol::BuildingKind;
using protocol::Resource;

// Turns degrees into radians, the unit weather_text takes for its second argument.
constexpr double DEG = std::numbers::pi / 180.0;

// The initialisers fill HudSelection in order: the selected building's id, the unit count, the
// villager count, whether villagers are among the units, and whether the building is the player's
// own. Where the last value is left out, its default applies, so a reordered or inserted field
// changes what these cases mean.
TEST(ActionAvailable, FollowsTheSelection) {
  const HudSelection none{};
  const HudSelection soldiers{std::nullopt, 3, 0, false};
  const HudSelection villagers{std::nullopt, 2, 2, true};
  const HudSelection building{17, 0, 0, false, true};
  for (InputAction a : {InputAction::stop, InputAction::hold, InputAction::patrol, InputAction::attack}) {
    EXPECT_FALSE(action_available(none, a));
    EXPECT_TRUE(action_available(soldiers, a));
    EXPECT_TRUE(action_available(villagers, a));
  }
  // Walks the enum by number, so it relies on the building actions standing next to each other
  // from warehouse to fishing_pier. An action of another sort placed between them fails here, and
  // a building action placed outside the range goes unchecked. A failure prints the number of the
  // action.
  for (auto i = static_cast<int>(InputAction::warehouse); i <= static_cast<int>(InputAction::fishing_pier); ++i) {
    const auto a = static_cast<InputAction>(i);
    EXPECT_FALSE(action_available(soldiers, a)) << i;
    EXPECT_TRUE(action_available(villagers, a)) << i;
    EXPECT_FALSE(action_available(building, a)) << i;
  }
  // Demolishing hangs on the selected building, not on who is selected: villagers alone do not
  // enable it.
  EXPECT_FALSE(action_available(villagers, InputAction::demolish));
  EXPECT_TRUE(action_available(building, InputAction::demolish));
  // Another player's building: the server would drop the request.
  const HudSelection foreign{17, 0, 0, false, false};
  EXPECT_FALSE(action_available(foreign, InputAction::demolish));
  // Even with a building, soldiers and villagers all selected, actions that are not orders to the
  // selection stay unavailable.
  const HudSelection everything{17, 5, 2, true, true};
  for (InputAction a : {InputAction::screenshot, InputAction::select, InputAction::console, InputAction::pan_forward})
    EXPECT_FALSE(action_available(everything, a));
}

// The unit count includes the villagers. With 2 units of which 2 are villagers the title names the
// villagers alone; with 5 units of which 2 are villagers it names both counts. Each count picks
// its own singular, an empty selection gives an empty title, and large numbers get no thousands
// separator.
TEST(UnitBarTitle, CountsInTheSingularForOne) {
  struct Case {
    std::uint64_t units, villagers;
    const char* title;
  } cases[] = {
      {3, 0, "3 units"},
      {2, 2, "2 villagers"},
      {5, 2, "5 units \u00b7 2 villagers"},
      {1, 0, "1 unit"},
      {1, 1, "1 villager"},
      {4, 1, "4 units \u00b7 1 villager"},
      {0, 0, ""},
      {12345, 0, "12345 units"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unit_bar_title(HudSelection{std::nullopt, c.units, c.villagers, c.villagers > 0}), c.title);
}

// Builds a record with just the fields the info panel tests vary; the rest keep their defaults.
// For a standing building pass the stock, for a site the missing materials.
protocol::BuildingRecord record(BuildingKind kind, bool completed, std::uint32_t health, protocol::Stock stock = {},
                                protocol::Stock missing = {}) {
  protocol::BuildingRecord r;
  r.kind = kind;
  r.completed = completed;
  r.health = health;
  r.stock = std::move(stock);
  r.missing = std::move(missing);
  return r;
}

TEST(InfoPanel, StandingBuildingsAndSites) {
  // Starts from an empty balance rather than Balance::defaults(), so the expected figures depend
  // on the values set here and not on tuning of the game.
  balance::Balance b;
  b.buildings[BuildingKind::Warehouse].max_health = 300;
  b.buildings[BuildingKind::House].max_health = 200;
  // The cost adds up to 40 goods, which is what a site's progress is measured against: with 10
  // wood missing, 30 of 40 are delivered, hence 75%.
  b.buildings[BuildingKind::House].build_cost = {{Resource::Wood, 30}, {Resource::Stone, 10}};
  b.buildings[BuildingKind::TownHall].max_health = 0;
  // The bar's colour runs from low at 0% through mid at 50% to high at 100%. The warehouse with 75
  // of 300 stands at 25%, halfway along the first stretch, so it expects the average of low and
  // mid.
  const glm::vec4 low{0.70f, 0.29f, 0.20f, 1.0f}, mid{0.80f, 0.65f, 0.24f, 1.0f}, high{0.42f, 0.62f, 0.31f, 1.0f};
  // A site's bar keeps this one colour whatever its progress: the cases at 0%, 75% and 100% share
  // it.
  const glm::vec4 construction{1.0f, 0.82f, 0.2f, 1.0f};
  struct Case {
    protocol::BuildingRecord r;
    InfoLook look;
  } cases[] = {
      {record(BuildingKind::Warehouse, true, 150, {{Resource::Wood, 12}, {Resource::Clay, 3}}),
       {"Warehouse", "Structure  150 / 300", 50.0f, mid,
        "Contents:\n  Wood \u00b7 12\n  Clay \u00b7 3"}},
      {record(BuildingKind::House, true, 200), {"House", "Structure  200 / 200", 100.0f, high, ""}},
      // Above the maximum: the bar is full, the text tells the truth.
      {record(BuildingKind::House, true, 500), {"House", "Structure  500 / 200", 100.0f, high, ""}},
      {record(BuildingKind::Warehouse, true, 75), {"Warehouse", "Structure  75 / 300", 25.0f, (low + mid) * 0.5f,
                                                    "Storage empty"}},
      // A maximum of 0 gives an empty bar in the low colour.
      {record(BuildingKind::TownHall, true, 40), {"Town Hall", "Structure  40 / 0", 0.0f, low, "Storage empty"}},
      {record(BuildingKind::House, false, 0, {}, {{Resource::Wood, 10}}),
       {"House \u00b7 under construction", "Construction  75%", 75.0f, construction,
        "Missing:\n  Wood \u00b7 10\nWood: fell trees in the woods"}},
      // The house a new player places: what it lacks and where the land gives it.
      {record(BuildingKind::House, false, 0, {}, {{Resource::Wood, 30}, {Resource::Stone, 10}}),
       {"House \u00b7 under construction", "Construction  0%", 0.0f, construction,
        "Missing:\n  Wood \u00b7 30\n  Stone \u00b7 10\nWood: fell trees in the woods\nStone: mine a grey stone vein"}},
      {record(BuildingKind::House, false, 0),
       {"House \u00b7 under construction", "Construction  100%", 100.0f, construction, "Materials delivered"}},
      // No parameters: the fallback costs nothing, so a site shows 100.
      {record(BuildingKind::Vineyard, false, 0),
       {"Vineyard \u00b7 under construction", "Construction  100%", 100.0f, construction, "Materials delivered"}},
  };
  for (const Case& c : cases) {
    // Without a third argument nothing is known about builders or stores, so a site lists a
    // gathering hint for each missing material.
    const InfoLook got = info_look(c.r, b);
    EXPECT_EQ(got.title, c.look.title);
    EXPECT_EQ(got.health_text, c.look.health_text) << c.look.title;
    EXPECT_FLOAT_EQ(got.fill_percent, c.look.fill_percent) << c.look.health_text;
    // Blended colours carry float rounding, so each channel is compared with a small tolerance
    // instead of exactly.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got.fill[i], c.look.fill[i], 1e-6f) << c.look.health_text << " " << i;
    EXPECT_EQ(got.store_text, c.look.store_text) << c.look.title;
  }
}

// A gathering hint is dropped once the store covers what is missing of that material: 40 wood in
// store for 40 missing drops the wood hint, while 4 stone for 10 missing keeps the stone hint. The
// call for builders needs both zero builders and goods in store to fetch; with an empty store the
// hints alone remain. The order is missing goods, then the call for builders, then the hints.
TEST(InfoPanel, ASiteSaysWhatHoldsItBack) {
  balance::Balance b;
  b.buildings[BuildingKind::House].build_cost = {{Resource::Wood, 40}, {Resource::Stone, 10}};
  const auto house = record(BuildingKind::House, false, 0, {}, {{Resource::Wood, 40}, {Resource::Stone, 10}});
  const std::string missing = "Missing:\n  Wood \u00b7 40\n  Stone \u00b7 10";
  const std::string wood = "\nWood: fell trees in the woods", stone = "\nStone: mine a grey stone vein";
  const std::string nobody = "\nNo builders: select villagers and right-click the site";
  struct Case {
    const char* what;
    std::optional<game::SiteWait> wait;
    std::string text;
  } cases[] = {
      {"not known (a neighbour's site)", std::nullopt, missing + wood + stone},
      {"builders, nothing in store", game::SiteWait{2, {}}, missing + wood + stone},
      {"everyone gathers and the hall holds it all",
       game::SiteWait{0, {{Resource::Wood, 40}, {Resource::Stone, 10}}}, missing + nobody},
      {"everyone gathers, the hall holds the wood and some stone", game::SiteWait{0, {{Resource::Wood, 40}, {Resource::Stone, 4}}},
       missing + nobody + stone},
      {"builders fetch what is in store", game::SiteWait{3, {{Resource::Wood, 40}}}, missing + stone},
      {"nobody builds, and nothing to fetch yet", game::SiteWait{0, {}}, missing + wood + stone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null pointer stands for "not known", which differs from a SiteWait with zero builders:
    // only the latter can bring up the call for builders.
    EXPECT_EQ(info_look(house, b, c.wait ? &*c.wait : nullptr).store_text, c.text);
  }
}

// The housing line comes before the contents, uses the singular for 1, and is left out for a
// building without housing, such as the warehouse here.
TEST(InfoPanel, AFinishedHouseSaysHowManyItHouses) {
  balance::Balance b;
  b.buildings[BuildingKind::House].housing = 5;
  b.buildings[BuildingKind::TownHall].housing = 1;
  EXPECT_EQ(info_look(record(BuildingKind::House, true, 800), b).store_text, "Houses 5 villagers");
  EXPECT_EQ(info_look(record(BuildingKind::TownHall, true, 40, {{Resource::Wood, 12}}), b).store_text,
            "Houses 1 villager\nContents:\n  Wood \u00b7 12");
  EXPECT_EQ(info_look(record(BuildingKind::House, false, 0, {}, {}), b).store_text, "Materials delivered")
      << "a site houses nobody yet";
  EXPECT_EQ(info_look(record(BuildingKind::Warehouse, true, 40), b).store_text, "Storage empty");
}

TEST(Tooltip, TheHouseTakesItsStoneFromTheTownHallWhenThereIsNoWarehouse) {
  // A new player has a town hall and no warehouse: the builders' store must
  // be one the player has.
  const std::string_view d = protocol::building_info(BuildingKind::House).description;
  // The description may break its lines anywhere, so it is joined into one paragraph first;
  // otherwise a line break inside the phrase would hide it from the search.
  EXPECT_TRUE(one_paragraph(d).contains("from the town hall or a warehouse")) << d;
}

TEST(InfoPanel, ConstructionRoundsHalvesAwayFromZero) {
  balance::Balance b;
  b.buildings[BuildingKind::House].build_cost = {{Resource::Wood, 200}};
  // 199 of 200 missing: 0.5 % shows as 1 %, not 0 (fmt would round to even).
  EXPECT_EQ(info_look(record(BuildingKind::House, false, 0, {}, {{Resource::Wood, 199}}), b).health_text,
            "Construction  1%");
  EXPECT_EQ(round_half_away(2.5f), 3);
  EXPECT_EQ(round_half_away(-2.5f), -3);
  // Converting NaN to an integer is undefined in C++, so the function has to give NaN a result of
  // its own, 0, before any cast.
  EXPECT_EQ(round_half_away(std::numeric_limits<float>::quiet_NaN()), 0);
}

// An empty cost reads as a sentence of its own instead of a bare "Cost". Three spaces part the
// entries, which keeps them distinct from the single space inside a name such as Iron Ore.
TEST(Tooltip, CostLine) {
  EXPECT_EQ(cost_line({}), "Built instantly");
  EXPECT_EQ(cost_line({{Resource::Wood, 40}}), "Cost \u00b7 40 Wood");
  EXPECT_EQ(cost_line({{Resource::Wood, 40}, {Resource::Stone, 20}, {Resource::IronOre, 5}}),
            "Cost \u00b7 40 Wood   20 Stone   5 Iron Ore");
}

// A value on a boundary belongs to the band above it: 0.19 is still Clear while 0.2 is Fair, and
// 0.79 is Rain while 0.8 is Storm.
TEST(WeatherWidget, NamesBandsStrictly) {
  struct Case {
    float x;
    const char* name;
  } cases[] = {{0.0f, "Clear"}, {0.19f, "Clear"}, {0.2f, "Fair"},  {0.45f, "Cloudy"},
               {0.62f, "Rain"}, {0.79f, "Rain"},  {0.8f, "Storm"}, {0.98f, "Storm"}};
  for (const Case& c : cases) EXPECT_EQ(weather_text(c.x, 0.0).name, c.name) << c.x;
  // This comparison is exact, so the icon colour at 0.62 must be precisely these constants.
  EXPECT_EQ(weather_text(0.62f, 0.0).icon, glm::vec4(0.40f, 0.50f, 0.66f, 1.0f));
}

// Rain stays at 0% up to 0.48 and has reached 100% by 0.92, with a curve rather than a straight
// line between. The wind figures follow the angle and fit 80 times the absolute value of cos(3 *
// angle): 0 degrees gives 80, 30 gives 0, 42.5 gives 48.7 and so 49, and -60 gives 80 again.
TEST(WeatherWidget, RainAndWind) {
  struct Rain {
    float x;
    int percent;
  } rains[] = {{0.0f, 0}, {0.48f, 0}, {0.5f, 1}, {0.62f, 41}, {0.72f, 65}, {0.8f, 77}, {0.92f, 100}, {0.98f, 100}};
  for (const Rain& r : rains) EXPECT_EQ(rain_percent(r.x), r.percent) << r.x;
  EXPECT_EQ(weather_text(0.0f, 0.0).sub, "wind 80 km/h \u00b7 rain 0%");
  EXPECT_EQ(weather_text(0.0f, 30.0 * DEG).sub, "wind 0 km/h \u00b7 rain 0%");
  EXPECT_EQ(weather_text(0.8f, 42.5 * DEG).sub, "wind 49 km/h \u00b7 rain 77%");
  EXPECT_EQ(weather_text(0.0f, -60.0 * DEG).sub, "wind 80 km/h \u00b7 rain 0%");
}

// The common starting point of the panel tests. Its owner id begins with 9, which is what makes a
// viewer id beginning with 9 the owner. Starvation, idle villagers and production stay at their
// defaults, so the base text has no lines for the first two and reports no production.
protocol::SettlementView::Visible settlement() {
  protocol::SettlementView::Visible s{};
  s.owner[0] = 9;
  s.population = 3;
  s.capacity = 8;
  s.morale = 0.456f;
  s.live = true;
  s.food = 40;
  s.food_kinds = 1;
  return s;
}

TEST(SettlementPanel, TextToTheSpace) {
  protocol::PlayerId me{};
  me[0] = 9;
  auto base = settlement();
  // The third argument is the food each inhabitant eats per day: 3 * 0.5 = 1.5, shown as 2. Morale
  // 0.456 is shown as 46%.
  EXPECT_EQ(settlement_text(base, me, 0.5),
            "Your settlement\n"
            "Population  3 / 8\n"
            "Food  40  (1 kind)  \u00b7  eats 2/day\n"
            "Morale  46%\n"
            "\nNo production: assign villagers to woods,\nveins or working buildings.");

  auto busy = base;
  busy.live = false;
  busy.food_kinds = 0;
  busy.starving_days = 1;
  busy.idle = 2;
  // Names are aligned left and rates right within 17 characters, with one decimal. 100.25 is an
  // exact tie in binary and comes out as 100.2, because formatting rounds ties to the even digit,
  // unlike round_half_away.
  busy.production = {{Resource::Wood, 12.34f}, {Resource::Vegetables, 1.0f}, {Resource::IronOre, 100.25f}};
  EXPECT_EQ(settlement_text(busy, std::nullopt, 0.5),
            "Foreign settlement  \u00b7  not simulated\n"
            "Population  3 / 8\n"
            "Food  40  (0 kinds)  \u00b7  eats 2/day\n"
            "STARVING for 1 day\n"
            "Morale  46%\n"
            "\nProduction (per day)\n"
            "  Wood         12.3\n"
            "  Vegetables    1.0\n"
            "  Iron Ore    100.2\n"
            "\n2 idle");

  // This settlement is live, so the title lacks "not simulated". The viewer has an id, only not
  // the owner's, and is treated as foreign just like a viewer without one. With no production list
  // the idle count follows directly, without the blank line seen above.
  auto hungry = base;
  hungry.starving_days = 4;
  hungry.idle = 1;
  protocol::PlayerId other{};
  EXPECT_EQ(settlement_text(hungry, other, 0.0),
            "Foreign settlement\n"
            "Population  3 / 8\n"
            "Food  40  (1 kind)  \u00b7  eats 0/day\n"
            "STARVING for 4 days\n"
            "Morale  46%\n"
            "\nNo production\n1 idle");
}

TEST(SettlementPanel, OnlyTheOwnerIsAdvisedHowToProduce) {
  protocol::PlayerId me{};
  me[0] = 9;
  protocol::PlayerId someone{};
  someone[0] = 4;
  const auto idle = settlement();
  const std::string advice = "No production: assign villagers to woods,\nveins or working buildings.";
  EXPECT_TRUE(settlement_text(idle, me, 0.5).ends_with(advice)) << "the owner";
  // A spectator (no id of its own) and a neighbour are told only that
  // nothing is made.
  for (const std::optional<protocol::PlayerId>& viewer : {std::optional<protocol::PlayerId>{}, std::optional(someone)}) {
    const std::string t = settlement_text(idle, viewer, 0.5);
    EXPECT_FALSE(t.contains("assign villagers")) << t;
    // Checking the very end of the text also proves that no idle line follows when nobody is idle.
    EXPECT_TRUE(t.ends_with("\nNo production")) << t;
  }
}

TEST(SettlementPanel, TheOwnerIsToldWhichSiteWaitsForBuildersWhateverIsMade) {
  protocol::PlayerId me{};
  me[0] = 9;
  auto busy = settlement();
  busy.production = {{Resource::Wood, 576.0f}, {Resource::Stone, 40.0f}};
  // The two lists of goods are equal here, so both materials are named as being in store.
  const WaitingSite house{BuildingKind::House, {{Resource::Wood, 40}, {Resource::Stone, 10}},
                          {{Resource::Wood, 40}, {Resource::Stone, 10}}};
  // Starts with a single line break, so the same text can be appended both to a production list
  // and to the advice that ends in "buildings.".
  const std::string told =
      "\nHouse waits for builders\n(Wood, Stone in store):\nselect villagers, right-click the site.";
  EXPECT_TRUE(settlement_text(busy, me, 0.5, house).ends_with(
      "  Stone        40.0\n" + told))
      << settlement_text(busy, me, 0.5, house);
  EXPECT_TRUE(settlement_text(settlement(), me, 0.5, house).ends_with("buildings." + told));
  EXPECT_FALSE(settlement_text(busy, me, 0.5).contains("waits")) << "nothing waits";
  protocol::PlayerId someone{};
  someone[0] = 4;
  EXPECT_FALSE(settlement_text(busy, someone, 0.5, house).contains("waits")) << "only the owner is told";
}

// A town hall whose store is full is told: what villagers bring to it is
// lost, while the production figures go on (they count those loads too).
TEST(SettlementPanel, AFullTownHallIsTold) {
  // The list holds the town hall's capacity by level: 600 at level 1, 1500 at level 2. Level 0
  // uses the first entry and levels past the end use the last. The leading 1000 is not a fallback
  // for the hall, as the check with an empty list shows.
  const balance::Storage storage{1000, {600, 1500}};
  protocol::BuildingRecord hall{};
  hall.kind = protocol::BuildingKind::TownHall;
  hall.level = 1;
  struct Case {
    const char* name;
    protocol::Stock stock;
    std::uint8_t level;
    // The amounts of all goods are added up: 545 + 20 + 8 = 573 leaves room under 600, and 27 fish
    // more make exactly 600, which already counts as full.
    std::string want;
  } cases[] = {
      {"room left", {{Resource::Wood, 545}, {Resource::Stone, 20}, {Resource::Apples, 8}}, 1, ""},
      {"full", {{Resource::Wood, 545}, {Resource::Stone, 20}, {Resource::Apples, 8}, {Resource::Fish, 27}}, 1,
       "\nTown hall full (600 / 600):\nwhat is brought to it is lost"},
      {"over full (the capacity tuned down)", {{Resource::Wood, 700}}, 1,
       "\nTown hall full (700 / 600):\nwhat is brought to it is lost"},
      {"a larger hall has room", {{Resource::Wood, 700}}, 2, ""},
      {"level 0 counts as 1", {{Resource::Wood, 600}}, 0,
       "\nTown hall full (600 / 600):\nwhat is brought to it is lost"},
      {"past the list: the last entry", {{Resource::Wood, 1500}}, 9,
       "\nTown hall full (1500 / 1500):\nwhat is brought to it is lost"},
  };
  for (const Case& c : cases) {
    hall.stock = c.stock;
    hall.level = c.level;
    EXPECT_EQ(store_full_line(hall, storage), c.want) << c.name;
  }
  // The record still holds the last case's 1500 wood at level 9, so the empty result comes from
  // the kind alone.
  hall.kind = protocol::BuildingKind::House;
  EXPECT_EQ(store_full_line(hall, storage), "") << "a building that stores nothing";
  hall.kind = protocol::BuildingKind::TownHall;
  // With no entries there is no last one to fall back on, so the empty list has to be handled
  // before the level picks a capacity.
  EXPECT_EQ(store_full_line(hall, balance::Storage{1000, {}}), "") << "no capacity at all";
}

// The panel's tooltip says what its figures count, with the balance's
// numbers: the rate a worker is reckoned at before the first load, that
// morale is in the figure, and that a food kind counts from ten in store.
TEST(SettlementPanel, TheTooltipSaysWhatTheFiguresCount) {
  const balance::Balance defaults = balance::Balance::defaults();
  const std::string help = settlement_figures_help(defaults);
  EXPECT_TRUE(help.starts_with("Production (per day): ")) << help;
  // Checks for fragments instead of the whole text, so the wording around the figures may change
  // freely.
  for (const char* part : {"counts 288", "times morale", "goods a full store loses count too",
                           "Food (kinds): a kind of food counts once 10 or more are in store",
                           "adds 15% morale", "takes 25% off"})
    EXPECT_TRUE(help.contains(part)) << part << "\n" << help;
  // The rate is per second and shown per day: 86400 / 600 = 144, half the default's 288. Changing
  // the balance and seeing the text follow shows that the numbers are not written into it.
  balance::Balance tuned = defaults;
  tuned.world.bootstrap_rate_per_worker = 1.0 / 600.0;
  tuned.food.variety_min_stock = 25;
  const std::string other = settlement_figures_help(tuned);
  EXPECT_TRUE(other.contains("counts 144")) << other;
  EXPECT_TRUE(other.contains("once 25 or more")) << other;
}

// Each line break becomes one space, so words on either side of it neither run together nor drift
// apart.
TEST(Tooltip, ADescriptionIsOneParagraphForTheNodeToWrap) {
  EXPECT_EQ(one_paragraph("Villager housing. Builders raise it with wood and\nstone taken from the warehouse."),
            "Villager housing. Builders raise it with wood and stone taken from the warehouse.");
  EXPECT_EQ(one_paragraph("a\nb\nc"), "a b c");
  EXPECT_EQ(one_paragraph(""), "");
}

}  // namespace
}  // namespace hud
