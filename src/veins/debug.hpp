#pragma once
// Two developer aids: "/mine" sends the units to the vein under the pointer,
// and the statistics domain "veins" counts the generated veins and what the
// registry holds in memory.

#include <cstdint>
#include <optional>

#include "game_state/console_command.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/diagnostics.hpp"
#include "net/net.hpp"
#include "stats/domain.hpp"
#include "veins/registry.hpp"

namespace game::veins {

// Resource: the paths of the "veins" statistics domain.
struct VeinsDiag {
  stats::DomainPaths paths;
};

inline constexpr std::uint32_t MINE_WORKERS = 40;

// The registry's memory as the statistics count it: 48 bytes a generated
// vein, 12 a server amount, 8 an exhausted id, 16 a patch.
std::uint64_t registry_bytes(const VeinRegistry& registry);

// Every frame: the first "/mine" since the last run (the rest wait for the
// next one) asks the server to mine the hovered vein with 40 workers;
// without a hovered vein nothing is said or sent.
void mine_debug(engine::MessageReader<ConsoleCommand> commands, engine::Res<HoveredVein> hovered,
                std::optional<engine::ResMut<net::NetBridge>> bridge);

// On a 500 ms timer: the count, the bytes and no graphics memory, each only
// where the statistics have an enabled diagnostic for it.
void measure_veins(engine::Res<VeinRegistry> registry, engine::Res<VeinsDiag> diag, engine::Diagnostics diagnostics);

}  // namespace game::veins
