#pragma once
// The modal transform: G, R or S grabs, turns or scales the selected part by
// the pointer's offset since the start, X, Y and Z constrain it to a world
// axis, a left click or Enter keeps it and Escape or a right click restores
// the part exactly. The document holds the values of every frame, so the
// scene follows live and the history records the run.

#include <optional>

#include <glm/vec2.hpp>

#include "composite/components.hpp"
#include "editor/doc.hpp"
#include "editor/plugin.hpp"
#include "editor/scene.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/transform.hpp"

namespace composite_editor {

// Where a part stands as drawn: the world position of its entity, and the
// world rotation and scale of the entity it hangs from (its parent part, or
// the composite's origin), the frame its document values are written in.
struct PartFrame {
  composite::Vec3 pivot{};
  composite::Quat parent_rotation{0, 0, 0, 1};
  composite::Vec3 parent_scale{1, 1, 1};
};

using PartEntities =
    engine::Query<const game::composite::CompositePart&, const engine::GlobalTransform&, const engine::Parent*>;
using WorldTransforms = engine::Query<const engine::GlobalTransform&>;

// The frame of the first entity of part `part`; none while the part has no
// entity (spawned later in the frame of a rebuild, or never).
std::optional<PartFrame> part_frame(std::size_t part, const PartEntities& parts, const WorldTransforms& worlds);

// A transform of part `part` started at viewport position `cur` in `frame`;
// without one the pivot is the document translation in an identity frame.
ModalTransform modal_begin(ModalKind kind, const Doc& doc, std::size_t part, glm::vec2 cur,
                           const std::optional<PartFrame>& frame = std::nullopt);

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
    PartEntities parts, WorldTransforms worlds, engine::ResMut<Doc> doc, engine::Res<EditorUi> ui,
    std::optional<engine::Res<engine::input::InputSnapshot>> input);

}  // namespace composite_editor
