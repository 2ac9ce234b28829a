#pragma once
// The way one player's expensive orders (founding the capital, moves,
// building sites) take to the blocking pool. A move costs up to 64 path
// searches and a site a re-routing of every unit near it: a client sending
// them faster than they run must not fill the pool for everyone, so each
// player has one lane, whatever connections he comes through, and its orders
// run one at a time, in arrival order.
//
// At most `limit` orders wait behind the one running. A move of exactly the
// units of a waiting move takes that one's place (its store would have been
// overwritten by this one's anyway); any other order past the limit is
// refused. Moves of one unit each, as Stop and Hold send one per selected
// unit, are never refused: they gather in a waiting batch (a newer move of a
// unit replacing its older one there), searched together as one order. A
// batch holds at most MAX_BATCH_MOVES moves, the searches of the largest
// move: one-unit moves of more units than that fill further batches, so an
// order of the lane never costs more searches than a move of many units.
// The batches are the lane's, not a session's: a unit waits in one batch at
// most, whichever of the player's connections sent its moves, so the
// batches waiting are bounded by the player's units however many sessions
// come and go.
// After each order the lane goes to the back of the pool's queue, so a player
// with a flood of orders holds one pool thread at a time and lets the other
// players' orders in between its own.
//
// Every order carries the session it came from. A session that was replaced
// or kicked has its waiting orders dropped (drop_session); the orders of a
// session that ended itself still run.

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kelvo/rt/runtime.hpp"
#include "kelvo/server/ids.hpp"

namespace server {

// The default of RunOptions::max_pending_orders.
inline constexpr std::size_t MAX_PENDING_ORDERS = 4;

// The most one-unit moves one batch searches (a Stop of a selection this
// large is one order).
inline constexpr std::size_t MAX_BATCH_MOVES = 64;

// One unit's move in a lane's batch: its target, the stamp the move gave
// the unit when it arrived and the session that sent it (the lane sets it).
struct UnitMove {
  std::uint64_t unit = 0;
  Vec3 target{};
  std::uint64_t order = 0;
  std::uint64_t session = 0;
};

class OrderLane {
 public:
  using Job = std::move_only_function<void()>;
  using BatchJob = std::move_only_function<void(std::vector<UnitMove>)>;
  enum class Queued : std::uint8_t { Queued, Replaced, Refused };

  // Orders run on `pool`; without one, each runs on the caller at once.
  OrderLane(rt::BlockingPool* pool, std::size_t limit);

  // Queues an order of `session`. `units` names a move's units (in any
  // order, each once) so that a later move of the same units replaces it
  // while it waits. Refused past the limit, or when the pool takes no more.
  Queued submit(Job job, std::optional<std::vector<std::uint64_t>> units = std::nullopt, std::uint64_t session = 0);
  // Adds a one-unit move of `session` to the lane's waiting batches: in the
  // place of the unit's older move wherever it waits, else in the first
  // batch with room (a new batch, run by `run`, when none has). Each move of
  // a batch keeps its session: the runner leaves out those whose session may
  // no longer act. Refused only when the pool takes no more.
  Queued submit_unit_move(UnitMove move, BatchJob run, std::uint64_t session = 0);
  // Whether `submit` with these units would take the order. Only the
  // player's connections submit and running orders only free room, so a yes
  // holds until that player's next submit.
  bool has_room(std::optional<std::vector<std::uint64_t>> units = std::nullopt) const;
  // Orders queued and not yet started (a batch counts once).
  std::size_t waiting() const;
  // Nothing waits and nothing runs.
  bool idle() const;

  // Drops the waiting orders of `session` and its moves from the batches (a
  // batch left empty goes); the one running ends as it would. Returns how
  // many orders and batches went.
  std::size_t drop_session(std::uint64_t session);
  // The session ended itself: its orders may still run without a session.
  void keep_session(std::uint64_t session);
  // Whether `session` ended itself (until the lane next runs dry).
  bool kept(std::uint64_t session) const;

  // The player's one navigation region in the making: false while one is.
  bool start_region();
  void region_done();

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// The lanes of the players: every connection of a player gets the same one,
// a take-over inherits it. A lane with nothing waiting or running that no
// connection holds is let go.
class OrderLanes {
 public:
  OrderLanes(rt::BlockingPool* pool, std::size_t limit) : pool_(pool), limit_(limit) {}
  std::shared_ptr<OrderLane> of(const PlayerId& player);
  std::size_t size() const;

 private:
  rt::BlockingPool* pool_;
  std::size_t limit_;
  mutable std::mutex mu_;
  std::map<PlayerId, std::shared_ptr<OrderLane>> lanes_;
};

}  // namespace server
