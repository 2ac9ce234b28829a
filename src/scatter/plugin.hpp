#pragma once
// The scatter plugins. The game adds ScatterPlugin (after the farm plots);
// the composite editor adds ScatterPreviewPlugin for its live previews.

#include "kelvo/engine/app.hpp"

namespace scatter {

// The game's: crops sown over complete buildings, swaying in the weather's
// wind under the clock's sun.
struct ScatterPlugin {
  void build(engine::App& app);
};

struct ScatterPreviewPlugin {
  void build(engine::App& app);
};

}  // namespace scatter
