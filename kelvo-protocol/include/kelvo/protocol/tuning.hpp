#pragma once
// The current balance record and the timed tunings it is computed from: a
// base record plus an ordered list of events, each a JSON patch with an
// optional end in game time. The current record is always the base with every
// event's patch applied in list order; each change publishes a new record in
// one atomic store, and published records are never freed.
//
// Locks: the tuning lock is innermost (the simulation holds the world lock
// when it calls expire). balance_current takes none.

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/protocol/balance.hpp"

namespace tuning {

using balance::Balance;

struct TuningEvent {
  std::optional<double> until;  // game time at which it lapses; absent: never
  std::string name;             // adding an event replaces listed events of this name
  std::string patch;            // JSON patch over the record built so far
  friend bool operator==(const TuningEvent&, const TuningEvent&) = default;
};

struct TuningState {
  Balance base;
  std::vector<TuningEvent> events;  // oldest first: the order of application
};

// One tuning state with its published records. The process has one
// (`global()`); tests make their own.
class Registry {
 public:
  Registry() = default;
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  static Registry& global();

  const Balance& current();
  void set_base(Balance record);
  // Refuses an event whose patch fails against the base, with the patch's text.
  kelvo::Result<void> add_event(TuningEvent event);
  // Drops every event whose end is not after `now`; true when one lapsed.
  bool expire(double now);
  void adopt_server_balance(Balance record);
  std::vector<TuningEvent> snapshot();
  Balance base_copy();
  std::string summary();
  void set_server_in_process(bool on = true) { in_process_.store(on, std::memory_order_release); }
  bool server_in_process() const { return in_process_.load(std::memory_order_acquire); }
  double next_expiry() const { return next_expiry_.load(std::memory_order_acquire); }

 private:
  struct Published {
    Balance record;
    const Published* prev;  // keeps every superseded record reachable
  };
  TuningState& enter();  // with the lock held
  kelvo::Result<void> recompute(TuningState& s);

  std::atomic<const Published*> slot_{nullptr};
  std::mutex lock_;
  std::optional<TuningState> state_;
  std::atomic<double> next_expiry_{std::numeric_limits<double>::infinity()};
  std::atomic<bool> in_process_{false};
};

// The process-wide operations.
inline void set_base(Balance record) { Registry::global().set_base(std::move(record)); }
inline kelvo::Result<void> add_event(TuningEvent event) { return Registry::global().add_event(std::move(event)); }
inline bool expire(double now) { return Registry::global().expire(now); }
inline void adopt_server_balance(Balance record) { Registry::global().adopt_server_balance(std::move(record)); }
inline std::vector<TuningEvent> snapshot() { return Registry::global().snapshot(); }
inline Balance base_copy() { return Registry::global().base_copy(); }
// "default", or "path=value" of every value that differs from the defaults,
// joined by ", ".
inline std::string summary() { return Registry::global().summary(); }
// Set when a server starts in this process: client and server then share one
// state, and adopt_server_balance does nothing. A start that fails clears it.
inline void set_server_in_process(bool on = true) { Registry::global().set_server_in_process(on); }
inline bool server_in_process() { return Registry::global().server_in_process(); }

}  // namespace tuning
