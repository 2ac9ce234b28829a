#pragma once
// Units coming into the world: the starting villagers in front of a new
// capital's town hall, the start of play that hands them out to everybody
// who has a capital, and the administrator's spawn command.

#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/protocol/kinds.hpp"
#include "kelvo/protocol/records.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"

namespace server {

// The spiral spacing of the starting villagers and of the spawn command.
inline constexpr double STARTING_VILLAGER_SPACING = 0.64 / 12742.0;
inline constexpr double SPAWN_SPACING = 0.56 / 12742.0;
// The most spiral positions one spawn command asks for.
inline constexpr std::uint32_t MAX_SPAWN_POSITIONS = 20000;

// The player's starting villagers (the balance's starting_villagers, fewer
// when the spiral around the capital's door finds fewer walkable points);
// none for a player without a capital or who owns a villager already. Called
// with the World lock held; the caller links them to the settlement and
// tells the clients.
std::vector<protocol::UnitRecord> spawn_starting_villagers(World& world, const nav::NavData& nav,
                                                           const PlayerId& player);

// The start of play, right after World::try_start_game said so: every save
// file marked, GameStarted to everybody, starting villagers to each
// connected player with a capital (in session order). Called with the World
// lock held.
void start_of_play(World& world, const nav::NavData& nav);

// What a spawn command placed, and why it placed none or fewer than asked
// (the console's words; empty when all came).
struct Spawned {
  std::uint64_t units = 0;
  std::string short_of;
};

// The administrator's spawn command: up to `count` units of `kind` around
// `position`, within the player's limits, once the game has started. Run on
// the blocking pool.
Spawned spawn_units_task(SharedWorld& world, const nav::NavData& nav, const PlayerId& player, Vec3 position,
                         std::uint32_t count, protocol::UnitKind kind);

// The console's answer to a spawn of `count` units of `kind`: "spawn di {}
// {}" with what came, and why when that is less than asked; "spawn non
// eseguito: {}" when none came.
std::string spawn_reply(std::uint32_t count, protocol::UnitKind kind, const Spawned& spawned);

}  // namespace server
