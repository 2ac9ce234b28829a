#include "kelvo/server/orders/lane.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include "kelvo/base/log.hpp"

namespace server {

namespace {
constinit kelvo::log::Logger logger("kelvo_server");
}  // namespace

struct OrderLane::State : std::enable_shared_from_this<State> {
  struct Entry {
    Job job;
    // The move's units, sorted; none for an order that replaces nothing.
    std::optional<std::vector<std::uint64_t>> units;
  };

  rt::BlockingPool* pool = nullptr;
  std::size_t limit = 0;
  mutable std::mutex mu;
  std::deque<Entry> waiting;
  // An order of the lane is in the pool's queue or running.
  bool scheduled = false;

  // Runs the first waiting order, then queues the lane again behind the
  // pool's other work while orders remain.
  void run_next() {
    Job job;
    {
      std::lock_guard lock(mu);
      if (waiting.empty()) {
        scheduled = false;
        return;
      }
      job = std::move(waiting.front().job);
      waiting.pop_front();
    }
    // The order tasks catch their own failures; one that escapes anyway must
    // not leave the lane stopped for the rest of the connection.
    try {
      job();
    } catch (const std::exception& e) {
      logger->error("ordine perso ({})", e.what());
    } catch (...) {
      logger->error("ordine perso (eccezione sconosciuta)");
    }
    job = nullptr;
    std::lock_guard lock(mu);
    if (waiting.empty()) {
      scheduled = false;
      return;
    }
    pool->submit([self = shared_from_this()] { self->run_next(); });
  }
};

OrderLane::OrderLane(rt::BlockingPool* pool, std::size_t limit) : st_(std::make_shared<State>()) {
  st_->pool = pool;
  st_->limit = limit;
}

OrderLane::Queued OrderLane::submit(Job job, std::optional<std::vector<std::uint64_t>> units) {
  if (st_->pool == nullptr) {
    job();
    return Queued::Queued;
  }
  if (units) std::sort(units->begin(), units->end());
  {
    std::lock_guard lock(st_->mu);
    if (units) {
      for (State::Entry& e : st_->waiting) {
        if (e.units == units) {
          e.job = std::move(job);
          return Queued::Replaced;
        }
      }
    }
    if (st_->waiting.size() >= st_->limit && st_->scheduled) return Queued::Refused;
    st_->waiting.push_back({std::move(job), std::move(units)});
    if (std::exchange(st_->scheduled, true)) return Queued::Queued;
  }
  st_->pool->submit([st = st_] { st->run_next(); });
  return Queued::Queued;
}

bool OrderLane::has_room(std::optional<std::vector<std::uint64_t>> units) const {
  if (st_->pool == nullptr) return true;
  if (units) std::sort(units->begin(), units->end());
  std::lock_guard lock(st_->mu);
  if (units && std::any_of(st_->waiting.begin(), st_->waiting.end(),
                           [&](const State::Entry& e) { return e.units == units; })) {
    return true;
  }
  return st_->waiting.size() < st_->limit || !st_->scheduled;
}

std::size_t OrderLane::waiting() const {
  std::lock_guard lock(st_->mu);
  return st_->waiting.size();
}

}  // namespace server
