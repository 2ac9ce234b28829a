#pragma once
// What a spawned composite leaves on its entities: the root's marker and one
// component per part kind, carrying the description's part fields unchanged.
// The tint and particle systems, the editor and the scatter previews read
// them; nothing here changes them after spawning.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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

// An emitter part; colours are linear RGBA, `rate` particles per second.
struct CompositeEmitter {
  std::string effect;
  std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
  float rate = 1.0f;
};

struct CompositeGround {
  std::string surface;
  float edge_fade = 0.4f;
};

struct CompositeScatter {
  std::string prop;
  float density = 12.0f;
  float height = 0.55f;
  float jitter = 0.6f;
  float stiffness = 0.15f;
  float row_pitch = 0.0f;
};

}  // namespace game::composite
