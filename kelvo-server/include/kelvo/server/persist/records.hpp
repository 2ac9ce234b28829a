#pragma once
// The World's records in their save form and back. A settlement's save record
// holds its counters and times in the file's order: the collapsed workers per
// vein, per building and per resource, builders, idle villagers, the time its
// production reached, the delivery rates, whether it is live, its next daily
// step, population, housing, famine days and morale. How long it stays live
// is not saved: a loaded settlement is live again once somebody looks at it.
// A job record holds the job state's five optional ids (reserved tree,
// requested tree, warehouse, site, source), the carried resource, the
// failure count and the trip's start time.

#include "kelvo/server/persist/format.hpp"
#include "kelvo/server/state.hpp"

namespace persist {

GuildRecord guild_record(const server::Guild& guild);
server::Guild guild_from(const GuildRecord& record);

JobRecord job_record(server::UnitId unit, const server::JobState& job, double next_event_at);
server::JobState job_state_from(const JobRecord& record);

// The settlement's own fields; its buildings, units and jobs are the caller's.
SettlementFile settlement_fields(const server::Settlement& settlement);
server::Settlement settlement_from(const SettlementFile& file);

}  // namespace persist
