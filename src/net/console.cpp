/*
 * Two systems walk the same console commands and each picks out its own kind: one answers or
 * validates balance commands, the other passes administration commands on. What must reach the
 * server leaves through one helper, as an Admin message queued on the bridge.
 */
#include "net/console.hpp"

#include "kelvo/base/log.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/tuning.hpp"

namespace net {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::net");

// Queues only: the network loop drops a Send that arrives while no session is running, and nothing
// here learns of it.
void send_admin(NetBridge& bridge, protocol::AdminCommand command) {
  bridge.send(NetCommand{NetCommand::Send{protocol::ClientMsg::Admin{std::move(command)}}});
}
}  // namespace

void apply_balance_console(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<NetBridge> bridge) {
  for (const game::ConsoleCommand& c : commands.read()) {
    const auto* balance = c.get_if<game::ConsoleCommand::Balance>();
    if (!balance) continue;
    // Without a change the command is a query, answered from local state with nothing sent.
    if (!balance->change) {
      logger->info("taratura: {}", tuning::summary());
      for (const tuning::TuningEvent& e : tuning::snapshot()) {
        if (e.until) logger->info("  evento «{}» fino a game_time {:.0f}", e.name, *e.until);
        else logger->info("  evento «{}» (senza scadenza)", e.name);
      }
      continue;
    }
    const auto& [path, value, days] = *balance->change;
    // Only the error matters here: the record set_path returns is discarded, so a bad path or
    // value stops before the network.
    if (auto checked = balance::Balance::set_path(balance::balance_current(), path, value); !checked) {
      logger->warn("/balance: {}", checked.error().message());
      continue;
    }
    send_admin(bridge.bypass_change_detection(),
               protocol::AdminCommand::Tune{balance::Balance::path_patch(path, value), days});
    // Logs the request, not its outcome.
    if (days) logger->info("richiesta taratura {} = {} per {} giorni (all'host)", path, value, *days);
    else logger->info("richiesta taratura {} = {} (all'host)", path, value);
  }
}

void forward_admin_console(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<NetBridge> bridge) {
  for (const game::ConsoleCommand& c : commands.read()) {
    if (const auto* admin = c.get_if<game::ConsoleCommand::Admin>()) {
      send_admin(bridge.bypass_change_detection(), admin->command);
    }
  }
}

}  // namespace net
