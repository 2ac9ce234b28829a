#pragma once
// The UI font: every text that names no font uses the game's embedded UI font.

#include "kelvo/engine/app.hpp"

namespace ui_font {

// Puts the game's UI font in the default font slot of the UI.
struct UiFontPlugin {
  void build(engine::App& app);
};

}  // namespace ui_font
