#pragma once
// The wind and the sun of every crop patch. The wind is handed to each
// patch in its own frame, so the crop shader bends cards the same way on
// the planet and on the editor's flat ground.

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/system.hpp"

namespace game {
struct Wind;
struct GameClock;
}  // namespace game

namespace scatter {

// A patch entity's rotation in the world.
struct ScatterMesh {
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

using PatchQuery = engine::Query<const ScatterMesh&, const engine::render::MeshMaterial3d&>;

// The world wind turned into each patch's ground plane (its vertical part
// dropped; (1, 0) when nothing horizontal is left) with the strength, and
// the sun with the ambient level. Every patch material is marked changed.
void update_crop_uniforms(glm::vec3 wind_direction, float wind_strength, glm::vec3 sun_direction, float ambient,
                          const PatchQuery& patches, engine::Assets<engine::render::Material>& materials);

// The game's patches: the weather's wind and the clock's sun, ambient 0.4.
void update_scatter_lighting(engine::Res<game::Wind> wind, engine::Res<game::GameClock> clock, PatchQuery patches,
                             engine::ResMut<engine::Assets<engine::render::Material>> materials);

}  // namespace scatter
