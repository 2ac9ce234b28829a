#pragma once
// What the order handlers share: the refusal of an order, the save marks of a
// changed unit, distances and route lengths on the planet, and the rule for a
// task that fails outside the World lock.
//
// Every order handler follows one pattern: read what it needs under the World
// lock, compute without it (paths, terrain), take the lock again, repeat the
// one test another order may have invalidated, and make all its world changes
// in that second section. Refusals go to the sender as ServerMsg::OrderRefused;
// nothing is reported back to the dispatcher.

#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/log.hpp"
#include "kelvo/server/state.hpp"

namespace server {

// ServerMsg::OrderRefused with the text to the player when connected; the
// caller holds the World lock.
void refuse(World& world, const PlayerId& player, std::string_view text);
// The same, taking the World lock itself.
void send_refusal(SharedWorld& world, const PlayerId& player, std::string_view text);

// The save marks of a unit that changed: its settlement's file when it
// belongs to one, else the travellers' file.
void mark_unit_changed(World& world, UnitId unit);

// Great-circle distance in game units between two vectors of any length.
double distance_gu(const Vec3& a, const Vec3& b);
// The length of a route in game units (0 for fewer than two points).
double route_length_gu(const std::vector<Vec3>& points);
// The vector divided by its length taken as at least 1e-12.
Vec3 unit_or_zero(const Vec3& v);
// Whether the vector's length is a finite number above 0 (a usable direction).
bool is_direction(const Vec3& v);

// Runs an order task's body. A failure outside the World lock (a path search
// that ran out of memory, a thread the system refused) loses that one order:
// it is logged and the server goes on. A failure inside a World lock section
// has ended the process before it gets here.
template <class F>
void run_order_task(std::string_view what, F&& body) {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    kelvo::log::get("kelvo_server")->error("{}: ordine perso ({})", what, e.what());
  } catch (...) {
    kelvo::log::get("kelvo_server")->error("{}: ordine perso (eccezione sconosciuta)", what);
  }
}

}  // namespace server
