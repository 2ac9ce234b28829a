#include "kelvo/server/server.hpp"

#include <mutex>

#include <asio/co_spawn.hpp>

#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/server/boot.hpp"
#include "kelvo/server/jobs/transitions.hpp"
#include "kelvo/server/loops.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/net/connection.hpp"
#include "kelvo/server/accounts/registry.hpp"
#include "kelvo/server/chat/chat.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/persist.hpp"
#include "kelvo/server/persist/load.hpp"

namespace server {

namespace {

// Restores the world from a save location when there is something to
// restore, and opens the roster and chat log of its folder. Fails when the
// system refuses the save or the roster, or an unreadable save cannot be
// kept from the new world's saves.
kelvo::Result<void> restore(World& w, const std::filesystem::path& location) {
  if (auto r = persist::restore_at_start(w, location); !r) return r;
  w.release_unused_home_zones();
  auto folder = persist::save_folder(w, location);
  if (!folder) return kelvo::fail(std::move(folder.error()));
  if (auto r = roster::load(w, *folder); !r) return r;
  chat::set_log_dir(w, *folder / "chat");
  return {};
}

// Held in the save folder while a server runs: a second server there would
// write its own world over this one's saves, each undoing the other.
kelvo::Result<kelvo::FileLock> lock_save_folder(const std::filesystem::path& location) {
  auto found = persist::save_dir(location);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::filesystem::path folder = *found;
  if (auto made = kelvo::create_private_directories(folder); !made) {
    return std::unexpected(kelvo::Error(fmt::format("cartella di salvataggio {} non creabile", folder.string()),
                                        std::move(made.error())));
  }
  auto lock = kelvo::FileLock::take(folder / SAVE_LOCK_FILE);
  if (lock) return lock;
  if (lock.error().code() == std::errc::operation_would_block) {
    return kelvo::failf("cartella di salvataggio {} già in uso da un altro server", folder.string());
  }
  return std::unexpected(kelvo::Error(fmt::format("cartella di salvataggio {} non bloccabile", folder.string()),
                                      std::move(lock.error())));
}

}  // namespace

void restore_building_footprints(SharedWorld& world, nav::NavData& nav) {
  struct Placed {
    BuildingId id;
    Vec3 position;
    float heading;
    protocol::BuildingKind kind;
  };
  const std::vector<Placed> placed = world.with([](World& w) {
    std::vector<Placed> out;
    for (const auto& [id, b] : w.buildings) out.push_back({id, nav::normalise(b.position), b.heading, b.kind});
    return out;
  });
  for (const Placed& b : placed) {
    std::vector<std::uint64_t> cells = nav::footprint_cells(nav, b.position, b.heading, b.kind);
    nav.block_cells(cells);
    world.with([&](World& w) { w.index_building(b.id, std::move(cells)); });
  }
}

namespace {
// Servers of this process that are starting or whose handles live, and the
// flag that tells the client to share their balance, changed together under
// one lock: a server that stops while another starts never clears the flag
// under the new one, and the flag goes once the last of them has gone.
std::mutex running_lock;
std::size_t running = 0;

void count_server_in() {
  std::lock_guard lock(running_lock);
  ++running;
  tuning::set_server_in_process(true);
}

void count_server_out() {
  std::lock_guard lock(running_lock);
  if (--running == 0) tuning::set_server_in_process(false);
}
}  // namespace

kelvo::Result<std::unique_ptr<ServerHandle>> run(WorldConfig config, quic::udp::endpoint bind,
                                                 std::optional<std::filesystem::path> save_location,
                                                 RunOptions options) {
  count_server_in();
  // A start that fails leaves no server in this process but those running.
  struct OutOnFailure {
    bool started = false;
    ~OutOnFailure() {
      if (!started) count_server_out();
    }
  } in_process;

  // Before anything reads the save or starts.
  kelvo::FileLock save_lock;
  if (save_location) {
    auto locked = lock_save_folder(*save_location);
    if (!locked) return std::unexpected(std::move(locked.error()));
    save_lock = std::move(*locked);
  }

  auto runtime = rt::Runtime::create({.workers = options.workers, .max_blocking_queue = options.max_blocking_queue});
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto endpoint = quic::make_endpoint((*runtime)->executor(), bind, options.transport);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));

  std::unique_ptr<ServerHandle> handle(new ServerHandle());
  handle->local_addr = endpoint->local_addr();
  handle->save_location = save_location;

  World world(config);
  world.in_process = options.in_process;
  world.save_location = save_location;
  if (save_location) {
    if (auto r = restore(world, *save_location); !r) return std::unexpected(std::move(r.error()));
  }
  world.sessions.set_outbox_byte_limit(options.outbox_byte_limit);

  auto server = std::make_shared<Server>();
  server->world = std::make_shared<SharedWorld>(std::move(world));
  server->nav = nav::load_world_data(server->threads);
  server->blocking = &(*runtime)->blocking();
  // A step, a job pass and a save can run at once, and a save that outlasts
  // its period overlaps the next one.
  server->world_work = std::make_unique<rt::BlockingPool>(4, "kelvo-world");
  server->max_pending_orders = options.max_pending_orders;
  server->lanes = std::make_unique<OrderLanes>(server->blocking, options.max_pending_orders);
  server->region_work = std::make_unique<rt::BlockingPool>(options.region_threads, "kelvo-region");
  server->handshake.registry = options.registry ? options.registry : accounts::configured_registry();
  server->handshake.verify_limit = options.verify_limit;
  server->handshake.stop = server->stop.get_token();
  server->hello_deadline = options.hello_deadline;
  server->max_handshakes = options.max_handshakes;
  server->handshake_places.set_limits({.total = options.max_handshakes,
                                       .per_address = options.max_handshakes_per_address,
                                       .per_network = options.max_handshakes_per_network});
  server->max_spectators = options.max_spectators;
  server->handshake.passwords = std::make_shared<net::PasswordGuard>(options.password_limits);
  server->write_deadline = options.write_deadline;
  server->job_period = options.job_period;
  server->sim_period = options.sim_period;
  server->sim_hooks = sim::standard_hooks();
  server->job_handlers = jobs::standard_handlers();
  server->exit = std::move(options.exit);
  server->close_linger = options.transport.close_linger;
  server->handshake.newcomers =
      std::make_shared<net::NewcomerLimit>(net::NewcomerLimit::Limits{.per_hour = options.new_players_per_hour});
  server->handshake.refusal_log = std::make_shared<LogBudget>();

  restore_building_footprints(*server->world, *server->nav);
  server->world->with([](World& w) { w.restore_schedule(w.clock); });
  start_boot_threads(server->threads, server->world, server->nav);

  rt::Runtime& rt = **runtime;
  rt.spawn(net::accept_loop(*endpoint, server));
  rt.spawn(job_loop(server));
  rt.spawn(sim_loop(server, save_location));

  handle->world = server->world;
  handle->server_ = std::move(server);
  handle->endpoint_ = std::move(*endpoint);
  handle->runtime = std::move(*runtime);
  handle->save_lock_ = std::move(save_lock);
  in_process.started = true;
  return handle;
}

ServerHandle::~ServerHandle() {
  if (!server_) return;
  // Every player still connected leaves with the server.
  world->with([](World& w) {
    for (const auto& [pid, s] : w.sessions) roster::mark_seen(w, pid);
  });
  (void)persist::save_now(*world, save_location);
  // Everything the server started ends before the runtime goes: the threads
  // first (their searches and builds see the stop), then the tasks with the
  // runtime's workers and blocking pool.
  server_->stop.request_stop();
  server_->threads.stop();
  endpoint_.close();
  endpoint_ = {};
  if (runtime) runtime->shutdown();
  server_->world_work->shutdown();
  server_->region_work->shutdown();
  // The sessions hold connections of this runtime; they go while it exists.
  Sessions::Map sessions = world->with([](World& w) { return w.sessions.take_all(); });
  sessions.clear();
  server_.reset();
  runtime.reset();
  // Nothing of this server writes to the folder any more.
  save_lock_ = {};
  count_server_out();
}

}  // namespace server
