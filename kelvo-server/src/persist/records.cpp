/*
 * Translates guilds, unit jobs and settlements between the server's live types and the plain
 * records that go to disk, with one function for each direction. Nothing is shared between calls:
 * each takes its input by const reference and returns a new value. Both directions of a pair must
 * change together, since many record fields have neutral names and only the matching assignments
 * say what they hold.
 */
#include "kelvo/server/persist/records.hpp"

#include <algorithm>
#include <limits>

#include "kelvo/server/order.hpp"

namespace persist {

namespace {

// An empty id stays empty rather than becoming 0, so no number has to be reserved for "none".
template <class Id>
std::optional<std::uint64_t> ref(const std::optional<Id>& id) {
  return id ? std::optional<std::uint64_t>(id->value) : std::nullopt;
}

template <class Id>
std::optional<Id> id_from(const std::optional<std::uint64_t>& v) {
  return v ? std::optional<Id>(Id{*v}) : std::nullopt;
}

// Resource-keyed lists go by the resource's name (a prefix first).
template <class V>
std::vector<std::pair<protocol::Resource, V>> by_name(const std::map<protocol::Resource, V>& m) {
  std::vector<std::pair<protocol::Resource, V>> out(m.begin(), m.end());
  // The map iterates in its key order; this reorders by name, and stability leaves ties in map
  // order, so equal maps give equal lists.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return protocol::compare_by_key_fn(a.first, b.first); });
  return out;
}

template <class Id>
std::vector<IdCount> by_id(const std::map<Id, std::uint32_t>& m) {
  std::vector<IdCount> out;
  out.reserve(m.size());
  for (const auto& [id, n] : m) out.emplace_back(id.value, n);
  return out;
}

}  // namespace

GuildRecord guild_record(const server::Guild& g) { return GuildRecord{g.id.value, g.name, g.founder, g.members, g.invites}; }

server::Guild guild_from(const GuildRecord& r) {
  return server::Guild{server::GuildId{r.id}, r.name, r.founder, r.members, r.invites};
}

// The event time comes from the caller, as JobState has none; add_job passes minus infinity for a
// unit with no current event.
JobRecord job_record(server::UnitId unit, const server::JobState& j, double next_event_at) {
  JobRecord r;
  r.unit_id = unit.value;
  r.target = j.assignment;
  // The enum's number is what gets stored, so renumbering JobPhase would change the meaning of
  // existing saves.
  r.phase = static_cast<std::uint8_t>(j.phase);
  // The slot order is part of the format: job_state_from reads the same five positions back.
  r.refs = {ref(j.reserved_tree), ref(j.requested_tree), ref(j.warehouse), ref(j.site), ref(j.source)};
  // A value of RESOURCE_COUNT or more leaves the field empty, and job_state_from turns empty into
  // 255.
  if (j.carry_resource < protocol::RESOURCE_COUNT) r.resource = static_cast<protocol::Resource>(j.carry_resource);
  r.counter = j.failures;
  r.value = j.trip_started;
  r.next_event_at = next_event_at;
  return r;
}

server::JobState job_state_from(const JobRecord& r) {
  server::JobState j;
  j.reserved_tree = id_from<server::TreeId>(r.refs[0]);
  j.requested_tree = id_from<server::TreeId>(r.refs[1]);
  j.warehouse = id_from<server::BuildingId>(r.refs[2]);
  j.site = id_from<server::BuildingId>(r.refs[3]);
  j.source = id_from<server::BuildingId>(r.refs[4]);
  j.assignment = r.target;
  j.trip_started = r.value;
  j.failures = r.counter;
  j.phase = static_cast<server::JobPhase>(r.phase);
  j.carry_resource = r.resource ? static_cast<std::uint8_t>(*r.resource) : 255;
  return j;
}

// Leaves buildings, units and jobs empty; assemble fills them in.
SettlementFile settlement_fields(const server::Settlement& s) {
  SettlementFile f;
  f.id = s.id.value;
  f.owner = s.owner;
  f.centre = s.centre;
  // Veins go in counts_a and buildings in counts_b; both have the same type, so a swap would still
  // compile.
  f.counts_a = by_id(s.vein_workers);
  f.counts_b = by_id(s.building_workers);
  f.resource_counts = by_name(s.resource_workers);
  f.value_a = s.builders;
  f.value_b = s.idle_villagers;
  f.time_a = s.produced_until;
  f.resource_values = by_name(s.delivery_rates);
  f.flag = s.live != 0;
  f.next_step_at = s.next_daily_step;
  f.inhabitants = s.population;
  f.value_c = s.housing_capacity;
  f.value_d = s.famine_days;
  f.factor = s.morale;
  return f;
}

server::Settlement settlement_from(const SettlementFile& f) {
  server::Settlement s;
  // If an id is repeated, its last count wins.
  for (const auto& [id, n] : f.counts_a) s.vein_workers[server::VeinId{id}] = n;
  for (const auto& [id, n] : f.counts_b) s.building_workers[server::BuildingId{id}] = n;
  for (const auto& [r, n] : f.resource_counts) s.resource_workers[r] = n;
  for (const auto& [r, v] : f.resource_values) s.delivery_rates[r] = v;
  s.owner = f.owner;
  s.id = server::SettlementId{f.id};
  s.centre = f.centre;
  s.produced_until = f.time_a;
  // Not kept in the record, so it restarts earlier than any finite time.
  s.live_until = -std::numeric_limits<double>::infinity();
  s.next_daily_step = f.next_step_at;
  s.builders = f.value_a;
  s.idle_villagers = f.value_b;
  s.population = f.inhabitants;
  s.housing_capacity = f.value_c;
  s.famine_days = f.value_d;
  s.morale = f.factor;
  // Only zero or non-zero survives: a live of 3 is saved as true and returns as 1.
  s.live = f.flag ? 1 : 0;
  return s;
}

}  // namespace persist
