#pragma once
// The modal transform: G, R or S grabs, turns or scales the selected part by
// the pointer's offset since the start, X, Y and Z constrain it to a world
// axis, a left click or Enter keeps it and Escape or a right click restores
// the part exactly. The document holds the values of every frame, so the
// scene follows live and the history records the run.

#include <optional>

#include <glm/vec2.hpp>

#include "editor/doc.hpp"
#include "editor/plugin.hpp"
#include "editor/scene.hpp"
#include "kelvo/engine/render/camera_math.hpp"

namespace composite_editor {

// A transform of part `part` started at viewport position `cur`. The pivot
// is the part's world position and the parent frame its parent's world
// rotation and scale; without an entity for the part they fall back to the
// document translation and the identity.
ModalTransform modal_begin(ModalKind kind, const Doc& doc, std::size_t part, glm::vec2 cur,
                           std::optional<composite::Vec3> pivot = std::nullopt,
                           composite::Quat parent_rotation = {0, 0, 0, 1}, composite::Vec3 parent_scale = {1, 1, 1});

// The axis keys of one frame, X then Y then Z, each on the constraint the
// one before left: the current axis frees the motion, another takes over.
std::optional<std::uint8_t> next_constraint(std::optional<std::uint8_t> constraint, bool x, bool y, bool z);

// The part's values for the pointer at `cur`, seen by `camera` (viewport in
// logical pixels). Writes only the field of the transform's kind.
void modal_apply(const ModalTransform& m, composite::PartDef& part, glm::vec2 cur,
                 const engine::render::CameraView& camera);

// Escape or a right click: the values captured at the start.
void modal_restore(const ModalTransform& m, composite::PartDef& part);

void modal_transform(
    engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
    engine::Query<const engine::GlobalTransform&, const engine::render::PerspectiveProjection&,
                  engine::With<SceneCam>>
        cameras,
    engine::ResMut<Doc> doc, engine::Res<EditorUi> ui,
    std::optional<engine::Res<engine::input::InputSnapshot>> input);

}  // namespace composite_editor
