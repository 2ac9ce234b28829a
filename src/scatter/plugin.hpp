#pragma once
// The scatter plugins. The composite editor adds ScatterPreviewPlugin for
// its live previews; the game never does.

#include "kelvo/engine/app.hpp"

namespace scatter {

struct ScatterPreviewPlugin {
  void build(engine::App& app);
};

}  // namespace scatter
