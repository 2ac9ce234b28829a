#pragma once
// What the buildings tests build their worlds from: records at a direction,
// a terrain of flat grids and a camera at a point.

#include <chrono>

#include <glm/glm.hpp>

#include "buildings/registry.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "planet/tests/flat_world.hpp"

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

using planet::test::flat_terrain;
using planet::test::spawn_camera;

}  // namespace game::buildings::testing
