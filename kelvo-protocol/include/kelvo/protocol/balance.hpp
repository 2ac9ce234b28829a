#pragma once
// The balance record: every tunable number of the game rules that client and
// server share, its built-in defaults and its one JSON form. Records are plain
// values; they change only through JSON merge patches, values set by dotted
// path and the timed tunings of kelvo/protocol/tuning.hpp.
//
// JSON: every object requires all of its keys and refuses any other; kinds and
// resources appear only as their exact variant names. The value tree keeps
// object keys in byte order; the pretty text keeps the declaration order.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/json.hpp"
#include "kelvo/base/json_record.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "kelvo/protocol/stock.hpp"

namespace balance {

using protocol::BuildingKind;
using protocol::Stock;
using protocol::UnitKind;

// A refusal's message is one line of text for a person.
using kelvo::Result;

struct Work {
  double chop_secs = 0;
  double mine_secs = 0;
  double dig_secs = 0;
  double gather_secs = 0;
  double unload_secs = 0;
  std::uint32_t wood_per_tree = 0;
  std::uint32_t carry_amount = 0;
  double build_load_secs = 0;
  double build_work_secs = 0;
  std::uint32_t build_carry = 0;
  double tree_search_gu = 0;
  std::uint64_t tree_candidates_k = 0;
  double tree_detour_tolerance = 0;
  std::uint64_t warehouse_try_k = 0;
  double next_site_search_gu = 0;
  double resource_retry_secs = 0;
  double warehouse_retry_secs = 0;
  double supply_retry_secs = 0;
  double site_retry_secs = 0;
  double retry_backoff_max_secs = 0;
  friend bool operator==(const Work&, const Work&) = default;
};
KELVO_JSON_RECORD_STRICT(Work, chop_secs, mine_secs, dig_secs, gather_secs, unload_secs, wood_per_tree, carry_amount,
                         build_load_secs, build_work_secs, build_carry, tree_search_gu, tree_candidates_k,
                         tree_detour_tolerance, warehouse_try_k, next_site_search_gu, resource_retry_secs,
                         warehouse_retry_secs, supply_retry_secs, site_retry_secs, retry_backoff_max_secs)

struct Food {
  double per_villager_per_day = 0;
  std::uint32_t variety_min_stock = 0;
  float morale_per_variety = 0;
  std::uint32_t starve_grace_days = 0;
  float starve_morale_penalty = 0;
  Stock starting;
  friend bool operator==(const Food&, const Food&) = default;
};
KELVO_JSON_RECORD_STRICT(Food, per_villager_per_day, variety_min_stock, morale_per_variety, starve_grace_days,
                         starve_morale_penalty, starting)

struct Speeds {
  double run = 0;   // trips longer than walk_max_distance_gu
  double walk = 0;  // trips up to it
  friend bool operator==(const Speeds&, const Speeds&) = default;
};
KELVO_JSON_RECORD_STRICT(Speeds, run, walk)

struct People {
  std::uint64_t starting_villagers = 0;
  std::uint64_t max_units_per_player = 0;
  std::uint64_t max_scouts = 0;
  double scout_vision_gu = 0;
  double walk_max_distance_gu = 0;
  std::map<UnitKind, Speeds> speeds;
  friend bool operator==(const People&, const People&) = default;
};
KELVO_JSON_RECORD_STRICT(People, starting_villagers, max_units_per_player, max_scouts, scout_vision_gu,
                         walk_max_distance_gu, speeds)

struct Storage {
  std::uint32_t warehouse = 0;
  std::vector<std::uint32_t> town_hall_per_level;  // entry n-1: capacity at level n
  // What a building of `kind` at `level` stores: a warehouse `warehouse`, a
  // town hall its level's entry (level 0 as level 1, past the list the last
  // entry, an empty list 0), any other kind nothing.
  std::uint32_t capacity(BuildingKind kind, std::uint8_t level) const;
  friend bool operator==(const Storage&, const Storage&) = default;
};
KELVO_JSON_RECORD_STRICT(Storage, warehouse, town_hall_per_level)

struct World {
  double night_production_factor = 0;
  double tree_regrow_days = 0;
  double live_hysteresis_real_secs = 0;
  double bootstrap_rate_per_worker = 0;
  friend bool operator==(const World&, const World&) = default;
};
KELVO_JSON_RECORD_STRICT(World, night_production_factor, tree_regrow_days, live_hysteresis_real_secs,
                         bootstrap_rate_per_worker)

struct BuildingParams {
  Stock build_cost;
  std::uint32_t max_health = 0;
  std::uint32_t worker_slots = 0;
  std::uint32_t housing = 0;
  double produce_secs = 0;
  Stock outputs;
  Stock inputs;

  // The entry of a kind the record lacks: no cost, health 100, no workers, no
  // housing, one hour of production, no outputs, no inputs. Made once.
  static const BuildingParams& fallback();

  friend bool operator==(const BuildingParams&, const BuildingParams&) = default;
};
KELVO_JSON_RECORD_STRICT(BuildingParams, build_cost, max_health, worker_slots, housing, produce_secs, outputs, inputs)

struct Balance {
  Work work;
  Food food;
  People people;
  Storage storage;
  World world;
  std::map<BuildingKind, BuildingParams> buildings;

  // The built-in defaults, built fresh on every call.
  static Balance defaults();

  // The pretty JSON text (keys in declaration order, kinds in value order).
  static std::string to_pretty_json(const Balance& b);
  // The strict reader of a whole text: "taratura illeggibile: {}" on refusal.
  static Result<Balance> from_json(std::string_view text);
  static json::Value to_json_value(const Balance& b);
  // The strict reader of a tree; the bare reader message on refusal.
  static Result<Balance> from_json_value(const json::Value& tree);

  // Merges a JSON patch text into the record's tree and reads a new record.
  static Result<Balance> apply_patch(const Balance& b, std::string_view patch);
  // Sets one value named by a dotted path; the value text is JSON, or else a string.
  static Result<Balance> set_path(const Balance& b, std::string_view path, std::string_view value);
  // The compact patch text that set_path applies (no record looked at).
  static std::string path_patch(std::string_view path, std::string_view value);
  // Refuses a record with a value outside the range the game runs with
  // (durations and distances not negative, counts that bound a search or a
  // spawn not beyond what one step can do, worker slots that fit a byte):
  // "{path} = {value} fuori dall'intervallo [{min}, {max}]" for the first.
  static Result<void> check_ranges(const Balance& b);
  // (path, compact JSON text) of every value of `second` that differs from `first`.
  static std::vector<std::pair<std::string, std::string>> diff(const Balance& first, const Balance& second);

  // The parameters of a kind, or the fallback.
  const BuildingParams& params(BuildingKind kind) const;

  friend bool operator==(const Balance&, const Balance&) = default;
};
KELVO_JSON_RECORD_STRICT(Balance, work, food, people, storage, world, buildings)

// The process-wide current record: built from the defaults on first use,
// replaced whole by tunings, never changed in place and never freed, so the
// reference stays valid for the rest of the process. No lock.
const Balance& balance_current();

}  // namespace balance

namespace protocol {
using balance::balance_current;
}  // namespace protocol
