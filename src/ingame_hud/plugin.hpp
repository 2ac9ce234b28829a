#pragma once
// `HudPlugin`: the in-game interface. Its build puts in place the HUD's
// resources and command message, the settlement panel, the shared skins and
// its systems: the tree at start-up, six systems in every state (the five of
// the HUD's looks, and the bar's place for the panels that keep clear of
// it), twelve in the game (one condition for the group; building clicks and
// hotkeys also wait while a modal window is open; the last fits the bar to
// the window), the weather widget shown on entering the game and the HUD
// reset on leaving it.
//
// It is also the one writer of `engine::ui::PointerOverUi`: the app builds
// the UI plugin with `pointer_over_ui = false`.

#include "kelvo/engine/app.hpp"

namespace hud {

struct HudPlugin {
  void build(engine::App& app);
};

}  // namespace hud
