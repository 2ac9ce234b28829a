#pragma once
// The way one connection's expensive orders (founding the capital, moves,
// building sites) take to the blocking pool. A move costs up to 64 path
// searches and a site a re-routing of every unit near it: a client sending
// them faster than they run must not fill the pool for everyone, so each
// connection has one lane and its orders run one at a time, in arrival order.
//
// At most `limit` orders wait behind the one running. A move of exactly the
// units of a waiting move takes that one's place (its store would have been
// overwritten by this one's anyway); any other order past the limit is
// refused. After each order the lane goes to the back of the pool's queue, so
// a player with a flood of orders holds one pool thread at a time and lets
// the other players' orders in between its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kelvo/rt/runtime.hpp"

namespace server {

// The default of RunOptions::max_pending_orders.
inline constexpr std::size_t MAX_PENDING_ORDERS = 4;

class OrderLane {
 public:
  using Job = std::move_only_function<void()>;
  enum class Queued : std::uint8_t { Queued, Replaced, Refused };

  // Orders run on `pool`; without one, each runs on the caller at once.
  OrderLane(rt::BlockingPool* pool, std::size_t limit);

  // Queues an order. `units` names a move's units (in any order, each once)
  // so that a later move of the same units replaces it while it waits.
  Queued submit(Job job, std::optional<std::vector<std::uint64_t>> units = std::nullopt);
  // Whether `submit` with these units would take the order. Only the lane's
  // connection submits and running orders only free room, so a yes holds
  // until that connection's next submit.
  bool has_room(std::optional<std::vector<std::uint64_t>> units = std::nullopt) const;
  // Orders queued and not yet started.
  std::size_t waiting() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

}  // namespace server
