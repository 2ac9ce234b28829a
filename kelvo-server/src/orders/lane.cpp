#include "kelvo/server/orders/lane.hpp"

#include <algorithm>
#include <deque>
#include <set>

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
    // The order's session; a batch's moves carry their own.
    std::uint64_t session = 0;
    // A batch of one-unit moves (then `job` is empty), in arrival order.
    std::optional<std::vector<UnitMove>> batch;
    BatchJob run_batch;
  };

  rt::BlockingPool* pool = nullptr;
  std::size_t limit = 0;
  mutable std::mutex mu;
  std::deque<Entry> waiting;
  // An order of the lane is in the pool's queue or running.
  bool scheduled = false;
  // Sessions that ended themselves while orders of theirs waited.
  std::set<std::uint64_t> kept;
  std::atomic<bool> region{false};

  // Orders that count against the limit: a batch does not.
  std::size_t counted() const {
    return static_cast<std::size_t>(
        std::count_if(waiting.begin(), waiting.end(), [](const Entry& e) { return !e.batch; }));
  }

  // Runs the waiting orders one at a time, giving the pool's other work its
  // turn between two of them; when the pool takes no more, the next runs
  // here instead, so the lane never stops with orders waiting.
  void run_next() {
    for (;;) {
      Entry entry;
      {
        std::lock_guard lock(mu);
        if (waiting.empty()) {
          scheduled = false;
          kept.clear();
          return;
        }
        entry = std::move(waiting.front());
        waiting.pop_front();
      }
      // The order tasks catch their own failures; one that escapes anyway
      // must not leave the lane stopped for the rest of the player's game.
      try {
        if (entry.batch) {
          entry.run_batch(std::move(*entry.batch));
        } else {
          entry.job();
        }
      } catch (const std::exception& e) {
        logger->error("ordine perso ({})", e.what());
      } catch (...) {
        logger->error("ordine perso (eccezione sconosciuta)");
      }
      entry = {};
      {
        std::lock_guard lock(mu);
        if (waiting.empty()) {
          scheduled = false;
          kept.clear();
          return;
        }
      }
      if (pool->submit([self = shared_from_this()] { self->run_next(); })) return;
    }
  }

  // Hands the lane to the pool after its first order was queued; a pool
  // that takes no more refuses the order instead.
  Queued schedule(Queued queued) {
    if (pool->submit([self = shared_from_this()] { self->run_next(); })) return queued;
    std::lock_guard lock(mu);
    waiting.clear();
    scheduled = false;
    return Queued::Refused;
  }
};

OrderLane::OrderLane(rt::BlockingPool* pool, std::size_t limit) : st_(std::make_shared<State>()) {
  st_->pool = pool;
  st_->limit = limit;
}

OrderLane::Queued OrderLane::submit(Job job, std::optional<std::vector<std::uint64_t>> units, std::uint64_t session) {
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
          e.session = session;
          return Queued::Replaced;
        }
      }
    }
    if (st_->counted() >= st_->limit && st_->scheduled) return Queued::Refused;
    st_->waiting.push_back({std::move(job), std::move(units), session, std::nullopt, nullptr});
    if (std::exchange(st_->scheduled, true)) return Queued::Queued;
  }
  return st_->schedule(Queued::Queued);
}

OrderLane::Queued OrderLane::submit_unit_move(UnitMove move, BatchJob run, std::uint64_t session) {
  move.session = session;
  if (st_->pool == nullptr) {
    run({move});
    return Queued::Queued;
  }
  {
    std::lock_guard lock(st_->mu);
    // The unit's older move waits in one of the lane's batches, or the move
    // joins the first of them with room: a unit is in at most one, whatever
    // session sent it, so the searches waiting are bounded by the player's
    // units and a fresh connection opens no batches of its own.
    State::Entry* open = nullptr;
    for (State::Entry& e : st_->waiting) {
      if (!e.batch) continue;
      auto same = std::find_if(e.batch->begin(), e.batch->end(), [&](const UnitMove& m) { return m.unit == move.unit; });
      if (same != e.batch->end()) {
        *same = move;
        return Queued::Replaced;
      }
      if (open == nullptr && e.batch->size() < MAX_BATCH_MOVES) open = &e;
    }
    if (open != nullptr) {
      open->batch->push_back(move);
      return Queued::Queued;
    }
    st_->waiting.push_back({nullptr, std::nullopt, session, std::vector<UnitMove>{move}, std::move(run)});
    if (std::exchange(st_->scheduled, true)) return Queued::Queued;
  }
  return st_->schedule(Queued::Queued);
}

bool OrderLane::has_room(std::optional<std::vector<std::uint64_t>> units) const {
  if (st_->pool == nullptr) return true;
  if (units) std::sort(units->begin(), units->end());
  std::lock_guard lock(st_->mu);
  if (units && std::any_of(st_->waiting.begin(), st_->waiting.end(),
                           [&](const State::Entry& e) { return e.units == units; })) {
    return true;
  }
  return st_->counted() < st_->limit || !st_->scheduled;
}

std::size_t OrderLane::waiting() const {
  std::lock_guard lock(st_->mu);
  return st_->waiting.size();
}

bool OrderLane::idle() const {
  std::lock_guard lock(st_->mu);
  return !st_->scheduled;
}

std::size_t OrderLane::drop_session(std::uint64_t session) {
  std::lock_guard lock(st_->mu);
  const auto of_session = [&](const UnitMove& m) { return m.session == session; };
  for (State::Entry& e : st_->waiting) {
    if (e.batch) std::erase_if(*e.batch, of_session);
  }
  return std::erase_if(st_->waiting, [&](const State::Entry& e) {
    return e.batch ? e.batch->empty() : e.session == session;
  });
}

void OrderLane::keep_session(std::uint64_t session) {
  std::lock_guard lock(st_->mu);
  const auto has_session = [&](const State::Entry& e) {
    if (!e.batch) return e.session == session;
    return std::any_of(e.batch->begin(), e.batch->end(), [&](const UnitMove& m) { return m.session == session; });
  };
  if (std::any_of(st_->waiting.begin(), st_->waiting.end(), has_session)) st_->kept.insert(session);
}

bool OrderLane::kept(std::uint64_t session) const {
  std::lock_guard lock(st_->mu);
  return st_->kept.contains(session);
}

bool OrderLane::start_region() { return !st_->region.exchange(true); }

void OrderLane::region_done() { st_->region.store(false); }

std::shared_ptr<OrderLane> OrderLanes::of(const PlayerId& player) {
  std::lock_guard lock(mu_);
  // The lanes nobody holds and that have nothing to do go: a player who
  // comes back finds a new one, as good as his old.
  std::erase_if(lanes_, [](const auto& kv) { return kv.second.use_count() == 1 && kv.second->idle(); });
  auto& lane = lanes_[player];
  if (!lane) lane = std::make_shared<OrderLane>(pool_, limit_);
  return lane;
}

std::size_t OrderLanes::size() const {
  std::lock_guard lock(mu_);
  return lanes_.size();
}

}  // namespace server
