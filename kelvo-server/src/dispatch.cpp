// The routing table of the client messages.

#include "kelvo/server/dispatch.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "kelvo/server/admin/admin.hpp"
#include "kelvo/server/chat/chat.hpp"
#include "kelvo/server/guild_commands.hpp"
#include "kelvo/server/orders/capital.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/orders/inline.hpp"
#include "kelvo/server/orders/move.hpp"
#include "kelvo/server/orders/site.hpp"
#include "kelvo/server/orders/spawn.hpp"

namespace server {

namespace {

using M = protocol::ClientMsg;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The messages that order the world about.
bool is_order(const M& msg) {
  return std::holds_alternative<M::FoundCapital>(msg.msg) || std::holds_alternative<M::MoveUnits>(msg.msg) ||
         std::holds_alternative<M::AssignUnits>(msg.msg) || std::holds_alternative<M::StopUnits>(msg.msg) ||
         std::holds_alternative<M::MineVein>(msg.msg) || std::holds_alternative<M::PlaceBuilding>(msg.msg) ||
         std::holds_alternative<M::Demolish>(msg.msg);
}

// The unit ids an order names, where it names any.
std::vector<std::uint64_t>* unit_ids_of(M& msg) {
  if (auto* m = std::get_if<M::MoveUnits>(&msg.msg)) return &m->units;
  if (auto* m = std::get_if<M::AssignUnits>(&msg.msg)) return &m->units;
  if (auto* m = std::get_if<M::StopUnits>(&msg.msg)) return &m->units;
  if (auto* m = std::get_if<M::PlaceBuilding>(&msg.msg)) return &m->builders;
  return nullptr;
}

// A spectator's order is refused; any other order keeps only the sender's
// own units. True when the order was refused.
bool screen_order(SharedWorld& world, const PlayerId& sender, M& msg) {
  return world.with([&](World& w) {
    if (auto* s = w.sessions.find(sender); s != nullptr && s->spectator) {
      s->send(protocol::ServerMsg::OrderRefused{std::string(SPECTATOR_ORDER_REFUSAL)});
      return true;
    }
    if (auto* ids = unit_ids_of(msg)) *ids = own_units(w, sender, *ids);
    return false;
  });
}

// Whether an order of `session` may still run: the session is the player's,
// or ended itself (a departed player's orders still finish); a session
// replaced or kicked meanwhile gives none. Session 0 (tests of the routing)
// always may.
bool session_may_act(const World& w, const OrderLane* lane, const PlayerId& sender, std::uint64_t session) {
  if (session == 0) return true;
  const PlayerSession* s = w.sessions.find(sender);
  return (s != nullptr && s->session_seq == session) || (lane != nullptr && lane->kept(session));
}

// The check of session_may_act for the context's session, made when the
// order is about to run.
std::function<bool()> session_gate(const DispatchContext& ctx, const PlayerId& sender) {
  if (ctx.session == 0 || !ctx.orders) return [] { return true; };
  // The order waits in the lane: it must not keep the lane alive itself.
  return [world = ctx.world, weak = std::weak_ptr<OrderLane>(ctx.orders), session = ctx.session, sender] {
    const auto lane = weak.lock();
    return world->with([&](World& w) { return session_may_act(w, lane.get(), sender, session); });
  };
}

// An expensive order goes to the blocking pool, through the player's lane,
// and is forgotten; the task holds the world and the navigation data until
// it ends. An order the lane has no room for is refused. A context without a
// pool (tests of the routing) runs it on the caller. `units` names a move's
// units, which a later move of the same units replaces while it waits.
template <class Task>
void on_blocking_pool(const DispatchContext& ctx, const PlayerId& sender, Task task,
                      std::optional<std::vector<std::uint64_t>> units = std::nullopt) {
  auto job = [world = ctx.world, nav = ctx.nav, task = std::move(task), gate = session_gate(ctx, sender)]() mutable {
    if (gate()) task(*world, *nav);
  };
  if (ctx.orders) {
    if (ctx.orders->submit(std::move(job), std::move(units), ctx.session) == OrderLane::Queued::Refused) {
      send_refusal(*ctx.world, sender, ORDERS_WAITING_REFUSAL);
    }
  } else if (ctx.blocking != nullptr) {
    if (!ctx.blocking->submit(std::move(job))) send_refusal(*ctx.world, sender, ORDERS_WAITING_REFUSAL);
  } else {
    job();
  }
}

// A move of one unit joins the lane's waiting batches of one-unit moves, each
// batch searched as one order: a Stop of many units is never refused. A batch
// may hold the moves of several of the player's sessions; those of a session
// that may no longer act are left out when it runs.
void unit_move(const DispatchContext& ctx, const PlayerId& sender, UnitMove move) {
  auto run = [world = ctx.world, nav = ctx.nav, weak = std::weak_ptr<OrderLane>(ctx.orders),
              sender](std::vector<UnitMove> moves) {
    const auto lane = weak.lock();
    world->with([&](World& w) {
      std::erase_if(moves, [&](const UnitMove& m) { return !session_may_act(w, lane.get(), sender, m.session); });
    });
    if (!moves.empty()) move_unit_batch_task(*world, *nav, sender, std::move(moves));
  };
  if (ctx.orders->submit_unit_move(move, std::move(run), ctx.session) == OrderLane::Queued::Refused) {
    send_refusal(*ctx.world, sender, ORDERS_WAITING_REFUSAL);
  }
}

// A region is computed on its own pool, at most one per player at a time: a
// request that comes while the player's last is in the making is dropped
// (its client asks again as its view moves on).
void request_region(const DispatchContext& ctx, const PlayerId& sender, const M::RequestRegion& m) {
  if (ctx.regions == nullptr || !ctx.orders) {
    handle_request_region(*ctx.world, *ctx.nav, sender, m.centre, m.half_width, m.fine);
    return;
  }
  if (!ctx.orders->start_region()) return;
  auto job = [world = ctx.world, nav = ctx.nav, lane = ctx.orders, sender, m] {
    struct Done {
      OrderLane& lane;
      ~Done() { lane.region_done(); }
    } done{*lane};
    handle_request_region(*world, *nav, sender, m.centre, m.half_width, m.fine);
  };
  if (!ctx.regions->submit(std::move(job))) ctx.orders->region_done();
}

// A guild command and its one reply, in one hold of the world lock. A
// spectator only watches: a guild it founded or joined would be a player's
// record the world keeps (and saves) for a key that never played.
template <class Op>
bool guild_command(const DispatchContext& ctx, const PlayerId& sender, Op op) {
  ctx.world->with([&](World& w) {
    if (const PlayerSession* s = w.sessions.find(sender); s != nullptr && s->spectator) {
      send_guild_reply(w, sender, kelvo::fail(std::string(SPECTATOR_GUILD_REFUSAL)));
      return;
    }
    send_guild_reply(w, sender, op(w));
  });
  return true;
}

// A social-list request that waits for the end of the second it came in
// (the player was answered in that second already): answered then, by a
// timer on the runtime. Without a runtime (tests of the routing) it waits
// for the player's next request.
asio::awaitable<void> answer_social_list_at_second_end(std::shared_ptr<SharedWorld> world, PlayerId player) {
  // The world's clock counts whole seconds of the wall clock: the wait ends
  // just past the wall clock's next second, a few times at most should the
  // clock lag.
  for (int tries = 0; tries < 4; ++tries) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto into = std::chrono::duration_cast<std::chrono::milliseconds>(since) % std::chrono::seconds(1);
    co_await rt::sleep(std::chrono::seconds(1) - into + std::chrono::milliseconds(5));
    if (!world->with([&](World& w) { return chat::answer_waiting_social_list(w, player); })) co_return;
  }
}

void answer_social_list_later(const DispatchContext& ctx, const PlayerId& sender) {
  if (rt::Runtime* runtime = rt::Runtime::current()) runtime->spawn(answer_social_list_at_second_end(ctx.world, sender));
}

// The administrator's command: admin::dispatch checks the role (telling a
// caller below it which role it needs) and runs it; the ban tasks run on the
// connection's runtime, the spawn command on the blocking pool.
void admin_command(const DispatchContext& ctx, const PlayerId& sender, protocol::AdminCommand command) {
  admin::Context actx{.world = ctx.world, .runtime = rt::Runtime::current()};
  actx.spawn = [world = ctx.world, nav = ctx.nav](const PlayerId& caller, protocol::UnitKind kind, Vec3 at,
                                                  std::uint32_t count) {
    return spawn_units_task(*world, *nav, caller, at, count, kind);
  };
  admin::dispatch(actx, sender, std::move(command));
}

}  // namespace

std::vector<std::uint64_t> own_units(const World& world, const PlayerId& player, const std::vector<std::uint64_t>& units) {
  std::vector<std::uint64_t> out;
  out.reserve(units.size());
  std::unordered_set<std::uint64_t> seen;
  for (std::uint64_t id : units) {
    const protocol::UnitRecord* u = world.units.find(UnitId{id});
    if (u == nullptr || u->owner != player || !seen.insert(id).second) continue;
    out.push_back(id);
  }
  return out;
}

bool dispatch_client_msg(const DispatchContext& ctx, const PlayerId& sender, protocol::ClientMsg msg) {
  if (is_order(msg) && screen_order(*ctx.world, sender, msg)) return true;

  // One row per message, in wire order. Orders with expensive checks go to
  // the blocking pool; the rest run here, taking the world lock themselves.
  return std::visit(
      Overloaded{
          [&](M::FoundCapital& m) {
            on_blocking_pool(ctx, sender, [sender, m](SharedWorld& w, nav::NavData& n) {
              found_capital_task(w, n, sender, m.position, m.heading);
            });
            return true;
          },
          [&](M::MoveUnits& m) {
            if (ctx.orders && m.units.size() == 1) {
              const std::uint64_t order = ctx.world->with([&](World& w) { return w.units.stamp_order(m.units); });
              unit_move(ctx, sender, UnitMove{m.units.front(), m.target, order});
              return true;
            }
            // A move the lane refuses is no order: it must not stop an
            // earlier one still waiting for these units.
            if (ctx.orders && !ctx.orders->has_room(m.units)) {
              send_refusal(*ctx.world, sender, ORDERS_WAITING_REFUSAL);
              return true;
            }
            // Stamped on arrival: an order these units get later wins over
            // this one, however long its search takes.
            const std::uint64_t order = ctx.world->with([&](World& w) { return w.units.stamp_order(m.units); });
            std::vector<std::uint64_t> units = m.units;
            on_blocking_pool(
                ctx, sender,
                [sender, order, m = std::move(m)](SharedWorld& w, nav::NavData& n) mutable {
                  move_units_task(w, n, sender, std::move(m.units), m.target, order);
                },
                std::move(units));
            return true;
          },
          [&](M::AssignUnits& m) {
            handle_assign_units(*ctx.world, sender, m.units, m.target);
            return true;
          },
          [&](M::StopUnits& m) {
            handle_release_units(*ctx.world, sender, m.units);
            return true;
          },
          [&](M::MineVein& m) {
            handle_mine_vein(*ctx.world, sender, m.vein, m.workers);
            return true;
          },
          [&](M::PlaceBuilding& m) {
            on_blocking_pool(ctx, sender, [sender, m = std::move(m)](SharedWorld& w, nav::NavData& n) mutable {
              place_building_task(w, n, sender, std::move(m));
            });
            return true;
          },
          [&](M::Demolish& m) {
            handle_demolish(*ctx.world, *ctx.nav, sender, m.building);
            return true;
          },
          [&](M::Admin& m) {
            admin_command(ctx, sender, std::move(m.command));
            return true;
          },
          [&](M::Chat& m) {
            ctx.world->with([&](World& w) { chat::handle_chat(w, sender, m.channel, m.text, m.to); });
            return true;
          },
          [&](M::SocialList&) {
            if (ctx.world->with([&](World& w) { return chat::answer_social_list(w, sender); })) {
              answer_social_list_later(ctx, sender);
            }
            return true;
          },
          [&](M::Ping& m) {
            ctx.world->with([&](World& w) {
              if (auto* s = w.sessions.find(sender)) {
                s->send(protocol::ServerMsg::Pong{m.nonce});
              }
            });
            return true;
          },
          [&](M::RequestRegion& m) {
            request_region(ctx, sender, m);
            return true;
          },
          [&](M::LoadingProgress& m) {
            handle_loading_progress(*ctx.world, *ctx.nav, sender, m.percent);
            return true;
          },
          [&](M::Leave&) { return false; },
          [&](M::View& m) {
            handle_view_center(*ctx.world, sender, m.centre, m.altitude);
            return true;
          },
          [&](M::GuildCreate& m) {
            return guild_command(ctx, sender, [&](World& w) { return guild_create(w, sender, m.name); });
          },
          [&](M::GuildInvite& m) {
            return guild_command(ctx, sender, [&](World& w) { return guild_invite(w, sender, m.username); });
          },
          [&](M::GuildAccept& m) {
            return guild_command(ctx, sender, [&](World& w) { return guild_accept(w, sender, m.guild); });
          },
          [&](M::GuildLeave&) {
            return guild_command(ctx, sender, [&](World& w) { return guild_leave(w, sender); });
          },
      },
      msg.msg);
}

}  // namespace server
