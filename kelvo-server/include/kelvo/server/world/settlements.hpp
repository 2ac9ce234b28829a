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
#include <set>
#include <utility>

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

// Which settlement's save file holds each unit and building, and which
// settlement files changed since the last save. A link is held both ways (a
// unit's settlement, a settlement's units) and only changed here, so the two
// always agree: a unit or building belongs to at most one settlement, and a
// settlement's lists hold exactly the members linked to it. Units and
// buildings without a link are the travellers' and the world file's.
//
// Linking and unlinking leave the dirty marks alone: the callers know whether
// the change is one a save must write (a load links without marking).
class SettlementLinks {
 public:
  // Links the unit to the settlement, taking it out of any other.
  void link_unit(UnitId unit, SettlementId settlement);
  void link_building(BuildingId building, SettlementId settlement);
  // Takes the unit out of its settlement: the settlement it belonged to.
  std::optional<SettlementId> unlink_unit(UnitId unit);
  std::optional<SettlementId> unlink_building(BuildingId building);
  // Every link to a settlement not in the table goes (a load that dropped
  // settlements): those members fall back to the travellers and the world.
  void drop_links_outside(const std::map<SettlementId, Settlement>& settlements);

  std::optional<SettlementId> settlement_of_unit(UnitId unit) const;
  std::optional<SettlementId> settlement_of_building(BuildingId building) const;
  bool unit_linked(UnitId unit) const { return unit_links_.contains(unit); }
  bool building_linked(BuildingId building) const { return building_links_.contains(building); }
  // The settlement's members, ascending (empty for an unknown settlement).
  const std::set<UnitId>& units_of(SettlementId settlement) const;
  const std::set<BuildingId>& buildings_of(SettlementId settlement) const;
  // Every link, by member id.
  const std::map<UnitId, SettlementId>& unit_links() const { return unit_links_; }
  const std::map<BuildingId, SettlementId>& building_links() const { return building_links_; }

  // The settlement's file must be written (or deleted, when the settlement
  // is gone) by the next save.
  void mark_dirty(SettlementId settlement) { dirty_.insert(settlement); }
  // Marks the unit's settlement; false for a unit of none (a traveller,
  // whose file the caller marks).
  bool mark_unit_dirty(UnitId unit);
  // After a save: only the settlements whose files it could not bring up
  // to date stay marked.
  void mark_saved_except(std::set<SettlementId> unsaved) { dirty_ = std::move(unsaved); }
  void clear_dirty() { dirty_.clear(); }
  bool is_dirty(SettlementId settlement) const { return dirty_.contains(settlement); }
  // Ascending.
  const std::set<SettlementId>& dirty() const { return dirty_; }

 private:
  std::map<UnitId, SettlementId> unit_links_;
  std::map<BuildingId, SettlementId> building_links_;
  std::map<SettlementId, std::set<UnitId>> units_by_settlement_;
  std::map<SettlementId, std::set<BuildingId>> buildings_by_settlement_;
  std::set<SettlementId> dirty_;
};

}  // namespace server
