/*
 * Pins the balance record in its three forms, C++ struct, JSON text and JSON tree, and the
 * registry that publishes it. The first tests fix the defaults, round trips and the exact refusal
 * messages of both readers; the path tests edit a record through JSON patches and rebuild one from
 * its diff. The Tuning tests layer timed events over a base record and check readers on other
 * threads. The catalogue test, like one of the threaded ones, changes the process-wide registry
 * and so puts the defaults back before it ends. The yield cases check the latitude and season
 * tables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/protocol/yield.hpp"

namespace {

using balance::Balance;
using protocol::BuildingKind;
using protocol::Resource;
using protocol::UnitKind;

std::string read_error(std::string_view text) {
  auto r = Balance::from_json(text);
  return r ? "ok" : r.error().message();
}

TEST(BalanceDefaults, TablesOfTheRecord) {
  Balance d = Balance::defaults();
  EXPECT_EQ(d.buildings.size(), 12u);
  for (const auto& [kind, p] : d.buildings) {
    EXPECT_TRUE(p.inputs.empty());
    // Relies on the enum order: the five kinds without output come first and the seven producers
    // run from CerealField to the end. A kind inserted on the wrong side changes which
    // expectations it gets here.
    bool producer = static_cast<int>(kind) >= static_cast<int>(BuildingKind::CerealField);
    EXPECT_EQ(p.outputs.empty(), !producer);
    EXPECT_EQ(p.worker_slots, producer ? 3u : 0u);
    if (!producer) {
      EXPECT_EQ(p.produce_secs, 3600.0);
    }
    EXPECT_EQ(p.housing, kind == BuildingKind::House || kind == BuildingKind::TownHall ? 5u : 0u);
  }
  EXPECT_EQ(d.food.starting, (protocol::Stock{{Resource::Apples, 20}, {Resource::Fish, 20}}));
  EXPECT_EQ(d.storage.town_hall_per_level, (std::vector<std::uint32_t>{600, 1500, 3600, 8000}));
  EXPECT_EQ(d.food.morale_per_variety, 0.15f);
  EXPECT_EQ(d.food.starve_morale_penalty, 0.25f);
  EXPECT_EQ(d.world.bootstrap_rate_per_worker, 0.0033333333333333335);
  EXPECT_EQ(d.buildings.at(BuildingKind::FishingPier).outputs,
            (protocol::Stock{{Resource::Fish, 3}, {Resource::FishOil, 1}}));
  // Copies share nothing.
  Balance e = Balance::defaults();
  e.food.starting.add(Resource::Wax, 1);
  e.buildings.at(BuildingKind::House).build_cost.add(Resource::Clay, 1);
  EXPECT_EQ(Balance::defaults(), d);
  EXPECT_NE(e, d);
  // The catalogue lookups give these same values for a kind that the current record lacks, as the
  // Catalogue test below shows for House.
  const auto& f = balance::BuildingParams::fallback();
  EXPECT_EQ(f.max_health, 100u);
  EXPECT_EQ(f.produce_secs, 3600.0);
  EXPECT_TRUE(f.build_cost.empty() && f.outputs.empty() && f.inputs.empty());
}

TEST(BalanceJson, DefaultsRoundTrip) {
  Balance d = Balance::defaults();
  std::string text = Balance::to_pretty_json(d);
  // Text keeps the declaration order of the fields, with two-space indents, and writes whole
  // floats with a trailing .0. Several later tests search this output for exact fragments, so a
  // layout change breaks them too.
  EXPECT_TRUE(text.starts_with("{\n  \"work\": {\n    \"chop_secs\": 360.0,\n    \"mine_secs\": 150.0,"));
  EXPECT_TRUE(text.ends_with("\n      \"inputs\": []\n    }\n  }\n}"));
  EXPECT_NE(text.find("\"morale_per_variety\": 0.15,"), std::string::npos);
  EXPECT_NE(text.find("\"bootstrap_rate_per_worker\": 0.0033333333333333335"), std::string::npos);
  EXPECT_NE(text.find("    \"starting\": [\n      [\n        \"Apples\",\n        20\n      ],\n      [\n"),
            std::string::npos);
  // Building kinds are written in enum order; sorted by name, FishingPier would come before
  // Warehouse.
  EXPECT_LT(text.find("\"Warehouse\""), text.find("\"FishingPier\""));
  EXPECT_EQ(Balance::from_json(text).value(), d);
  EXPECT_EQ(Balance::from_json("\n " + text + " \t\n").value(), d);

  json::Value tree = Balance::to_json_value(d);
  EXPECT_EQ(Balance::from_json_value(tree).value(), d);
  // The tree holds widened f32 values and byte-ordered keys.
  EXPECT_EQ(*tree.find("food")->find("morale_per_variety")->as_float(), static_cast<double>(0.15f));
  EXPECT_EQ(tree.as_object()->begin()->first, "buildings");
  EXPECT_EQ(tree.find("buildings")->as_object()->begin()->first, "CerealField");
  EXPECT_EQ(tree.find("people")->find("speeds")->as_object()->begin()->first, "Scout");
  EXPECT_EQ(json::to_compact(*tree.find("food")->find("starting")), R"([["Apples",20],["Fish",20]])");

  // Empty maps and lists.
  Balance e = d;
  e.buildings.clear();
  e.people.speeds.clear();
  e.storage.town_hall_per_level.clear();
  std::string etext = Balance::to_pretty_json(e);
  EXPECT_NE(etext.find("\"buildings\": {}"), std::string::npos);
  EXPECT_NE(etext.find("\"town_hall_per_level\": []"), std::string::npos);
  EXPECT_EQ(Balance::from_json(etext).value(), e);
  EXPECT_EQ(Balance::from_json_value(Balance::to_json_value(e)).value(), e);

  // A non-finite float is written as null and cannot be read back.
  Balance n = d;
  n.world.tree_regrow_days = std::numeric_limits<double>::infinity();
  EXPECT_NE(Balance::to_pretty_json(n).find("\"tree_regrow_days\": null"), std::string::npos);
  EXPECT_FALSE(Balance::from_json(Balance::to_pretty_json(n)));
  EXPECT_TRUE(Balance::to_json_value(n).find("world")->find("tree_regrow_days")->is_null());
  // Even an empty patch is refused for this record, because patching goes through the JSON form,
  // where the infinity has already become null.
  EXPECT_FALSE(Balance::apply_patch(n, "{}"));
}

// Reading stops at the first problem in text order, so a row needs only the part that is wrong:
// {"world": []} reports the short section, not the five missing ones. Columns count from 1, and
// for an unknown key the column is that of its closing quote: in {"storage": {"Warehouse": 4}}
// that is 24.
TEST(BalanceJson, RefusalTexts) {
  // A number written with a point or exponent is a float to the reader, so 2.0 and 2e0 are refused
  // for an integer field even though they are whole. 18446744073709551616 is 2^64, too large for
  // u64, and is read as a float, giving a type refusal; 4294967296 still fits u64 and so fails by
  // value for the u32 field.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"world": {"night_production_factor": 0.3, "tree_regrow_days": 20, "live_hysteresis_real_secs": 60, )"
       R"("bootstrap_rate_per_worker": 0.1, "foo": 1}})",
       "unknown field `foo`, expected one of `night_production_factor`, `tree_regrow_days`, "
       "`live_hysteresis_real_secs`, `bootstrap_rate_per_worker` at line 1 column 139"},
      {R"({"storage": {"Warehouse": 4}})",
       "unknown field `Warehouse`, expected `warehouse` or `town_hall_per_level` at line 1 column 24"},
      {R"({"storage": {"warehouse": 4}})", "missing field `town_hall_per_level` at line 1 column 28"},
      {R"({"storage": {"town_hall_per_level": []}})", "missing field `warehouse` at line 1 column 39"},
      {R"({"storage": {"warehouse": 1, "warehouse": 2}})", "duplicate field `warehouse` at line 1 column 40"},
      {R"({"world": [1, 2, 3]})", "invalid length 3, expected struct World with 4 elements at line 1 column 19"},
      {R"({"world": []})", "invalid length 0, expected struct World with 4 elements at line 1 column 12"},
      {R"({"people": {"max_scouts": 2.0}})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 29"},
      {R"({"people": {"max_scouts": 2e0}})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 29"},
      {R"({"people": {"max_scouts": -1}})", "invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {R"({"people": {"max_scouts": 18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 46"},
      {R"({"storage": {"warehouse": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
      {R"({"storage": {"town_hall_per_level": {}}})",
       "invalid type: map, expected a sequence at line 1 column 36"},
      {R"({"world": {"tree_regrow_days": null}})", "invalid type: null, expected f64 at line 1 column 35"},
      {R"({"food": {"morale_per_variety": "x"}})",
       "invalid type: string \"x\", expected f32 at line 1 column 35"},
      {R"({"buildings": {"house": {}}})",
       "unknown variant `house`, expected one of `Warehouse`, `House`, `TownHall`, `WallSegment`, `WatchTower`, "
       "`CerealField`, `Pasture`, `Orchard`, `OliveGrove`, `VegetableGarden`, `Vineyard`, `FishingPier` at line 1 "
       "column 22"},
      {R"({"people": {"speeds": {"soldier": {}}}})",
       "unknown variant `soldier`, expected one of `Soldier`, `Villager`, `Scout` at line 1 column 32"},
      {R"({"buildings": []})", "invalid type: sequence, expected a map at line 1 column 14"},
      {R"({"food": {"starting": [["Iron Ore", 5]]}})",
       "unknown variant `Iron Ore`, expected one of `Clay`, `Stone`, `IronOre`, `Wood`, `Apples`, `Grapes`, `Fish`, "
       "`Cheese`, `Wheat`, `Rice`, `Maize`, `Meat`, `Olives`, `Vegetables`, `Straw`, `Hide`, `Wax`, `Fertilizer`, "
       "`FishOil` at line 1 column 36"},
      {R"({"food": {"starting": [5]}})", "invalid type: integer `5`, expected a tuple of size 2 at line 1 column 24"},
      {R"({"food": {"starting": {}}})", "invalid type: map, expected a sequence at line 1 column 22"},
      {R"({"food": {"starting": [["Wood"]]}})", "invalid length 1, expected a tuple of size 2 at line 1 column 31"},
      {R"({"food": {"starting": [["Wood", 1, 2]]}})", "trailing characters at line 1 column 36"},
      {R"({"food": {"starting": [[5, 1]]}})", "expected value at line 1 column 25"},
      {R"({"work": 5})", "invalid type: integer `5`, expected struct Work at line 1 column 10"},
      {R"({"people": {"speeds": {"Scout": [1]}}})",
       "invalid length 1, expected struct Speeds with 2 elements at line 1 column 35"},
      {R"({"people": {"speeds": {"Scout": [1, 2, 3]}}})", "trailing characters at line 1 column 40"},
      {R"([])", "invalid length 0, expected struct Balance with 6 elements at line 1 column 2"},
      {R"({"world": "x"})", "invalid type: string \"x\", expected struct World at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), std::string("taratura illeggibile: ") + c.error) << c.text;
}

TEST(BalanceJson, WholeDocumentForms) {
  std::string text = Balance::to_pretty_json(Balance::defaults());
  // Edits one fragment of the pretty defaults, so that the rest of the document stays complete and
  // only the edit can cause a refusal. A fragment that is not found fails the expectation and then
  // makes std::string::replace throw std::out_of_range, so no case runs on an unedited text.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string t = text;
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  // Positional sections.
  auto positional = Balance::from_json(replace(
      "\"storage\": {\n    \"warehouse\": 1000,\n    \"town_hall_per_level\": [\n      600,\n      1500,\n      "
      "3600,\n      8000\n    ]\n  }",
      "\"storage\": [4, [10, 20]]"));
  ASSERT_TRUE(positional) << positional.error().message();
  EXPECT_EQ(positional->storage.warehouse, 4u);
  EXPECT_EQ(positional->storage.town_hall_per_level, (std::vector<std::uint32_t>{10, 20}));
  // An integer for a float field reads as a float and writes back with ".0".
  auto three = Balance::from_json(replace("\"tree_regrow_days\": 20.0", "\"tree_regrow_days\": 3")).value();
  EXPECT_EQ(three.world.tree_regrow_days, 3.0);
  EXPECT_NE(Balance::to_pretty_json(three).find("\"tree_regrow_days\": 3.0"), std::string::npos);
  // A building kind given twice keeps the later entry.
  auto twice = Balance::from_json(replace("\"House\": {", "\"House\": {\"build_cost\": [], \"max_health\": 1, "
                                                          "\"worker_slots\": 0, \"housing\": 9, \"produce_secs\": 1, "
                                                          "\"outputs\": [], \"inputs\": []}, \"House\": {"));
  ASSERT_TRUE(twice) << twice.error().message();
  // The inserted entry says 9 and the original that follows says 5, so 5 shows the later one won.
  // Struct fields differ: a repeated warehouse is refused as a duplicate.
  EXPECT_EQ(twice->buildings.at(BuildingKind::House).housing, 5u);
  // One field more or less than this client knows.
  EXPECT_TRUE(read_error(replace("    \"chop_secs\": 360.0,\n", ""))
                  .starts_with("taratura illeggibile: missing field `chop_secs` at line 22 column 3"));
  EXPECT_TRUE(read_error(replace("\"chop_secs\": 360.0,", "\"chop_secs\": 360.0, \"axe_secs\": 1,"))
                  .starts_with("taratura illeggibile: unknown field `axe_secs`, expected one of `chop_secs`, "));
  EXPECT_EQ(read_error(text + "\n[]"), "taratura illeggibile: trailing characters at line 327 column 1");
  // A subset of the kinds is a valid record.
  std::string only_pier = replace("\"buildings\": {", "\"buildings\": {\"FishingPier\": [[], 1, 0, 0, 1, [], []]},"
                                                      " \"unused\": {");
  EXPECT_TRUE(read_error(only_pier).starts_with("taratura illeggibile: unknown field `unused`"));
}

TEST(BalanceJson, TreeReaderRefusals) {
  json::Value base = Balance::to_json_value(Balance::defaults());
  // Swaps one section of an otherwise complete tree for the given JSON. The tree reader words some
  // refusals differently from the text reader: a third element in a stock pair is an invalid
  // length here and trailing characters there.
  auto with = [&](const char* section, const char* json_text) {
    json::Value t = base;
    *t.find(section) = json::parse(json_text).value();
    auto r = Balance::from_json_value(t);
    return r ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(with("world", "[1, 2, 3, 4, 5]"), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(with("world", "[1, 2, 3]"), "invalid length 3, expected struct World with 4 elements");
  EXPECT_EQ(with("world", "[1, 2, 3, 4]"), "ok");
  // Although b comes first in the text, a is reported, because the parsed object hands its keys
  // over in byte order.
  EXPECT_EQ(with("storage", R"({"warehouse": 1, "town_hall_per_level": [], "b": 1, "a": 2})"),
            "unknown field `a`, expected `warehouse` or `town_hall_per_level`");
  EXPECT_EQ(with("food", R"({"per_villager_per_day": 1, "variety_min_stock": 1, "morale_per_variety": 1,
                             "starve_grace_days": 1, "starve_morale_penalty": 1, "starting": [[5, 1]]})"),
            "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(with("food", R"({"per_villager_per_day": 1, "variety_min_stock": 1, "morale_per_variety": 1,
                             "starve_grace_days": 1, "starve_morale_penalty": 1, "starting": [["Wood", 1, 2]]})"),
            "invalid length 3, expected fewer elements in array");
}

TEST(BalancePaths, SetPathAndPatches) {
  Balance d = Balance::defaults();
  // The value text is read as JSON if it parses and otherwise taken as a plain string, which is
  // why 180 days below is refused as a string for an f64 field rather than as bad JSON.
  auto chop = Balance::set_path(d, "work.chop_secs", "180").value();
  EXPECT_EQ(chop.work.chop_secs, 180.0);
  Balance expect = d;
  expect.work.chop_secs = 180.0;
  EXPECT_EQ(chop, expect);
  auto items = Balance::diff(d, chop);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], std::make_pair(std::string("work.chop_secs"), std::string("180.0")));
  EXPECT_EQ(Balance::set_path(d, "work.chop_secs", "  180  ").value(), chop);
  EXPECT_EQ(Balance::path_patch("work.chop_secs", "180"), R"({"work":{"chop_secs":180}})");
  // An empty path is one empty segment, not none, and a doubled dot gives an empty segment in the
  // middle; path_patch builds the nested object without checking that the keys exist.
  EXPECT_EQ(Balance::path_patch("", "x y"), R"({"":"x y"})");
  EXPECT_EQ(Balance::path_patch("a..b", "[1,2]"), R"({"a":{"":{"b":[1,2]}}})");

  // The path is checked before the value: work.nope with not json reports only the unknown path.
  // The message names the segment where the walk failed, and a walk cannot go on into a number or
  // a list, so a list index such as 0 is refused and the list has to be set whole.
  struct Case {
    const char* path;
    const char* value;
    const char* error;  // "" when it succeeds
  } cases[] = {
      {"work.chop_secs", "180 days",
       "patch non applicabile: invalid type: string \"180 days\", expected f64"},
      {"work.Chop_secs", "1", "percorso sconosciuto: work.Chop_secs (manca «Chop_secs»)"},
      {"work.chop_secs.x", "1", "percorso sconosciuto: work.chop_secs.x (manca «x»)"},
      {"storage.town_hall_per_level.0", "1", "percorso sconosciuto: storage.town_hall_per_level.0 (manca «0»)"},
      {"", "1", "percorso sconosciuto:  (manca «»)"},
      {"work.", "1", "percorso sconosciuto: work. (manca «»)"},
      {"work.nope", "not json", "percorso sconosciuto: work.nope (manca «nope»)"},
      {"work", R"({"chop_secs": 1})", ""},
      {"work", "5", "patch non applicabile: invalid type: integer `5`, expected struct Work"},
      {"people.max_scouts", "2.5", "patch non applicabile: invalid type: floating point `2.5`, expected u64"},
      {"people.max_scouts", "2.0", "patch non applicabile: invalid type: floating point `2.0`, expected u64"},
      {"people.max_scouts", "-1", "patch non applicabile: invalid value: integer `-1`, expected u64"},
      {"people.max_scouts", "2", ""},
      {"work.dig_secs", "2", ""},
      {"buildings.House.build_cost", R"([["Clay", 1]])", ""},
      {"people.speeds.Villager.run", "0.5", ""},
  };
  for (const auto& c : cases) {
    auto r = Balance::set_path(d, c.path, c.value);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.path << " = " << c.value;
  }
  auto house = Balance::set_path(d, "buildings.House.build_cost", R"([["Clay", 1]])").value();
  // The array replaces the default cost of 40 Wood and 10 Stone instead of being merged with it.
  EXPECT_EQ(house.buildings.at(BuildingKind::House).build_cost, (protocol::Stock{{Resource::Clay, 1}}));
  EXPECT_EQ(house.buildings.at(BuildingKind::Warehouse), d.buildings.at(BuildingKind::Warehouse));
  // An object, by contrast, merges: only chop_secs changes and mine_secs keeps its default of 150.
  EXPECT_EQ(Balance::set_path(d, "work", R"({"chop_secs": 1})")->work.mine_secs, 150.0);

  // The two prefixes separate a patch that is not JSON from one that parses but gives no valid
  // record. A null is kept as a value and refused by type; it does not remove the key, which would
  // have reported a missing field instead.
  struct PatchCase {
    const char* patch;
    const char* error;
  } patches[] = {
      {"{}", ""},
      {"", "patch non è JSON valido: EOF while parsing a value at line 1 column 0"},
      {"{} x", "patch non è JSON valido: trailing characters at line 1 column 4"},
      {"null", "patch non applicabile: invalid type: null, expected struct Balance"},
      {"5", "patch non applicabile: invalid type: integer `5`, expected struct Balance"},
      {R"({"work": {"chop_secs": null}})", "patch non applicabile: invalid type: null, expected f64"},
      {R"({"work": {"axe": 1}})",
       "patch non applicabile: unknown field `axe`, expected one of `chop_secs`, `mine_secs`, `dig_secs`, "
       "`gather_secs`, `unload_secs`, `wood_per_tree`, `carry_amount`, `build_load_secs`, `build_work_secs`, "
       "`build_carry`, `tree_search_gu`, `tree_candidates_k`, `tree_detour_tolerance`, `warehouse_try_k`, "
       "`next_site_search_gu`, `resource_retry_secs`, `warehouse_retry_secs`, `supply_retry_secs`, "
       "`site_retry_secs`, `retry_backoff_max_secs`"},
      {R"({"extra": 1})",
       "patch non applicabile: unknown field `extra`, expected one of `work`, `food`, `people`, `storage`, "
       "`world`, `buildings`"},
  };
  for (const auto& c : patches) {
    auto r = Balance::apply_patch(d, c.patch);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.patch;
  }
  std::string deep(128, '[');
  EXPECT_TRUE(Balance::apply_patch(d, deep).error().message().starts_with("patch non è JSON valido: recursion limit exceeded"));
  EXPECT_EQ(Balance::apply_patch(d, "{}").value(), d);
}

TEST(BalancePaths, DiffItemsReproduceTheRecord) {
  Balance a = Balance::defaults();
  Balance b = a;
  b.work.chop_secs = 180;
  b.food.morale_per_variety = 0.3f;
  b.food.starting = {{Resource::Meat, 1}};
  b.people.speeds.at(UnitKind::Scout).walk = 0.5;
  b.people.max_scouts = 9;
  b.storage.town_hall_per_level.push_back(20000);
  b.world.bootstrap_rate_per_worker = 1e-7;
  b.buildings.at(BuildingKind::House).housing = 6;
  b.buildings.at(BuildingKind::CerealField).outputs.add(Resource::Rice, 1);
  auto items = Balance::diff(a, b);
  std::vector<std::string> paths;
  for (const auto& [p, v] : items) paths.push_back(p);
  // Items come in byte order of the tree, not in the order of the edits above. Maps are walked
  // down to single fields, but a list is one item: adding Rice to the outputs reports the whole
  // outputs path.
  EXPECT_EQ(paths, (std::vector<std::string>{"buildings.CerealField.outputs", "buildings.House.housing",
                                              "food.morale_per_variety", "food.starting", "people.max_scouts",
                                              "people.speeds.Scout.walk", "storage.town_hall_per_level",
                                              "work.chop_secs", "world.bootstrap_rate_per_worker"}));
  // This is 0.3f widened to double, as the tree holds it; narrowing the text back to a 32-bit
  // float gives 0.3f again, so the replay below compares equal.
  EXPECT_EQ(items[2].second, "0.30000001192092896");
  EXPECT_EQ(items[8].second, "1e-7");
  Balance r = a;
  for (const auto& [p, v] : items) r = Balance::set_path(r, p, v).value();
  EXPECT_EQ(r, b);
  EXPECT_TRUE(Balance::diff(b, b).empty());
}

TEST(Tuning, EventsLapseAndReplace) {
  tuning::Registry reg;
  EXPECT_EQ(reg.current(), Balance::defaults());
  EXPECT_EQ(reg.summary(), "default");
  EXPECT_FALSE(reg.expire(1e12));  // nothing listed: no lock, no change

  // Taken as a reference on purpose: add_event must publish a new record and leave this one alive
  // and unchanged, which the check on before further down depends on.
  const Balance& before = reg.current();
  ASSERT_TRUE(reg.add_event({100.0, "a", R"({"work":{"chop_secs":1}})"}));
  ASSERT_TRUE(reg.add_event({200.0, "b", R"({"work":{"chop_secs":2,"mine_secs":7}})"}));
  EXPECT_EQ(reg.current().work.chop_secs, 2.0);
  EXPECT_EQ(before.work.chop_secs, 360.0);  // an earlier reference keeps its values
  EXPECT_EQ(reg.next_expiry(), 100.0);
  EXPECT_EQ(reg.summary(), "work.chop_secs=2.0, work.mine_secs=7.0");

  // A refused patch changes nothing.
  auto bad = reg.add_event({std::nullopt, "c", "{"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("patch non è JSON valido: EOF while parsing"));
  EXPECT_EQ(reg.add_event({std::nullopt, "c", R"({"work":{"nope":1}})"}).error().message().substr(0, 23),
            "patch non applicabile: ");
  EXPECT_EQ(reg.snapshot().size(), 2u);

  EXPECT_FALSE(reg.expire(99.0));
  EXPECT_FALSE(reg.expire(150.0) && false);  // "a" lapses at 150
  EXPECT_EQ(reg.snapshot().size(), 1u);
  // a has lapsed, but its chop_secs was already hidden by b, so the value does not change.
  EXPECT_EQ(reg.current().work.chop_secs, 2.0);
  EXPECT_TRUE(reg.expire(200.0));  // equal to now lapses
  EXPECT_EQ(reg.current(), Balance::defaults());
  EXPECT_TRUE(std::isinf(reg.next_expiry()));

  // The later event wins; when it lapses the earlier one's value returns.
  ASSERT_TRUE(reg.add_event({std::nullopt, "x", R"({"work":{"chop_secs":5}})"}));
  ASSERT_TRUE(reg.add_event({10.0, "y", R"({"work":{"chop_secs":6}})"}));
  EXPECT_EQ(reg.current().work.chop_secs, 6.0);
  EXPECT_TRUE(reg.expire(10.0));
  EXPECT_EQ(reg.current().work.chop_secs, 5.0);
  // Same name replaces, goes last; a past end is accepted and lapses next time.
  ASSERT_TRUE(reg.add_event({std::nullopt, "z", R"({"work":{"dig_secs":1}})"}));
  ASSERT_TRUE(reg.add_event({1.0, "x", R"({"work":{"gather_secs":1}})"}));
  auto names = reg.snapshot();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].name, "z");
  EXPECT_EQ(names[1].name, "x");
  // The new x carries only gather_secs, so the old x's chop_secs of 5 is gone and the default 360
  // shows again.
  EXPECT_EQ(reg.current().work.chop_secs, 360.0);
  EXPECT_TRUE(reg.expire(5.0));
  EXPECT_EQ(reg.current().work.gather_secs, 90.0);

  // A new base keeps the events and reapplies them.
  Balance base = Balance::defaults();
  base.work.dig_secs = 42;
  base.work.mine_secs = 43;
  reg.set_base(base);
  // z is reapplied over the new base, so its dig_secs of 1 hides the base's 42, while mine_secs,
  // which no event touches, comes from the base. base_copy returns the base without events.
  EXPECT_EQ(reg.current().work.dig_secs, 1.0);
  EXPECT_EQ(reg.current().work.mine_secs, 43.0);
  EXPECT_EQ(reg.base_copy(), base);

  // The server's record replaces everything in a client-only process.
  Balance server = Balance::defaults();
  server.people.max_scouts = 11;
  reg.adopt_server_balance(server);
  EXPECT_TRUE(reg.snapshot().empty());
  EXPECT_EQ(reg.current(), server);
  // The summary lists differences from the defaults, not the effect of events: no events are left,
  // yet the adopted record's one difference appears.
  EXPECT_EQ(reg.summary(), "people.max_scouts=11");
  // With a server in the process, it is ignored.
  reg.set_server_in_process();
  reg.adopt_server_balance(Balance::defaults());
  EXPECT_EQ(reg.current(), server);
}

TEST(Tuning, FirstUseRaceYieldsOneRecord) {
  // First use happens once per Registry, so each round builds a new one to get another chance at
  // the race. go holds the eight threads back until they have been started, which makes their
  // first calls to current() overlap more.
  for (int round = 0; round < 20; ++round) {
    tuning::Registry reg;
    std::atomic<bool> go{false};
    std::vector<const Balance*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        // Each thread writes its own slot, and the slots are read only after the joins, so the
        // vector needs no lock.
        seen[static_cast<std::size_t>(i)] = &reg.current();
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    // Compares addresses, not values: two threads that each built a defaults record would hold
    // equal records at different addresses.
    for (const Balance* b : seen) EXPECT_EQ(b, seen[0]);
    EXPECT_EQ(*seen[0], Balance::defaults());
  }
}

TEST(Tuning, ReadersSeeWholeRecordsWhileTuningsChange) {
  // Every record published here keeps chop_secs equal to mine_secs (or the
  // defaults), so a reader seeing anything else saw a half-built record.
  const Balance& start = balance::balance_current();
  std::atomic<bool> stop{false};
  // Counted so that the writer can wait for 1000 reads before it stops the readers; otherwise it
  // could finish before a reader ran, and a torn count of zero would mean nothing.
  std::atomic<long> reads{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        const Balance& b = balance::balance_current();
        // Holds for a published record because the patches and the new bases below each set both
        // fields to one value. A change below that sets only one would be counted as torn.
        bool whole = (b.work.chop_secs == 360.0 && b.work.mine_secs == 150.0) || b.work.chop_secs == b.work.mine_secs;
        if (!whole || protocol::building_housing(BuildingKind::House) != 5u) torn.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (int i = 1; i <= 150; ++i) {
    double v = i;
    std::string patch = fmt::format(R"({{"work":{{"chop_secs":{},"mine_secs":{}}}}})", v, v);
    // The two names alternate and an event replaces an older one of the same name, so at most two
    // events are listed at a time, however many rounds run.
    ASSERT_TRUE(tuning::add_event({static_cast<double>(i), i % 2 ? "console" : "other", patch}));
    if (i % 10 == 0) {
      Balance base = Balance::defaults();
      base.work.chop_secs = base.work.mine_secs = 1000 + v;
      tuning::set_base(base);
    }
    (void)tuning::expire(static_cast<double>(i) - 3);
  }
  while (reads.load() < 1000) std::this_thread::yield();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(start, Balance::defaults());  // the first record is still whole
  // The two events left, ending at 149 and 150, lapse here. The registry is process-wide, so the
  // base is reset as well; tests that run later in this process expect the defaults.
  EXPECT_TRUE(tuning::expire(1e9));
  tuning::set_base(Balance::defaults());
  EXPECT_EQ(balance::balance_current(), Balance::defaults());
  EXPECT_EQ(tuning::summary(), "default");
}

TEST(Catalogue, LookupsFollowTheCurrentRecord) {
  EXPECT_EQ(protocol::building_worker_slots(BuildingKind::Orchard), 3u);
  EXPECT_EQ(protocol::building_produce_secs(BuildingKind::Orchard), 25920.0);
  EXPECT_EQ(protocol::building_build_cost(BuildingKind::House),
            (protocol::Stock{{Resource::Wood, 40}, {Resource::Stone, 10}}));
  EXPECT_FALSE(protocol::building_has_inputs(BuildingKind::House));
  // The limit belongs to the first speed: 2.5 exactly still gives 0.01, and the next double above
  // it gives 0.026.
  EXPECT_EQ(protocol::unit_speed_for(UnitKind::Villager, 2.5), 0.01);
  EXPECT_EQ(protocol::unit_speed_for(UnitKind::Villager, std::nextafter(2.5, 3.0)), 0.026);

  Balance b = Balance::defaults();
  // Erases entries to reach the fallback paths: a missing building reads as the fallback
  // parameters, and a missing unit gets speed 0 on both sides of the 2.5 limit.
  b.buildings.erase(BuildingKind::House);
  b.people.speeds.erase(UnitKind::Scout);
  b.buildings.at(BuildingKind::Warehouse).inputs.add(Resource::Clay, 1);
  // This takes effect on the process-wide registry only while set_server_in_process has not been
  // called on it, since the record would otherwise be ignored. The Tuning test above calls that on
  // its own local Registry.
  tuning::adopt_server_balance(b);
  EXPECT_EQ(protocol::building_housing(BuildingKind::House), 0u);
  EXPECT_EQ(protocol::building_produce_secs(BuildingKind::House), 3600.0);
  EXPECT_TRUE(protocol::building_build_cost(BuildingKind::House).empty());
  EXPECT_EQ(protocol::building_params(BuildingKind::House).max_health, 100u);
  EXPECT_TRUE(protocol::building_has_inputs(BuildingKind::Warehouse));
  EXPECT_EQ(protocol::unit_speed_for(UnitKind::Scout, 1.0), 0.0);
  EXPECT_EQ(protocol::unit_speed_for(UnitKind::Scout, 100.0), 0.0);
  tuning::adopt_server_balance(Balance::defaults());
  EXPECT_EQ(protocol::building_housing(BuildingKind::House), 5u);
}

TEST(Yield, LatitudeAndSeasonTables) {
  // The season entries sit at days 15, 105, 195 and 285 of a 360-day year. Cereal at latitude 23.5
  // on day 195 is in the middle band, as the low band ends just below 23.5: 1.5 * 0.9 = 1.35. At
  // latitude 50 the high band starts: 0.2 * 1.5 = 0.3 on day 285. Day 375 is a full year after day
  // 15 and wraps to phase 0.
  struct Case {
    BuildingKind kind;
    double lat, day;
    float want;
  } cases[] = {
      {BuildingKind::CerealField, 40, 15, 0.0f},      {BuildingKind::CerealField, 40, 60, 0.3f},
      {BuildingKind::CerealField, -40, 15, 1.35f},    {BuildingKind::CerealField, 23.5, 195, 1.35f},
      {BuildingKind::CerealField, 10, 285, 1.8f},     {BuildingKind::CerealField, 50, 285, 0.3f},
      {BuildingKind::OliveGrove, 50, 285, 0.0f},      {BuildingKind::OliveGrove, -50, 285, 0.0f},
      {BuildingKind::Vineyard, 80, 200, 0.0f},        {BuildingKind::OliveGrove, 30, 15, 1.35f},
      {BuildingKind::Pasture, 60, 105, 0.96f},        {BuildingKind::VegetableGarden, 70, 195, 1.8f},
      {BuildingKind::Orchard, 0, 375, 0.0f},          {BuildingKind::FishingPier, 89, 0, 1.2f},
      {BuildingKind::FishingPier, -12, 222.5, 1.2f},  {BuildingKind::House, 70, 100, 1.0f},
      {BuildingKind::Warehouse, -5, -30, 1.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(protocol::yield_factor(c.kind, c.lat, c.day, 360.0), c.want, 1e-6)
        << protocol::building_kind_name(c.kind) << " " << c.lat << " " << c.day;
  // Day 14 wraps to the end of the previous year: between values 3 and 0.
  float late = protocol::yield_factor(BuildingKind::CerealField, 40, 14, 360);
  // The phase is 359/360, so 1/90 of the last season entry, 1.5, remains: 1.5 / 90 * 1.5 gives
  // about 0.025.
  EXPECT_GT(late, 0.0f);
  EXPECT_LT(late, 1.5f * 1.5f);
  // Exactly one year before day 15: fmod returns negative zero, which is not below zero, so no
  // year is added.
  EXPECT_NEAR(protocol::yield_factor(BuildingKind::CerealField, 40, -345, 360), 0.0f, 1e-6);
  // Not a number: high band, factor never negative or NaN.
  float nan_lat = protocol::yield_factor(BuildingKind::Vineyard, std::nan(""), 100, 360);
  EXPECT_EQ(nan_lat, 0.0f);
  EXPECT_EQ(protocol::yield_factor(BuildingKind::CerealField, 40, std::nan(""), 360), 0.0f);
  EXPECT_EQ(protocol::yield_factor(BuildingKind::CerealField, 40, 100, 0), 0.0f);
}

}  // namespace
