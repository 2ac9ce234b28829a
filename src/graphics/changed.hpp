#pragma once
// Sent once in a frame in which the graphics section of the settings differs
// from what was applied last; every reader reacts to it instead of being
// called by whoever changed the settings.

namespace graphics {

// The systems that notice a change of the graphics section and apply it;
// whatever else follows the settings runs after them, so it sees a change
// in the frame it is noticed.
enum class GraphicsSet { Changes };

// Message.
struct GraphicsChanged {
  // `foliage` or `terrain` changed: the terrain chunks must be built again.
  bool rebuild_terrain = false;
};

}  // namespace graphics
