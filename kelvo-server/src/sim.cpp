/*
 * Moves the world on by one step: first the clock, then expired tuning, the clock message and the
 * tick, then panels, liveness and daily steps, and on each thirtieth step paths and trees. Hooks
 * taking a World run inside shared.with, those taking a SharedWorld between two such calls, since
 * they open the world themselves. A hook that is not set is skipped, or replaced by the server's
 * own function for tuning and balance text.
 */
#include "kelvo/server/sim.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/base/log.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/server/balance_tuning.hpp"

namespace sim {

namespace {
constinit kelvo::log::Logger logger("kelvo_server::sim");
}  // namespace

double advance_clock(double clock, double dt, double scale) {
  // NaN is tested first because clamp would pass it on.
  clock = std::isnan(clock) ? 0.0 : std::clamp(clock, 0.0, MAX_GAME_TIME);
  double next = clock + dt * scale;
  // A speed that is not a number (or an infinite one while frozen) leaves
  // the clock where it was.
  if (std::isnan(next)) next = clock;
  return std::clamp(next, 0.0, MAX_GAME_TIME);
}

bool step(server::SharedWorld& shared, nav::NavData& nav, double dt, std::uint64_t n, const Hooks& hooks) {
  const bool frozen = shared.with([](server::World& w) { return w.frozen; });
  // A frozen world still runs every step, with no time passing.
  if (frozen) dt = 0.0;

  shared.with([&](server::World& w) {
    w.clock = advance_clock(w.clock, dt, w.time_scale);
    const bool expired = hooks.expire_tuning ? hooks.expire_tuning(w.clock) : tuning::expire(w.clock);
    if (expired) {
      std::string json = hooks.balance_json ? hooks.balance_json() : server::balance_text();
      w.broadcast(protocol::ServerMsg::Balance{std::move(json)});
      logger->info("taratura: un evento è scaduto, si torna ai valori di base");
    }
    w.broadcast(protocol::ServerMsg::Clock{w.clock, w.time_scale});
    if (hooks.tick) hooks.tick(w);
    w.settle_presence();
  });

  if (hooks.send_panels) hooks.send_panels(shared);
  if (hooks.update_liveness) hooks.update_liveness(shared, nav);
  if (hooks.run_daily_steps) hooks.run_daily_steps(shared, nav);

  if (n % 30 != 0) return false;

  return shared.with([&](server::World& w) {
    if (hooks.finish_arrived_paths) hooks.finish_arrived_paths(w);
    std::vector<server::TreeId> regrown;
    if (hooks.regrow_trees) regrown = hooks.regrow_trees(w, w.clock, nav);
    if (!regrown.empty()) {
      logger->debug("bosco: {} alberi ricresciuti", regrown.size());
      if (hooks.send_regrown_trees) hooks.send_regrown_trees(w, regrown);
      w.save_marks.mark_overlays();
      return true;
    }
    // True tells the caller that something waits to be saved; other steps return false above.
    return w.save_marks.any() || !w.settlement_links.dirty().empty();
  });
}

}  // namespace sim
