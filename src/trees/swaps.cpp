// The swaps that keep each tree's mesh current: full model or impostor card
// by the distance from the camera, outside-winter or winter model by its
// hemisphere's season. Both cap their changes per run, so a camera jump or a
// jump of the clock converts a forest over several runs.

#include <algorithm>
#include <cmath>

#include "trees/lighting.hpp"
#include "trees/plugin.hpp"

namespace trees {

namespace {

constexpr float SWAP_DISTANCE[] = {90.0f, 120.0f, 170.0f, 220.0f, 280.0f};
constexpr std::uint32_t SWAP_BUDGET[] = {400, 700, 1000, 1600, 2500};
constexpr float RETURN_SHARE = 0.92f;

}  // namespace

float swap_distance(std::uint8_t foliage) { return SWAP_DISTANCE[std::min<std::size_t>(foliage, 4)]; }
std::uint32_t swap_budget(std::uint8_t foliage) { return SWAP_BUDGET[std::min<std::size_t>(foliage, 4)]; }

void impostor_swap(engine::Res<net::Settings> settings, engine::Res<camera::OrbitCam> cam,
                   engine::Res<planet::TreeModelMeshes> models, SwapQuery trees) {
  const planet::TreeModelMeshes& m = *models;
  if (m.cards.empty()) return;
  const glm::vec3 eye(camera::camera_position(*cam));
  const float n = swap_distance(settings->graphics.foliage);
  std::uint32_t budget = swap_budget(settings->graphics.foliage);
  const float near_limit = n * n;
  const float far_limit = (RETURN_SHARE * n) * (RETURN_SHARE * n);
  for (auto [tree, mesh, transform] : trees) {
    const glm::vec3 d = transform.translation - eye;
    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
    const bool far = tree.read().far;
    const bool want_far = d2 > (far ? far_limit : near_limit);
    if (want_far == far) continue;
    const std::size_t shown = tree.read().shown();
    const auto& list = want_far ? m.cards : m.meshes;
    if (shown >= list.size()) continue;
    mesh->handle = list[shown];
    tree->far = want_far;
    if (--budget == 0) return;
  }
}

void seasonal_swap(engine::Res<game::GameClock> clock, engine::Res<planet::TreeModelMeshes> models,
                   engine::Query<engine::Mut<planet::Tree>, engine::Mut<engine::render::Mesh3d>,
                                 engine::Mut<engine::render::Aabb>, const engine::Transform&>
                       trees) {
  const planet::TreeModelMeshes& m = *models;
  if (m.meshes.empty()) return;
  const float w = winter_north(clock->time);
  std::uint32_t budget = SEASON_BUDGET;
  for (auto [tree, mesh, box, transform] : trees) {
    const planet::Tree& t = tree.read();
    if (t.evergreen) continue;
    // The planet's y axis points to the north pole; a y that is not a number
    // counts as south.
    const float h = transform.translation.y >= 0.0f ? w : -w;
    const bool winter = h > 0.5f;
    if (winter == (t.variant != 0)) continue;
    const std::size_t model = t.models[winter ? 1 : 0];
    const auto& list = t.far ? m.cards : m.meshes;
    if (model >= list.size()) continue;
    mesh->handle = list[model];
    if (model < m.bounds.size()) *box = m.bounds[model];
    tree->variant = winter ? 1 : 0;
    if (--budget == 0) return;
  }
}

}  // namespace trees
