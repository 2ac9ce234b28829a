#pragma once
// Where the game's overlays stand among the interface's roots. The panels
// (the command and build bar, the settlement panel, the chat, the clock) are
// roots at layer 0, drawn in the order they were made, so a root made later
// lies over one made before; the pause screen's veil stands at 40, the update
// modal at 50, the loading screen at 100 and the console at 1000.

#include <cstdint>

namespace hud {

// What hangs over the world at a point of it (a unit's carried goods, a
// site's progress bar): under every panel, however late it was made, as the
// world itself is.
inline constexpr std::int32_t WORLD_LABEL_LAYER = -10;

// The popover beside the pointer: above the game's panels, which it may lie
// over beside the pointer; below the pause screen's veil, the loading screen
// and the console.
inline constexpr std::int32_t POPOVER_LAYER = 30;

}  // namespace hud
