#include "net/net.hpp"

#include <system_error>

#include "kelvo/base/log.hpp"
#include "kelvo/protocol/admin.hpp"
#include "net/account.hpp"
#include "net/client.hpp"
#include "net/config_dir.hpp"
#include "net/console.hpp"
#include "net/identity.hpp"
#include "net/settings.hpp"

namespace net {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::net");
}  // namespace

void NetPlugin::build(engine::App& app) {
  auto identity = identity::load_or_create(user_dir() / identity::FILE_NAME);
  if (!identity) {
    app.fail(fmt::format("generatore casuale del sistema non disponibile: {}", identity.error().message()));
    return;
  }
  logger->info("identità giocatore: {}", protocol::player_id_text(identity->public_key()));

  auto [command_tx, command_rx] = rt::channel<NetCommand>();
  auto [event_tx, event_rx] = rt::channel<NetEvent>();
  try {
    client::start_net_thread(std::move(event_tx), std::move(command_rx), *identity, options).detach();
  } catch (const std::system_error& e) {
    app.fail(fmt::format("spawn net thread: {}", e.what()));
    return;
  }

  if (!app.world().contains_resource<Settings>()) app.insert_resource(Settings::load());
  app.add_plugins(AccountPlugin{}, RegistryPlugin{});
  app.insert_resource(std::move(*identity));
  app.insert_resource(NetBridge(std::move(command_tx), std::move(event_rx)));
  app.add_message<ConsoleNetCommand>();
  app.add_systems(engine::Update, engine::system<&apply_balance_console>(), engine::system<&forward_admin_console>());
}

}  // namespace net
