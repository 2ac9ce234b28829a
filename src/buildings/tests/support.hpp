#pragma once
// What the buildings tests build their worlds from: records at a direction,
// a terrain of flat grids and a camera at a point.

#include <chrono>

#include <glm/glm.hpp>

#include "buildings/registry.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "planet/heights.hpp"

namespace game::buildings::testing {

using namespace std::chrono_literals;

inline protocol::BuildingRecord record(std::uint64_t id, glm::dvec3 dir = {0, 0, 1},
                                       protocol::BuildingKind kind = protocol::BuildingKind::House,
                                       bool completed = true) {
  protocol::BuildingRecord r;
  r.id = id;
  r.kind = kind;
  r.position = glm::normalize(dir);
  r.completed = completed;
  return r;
}

// Every face covered by one level-0 chunk of height `h`.
inline planet::TerrainHeights flat_terrain(float h) {
  planet::TerrainHeights t;
  for (std::uint8_t face = 0; face < 6; ++face) {
    t.grids.emplace(planet::chunk_key(face, 0, 0, 0), std::vector<float>(planet::SAMPLES, h));
  }
  return t;
}

// A 3-D camera at `at`, looking along -Z (its world transform set directly).
inline engine::Entity spawn_camera(engine::World& w, glm::vec3 at) {
  const engine::Transform t = engine::Transform::from_translation(at);
  return w.spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{},
                 engine::render::PerspectiveProjection{});
}

}  // namespace game::buildings::testing
