#pragma once
// The units plugin: the statistics domain "units", the units' message and
// resources, the start-up assets, and the one chain of the units' per-frame
// systems. The chain runs in every application state (the mirror follows the
// server whatever screen shows), after the game clock's set: messages,
// culling, spawning, movement, rig set-up, animation, then (from the
// selection and orders on, which join at their places) hand bones and tools.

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
