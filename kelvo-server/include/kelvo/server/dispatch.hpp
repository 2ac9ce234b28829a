#pragma once
// Every message an admitted player sends passes dispatch_client_msg, one at a
// time in arrival order on the player's connection. The routing table (one
// row per message, in dispatch.cpp) says where each runs: inline under the
// world lock, or as a fire-and-forget task on the blocking pool; its handler
// checks the message and changes the world or answers with a refusal.
//
// Before any handler sees an order, the dispatcher refuses every order of a
// spectator, and narrows the unit ids of an order to the sender's own units.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/protocol/handshake.hpp"
#include "kelvo/rt/runtime.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/orders/lane.hpp"
#include "kelvo/server/state.hpp"

namespace server {

// The id of the server's own console (no client can present it).
using protocol::CONSOLE_ID;

// What the dispatcher and its handlers reach.
struct DispatchContext {
  std::shared_ptr<SharedWorld> world;
  std::shared_ptr<nav::NavData> nav;
  // Where the expensive orders run.
  rt::BlockingPool* blocking = nullptr;
  // The player's way to that pool (the orders of a context without one go
  // to the pool directly).
  std::shared_ptr<OrderLane> orders;
  // The session the connection's messages come from: an order of a session
  // that was replaced or kicked before the order started does not run.
  // Zero: every order runs (tests of the routing).
  std::uint64_t session = 0;
  // Where navigation regions are computed, away from the network workers;
  // none: on the caller.
  rt::BlockingPool* regions = nullptr;
};

// Hands one message to its handler; false only for Leave (the connection
// then ends).
bool dispatch_client_msg(const DispatchContext& ctx, const PlayerId& sender, protocol::ClientMsg msg);

// The reply to every order of a spectating player.
inline constexpr std::string_view SPECTATOR_ORDER_REFUSAL = "Spectators cannot give orders";
// The reply to an order that finds the sender's lane full.
inline constexpr std::string_view ORDERS_WAITING_REFUSAL = "Too many orders waiting";

// The ids of `units` that exist and belong to `player`, in the given order,
// each once.
std::vector<std::uint64_t> own_units(const World& world, const PlayerId& player, const std::vector<std::uint64_t>& units);

}  // namespace server
