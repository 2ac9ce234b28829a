#pragma once
// The Hierarchy tab: the parts as an indented tree, the buttons that add,
// duplicate and delete parts, and selecting a part by clicking its geometry
// in the Viewport.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editor/doc.hpp"
#include "editor/plugin.hpp"
#include "editor/scene.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/components.hpp"
#include "composite/components.hpp"
#include "kelvo/core/composite.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/transform.hpp"

namespace composite_editor {

// Rows deeper than this are not drawn: a long or cyclic chain stays bounded.
inline constexpr std::uint32_t MAX_TREE_DEPTH = 64;

enum class NewPart : std::uint8_t { Light, Socket, Emitter, ColBox, ColCyl, ColSphere, Ground, Scatter };

// The part an add button appends when the document holds `count` parts.
composite::PartDef new_part(NewPart kind, std::size_t count);
// Appends the part, selects it and asks for the respawn.
void add_part(Doc& doc, composite::PartDef part);

struct PartTree {
  std::vector<std::vector<std::size_t>> children;  // ascending
  std::vector<std::size_t> roots;                  // ascending
  // A parent out of range or naming the part itself makes a root.
  static PartTree of(const std::vector<composite::PartDef>& parts);
};

// Draws the tab body; the document is edited in the frame of the click.
void draw_hierarchy(Doc& doc);

// The tree's rows in drawing order: each root, then its subtree, children in
// ascending order; "> " marks a part with children, two spaces one without.
struct PartRow {
  std::size_t part = 0;
  std::uint32_t depth = 0;
  std::string text;
  friend bool operator==(const PartRow&, const PartRow&) = default;
};
std::vector<PartRow> part_rows(const Doc& doc);
// Draws the row of `part` at `depth` (0 for roots) and, below it, the rows of
// its subtree, as `part_rows` lists them; a click puts the part in `clicked`.
void draw_part_row(const Doc& doc, const std::vector<std::vector<std::size_t>>& children, std::size_t part,
                   std::optional<std::size_t>& clicked, std::uint32_t depth);

// A press and release of a pointer button on one mesh entity.
struct MeshClick {
  engine::Entity entity;
};

// Selects the part whose entity, or an ancestor of it, was clicked in the
// Viewport; clicks outside the Viewport or during a modal transform are ignored.
void pick_part(engine::MessageReader<MeshClick> clicks, engine::Res<EditorUi> ui, engine::ResMut<Doc> doc,
               engine::Query<const engine::Parent&> parents,
               engine::Query<const game::composite::CompositePart&> parts);

}  // namespace composite_editor

namespace composite_editor {

// Turns presses and releases of any pointer button over the Viewport into
// `MeshClick`s: the nearest mesh under the pointer at the press and at the
// release, when they are the same entity. A drag off the mesh is no click.
struct PressedMeshes {
  std::array<std::optional<engine::Entity>, 3> on;  // left, right, middle
};
void mesh_clicks(engine::MessageWriter<MeshClick> out, engine::Res<EditorUi> ui,
                 std::optional<engine::Res<engine::input::InputSnapshot>> input,
                 engine::Query<const engine::GlobalTransform&, const engine::render::PerspectiveProjection&,
                               engine::With<SceneCam>>
                     cameras,
                 engine::render::MeshRayCast rays, engine::Local<PressedMeshes> pressed);

}  // namespace composite_editor
