#pragma once
// The debug UI: the developer's aids in the running game that need no window
// of their own, today the click probe ("/coords", devtools/click_probe.hpp).

#include "kelvo/engine/app.hpp"

namespace debug_ui {

struct DebugUiPlugin {
  void build(engine::App& app);
};

}  // namespace debug_ui
