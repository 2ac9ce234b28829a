#pragma once
// The units plugin: the statistics domain "units", the units' resources and
// messages, the start-up assets, and the one chain of the units' per-frame
// systems, after the game clock's set: messages, culling, spawning,
// movement, rig set-up, animation, selection and orders, debug commands,
// selection rings, the selected route, hand bones, tools, carried-goods
// labels. The chain runs in every application state (the mirror follows the
// server whatever screen shows); only the selection and orders and the
// debug commands wait for the game. Leaving the game clears the selection
// and the labels.

#include "kelvo/engine/app.hpp"
#include "stats/domain.hpp"

namespace game::units {

// Resource: the paths of the "units" statistics domain.
struct UnitsDiag {
  stats::DomainPaths paths;
};

struct UnitsPlugin {
  void build(engine::App& app);
};

}  // namespace game::units
