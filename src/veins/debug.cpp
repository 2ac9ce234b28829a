/*
 * Turns a console command into a mining request for the hovered vein, and reports the registry's
 * size to the statistics. The hover state and the registry are only read here; other systems fill
 * them.
 */
#include "veins/debug.hpp"

#include "kelvo/base/log.hpp"

namespace game::veins {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::game::veins");
}  // namespace

std::uint64_t registry_bytes(const VeinRegistry& r) {
  // The weights are fixed, not measured: 1000 veins, 200 amounts, 50 exhausted ids and 30 patches
  // give 48000 + 2400 + 400 + 480 = 51280.
  return 48 * static_cast<std::uint64_t>(r.veins.size()) + 12 * static_cast<std::uint64_t>(r.server_amounts.size()) +
         8 * static_cast<std::uint64_t>(r.depleted.size()) + 16 * static_cast<std::uint64_t>(r.spawned.size());
}

void mine_debug(engine::MessageReader<ConsoleCommand> commands, engine::Res<HoveredVein> hovered,
                std::optional<engine::ResMut<net::NetBridge>> bridge) {
  bool mine = false;
  const auto all = commands.read();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if ((*it).get_if<ConsoleCommand::Mine>()) {
      mine = true;
      break;
    }
  }
  // The command has been read by now, so one given with no vein hovered is spent, not kept for
  // later.
  if (!mine || !hovered->id) return;
  const VeinId id = *hovered->id;
  logger->info("debug: estrazione {} dalla vena {:#x}", MINE_WORKERS, id.value);
  if (bridge) {
    bridge->bypass_change_detection().send(
        net::NetCommand{net::NetCommand::Send{protocol::ClientMsg::MineVein{id.value, MINE_WORKERS}}});
  }
}

void measure_veins(engine::Res<VeinRegistry> registry, engine::Res<VeinsDiag> diag, engine::Diagnostics diagnostics) {
  const VeinRegistry& r = *registry;
  diagnostics.add_measurement(diag->paths.count, [&] { return static_cast<double>(r.veins.size()); });
  diagnostics.add_measurement(diag->paths.ram, [&] { return static_cast<double>(registry_bytes(r)); });
  diagnostics.add_measurement(diag->paths.vram, [] { return 0.0; });
}

}  // namespace game::veins
