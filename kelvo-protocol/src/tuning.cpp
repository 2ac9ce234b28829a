/*
 * Publishes the balance record in force, made of a base with named events patched over it. Readers
 * load an atomic pointer and take no lock, while writers change the base or the events under the
 * lock and then publish a new record. Replaced records stay linked behind the new one until the
 * registry is destroyed, so a reference from an earlier read stays valid. The time of the next
 * expiry is kept apart, so that the regular check is cheap.
 */
#include "kelvo/protocol/tuning.hpp"

#include <fmt/format.h>

namespace tuning {

Registry& Registry::global() {
  // Never destroyed: references to published records outlive every other
  // static of the process.
  static Registry* r = new Registry();
  return *r;
}

Registry::~Registry() {
  const Published* p = slot_.load(std::memory_order_acquire);
  while (p) {
    const Published* prev = p->prev;
    delete p;
    p = prev;
  }
}

// Several threads may come here first at once. One exchange succeeds, and the others delete their
// own record and use the winner's, which the failed exchange has put into expected.
const Balance& Registry::current() {
  const Published* p = slot_.load(std::memory_order_acquire);
  if (p) return p->record;
  auto* fresh = new Published{Balance::defaults(), nullptr};
  const Published* expected = nullptr;
  if (slot_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return fresh->record;
  }
  delete fresh;
  return expected->record;
}

// Call with the lock held, as the state is created here on first use. Reading current() also makes
// sure that a record is published before a writer adds the next.
TuningState& Registry::enter() {
  if (!state_) state_.emplace(TuningState{current(), {}});
  return *state_;
}

// Events apply in list order, so a later one wins where two patch the same value. A patch that
// fails returns before anything is published.
kelvo::Result<void> Registry::recompute(TuningState& s) {
  Balance r = s.base;
  for (const TuningEvent& e : s.events) {
    auto next = Balance::apply_patch(r, e.patch);
    if (!next) return kelvo::failf("evento «{}»: {}", e.name, next.error().message());
    r = std::move(*next);
  }
  double soonest = std::numeric_limits<double>::infinity();
  for (const TuningEvent& e : s.events)
    if (e.until && *e.until < soonest) soonest = *e.until;
  next_expiry_.store(soonest, std::memory_order_release);
  const Published* prev = slot_.load(std::memory_order_acquire);
  // A plain store is enough: writers hold the lock, and the exchange in current() succeeds only
  // while the slot is empty.
  slot_.store(new Published{std::move(r), prev}, std::memory_order_release);
  return {};
}

void Registry::set_base(Balance record) {
  std::lock_guard g(lock_);
  TuningState& s = enter();
  s.base = std::move(record);
  (void)recompute(s);
}

kelvo::Result<void> Registry::add_event(TuningEvent event) {
  std::lock_guard g(lock_);
  TuningState& s = enter();
  // The patch is tried on the base first, so a bad one is refused before it replaces an event of
  // the same name.
  if (auto tried = Balance::apply_patch(s.base, event.patch); !tried) return std::unexpected(std::move(tried.error()));
  std::erase_if(s.events, [&](const TuningEvent& e) { return e.name == event.name; });
  s.events.push_back(std::move(event));
  return recompute(s);
}

bool Registry::expire(double now) {
  // This check takes no lock and ends most calls early while no event is due. Without any timed
  // event the stored time is infinity.
  if (next_expiry_.load(std::memory_order_acquire) > now) return false;
  std::lock_guard g(lock_);
  TuningState& s = enter();
  std::size_t before = s.events.size();
  std::erase_if(s.events, [&](const TuningEvent& e) { return e.until && *e.until <= now; });
  if (s.events.size() != before) {
    (void)recompute(s);
    return true;
  }
  // Reached when the stored time was due but no event had to go, so the time is worked out again.
  double soonest = std::numeric_limits<double>::infinity();
  for (const TuningEvent& e : s.events)
    if (e.until && *e.until < soonest) soonest = *e.until;
  next_expiry_.store(soonest, std::memory_order_release);
  return false;
}

// Does nothing when the server runs in this process. Otherwise the events are dropped, so the
// record takes effect exactly as received.
void Registry::adopt_server_balance(Balance record) {
  if (server_in_process()) return;
  std::lock_guard g(lock_);
  TuningState& s = enter();
  s.base = std::move(record);
  s.events.clear();
  (void)recompute(s);
}

std::vector<TuningEvent> Registry::snapshot() {
  std::lock_guard g(lock_);
  return enter().events;
}

Balance Registry::base_copy() {
  std::lock_guard g(lock_);
  return enter().base;
}

// Lists only the values that differ from the defaults, with active events included, as it reads
// the published record.
std::string Registry::summary() {
  auto items = Balance::diff(Balance::defaults(), current());
  if (items.empty()) return "default";
  std::string out;
  for (const auto& [path, value] : items) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}={}", path, value);
  }
  return out;
}

}  // namespace tuning
