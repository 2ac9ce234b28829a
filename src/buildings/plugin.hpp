#pragma once
// The buildings' plugin: the server's building message, the mirror and the
// hovered building, and one chain per frame in every application state,
// after the composite tints (a fresh mesh is tinted before a ghost or
// construction walk swaps its material). The chain starts with the server's
// updates; the culling, drain, transforms, hover, construction display and
// placement join it in that order as they are built.

#include "kelvo/engine/app.hpp"

namespace game::buildings {

struct BuildingsPlugin {
  void build(engine::App& app);
};

}  // namespace game::buildings
