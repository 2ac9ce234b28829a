#pragma once
// A planet without relief for the tests of what stands on it: every face one
// flat level-0 grid, and a camera placed by hand instead of by the orbit.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/engine/world.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "planet/heights.hpp"

namespace planet::test {

// Every face covered by one level-0 chunk of height `h`.
inline TerrainHeights flat_terrain(float h) {
  TerrainHeights t;
  for (std::uint8_t face = 0; face < 6; ++face) {
    t.grids.emplace(chunk_key(face, 0, 0, 0), std::vector<float>(SAMPLES, h));
  }
  return t;
}

// A 3-D camera at `at`, looking along -Z (its world transform set directly).
inline engine::Entity spawn_camera(engine::World& w, glm::vec3 at) {
  const engine::Transform t = engine::Transform::from_translation(at);
  return w.spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{},
                 engine::render::PerspectiveProjection{});
}

}  // namespace planet::test
