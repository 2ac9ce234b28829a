#pragma once
// Starting a whole game server inside the calling process: its runtime, the
// QUIC endpoint, the World (restored from a save location when one is given),
// the navigation data, the boot threads, the accept loop and the two tick
// loops. The returned handle owns all of it: dropping the handle saves the
// world (when it has a save location), then stops and joins everything the
// server started.
//
//   auto server = kelvo_server::run(server::in_process_config(), bind, std::nullopt);
//   if (!server) report(server.error());
//   ... connect to 127.0.0.1 at (*server)->local_addr.port() ...

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "kelvo/base/error.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/quic/quic.hpp"
#include "kelvo/rt/runtime.hpp"
#include "kelvo/server/admin/admin.hpp"
#include "kelvo/server/config.hpp"
#include "kelvo/server/jobs.hpp"
#include "kelvo/server/net/handshake.hpp"
#include "kelvo/server/orders/lane.hpp"
#include "kelvo/server/sim.hpp"
#include "kelvo/server/state.hpp"
#include "kelvo/server/territory.hpp"
#include "kelvo/server/threads.hpp"

namespace server {

// The file in the save folder that a running server holds locked (created
// owner-only; its content means nothing).
inline constexpr std::string_view SAVE_LOCK_FILE = "server.lock";

// The handshakes one source address group (net::address_group) may have in
// progress at once, beside the server's max_handshakes: room for a household
// or a LAN joining together behind one address, not for all the places.
inline constexpr std::size_t DEFAULT_HANDSHAKES_PER_ADDRESS = 8;
// The same for one network (net::network_group, an IPv4 /24 or an IPv6
// /48): a few addresses of one provider, not the whole.
inline constexpr std::size_t DEFAULT_HANDSHAKES_PER_NETWORK = 16;

// What every task of a running server shares: the world and navigation
// handles, the threads it started, its stop, and the settings of its
// connections and loops.
struct Server {
  std::shared_ptr<SharedWorld> world;
  std::shared_ptr<nav::NavData> nav;
  // The players' expensive orders (each connection's through its lane) and
  // the other blocking work of the tasks.
  rt::BlockingPool* blocking = nullptr;
  // The simulation step, the job pass and the saves, on threads of their own:
  // no player's order can queue ahead of them.
  std::unique_ptr<rt::BlockingPool> world_work;
  // Orders of one player that may wait behind his running one.
  std::size_t max_pending_orders = MAX_PENDING_ORDERS;
  // Each player's lane to `blocking`, kept across his connections.
  std::unique_ptr<OrderLanes> lanes;
  // The navigation regions the players ask for, computed on threads of
  // their own: however many are asked for, the network workers and the
  // orders never wait behind them.
  std::unique_ptr<rt::BlockingPool> region_work;
  // The boot threads and the start-territory searches.
  ThreadGroup threads;
  ZoneAssignQueue zone_assigns;
  // Asked when the server stops: pending account checks and searches end.
  std::stop_source stop;
  net::HandshakeConfig handshake;
  // How long a new connection has to deliver its hello (the account check
  // that may follow has its own limit).
  std::chrono::milliseconds hello_deadline{10'000};
  // Spectators watching at once, outside the players' max_players.
  std::size_t max_spectators = protocol::DEFAULT_MAX_SPECTATORS;
  // The places of the connections between their arrival and their join
  // reply, a password wait among them: the ones beyond are closed with a
  // reason, and no source can take every place.
  std::size_t max_handshakes = 64;
  net::HandshakePlaces handshake_places;
  // The lines of the places' refusals, per network and in all.
  std::shared_ptr<LogBudget> places_log = std::make_shared<LogBudget>();
  // The longest a sender may take to write one frame.
  std::chrono::milliseconds write_deadline{20'000};
  // Periods of the job and simulation loops.
  std::chrono::milliseconds job_period{100};
  std::chrono::milliseconds sim_period{1'000};
  sim::Hooks sim_hooks;
  jobs::Handlers job_handlers;
  // The job step's threads, kept from one step to the next.
  jobs::StepThreads job_threads;
  // Ends the process when a reboot or shutdown countdown runs out, once the
  // kicked clients have their close or this long has passed (the
  // transport's close linger).
  admin::ExitFn exit = admin::exit_process;
  std::chrono::milliseconds close_linger = quic::TransportOptions{}.close_linger;
};

// Settings of a start beyond its three arguments; the defaults are the
// game's. Tests shorten times, attach a registry, run a dedicated server and
// catch its exit.
struct RunOptions {
  // The account registry that checks sign-in tokens; none: the one the
  // process configured (accounts::set_registry), else the players' own keys
  // are their ids.
  std::shared_ptr<net::AccountRegistry> registry;
  // The server runs inside the client's process: the commands of a dedicated
  // server are refused.
  bool in_process = true;
  // Ends the process after a reboot (0) or shutdown (17) countdown.
  admin::ExitFn exit = admin::exit_process;
  std::chrono::milliseconds verify_limit = net::VERIFY_LIMIT;
  // A connection's hello must arrive within this (QUIC keep-alives do not
  // extend it), and at most max_handshakes connections may await theirs or
  // their verdict at once (a newcomer takes the place of the oldest that
  // has not sent its hello).
  std::chrono::milliseconds hello_deadline{10'000};
  std::size_t max_handshakes = 64;
  // Spectators that may watch at once; they take none of max_players' places.
  std::size_t max_spectators = protocol::DEFAULT_MAX_SPECTATORS;
  // How wrong join passwords from one address slow its later guesses down.
  net::PasswordGuard::Limits password_limits{};
  quic::TransportOptions transport{};
  std::chrono::milliseconds write_deadline{20'000};
  // The most the messages waiting for one client may hold (queued_bytes);
  // past it the client is closed as too slow, as past QUEUE_LIMIT messages.
  std::uint64_t outbox_byte_limit = OUTBOX_BYTE_LIMIT;
  // Expensive orders (moves, building sites, the founding) of one player
  // that may wait behind the one running; the next is refused.
  std::size_t max_pending_orders = MAX_PENDING_ORDERS;
  std::chrono::milliseconds job_period{100};
  std::chrono::milliseconds sim_period{1'000};
  // Runtime workers; 0: one per processor, at least 2, at most 8.
  std::size_t workers = 0;
  // Of max_handshakes, the most one source address group may hold at once,
  // and one network.
  std::size_t max_handshakes_per_address = DEFAULT_HANDSHAKES_PER_ADDRESS;
  std::size_t max_handshakes_per_network = DEFAULT_HANDSHAKES_PER_NETWORK;
  // The jobs the runtime's blocking pool holds waiting; past it the next
  // order is refused.
  std::size_t max_blocking_queue = rt::DEFAULT_BLOCKING_QUEUE;
  // Threads that compute navigation regions.
  std::size_t region_threads = 2;
  // Keys the world has never seen that one address (an IPv6 /64) may bring
  // in as players per hour; more are refused as "server pieno". Room for a
  // household or a LAN party behind one address; 0: no limit.
  std::uint32_t new_players_per_hour = 32;
};

class ServerHandle {
 public:
  ~ServerHandle();
  ServerHandle(const ServerHandle&) = delete;
  ServerHandle& operator=(const ServerHandle&) = delete;

  std::unique_ptr<rt::Runtime> runtime;
  std::optional<std::filesystem::path> save_location;
  quic::udp::endpoint local_addr;
  std::shared_ptr<SharedWorld> world;

  // The tasks' shared state (for tests and the in-process host).
  const std::shared_ptr<Server>& shared() const { return server_; }

 private:
  friend kelvo::Result<std::unique_ptr<ServerHandle>> run(WorldConfig, quic::udp::endpoint,
                                                          std::optional<std::filesystem::path>, RunOptions);
  ServerHandle() = default;
  std::shared_ptr<Server> server_;
  quic::ServerEndpoint endpoint_;
  // The save folder's lock (none without a save location).
  kelvo::FileLock save_lock_;
};

// Starts the server and returns once it serves. Errors: the save folder's
// ("cartella di salvataggio {} già in uso da un altro server" while another
// server holds it, its creation or its lock), the runtime, or the endpoint's
// ("generazione certificato", "config TLS server", "wrap QUIC crypto", "bind
// endpoint"); nothing else was started then. Must not be called from a
// thread that drives an async runtime.
kelvo::Result<std::unique_ptr<ServerHandle>> run(WorldConfig config, quic::udp::endpoint bind,
                                                 std::optional<std::filesystem::path> save_location,
                                                 RunOptions options = {});

// Enters every building of a restored world into the blocked cells of the
// navigation data and into the world's cell index, never holding the world
// lock and the navigation lock together.
void restore_building_footprints(SharedWorld& world, nav::NavData& nav);

}  // namespace server

// The server's entry as the system names it.
namespace kelvo_server = server;
