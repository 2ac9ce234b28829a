#include "kelvo/protocol/balance.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kelvo/protocol/tuning.hpp"

namespace balance {

using protocol::Resource;

std::uint32_t Storage::capacity(BuildingKind kind, std::uint8_t level) const {
  switch (kind) {
    case BuildingKind::Warehouse: return warehouse;
    case BuildingKind::TownHall: {
      if (town_hall_per_level.empty()) return 0;
      const std::size_t i =
          std::min<std::size_t>(std::max<std::size_t>(level, 1) - 1, town_hall_per_level.size() - 1);
      return town_hall_per_level[i];
    }
    default: return 0;
  }
}

const BuildingParams& BuildingParams::fallback() {
  static const BuildingParams f{{}, 100, 0, 0, 3600.0, {}, {}};
  return f;
}

Balance Balance::defaults() {
  Balance b;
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
  json::Value tree = to_json_value(b);
  json::merge(tree, std::move(*p));
  auto r = from_json_value(tree);
  if (!r) return kelvo::failf("patch non applicabile: {}", r.error().message());
  return r;
}

namespace {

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
  json::Value cur = v ? std::move(*v) : json::Value(value);
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    json::Object o;
    o.emplace(std::string(*it), std::move(cur));
    cur = json::Value(std::move(o));
  }
  return cur;
}

}  // namespace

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

std::string Balance::path_patch(std::string_view path, std::string_view value) {
  return json::to_compact(patch_value(split_path(path), value));
}

std::vector<std::pair<std::string, std::string>> Balance::diff(const Balance& first, const Balance& second) {
  std::vector<std::pair<std::string, std::string>> out;
  json::diff("", to_json_value(first), to_json_value(second), out);
  return out;
}

const Balance& balance_current() { return tuning::Registry::global().current(); }

}  // namespace balance
