#pragma once
// The editor's overlay lines: the ground grid, the composite's origin, a
// wire marker for every part without a mesh of its own, and the selected
// part's axes, with the axis of a constrained transform emphasised.

#include <optional>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "composite/components.hpp"
#include "editor/doc.hpp"
#include "editor/scene.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/transform.hpp"

namespace composite_editor {

// A world matrix taken apart: its scale (x carrying the sign of the
// determinant, so a mirrored part keeps a proper rotation), rotation and
// translation. The gizmos draw and the modal transform measures with it.
struct Decomposed {
  glm::vec3 scale{1.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 translation{0.0f};
};
Decomposed decompose(const glm::mat4& m);

// 21 lines each way over −10..10 on the ground.
void draw_grid(engine::render::Gizmos& g);
// Three 0.8-unit lines through the composite's origin.
void draw_origin_cross(engine::render::Gizmos& g, glm::vec3 origin);
// One part's marker (by kind) and, when selected, its axes. `world` maps the
// part's local points to the world; `camera` sizes the axes.
void draw_part(engine::render::Gizmos& g, const composite::PartDef& part, const glm::mat4& world, bool selected,
               const std::optional<ModalTransform>& modal, glm::vec3 camera);

// Each frame, after the part entities are up to date: the grid, the cross at
// the composite's origin and every part's marker where its entity stands.
void draw_gizmos(engine::Res<Doc> doc, std::optional<engine::ResMut<engine::render::Gizmos>> gizmos,
                 engine::Query<const engine::GlobalTransform&, engine::With<SceneCam>> cameras,
                 engine::Query<const game::composite::CompositePart&, const engine::GlobalTransform&> parts,
                 engine::Query<const engine::GlobalTransform&, engine::With<game::composite::CompositeOrigin>> origins);

}  // namespace composite_editor
