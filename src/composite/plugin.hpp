#pragma once
// The runtime of composite models: the shared tint cache, the particles'
// mesh and materials, the GPU effects, and the per-frame systems that
// recolour spawned model parts and run their emitters. They run in every application
// state (menus, loading, the game) and do nothing while their data is
// missing. Spawning itself is a plain call, not a system.

#include "kelvo/engine/app.hpp"

namespace game::composite {

// The set of the tint systems, so callers that swap materials of spawned
// parts (ghosts, construction sites) can run after a fresh mesh was tinted.
enum class CompositeSystems { Tint };

struct CompositePlugin {
  void build(engine::App& app);
};

}  // namespace game::composite
