#pragma once
// Sent once in a frame in which the graphics section of the settings differs
// from what was applied last; every reader reacts to it instead of being
// called by whoever changed the settings.

namespace graphics {

// Message.
struct GraphicsChanged {
  // `foliage` or `terrain` changed: the terrain chunks must be built again.
  bool rebuild_terrain = false;
};

}  // namespace graphics
