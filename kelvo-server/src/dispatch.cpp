// The routing table of the client messages.

#include "kelvo/server/dispatch.hpp"

#include <algorithm>
#include <unordered_set>

#include "kelvo/base/log.hpp"
#include "pending.hpp"

namespace server {

namespace {

constinit kelvo::log::Logger logger("kelvo_server");

using M = protocol::ClientMsg;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A message whose handler is built by later work: it is logged and left.
bool not_yet(std::string_view what, const PlayerId& sender) {
  logger->debug("{} di {} ignorato: gestione non ancora disponibile", what, protocol::player_id_text(sender));
  return true;
}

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
    if (auto it = w.sessions.find(sender); it != w.sessions.end() && it->second.spectator) {
      it->second.send(protocol::ServerMsg::OrderRefused{std::string(SPECTATOR_ORDER_REFUSAL)});
      return true;
    }
    if (auto* ids = unit_ids_of(msg)) *ids = own_units(w, sender, *ids);
    return false;
  });
}

// The administrator gate: the command runs for a sender whose role reaches
// the command's; anyone else is told which role it needs.
void admin_gate(const DispatchContext& ctx, const PlayerId& sender, protocol::AdminCommand command) {
  const protocol::Role required = command.min_role();
  const protocol::Role role = ctx.world->with([&](World& w) { return w.role_of(sender); });
  if (role >= required) {
    pending::admin_execute(*ctx.world, sender, std::move(command));
    return;
  }
  ctx.world->with([&](World& w) {
    w.console_reply(sender, fmt::format("comando riservato a {} o superiore", protocol::role_name(required)));
    logger->warn("{} ({}) ha tentato un comando da {}", protocol::player_id_text(sender), protocol::role_name(role),
                 protocol::role_name(required));
  });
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
          [&](M::FoundCapital&) { return not_yet("fondazione della capitale", sender); },
          [&](M::MoveUnits&) { return not_yet("ordine di movimento", sender); },
          [&](M::AssignUnits&) { return not_yet("assegnazione di lavoro", sender); },
          [&](M::StopUnits&) { return not_yet("rilascio dal lavoro", sender); },
          [&](M::MineVein&) { return not_yet("ordine di scavo", sender); },
          [&](M::PlaceBuilding&) { return not_yet("cantiere", sender); },
          [&](M::Demolish&) { return not_yet("demolizione", sender); },
          [&](M::Admin& m) {
            admin_gate(ctx, sender, std::move(m.command));
            return true;
          },
          [&](M::Chat&) { return not_yet("messaggio di chat", sender); },
          [&](M::SocialList&) { return not_yet("elenco sociale", sender); },
          [&](M::Ping& m) {
            ctx.world->with([&](World& w) {
              if (auto it = w.sessions.find(sender); it != w.sessions.end()) {
                it->second.send(protocol::ServerMsg::Pong{m.nonce});
              }
            });
            return true;
          },
          [&](M::RequestRegion&) { return not_yet("richiesta di regione", sender); },
          [&](M::LoadingProgress&) { return not_yet("avanzamento del caricamento", sender); },
          [&](M::Leave&) { return false; },
          [&](M::View&) { return not_yet("centro della vista", sender); },
          [&](M::GuildCreate&) { return not_yet("creazione di gilda", sender); },
          [&](M::GuildInvite&) { return not_yet("invito in gilda", sender); },
          [&](M::GuildAccept&) { return not_yet("adesione a gilda", sender); },
          [&](M::GuildLeave&) { return not_yet("uscita dalla gilda", sender); },
      },
      msg.msg);
}

}  // namespace server
