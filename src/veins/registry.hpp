#pragma once
// The veins' registry as the server changes it. For now only the vein under
// the pointer, which the units' right click reads; the veins feature writes
// it, with the rest of its registry, when it comes.

#include <optional>

#include "kelvo/protocol/ids.hpp"

namespace game::veins {

using protocol::VeinId;

// Resource: the vein under the pointer this frame, none without one. The
// mining order of "/mine" and the units' right click read it.
struct HoveredVein {
  std::optional<VeinId> id;
  bool operator==(const HoveredVein&) const = default;
};

}  // namespace game::veins
