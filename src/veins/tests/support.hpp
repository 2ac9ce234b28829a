#pragma once
// What the veins tests build their worlds from: generated vein records, a
// terrain of flat grids, a camera at a point, and an app with the veins'
// per-frame systems over a registry of the test's own.

#include <chrono>
#include <thread>

#include <glm/glm.hpp>

#include "game/vein_assets.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/testing/wait.hpp"
#include "planet/tests/flat_world.hpp"

namespace game::veins::testing {

using namespace std::chrono_literals;

inline constexpr double R = 12742.0;

inline ::veins::Vein vein(std::uint64_t id, glm::dvec3 dir, std::uint32_t amount = 1000, std::uint8_t size = 12,
                          VeinKind kind = VeinKind::Stone) {
  return ::veins::Vein{.id = id, .kind = kind, .pos = glm::normalize(dir), .amount = amount, .size = size};
}

using planet::test::flat_terrain;
using planet::test::spawn_camera;

inline void add_veins(VeinRegistry& reg, std::initializer_list<::veins::Vein> list) {
  for (const ::veins::Vein& v : list) reg.veins.insert_or_assign(VeinId{v.id}, v);
}

// Frames until `pred` holds; workers run on their own threads, so bounded by time.
template <class P>
bool pump(engine::App& app, P pred, std::chrono::seconds limit = 120s) {
  return kelvo::testing::frames_until(app, pred, limit);
}

}  // namespace game::veins::testing
