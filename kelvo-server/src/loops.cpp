#include "kelvo/server/loops.hpp"

#include <thread>

#include "kelvo/rt/runtime.hpp"
#include "kelvo/server/admin/admin.hpp"
#include "kelvo/server/persist.hpp"
#include "kelvo/server/server.hpp"

namespace server {

asio::awaitable<void> job_loop(std::shared_ptr<Server> server) {
  rt::Interval timer(server->job_period);
  for (;;) {
    co_await timer.tick();
    // Named first: g++ 12 mishandles lambdas made inside a co_await expression.
    auto pass = [server] {
      (void)jobs::step(*server->world, *server->nav, server->job_handlers, std::thread::hardware_concurrency(),
                       &server->job_threads);
    };
    // A failing pass is dropped; the next tick runs as usual.
    (void)co_await rt::spawn_blocking(*server->world_work, std::move(pass));
  }
}

asio::awaitable<void> sim_loop(std::shared_ptr<Server> server, std::optional<std::filesystem::path> save_location) {
  using clock = std::chrono::steady_clock;
  rt::Interval timer(server->sim_period);
  auto last = clock::now();
  std::uint64_t tick = 0;
  for (;;) {
    co_await timer.tick();
    const auto now = clock::now();
    const double dt = now > last ? std::chrono::duration<double>(now - last).count() : 0.0;
    last = now;
    ++tick;
    // A stop's save and its wait for the players to be told block: off the
    // network's workers.
    auto countdown = [server] { admin::countdown_tick(*server->world, server->exit, server->close_linger); };
    (void)co_await rt::spawn_blocking(*server->world_work, std::move(countdown));

    const auto start = clock::now();
    auto step = [server, dt, tick] { return sim::step(*server->world, *server->nav, dt, tick, server->sim_hooks); };
    auto save_due = co_await rt::spawn_blocking(*server->world_work, std::move(step));
    const double ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    server->world->with([ms](World& w) { w.tick_ms = next_avg_tick_ms(w.tick_ms, ms); });

    if (save_due && *save_due) {
      server->world_work->submit([world = server->world, save_location] { persist::autosave(*world, save_location); });
    }
  }
}

}  // namespace server
