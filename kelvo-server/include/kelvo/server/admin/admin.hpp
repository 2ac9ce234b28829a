#pragma once
// The administrators' console commands on the server: the role gate in front
// of them, their execution with its replies, notices and log lines, the
// registry's ban and unban tasks, and the countdowns that stop a dedicated
// server. Commands run on the caller's connection task; each step takes the
// world lock for itself, and nothing waits for the registry, a save or a
// spawn while holding it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/protocol/admin.hpp"
#include "kelvo/quic/quic.hpp"
#include "kelvo/rt/runtime.hpp"
#include "kelvo/server/accounts/registry.hpp"
#include "kelvo/server/notices.hpp"
#include "kelvo/server/orders/spawn.hpp"
#include "kelvo/server/state.hpp"

namespace admin {

using protocol::AdminCommand;
using protocol::Role;
using server::PlayerId;

// Ends the process with a code; countdowns call it once the world is saved
// and the players are told. The log is flushed; nothing else runs after it
// (no static destructor, while the server's threads still run).
using ExitFn = std::function<void(int code)>;
[[noreturn]] void exit_process(int code);

inline constexpr int REBOOT_EXIT_CODE = 0;
inline constexpr int SHUTDOWN_EXIT_CODE = 17;
// The fastest clock /timescale sets (game seconds per real second: a game
// year in about half a minute), and the strongest weather zone a command may
// place (the console's storm is 1.1; the clients' weather is clamped far
// below).
inline constexpr double MAX_TIME_SCALE = 1'000'000.0;
inline constexpr float MAX_WEATHER_LEVEL = 10.0f;
// Countdown marks (seconds) announced while a stop is pending, largest first.
inline constexpr std::array<std::uint64_t, 8> COUNTDOWN_MARKS = {3600, 1800, 600, 300, 120, 60, 30, 10};

// What the commands reach beyond the world; the server's start fills it.
struct Context {
  std::shared_ptr<server::SharedWorld> world;
  // Runs the registry tasks; its blocking pool takes saves and spawns. Null
  // (tests): they run on the calling thread.
  rt::Runtime* runtime = nullptr;
  // The account registry of the ban commands: the process's, unless a test
  // gives its own; none: not connected.
  std::optional<accounts::RegistryConfig> registry =
      accounts::registry() ? std::optional(*accounts::registry()) : std::nullopt;
  std::chrono::milliseconds registry_limit = accounts::CALL_LIMIT;
  // The unit spawn task (caller, kind, point, count): it places the units
  // and gives what came; the command answers with that once it is done.
  std::function<server::Spawned(const PlayerId&, protocol::UnitKind, server::Vec3, std::uint32_t)> spawn{};
};

// The dispatcher's gate: a caller whose role is below the command's gets
// "comando riservato a {} o superiore" and a warning in the log; anybody
// else's command is executed.
void dispatch(const Context& ctx, const PlayerId& caller, AdminCommand command);

// Runs one command whose gate the caller passed.
void execute(const Context& ctx, const PlayerId& caller, AdminCommand command);

// The command's name in the log and in its usage reply.
std::string_view command_name(const AdminCommand& command);
// The reason of a kick or a ban that names none.
std::string_view default_reason();

// Schedules a stop of the server in `seconds` (replacing a pending one) and
// announces it. Called with the world lock held.
void schedule_countdown(server::World& world, const PlayerId& caller, std::uint64_t seconds,
                        std::optional<std::string> message, bool reboot);

// One tick of the simulation loop: announces the next passed mark of a
// pending countdown, or at its deadline freezes the world, saves, kicks
// everybody, waits until each kicked client has the kick and its close (at
// most `leave_bound`, server::see_off) and ends the process with 0 (reboot)
// or 17 (shutdown). When the save fails the server stays up: the error is
// logged, the issuer and the staff are told with a notice (a console issuer
// on its console channel), the world is as frozen as it was before the
// deadline, and a new countdown may be scheduled. Takes the world lock
// itself; blocks for the save and the wait, so it runs off the runtime's
// workers.
void countdown_tick(server::SharedWorld& world, const ExitFn& exit = exit_process,
                    std::chrono::milliseconds leave_bound = quic::TransportOptions{}.close_linger);

}  // namespace admin
