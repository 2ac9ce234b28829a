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

// Places of one kind (the handshakes in progress) that each source address
// group may hold at once. Thread-safe.
class PlacesPerAddress {
 public:
  enum class Taken : std::uint8_t { Yes, Full, FirstFull };
  explicit PlacesPerAddress(std::size_t limit = 8) : limit_(limit) {}
  void set_limit(std::size_t limit);
  // Yes: the group holds one more. Full: it holds the limit already;
  // FirstFull is the first refusal since the group last had room.
  Taken take(const asio::ip::address& from);
  void give_back(const asio::ip::address& from);
  std::size_t held(const asio::ip::address& from) const;

 private:
  struct Held {
    std::size_t count = 0;
    bool told = false;
  };
  mutable std::mutex mu_;
  std::size_t limit_;
  std::map<asio::ip::address, Held> held_;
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
// budget between all of them (and a newcomer waits with them while it
// lasts). Thread-safe.
class PasswordGuard {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::uint32_t free_tries = 3;
    std::chrono::milliseconds first_wait{1'000};
    std::chrono::milliseconds max_wait{16'000};
    std::chrono::milliseconds forget_after{15 * 60'000};
    std::size_t max_addresses = 4096;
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

  Limits limits_;
  mutable std::mutex mu_;
  std::map<asio::ip::address, Entry> entries_;
  // The failures of the groups a full table had no room for.
  std::optional<Entry> overflow_;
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

// The join's view of the server's world: each call one short hold of the
// world lock, the admission decision and the owner's claim in the same one.
// At most `max_spectators` spectators watch at once, outside the players' places.
std::shared_ptr<protocol::JoinWorld> join_world(std::shared_ptr<SharedWorld> world,
                                                std::size_t max_spectators = protocol::DEFAULT_MAX_SPECTATORS);

// What the connection does with an admitted player around its welcome:
// `enter` puts the player into the world before the welcome is written, so
// that whoever the client tells of its join finds it there; `leave` takes
// it out again when the welcome cannot be written.
struct AdmittedSteps {
  std::function<void(const protocol::Admitted&)> enter;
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
// `hello_read` is called once the Hello has arrived, before it is judged;
// `admitted` runs around the welcome of an admission.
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
