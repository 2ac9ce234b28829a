#pragma once
// Stand-ins for services that work in flight builds: the roster, the chat
// backlog, the weather, the administrator's countdown and commands, and the
// save files.
// Each is the narrowest form its one caller needs; each goes when the real
// service lands, and its caller then calls that instead.

#include <filesystem>
#include <string_view>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/protocol/session.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"

namespace server::pending {

// The roster's entry of a joining player (name, first game time, last seen)
// and the last-seen time of a leaving one.
void roster_touch(World& world, const PlayerId& player, std::string_view name, double game_time);
void roster_mark_seen(World& world, const PlayerId& player);

// The chat lines a joining player may read.
std::vector<protocol::ChatRecord> chat_history_for(const World& world, const PlayerId& player);

// The world's weather zones.
std::vector<protocol::WeatherZone> weather_zones(const World& world);

// The administrator's pending countdown, once per simulation tick.
void countdown_tick(SharedWorld& world);

// An administrator command of a sender whose role suffices.
void admin_execute(SharedWorld& world, const PlayerId& issuer, protocol::AdminCommand command);

// The save files: the world written to the save folder, the roster beside it,
// the world read back, the roster and the chat log folder at start-up.
kelvo::Result<void> save_world(World& world, const std::filesystem::path& folder);
void roster_save(World& world, const std::filesystem::path& folder);
kelvo::Result<void> load_world(World& world, const std::filesystem::path& location);
void roster_load(World& world, const std::filesystem::path& folder);
void chat_set_log_dir(World& world, const std::filesystem::path& folder);

}  // namespace server::pending
