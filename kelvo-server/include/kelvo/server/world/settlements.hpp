#pragma once
// The settlement record: the economy of one town hall. Its goods live in the
// town hall's stock; the record holds its villagers' counters, food, mood and
// the times of its daily step, production and liveness. Its villagers exist
// either as units (the settlement is live) or only as the counters below (it
// is collapsed).
//
// The counter tables are ordered by their keys, so whatever the settlement
// drivers walk, turn into units or save comes out in the same order.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "kelvo/protocol/job_target.hpp"
#include "kelvo/protocol/resource.hpp"
#include "kelvo/server/ids.hpp"

namespace server {

struct Settlement {
  // Collapsed miners per ore vein.
  std::map<VeinId, std::uint32_t> vein_workers;
  // Collapsed workers per building.
  std::map<BuildingId, std::uint32_t> building_workers;
  // Collapsed workers per resource: wood cutters under Wood; every collapsed
  // miner also under its vein's resource.
  std::map<protocol::Resource, std::uint32_t> resource_workers;
  // Smoothed amount per game second the settlement's units delivered.
  std::map<protocol::Resource, double> delivery_rates;
  PlayerId owner{};
  SettlementId id{};
  Vec3 centre{};  // the town hall's position; normalised before every use
  double produced_until = 0.0;
  double live_until = -std::numeric_limits<double>::infinity();
  double next_daily_step = 0.0;
  std::uint32_t builders = 0;
  std::uint32_t idle_villagers = 0;
  std::uint32_t population = 0;
  std::uint32_t housing_capacity = 0;
  std::uint32_t famine_days = 0;
  float morale = 1.0f;
  std::uint8_t live = 0;

  // The record of a town hall created at `clock`.
  static Settlement for_town_hall(SettlementId id, const PlayerId& owner, const Vec3& centre, double clock);

  // The measured delivery rate of a resource per worker, else the balance's
  // bootstrap rate per worker.
  double per_worker_rate(protocol::Resource r) const;

  struct Rate {
    double rate;  // amount per game second
    float morale;
  };
  // The production rate of one resource of the collapsed workers: morale
  // (clamped to [0, 2]) x workers x the delivery rate (else the balance's
  // bootstrap rate per worker).
  Rate resource_rate(protocol::Resource r) const;

  // Takes one villager of an assignment off the counters (none: an idle one,
  // or a builder first). `vein_resource` is the resource of a mining item's
  // vein when it exists. An entry at 1 or 0 goes; a missing entry stays missing.
  void release_worker(const std::optional<protocol::JobTarget>& item, std::optional<protocol::Resource> vein_resource);
};

}  // namespace server
