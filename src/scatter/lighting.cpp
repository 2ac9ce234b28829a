/*
 * Writes wind and sun into the material of each crop patch. update_scatter_lighting normalises the
 * game's wind and passes it, with the clock's sun, to update_crop_uniforms, which the editor
 * preview also calls with fixed values. Only the wind is turned into the patch's frame; the sun is
 * written as given.
 */
#include "scatter/lighting.hpp"

#include <cmath>

#include <glm/geometric.hpp>

#include "game/world_messages.hpp"
#include "kelvo/core/sun.hpp"
#include "materials/crop.hpp"
#include "materials/material.hpp"

namespace scatter {

void update_crop_uniforms(glm::vec3 wind_direction, float wind_strength, glm::vec3 sun_direction, float ambient,
                          const PatchQuery& patches, engine::Assets<engine::render::Material>& materials) {
  for (auto [patch, material] : patches) {
    engine::render::Material* m = materials.get_mut(material.handle);
    if (!m) continue;
    // The conjugate undoes the rotation only for a unit quaternion, so patch.rotation must be
    // normalised.
    const glm::vec3 local = glm::conjugate(patch.rotation) * wind_direction;
    // With no horizontal wind this divides by zero; the isfinite test below catches the infinity.
    const float k = 1.0f / std::sqrt(local.x * local.x + local.z * local.z);
    const glm::vec2 dir = (k > 0.0f && std::isfinite(k)) ? glm::vec2(local.x * k, local.z * k) : glm::vec2(1.0f, 0.0f);
    materials::set<&materials::CropMaterial::wind>(*m, {dir.x, 0.0f, dir.y, wind_strength});
    materials::set<&materials::CropMaterial::sun>(*m, {sun_direction, ambient});
  }
}

void update_scatter_lighting(engine::Res<game::Wind> wind, engine::Res<game::GameClock> clock, PatchQuery patches,
                             engine::ResMut<engine::Assets<engine::render::Material>> materials) {
  const glm::vec3 d = wind->direction;
  const float inv = 1.0f / std::sqrt(glm::dot(d, d));
  // Without a usable length every patch takes its own +X.
  const glm::vec3 direction = (inv > 0.0f && std::isfinite(inv)) ? d * inv : glm::vec3(0.0f);
  update_crop_uniforms(direction, wind->strength, sun::sun_direction(clock->time), 0.4f, patches, *materials);
}

}  // namespace scatter
