/*
 * Builds the default tuning numbers of the game, turns them to and from JSON, edits them by patch
 * or dotted path, checks their ranges and lists how two sets differ. Edits go through the JSON
 * tree: the Balance becomes a tree, the patch is merged in, and the tree is read back as a new
 * Balance, so the one passed in stays as it was. The range check is a step of its own that the
 * parsing and patching functions here do not call, so a caller who wants the limits kept runs it
 * on their result.
 */
#include "kelvo/protocol/balance.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <type_traits>
#include <string>

#include "kelvo/protocol/tuning.hpp"

namespace balance {

using protocol::Resource;

std::uint32_t Storage::capacity(BuildingKind kind, std::uint8_t level) const {
  switch (kind) {
    case BuildingKind::Warehouse: return warehouse;
    case BuildingKind::TownHall: {
      // With no levels, size() - 1 below would wrap round and the index would fall outside the
      // vector.
      if (town_hall_per_level.empty()) return 0;
      // Levels count from 1, indexes from 0, and both ends are clamped. With the default four
      // entries, level 3 reads index 2 (3600), and level 9 stops at index 3 (8000). Raising level
      // to 1 before the subtraction matters: 0 - 1 would wrap to a huge number and give level 0
      // the last entry instead of the first.
      const std::size_t i =
          std::min<std::size_t>(std::max<std::size_t>(level, 1) - 1, town_hall_per_level.size() - 1);
      return town_hall_per_level[i];
    }
    default: return 0;
  }
}

// What params() answers for a kind that has no entry: free to build, 100 health, no workers, no
// housing. It is a static, so a reference to it stays good after the call.
const BuildingParams& BuildingParams::fallback() {
  static const BuildingParams f{{}, 100, 0, 0, 3600.0, {}, {}};
  return f;
}

Balance Balance::defaults() {
  Balance b;
  // The numbers are matched to the fields by position, so moving or inserting a field in Work
  // means moving its number here too, and two swapped doubles would still compile.
  b.work = Work{360.0, 150.0, 150.0, 90.0, 30.0, 20, 10, 30.0, 120.0, 10, 80.0,
                5, 1.35, 4, 90.0, 200.0, 120.0, 120.0, 60.0, 43200.0};
  b.food = Food{1.0, 10, 0.15f, 3, 0.25f, Stock{{Resource::Apples, 20}, {Resource::Fish, 20}}};
  b.people.starting_villagers = 5;
  b.people.max_units_per_player = 50000;
  b.people.max_scouts = 3;
  b.people.scout_vision_gu = 70.0;
  b.people.walk_max_distance_gu = 2.5;
  b.people.speeds = {
      {UnitKind::Soldier, {0.038, 0.013}},
      {UnitKind::Villager, {0.026, 0.01}},
      {UnitKind::Scout, {0.052, 0.016}},
  };
  b.storage = Storage{1000, {600, 1500, 3600, 8000}};
  b.world = World{0.3, 20.0, 60.0, 1.0 / 300.0};
  // Adds one building kind. emplace keeps the entry already there, so a second put for the same
  // kind would change nothing.
  auto put = [&](BuildingKind k, Stock cost, std::uint32_t health, std::uint32_t workers, std::uint32_t housing,
                 double secs, Stock outputs) {
    b.buildings.emplace(k, BuildingParams{std::move(cost), health, workers, housing, secs, std::move(outputs), {}});
  };
  put(BuildingKind::Warehouse, {{Resource::Wood, 30}, {Resource::Stone, 20}}, 1200, 0, 0, 3600.0, {});
  put(BuildingKind::House, {{Resource::Wood, 40}, {Resource::Stone, 10}}, 800, 0, 5, 3600.0, {});
  put(BuildingKind::TownHall, {{Resource::Wood, 200}, {Resource::Stone, 150}}, 4000, 0, 5, 3600.0, {});
  put(BuildingKind::WallSegment, {{Resource::Wood, 10}}, 600, 0, 0, 3600.0, {});
  put(BuildingKind::WatchTower, {{Resource::Wood, 25}, {Resource::Stone, 10}}, 1000, 0, 0, 3600.0, {});
  put(BuildingKind::CerealField, {{Resource::Wood, 25}}, 500, 3, 0, 17280.0,
      {{Resource::Wheat, 3}, {Resource::Straw, 2}});
  put(BuildingKind::Pasture, {{Resource::Wood, 30}}, 500, 3, 0, 17280.0,
      {{Resource::Meat, 2}, {Resource::Cheese, 2}, {Resource::Hide, 1}});
  put(BuildingKind::Orchard, {{Resource::Wood, 25}}, 500, 3, 0, 25920.0, {{Resource::Apples, 4}, {Resource::Wax, 1}});
  put(BuildingKind::OliveGrove, {{Resource::Wood, 25}, {Resource::Stone, 10}}, 500, 3, 0, 25920.0,
      {{Resource::Olives, 4}});
  put(BuildingKind::VegetableGarden, {{Resource::Wood, 15}}, 350, 3, 0, 17280.0,
      {{Resource::Vegetables, 3}, {Resource::Fertilizer, 1}});
  put(BuildingKind::Vineyard, {{Resource::Wood, 30}}, 500, 3, 0, 25920.0, {{Resource::Grapes, 4}});
  put(BuildingKind::FishingPier, {{Resource::Wood, 35}}, 400, 3, 0, 17280.0,
      {{Resource::Fish, 3}, {Resource::FishOil, 1}});
  return b;
}

// The reference points into this Balance or at the static fallback, so it must not outlive the
// Balance. A missing kind is not reported to the caller.
const BuildingParams& Balance::params(BuildingKind kind) const {
  auto it = buildings.find(kind);
  return it == buildings.end() ? BuildingParams::fallback() : it->second;
}

std::string Balance::to_pretty_json(const Balance& b) { return json::to_pretty_text(b); }

Result<Balance> Balance::from_json(std::string_view text) {
  auto r = json::from_text<Balance>(text);
  if (!r) return kelvo::failf("taratura illeggibile: {}", r.error().message());
  return std::move(*r);
}

json::Value Balance::to_json_value(const Balance& b) { return json::to_value(b); }

Result<Balance> Balance::from_json_value(const json::Value& tree) {
  return json::from_value<Balance>(tree);
}

Result<Balance> Balance::apply_patch(const Balance& b, std::string_view patch) {
  auto p = json::parse(patch);
  if (!p) return kelvo::failf("patch non è JSON valido: {}", p.error().message());
  // The merge starts from the whole of b, so what the patch leaves out keeps b's value, not the
  // default one.
  json::Value tree = to_json_value(b);
  json::merge(tree, std::move(*p));
  // The merge works on plain JSON and knows nothing of Balance; reading the tree back is what
  // finds a value that does not fit its field.
  auto r = from_json_value(tree);
  if (!r) return kelvo::failf("patch non applicabile: {}", r.error().message());
  return r;
}

namespace {

// The pieces are views into path, which must outlive them. There is at least one piece: an empty
// path gives one empty segment, and "a..b" gives "a", "" and "b".
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

json::Value patch_value(const std::vector<std::string_view>& segments, std::string_view value) {
  auto v = json::parse(value);
  // Text that parses as JSON keeps its JSON type, and the rest becomes a string: 90 is a number,
  // abc a string. To set a string that looks like a number, the caller has to put it in JSON
  // quotes.
  json::Value cur = v ? std::move(*v) : json::Value(value);
  // Wraps from the innermost key outwards: for work.mine_secs and 90, first {"mine_secs":90}, then
  // {"work":{"mine_secs":90}}.
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    json::Object o;
    o.emplace(std::string(*it), std::move(cur));
    cur = json::Value(std::move(o));
  }
  return cur;
}

}  // namespace

// The path is first walked in b's own tree, so a mistyped one is refused with its first missing
// segment instead of being merged in as a new key.
Result<Balance> Balance::set_path(const Balance& b, std::string_view path, std::string_view value) {
  json::Value tree = to_json_value(b);
  auto segments = split_path(path);
  const json::Value* node = &tree;
  for (std::string_view seg : segments) {
    const json::Value* next = node->find(seg);
    if (!next) return kelvo::failf("percorso sconosciuto: {} (manca «{}»)", path, seg);
    node = next;
  }
  return apply_patch(b, json::to_compact(patch_value(segments, value)));
}

// Builds the same patch as set_path but has no Balance to look the path up in, so an unknown path
// passes here.
std::string Balance::path_patch(std::string_view path, std::string_view value) {
  return json::to_compact(patch_value(split_path(path), value));
}

namespace {

// The first value found outside its range, in the record's order.
class RangeCheck {
 public:
  template <class T>
  void operator()(std::string_view path, T value, double lo, double hi) {
    const double v = static_cast<double>(value);
    // Both bounds are allowed. The test asks whether the value is inside, not whether it is
    // outside, so a NaN, which fails both comparisons, is reported too. After the first failure
    // the later calls do nothing.
    if (failure_ || (v >= lo && v <= hi)) return;
    const std::string shown = std::is_integral_v<T> ? fmt::format("{}", value) : number(v);
    failure_ = fmt::format("{} = {} fuori dall'intervallo [{}, {}]", path, shown, number(lo), number(hi));
  }
  // Callable on an rvalue only, because it moves the message out of the checker.
  Result<void> result() && {
    if (failure_) return kelvo::fail(std::move(*failure_));
    return {};
  }

 private:
  // Whole numbers as they are typed, the others in their shortest form.
  static std::string number(double v) {
    // So 1e9 shows as 1000000000 and 0.5 as 0.5. NaN and infinity fail the first test and take the
    // general format.
    if (std::abs(v) < 1e15 && v == std::floor(v)) return fmt::format("{:.0f}", v);
    return fmt::format("{}", v);
  }
  std::optional<std::string> failure_;
};

// A second of game time's worth up to a few decades of them.
constexpr double MAX_SECS = 1e9;
// Game units: past a planet's half circumference nothing is nearer.
constexpr double MAX_GU = 1e5;

}  // namespace

// The order of the calls decides which error is told when several values are out of range.
Result<void> Balance::check_ranges(const Balance& b) {
  RangeCheck in;
  const Work& w = b.work;
  // The first pair gives the list its element type; the braces after it rely on that.
  for (const auto& [name, v] : {std::pair{"chop_secs", w.chop_secs}, {"mine_secs", w.mine_secs},
                                {"dig_secs", w.dig_secs}, {"gather_secs", w.gather_secs},
                                {"unload_secs", w.unload_secs}, {"build_load_secs", w.build_load_secs},
                                {"build_work_secs", w.build_work_secs}, {"resource_retry_secs", w.resource_retry_secs},
                                {"warehouse_retry_secs", w.warehouse_retry_secs},
                                {"supply_retry_secs", w.supply_retry_secs}, {"site_retry_secs", w.site_retry_secs},
                                {"retry_backoff_max_secs", w.retry_backoff_max_secs}}) {
    in(fmt::format("work.{}", name), v, 0, MAX_SECS);
  }
  in("work.wood_per_tree", w.wood_per_tree, 1, 1e6);
  in("work.carry_amount", w.carry_amount, 1, 1e6);
  in("work.build_carry", w.build_carry, 1, 1e6);
  in("work.tree_search_gu", w.tree_search_gu, 0, MAX_GU);
  in("work.next_site_search_gu", w.next_site_search_gu, 0, MAX_GU);
  in("work.tree_candidates_k", w.tree_candidates_k, 1, 1024);
  in("work.warehouse_try_k", w.warehouse_try_k, 1, 1024);
  in("work.tree_detour_tolerance", w.tree_detour_tolerance, 0, 1000);
  in("food.per_villager_per_day", b.food.per_villager_per_day, 0, 1e6);
  in("food.morale_per_variety", b.food.morale_per_variety, -10, 10);
  in("food.starve_grace_days", b.food.starve_grace_days, 0, 36500);
  in("food.starve_morale_penalty", b.food.starve_morale_penalty, -10, 10);
  const People& p = b.people;
  in("people.starting_villagers", p.starting_villagers, 0, 1000);
  in("people.max_units_per_player", p.max_units_per_player, 0, 1e6);
  in("people.max_scouts", p.max_scouts, 0, 10000);
  in("people.scout_vision_gu", p.scout_vision_gu, 0, MAX_GU);
  in("people.walk_max_distance_gu", p.walk_max_distance_gu, 0, MAX_GU);
  for (const auto& [kind, speeds] : p.speeds) {
    const std::string_view name = protocol::unit_kind_name(kind);
    in(fmt::format("people.speeds.{}.run", name), speeds.run, 0, 1000);
    in(fmt::format("people.speeds.{}.walk", name), speeds.walk, 0, 1000);
  }
  // An empty list would make every town hall hold 0. Levels are one byte, so with 255 entries
  // level 255 reads index 254, and an entry past that could not be reached.
  in("storage.town_hall_per_level (livelli)", b.storage.town_hall_per_level.size(), 1, 255);
  in("world.night_production_factor", b.world.night_production_factor, 0, 1000);
  in("world.tree_regrow_days", b.world.tree_regrow_days, 0, 36500);
  in("world.live_hysteresis_real_secs", b.world.live_hysteresis_real_secs, 0, MAX_SECS);
  in("world.bootstrap_rate_per_worker", b.world.bootstrap_rate_per_worker, 0, 1e6);
  for (const auto& [kind, params] : b.buildings) {
    const std::string_view name = protocol::building_kind_name(kind);
    in(fmt::format("buildings.{}.worker_slots", name), params.worker_slots, 0, 255);
    in(fmt::format("buildings.{}.housing", name), params.housing, 0, 1e6);
    // Starts at 1 where the work times above may be 0: a production cycle must have some length.
    in(fmt::format("buildings.{}.produce_secs", name), params.produce_secs, 1, MAX_SECS);
  }
  return std::move(in).result();
}

// Compares the JSON forms, with paths starting from an empty root, so a difference shows here only
// if it reaches the JSON.
std::vector<std::pair<std::string, std::string>> Balance::diff(const Balance& first, const Balance& second) {
  std::vector<std::pair<std::string, std::string>> out;
  json::diff("", to_json_value(first), to_json_value(second), out);
  return out;
}

const Balance& balance_current() { return tuning::Registry::global().current(); }

}  // namespace balance
