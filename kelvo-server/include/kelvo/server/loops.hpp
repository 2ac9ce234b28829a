#pragma once
// The two fixed timers that advance the world: the job loop (every 100 ms,
// one pass over the due jobs) and the simulation loop (every second, the
// countdown, one simulation step, the average step time and, when the step
// asks for it, a save in the background). The first tick of each comes at
// once; a late tick is delivered at once, and so is every missed one after
// it, until the schedule is met. The steps and the saves run on the server's
// own pool for world work (Server::world_work), apart from the players'
// orders; each loop waits for its step before it waits for its next tick.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

namespace server {

struct Server;

asio::awaitable<void> job_loop(std::shared_ptr<Server> server);
asio::awaitable<void> sim_loop(std::shared_ptr<Server> server, std::optional<std::filesystem::path> save_location);

// The step time's moving average: the first sample itself, then 0.9 of the
// old value and 0.1 of the new sample.
inline double next_avg_tick_ms(double avg, double sample_ms) {
  return avg == 0.0 ? sample_ms : 0.9 * avg + 0.1 * sample_ms;
}

}  // namespace server
