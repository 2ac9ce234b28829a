#pragma once
// The settlement economy: the daily step (eating, famine, morale, growth),
// the production of collapsed villagers, the live and collapsed forms of a
// settlement and the settlement panels. The drivers take the World lock
// themselves, for short sections: the simulation step calls send_panels,
// update_liveness and run_daily_steps in this order once a second.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kelvo/protocol/records.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"

namespace settlement {

using server::SettlementId;

// Villagers a collapsed settlement turns into units per call.
inline constexpr std::size_t MAX_MATERIALISED_PER_CALL = 64;

// Every settlement whose daily step is due gets it, in id order.
void run_daily_steps(server::SharedWorld& world, nav::NavData& nav);
// One settlement's daily step at its local dawn: production up to now, then
// eating from the town hall, famine, morale, growth or decline, the next dawn.
void daily_step(server::SharedWorld& world, nav::NavData& nav, SettlementId s);

// Brings a settlement's collapsed production up to the clock: wood from the
// nearest standing trees, ore from the worked veins, the goods of the worked
// buildings, by daylight, season and latitude, within the town hall's room.
void produce(server::SharedWorld& world, nav::NavData& nav, SettlementId s);

// Once a second: settlements some player watches become (or stay) live, the
// others collapse once their hysteresis has run out.
void update_liveness(server::SharedWorld& world, nav::NavData& nav);
// Turns up to 64 counted villagers into units before the town hall, each with
// its old kind of job.
void materialise(server::SharedWorld& world, nav::NavData& nav, SettlementId s);
// Turns a live settlement's villager units into counters.
void collapse(server::SharedWorld& world, SettlementId s);
// Whether a direction lies within some vision circle widened by 140 game
// units: a settlement there stays live and its panel shows its figures.
bool near_vision(const std::vector<server::VisionCircle>& vision, const nav::Vec3& d);

// One entry of a panel summary's production list: a resource and the amount
// it is expected to yield per game day.
using ResourceRate = std::pair<protocol::Resource, float>;

// The panel summary of one settlement.
protocol::SettlementView::Visible info(const server::Settlement& s, const server::World& world, double now);
// Sends every player the settlements near its view: a summary for those in
// its vision (widened by 140 game units), the bare position for the others.
void send_panels(server::SharedWorld& world);

// Folds one delivery into the settlement's smoothed rate of the resource:
// nothing for an amount of 0 or a non-positive time; otherwise the rate
// amount / elapsed, weighted a quarter against the old value (or taken as it
// is for a first delivery).
void update_delivery_rate(server::Settlement& s, protocol::Resource r, std::uint32_t amount, double elapsed);

// The mean production factor of daylight over (last, now] at a settlement
// direction: the sun sampled at most 64 times, between the balance's night
// factor and 1.
double daylight_average(const nav::Vec3& centre, double last, double now);
// The game time of the next 06:00 local solar time after `now` at a direction.
double next_dawn(const nav::Vec3& centre, double now);

}  // namespace settlement
