#pragma once
// What a spawned composite leaves on its entities: the root's marker and one
// component per part kind, carrying the description's part fields unchanged.
// The tint and particle systems, the editor and the scatter previews read
// them; nothing here changes them after spawning.

#include <cstddef>
#include <cstdint>

#include "kelvo/core/composite.hpp"

namespace game::composite {

// The root entity of a composite (the caller's entity).
struct CompositeOrigin {};

// Every part entity: the part's index in the description's part list. A
// tint walk stops where another part begins.
struct CompositePart {
  std::size_t index = 0;
};

// A socket part; its name is the entity's name.
struct CompositeSocket {};

// A collider part: 0 box, 1 cylinder, 2 sphere.
struct CompositeCollider {
  std::uint8_t shape = 0;
};

// The emitter, ground and scatter parts' components are the description's
// own part records (kelvo/core/composite.hpp), one declaration for both: a
// type of their own each, so a query names the component, not the record.

// An emitter part; colours are linear RGBA, `rate` particles per second.
struct CompositeEmitter : ::composite::EmitterPart {};

struct CompositeGround : ::composite::GroundPart {};

struct CompositeScatter : ::composite::ScatterPart {};

}  // namespace game::composite
