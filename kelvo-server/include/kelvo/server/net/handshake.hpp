#pragma once
// The server's side of a connection's join handshake: the protocol's
// handshake machine driven on the connection's stream by a coroutine, with
// the account check run on the runtime's blocking pool within its time limit.

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/protocol/handshake.hpp"
#include "kelvo/quic/quic.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/rt/runtime.hpp"
#include "kelvo/server/log_budget.hpp"
#include "kelvo/server/net/newcomers.hpp"

namespace server {
struct SharedWorld;
class World;
}

namespace server::net {

// The longest wait for the account registry's verdict on a join's token.
inline constexpr std::chrono::milliseconds VERIFY_LIMIT{15'000};

// The account registry behind a server that requires sign-in. verify_token
// blocks (it is a web request); it runs on the runtime's blocking pool and
// should return soon after `stop` is requested, which happens once nobody
// waits for its answer any more (the limit passed, the connection or the
// runtime went away).
class AccountRegistry {
 public:
  virtual ~AccountRegistry() = default;
  virtual protocol::TokenVerdict verify_token(const std::string& token, std::stop_token stop) = 0;
};

// The places of the connections in their handshake, from a connection's
// arrival to its join reply: at most `total` at once, of which one address
// group (net::address_group: an IPv4 address, an IPv6 /64) holds at most
// `per_address` and one network (net::network_group: an IPv4 /24, an IPv6
// /48) at most `per_network`, so that neither one address nor a few of one
// provider's take every place. A connection that finds every place taken
// (its own address and network within their shares) takes the place of the
// oldest connection still silent, one that has not sent its hello: that one
// is closed, the newcomer is let in. Only when every place is held by a
// connection that has spoken is the newcomer refused. Thread-safe.
class HandshakePlaces {
 public:
  struct Limits {
    std::size_t total = 64;
    std::size_t per_address = 8;
    std::size_t per_network = 16;
  };
  enum class Refusal : std::uint8_t { None, Address, Network, Busy };
  struct Taken {
    // Names the place for heard() and give_back(); 0 when refused.
    std::uint64_t ticket = 0;
    Refusal refusal = Refusal::None;
    // The first refusal of its kind since its source (the address group,
    // the network, or the whole) last had room: the one worth a log line.
    bool first = false;
    explicit operator bool() const { return ticket != 0; }
  };

  explicit HandshakePlaces(Limits limits);
  HandshakePlaces() : HandshakePlaces(Limits{}) {}
  void set_limits(Limits limits);
  // A place for a connection from `from`. `evict` closes that connection
  // when a newcomer is given its place while it is still silent; it is
  // called at most once, outside the lock, and the place is free from then
  // on (give_back of it does nothing).
  Taken take(const asio::ip::address& from, std::function<void()> evict);
  // The connection's hello has come: its place is no longer given away.
  void heard(std::uint64_t ticket);
  void give_back(std::uint64_t ticket);
  // The places the address group of `from` holds, the network's, all.
  std::size_t held(const asio::ip::address& from) const;
  std::size_t held_by_network(const asio::ip::address& from) const;
  std::size_t held_total() const;
  // Of them, the places still silent (a newcomer may take them).
  std::size_t held_silent() const;

 private:
  struct Place {
    asio::ip::address group;
    asio::ip::address network;
    bool silent = true;
    std::function<void()> evict;
  };
  struct Count {
    std::size_t held = 0;
    bool told = false;
  };
  // Takes the place out of the counts; the caller holds the lock.
  Place release_locked(std::map<std::uint64_t, Place>::iterator it);

  mutable std::mutex mu_;
  Limits limits_;
  std::uint64_t next_ticket_ = 1;
  // In arrival order: the first silent one is the oldest.
  std::map<std::uint64_t, Place> places_;
  std::map<asio::ip::address, Count> by_group_;
  std::map<asio::ip::address, Count> by_network_;
  bool told_busy_ = false;
};

// The wrong join passwords of each source address group (address_group),
// so that guessing the server's password costs time: past a few free tries
// every later password from the group is judged only once its wait has run,
// the waits doubling with each failure up to a cap; guesses queued beyond
// that cap are refused unjudged. A right password clears the group. The
// table holds at most `max_addresses` groups, and a group whose last failure
// is older than `forget_after` is forgotten. A full table forgets nobody:
// the failures of the groups it has no room for count together, as one
// group, so an attacker with more addresses than the table holds shares one
// budget between all of them. The budget slows only those groups that have
// failed on it (up to `max_unplaced` of them are remembered, the oldest
// forgotten first): a group's first guess is always judged at once, so a
// newcomer with the right password is never kept out by the guessers.
// Thread-safe.
class PasswordGuard {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::uint32_t free_tries = 3;
    std::chrono::milliseconds first_wait{1'000};
    std::chrono::milliseconds max_wait{16'000};
    std::chrono::milliseconds forget_after{15 * 60'000};
    std::size_t max_addresses = 4096;
    std::size_t max_unplaced = 16384;
  };
  explicit PasswordGuard(Limits limits);
  PasswordGuard() : PasswordGuard(Limits{}) {}

  // How long a join from the address waits before its password is judged
  // (zero for an address without failures past the free tries); none: its
  // guesses are queued past the cap already, and this one is refused unjudged.
  std::optional<std::chrono::milliseconds> wait_before_check(const asio::ip::address& from, Clock::time_point now);
  void failed(const asio::ip::address& from, Clock::time_point now);
  void passed(const asio::ip::address& from);
  // The groups in the table (the shared one of a full table not counted).
  std::size_t addresses() const;

 private:
  struct Entry {
    std::uint32_t failures = 0;
    Clock::time_point last_failure{};
    // When the next password from the address may be judged.
    Clock::time_point next_check{};
  };
  std::chrono::milliseconds wait_after(std::uint32_t failures) const;
  // The entry that counts the group's failures: its own, the shared one of
  // a full table, or none.
  Entry* entry_of(const asio::ip::address& group, Clock::time_point now);
  void forget_quiet(Clock::time_point now);
  // Remembers that the group failed on the shared budget.
  void note_unplaced(const asio::ip::address& group, Clock::time_point now);

  Limits limits_;
  mutable std::mutex mu_;
  std::map<asio::ip::address, Entry> entries_;
  // The failures of the groups a full table had no room for.
  std::optional<Entry> overflow_;
  // Those groups, with their last failure.
  std::map<asio::ip::address, Clock::time_point> unplaced_;
};

struct HandshakeConfig {
  // Absent: the server has no account registry and looks at no token.
  std::shared_ptr<AccountRegistry> registry;
  std::chrono::milliseconds verify_limit = VERIFY_LIMIT;
  // The server's own stop: a pending account check is told to stop when it
  // is requested (the server stops it before its runtime is dropped).
  std::stop_token stop{};
  // The wrong passwords of the server's joins; none: passwords are judged
  // at once, however many were wrong.
  std::shared_ptr<PasswordGuard> passwords{};
  // Where this connection comes from: its refusals are logged with it, and
  // its wrong passwords counted against it.
  std::optional<quic::udp::endpoint> peer{};
  // The new players each address brought lately; none: no limit.
  std::shared_ptr<NewcomerLimit> newcomers{};
  // The refusals' log lines, per address and in all: a client that is
  // refused again and again writes a few lines and a summary; none: every
  // refusal is logged. (No default made here: g++ 12 copies a config made
  // inside a co_await expression bit by bit.)
  std::shared_ptr<LogBudget> refusal_log{};
};

// Puts an admitted player into the world: called in the admission's own
// hold of the world lock, so that the player's session takes its place (a
// player's, a spectator's, its name) before another join is judged.
using EnterWorld = std::function<void(World&, const protocol::Admitted&)>;

// The join's view of the server's world: each call one short hold of the
// world lock; the admission decision, the owner's claim and `enter` in the
// same one. At most `max_spectators` spectators watch at once, outside the
// players' places. Only one connected player goes by a name (compared as
// kelvo::name_key compares names).
std::shared_ptr<protocol::JoinWorld> join_world(std::shared_ptr<SharedWorld> world,
                                                std::size_t max_spectators = protocol::DEFAULT_MAX_SPECTATORS,
                                                EnterWorld enter = {});

// What the connection does with an admitted player whose welcome cannot be
// written: `leave` takes it out of the world again (before the owner's
// claim of its admission is given up).
struct AdmittedSteps {
  std::function<void()> leave;
};

// Runs the server's half of the join handshake on a connection's stream:
// writes the Challenge, reads the Hello, has the token judged when a
// registry is configured (a failed check is logged as "verifica account non
// riuscita: {}"), writes the JoinReply. A refusal is returned as Refused
// after its reply was written and the stream finished; a frame that cannot
// be read or written, or a Hello that does not decode, ends the handshake
// with that error and no reply (a welcome that cannot be written takes back
// the owner claim its admission made).
// A join refused for its name (protocol::NameTaken) gets no reply: the
// connection is closed with code 7 and protocol::NAME_TAKEN_TEXT.
// `hello_read` is called once the Hello has arrived, before it is judged;
// `admitted` runs when the welcome of an admission cannot be written.
asio::awaitable<kelvo::Result<protocol::ServerJoin>> run_handshake(quic::Stream stream,
                                                                   std::shared_ptr<protocol::JoinWorld> world,
                                                                   HandshakeConfig config,
                                                                   std::function<void()> hello_read = {},
                                                                   AdmittedSteps admitted = {});

// Runs `work` on the runtime's blocking pool and waits for its result
// without holding a worker, at most `limit`. The work owns what it uses: it
// may outlive the wait. Its stop token is signalled once the wait ends,
// however it ends, or when `owner` is stopped first; the runtime's blocking
// pool waits for the work when the runtime is dropped, so whoever owns the
// runtime stops `owner` before. Failures: "{label} scaduta" when the limit
// passes first (a late result is dropped), "{label} interrotta: {}" when the
// work throws or the pool drops it.
template <class T>
asio::awaitable<kelvo::Result<T>> run_blocking(std::string label, std::chrono::milliseconds limit,
                                              std::move_only_function<T(std::stop_token)> work,
                                              std::stop_token owner = {}) {
  rt::Runtime* runtime = rt::Runtime::current();
  if (runtime == nullptr) co_return kelvo::failf("{} interrotta: fuori dal runtime", label);
  auto ex = co_await asio::this_coro::executor;

  auto source = std::make_shared<std::stop_source>();
  struct StopOnExit {
    std::shared_ptr<std::stop_source> source;
    ~StopOnExit() { source->request_stop(); }
  } stop_on_exit{source};
  auto forward_stop = [source] { source->request_stop(); };
  std::stop_callback<decltype(forward_stop)> owner_stops(owner, std::move(forward_stop));

  // The work and the timer race to send the one outcome; the loser's send is dropped.
  auto channel = rt::channel<kelvo::Result<T>>(1);
  rt::Sender<kelvo::Result<T>> tx = std::move(channel.first);
  rt::Receiver<kelvo::Result<T>> rx = std::move(channel.second);
  auto job = [work = std::move(work), tx, stop = source->get_token(), label]() mutable {
    kelvo::Result<T> outcome = [&]() -> kelvo::Result<T> {
      try {
        return work(stop);
      } catch (const std::exception& e) {
        return kelvo::failf("{} interrotta: {}", label, e.what());
      } catch (...) {
        return kelvo::failf("{} interrotta: errore sconosciuto", label);
      }
    }();
    (void)tx.try_send(std::move(outcome));
  };
  // A pool that takes no more ends the wait now, not at the limit: the
  // caller (a join holding its handshake place) is told why at once.
  if (!runtime->blocking().submit(std::move(job))) co_return kelvo::failf("{} interrotta: lavoro rifiutato", label);

  asio::steady_timer timer(ex, limit);
  auto on_limit = [tx, label](std::error_code ec) mutable {
    if (!ec) (void)tx.try_send(kelvo::failf("{} scaduta", label));
  };
  timer.async_wait(std::move(on_limit));
  tx = {};

  auto outcome = co_await rx.recv();
  timer.cancel();
  if (!outcome) co_return kelvo::failf("{} interrotta: lavoro abbandonato", label);
  co_return std::move(*outcome);
}

}  // namespace server::net
