#pragma once
// The veins' registry as the server changes it: amounts and exhausted veins
// folded in from `VeinsMsg`, and the one key the veins are bucketed by.

#include <cstdint>
#include <optional>

#include <glm/vec3.hpp>

#include "game/vein_assets.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/app.hpp"

namespace game::veins {

// Resource: the vein under the pointer this frame, none without one. The
// mining order of "/mine" and the units' right click read it.
struct HoveredVein {
  std::optional<VeinId> id;
  bool operator==(const HoveredVein&) const = default;
};

// The cell key of a direction: face << 48 | cu << 24 | cv on a grid of 626
// cells per face edge, u or v of exactly 1 in cell 625. The same key as the
// planet's vein index, so the building rules and the chunk builds bucket
// alike.
std::uint64_t vein_cell(const glm::dvec3& dir);

// Every `VeinsMsg` in the order written. A reset forgets the server's data
// (the patches stay); a changed amount (0 meaning exhausted) or an exhausted
// vein also forgets the vein's patch, so the culling builds it again with
// the rocks its new amount calls for. The generated veins are never touched.
void apply_vein_messages(engine::MessageReader<VeinsMsg> messages, engine::ResMut<VeinRegistry> registry,
                         engine::Commands commands);

}  // namespace game::veins
