/*
 * Start-up and shutdown of the client's network side. The build step gets the player's identity
 * first, because the network thread is started with it, then makes one channel for commands and
 * one for events. The thread takes the far ends and the bridge the near ones, so the bridge goes
 * in as a resource after the start has been tried. The two failures that stop the app return
 * before any bridge exists.
 */
#include "net/net.hpp"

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

NetBridge::NetBridge(rt::Sender<NetCommand> commands, rt::Receiver<NetEvent> events,
                     std::unique_ptr<client::NetRuntime> thread)
    : commands_(std::move(commands)), events_(std::move(events)), thread_(std::move(thread)) {}

NetBridge::NetBridge(rt::Sender<NetCommand> commands, rt::Receiver<NetEvent> events)
    : NetBridge(std::move(commands), std::move(events), nullptr) {}

NetBridge::~NetBridge() {
  // Left to themselves the members would go in reverse order, thread_ first, with the queue still
  // open and the loop not yet told to end.
  commands_ = {};
  thread_.reset();
}

// Defaulted here because the header only forward-declares NetRuntime, and unique_ptr needs the
// whole type to delete one.
NetBridge::NetBridge(NetBridge&&) noexcept = default;
NetBridge& NetBridge::operator=(NetBridge&&) noexcept = default;

void NetPlugin::build(engine::App& app) {
  auto loaded = identity::load_or_create(user_dir() / identity::FILE_NAME);
  if (!loaded) {
    app.fail(fmt::format("generatore casuale del sistema non disponibile: {}", loaded.error().message()));
    return;
  }
  Identity& identity = loaded->identity;
  logger->info("identità giocatore: {}", protocol::player_id_text(identity.public_key()));
  if (loaded->notice) app.insert_resource(std::move(*loaded->notice));

  auto [command_tx, command_rx] = rt::channel<NetCommand>();
  auto [event_tx, event_rx] = rt::channel<NetEvent>();
  auto thread = client::NetRuntime::start(std::move(event_tx), std::move(command_rx), identity, options);
  if (!thread && thread.error().stage == client::NetStartError::Stage::Thread) {
    app.fail(fmt::format("spawn net thread: {}", thread.error().error.message()));
    return;
  }
  // Without a runtime the rest of the game still runs: the command queue
  // has no reader left, so every send is dropped, and no event ever arrives.
  if (!thread) logger->error("net runtime: {}", thread.error().error.message());

  if (!app.world().contains_resource<Settings>()) app.insert_resource(Settings::load());
  // Must follow the load above: notice_for reads no file, it only looks up a refusal that a load
  // in this process has recorded.
  if (auto notice = settings::notice_for(user_dir())) app.insert_resource(std::move(*notice));
  app.add_plugins(AccountPlugin{}, RegistryPlugin{});
  app.insert_resource(std::move(identity));
  app.insert_resource(thread ? NetBridge(std::move(command_tx), std::move(event_rx), std::move(*thread))
                             : NetBridge(std::move(command_tx), std::move(event_rx)));
  app.add_message<game::ConsoleCommand>();
  app.add_systems(engine::Update, engine::system<&apply_balance_console>(), engine::system<&forward_admin_console>());
}

}  // namespace net
