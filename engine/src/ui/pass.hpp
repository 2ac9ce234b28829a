#pragma once
// The UI's render pass, added by the UI plugin.

#include "kelvo/engine/app.hpp"

namespace engine::ui {

void add_ui_pass(App& app);

}  // namespace engine::ui
