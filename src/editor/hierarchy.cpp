/*
 * Shows the document's parts as a clickable tree, edits the part list from the tab's buttons and
 * turns clicks on meshes into a selection. Both the drawn tree and the plain row list build a
 * fresh PartTree from the parts' parent indices and walk it down from the roots. For the Viewport,
 * mesh_clicks pairs a press with its release and writes a MeshClick, which pick_part resolves to a
 * part index. Both routes end in doc.selected, an index into doc.def.parts.
 */
#include "editor/hierarchy.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "editor/thumbs.hpp"
#include "editor/widgets.hpp"
#include "composite/components.hpp"

namespace composite_editor {

// Starts from a default PartDef, and each case sets only what differs from it.
composite::PartDef new_part(NewPart kind, std::size_t count) {
  composite::PartDef p;
  switch (kind) {
    case NewPart::Light:
      p.translation = {0.0f, 1.5f, 0.0f};
      p.kind = composite::LightPart{{1.0f, 0.85f, 0.6f}, 200000.0f, 12.0f, false};
      break;
    case NewPart::Socket:
      // The count covers parts of every kind: the first socket added to a document of four parts
      // is named socket_4.
      p.name = fmt::format("socket_{}", count);
      p.kind = composite::SocketPart{};
      break;
    case NewPart::Emitter:
      p.translation = {0.0f, 1.0f, 0.0f};
      p.kind = composite::EmitterPart{"smoke", {0.8f, 0.8f, 0.8f, 1.0f}, 20.0f};
      break;
    case NewPart::ColBox:
    case NewPart::ColCyl:
    case NewPart::ColSphere: {
      p.translation = {0.0f, 0.5f, 0.0f};
      const auto shape = kind == NewPart::ColBox   ? composite::ColliderShape::Box
                         : kind == NewPart::ColCyl ? composite::ColliderShape::Cylinder
                                                   : composite::ColliderShape::Sphere;
      p.kind = composite::ColliderPart{shape};
      break;
    }
    case NewPart::Ground:
      p.scale = {10.0f, 1.0f, 8.0f};
      p.kind = composite::GroundPart{"plowed", 0.4f};
      break;
    case NewPart::Scatter:
      p.scale = {10.0f, 1.0f, 8.0f};
      p.kind = composite::ScatterPart{"wheat", 22.0f, 0.55f, 0.6f, 0.15f, 0.25f};
      break;
  }
  return p;
}

void add_part(Doc& doc, composite::PartDef part) {
  doc.def.parts.push_back(std::move(part));
  // Read after the append, so size() - 1 is the new part's index: a fourth part gets 3.
  doc.selected = doc.def.parts.size() - 1;
  doc.needs_rebuild = true;
}

PartTree PartTree::of(const std::vector<composite::PartDef>& parts) {
  PartTree t;
  // One list per part, empty ones included, so the walks can index children by part number without
  // a check.
  t.children.resize(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& parent = parts[i].parent;
    // With four parts whose parents are none, 0, 0 and 9, parts 0 and 3 become roots and part 0
    // gets the children 1 and 2.
    if (parent && *parent < parts.size() && *parent != i) {
      t.children[static_cast<std::size_t>(*parent)].push_back(i);
    } else {
      t.roots.push_back(i);
    }
  }
  return t;
}

namespace {

using ChildLists = std::vector<std::vector<std::size_t>>;

PartRow part_row(const Doc& doc, const ChildLists& children, std::size_t part, std::uint32_t depth) {
  return {part, depth, fmt::format("{}{}: {}", children[part].empty() ? "  " : "> ", part, doc.def.parts[part].label())};
}

void collect_rows(const Doc& doc, const ChildLists& children, std::size_t part, std::uint32_t depth,
                  std::vector<PartRow>& rows) {
  // Tested before the push, so depths 0 to 64 are listed and a part at 65 is dropped along with
  // its subtree.
  if (depth > MAX_TREE_DEPTH) return;
  rows.push_back(part_row(doc, children, part, depth));
  for (std::size_t child : children[part]) collect_rows(doc, children, child, depth + 1, rows);
}

}  // namespace

// Lists the rows without any ImGui call. It shares part_row and the depth limit with draw_part_row
// but walks the tree separately, so a change of order must be made in both.
std::vector<PartRow> part_rows(const Doc& doc) {
  const PartTree tree = PartTree::of(doc.def.parts);
  std::vector<PartRow> rows;
  for (std::size_t root : tree.roots) collect_rows(doc, tree.children, root, 0, rows);
  return rows;
}

void draw_part_row(const Doc& doc, const ChildLists& children, std::size_t part, std::optional<std::size_t>& clicked,
                   std::uint32_t depth) {
  // Past the deepest level nothing below is drawn either: a cyclic or very
  // deep file still draws a bounded tree.
  if (depth > MAX_TREE_DEPTH) return;
  const PartRow row = part_row(doc, children, part, depth);
  // The id scope is popped before the children are drawn, so a row's id does not depend on its
  // depth or its ancestors.
  ImGui::PushID(static_cast<int>(row.part));
  if (row.depth > 0) {
    // An empty spacer makes the indent, 14 units a level, so depth 3 starts 42 units in; the zero
    // spacing on the next line keeps it exact.
    ImGui::Dummy(ImVec2(static_cast<float>(row.depth) * 14.0f, 0.0f));
    ImGui::SameLine(0.0f, 0.0f);
  }
  // Only records the click. The selection changes once the whole tree is drawn, so all rows of a
  // frame are compared with the same selection.
  if (ImGui::Selectable(row.text.c_str(), doc.selected == row.part)) clicked = row.part;
  ImGui::PopID();
  for (std::size_t child : children[part]) draw_part_row(doc, children, child, clicked, depth + 1);
}

void draw_hierarchy(Doc& doc) {
  struct Add {
    const char* label;
    NewPart kind;
  };
  static constexpr Add ROWS[3][3] = {
      {{"+ Light", NewPart::Light}, {"+ Socket", NewPart::Socket}, {"+ Emitter", NewPart::Emitter}},
      {{"+ Col Box", NewPart::ColBox}, {"+ Col Cyl", NewPart::ColCyl}, {"+ Col Sphere", NewPart::ColSphere}},
      {{"+ Ground", NewPart::Ground}, {"+ Scatter", NewPart::Scatter}, {nullptr, NewPart::Light}},
  };
  for (const auto& row : ROWS) {
    WrapRow wrap;
    for (const Add& a : row) {
      // A null label marks the unused cell of the last row.
      if (!a.label) continue;
      // Runs before the tree below is built, so the new part is listed in the same frame.
      if (wrap.button(a.label)) add_part(doc, new_part(a.kind, doc.def.parts.size()));
    }
    if (&row == &ROWS[2]) wrap.text("painted ground + sowing");
  }
  ImGui::Separator();
  ImGui::Text("Parts (%zu) - drag the parent to move its children", doc.def.parts.size());

  std::optional<std::size_t> clicked;
  // The tree scrolls; the Duplicate and Delete row stays below it.
  const float footer = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y * 2.0f;
  // The negative height leaves the footer free at the bottom. It is reserved even with nothing
  // selected, so the list keeps its height when the buttons appear.
  if (ImGui::BeginChild("##parts", ImVec2(0.0f, -footer), false)) {
    const PartTree tree = PartTree::of(doc.def.parts);
    for (std::size_t root : tree.roots) draw_part_row(doc, tree.children, root, clicked, 0);
  }
  // ImGui requires EndChild whatever BeginChild returned.
  ImGui::EndChild();
  // A click on the row already selected clears the selection.
  if (clicked) doc.selected = doc.selected == clicked ? std::nullopt : clicked;

  if (doc.selected) {
    ImGui::Separator();
    if (ImGui::Button("Duplicate")) doc.duplicate_selected();
    ImGui::SameLine();
    if (icon_button("\xF0\x9F\x97\x91 Delete")) doc.delete_selected();
  }
}

void pick_part(engine::MessageReader<MeshClick> clicks, engine::Res<EditorUi> ui, engine::ResMut<Doc> doc,
               engine::Query<const engine::Parent&> parents,
               engine::Query<const game::composite::CompositePart&> parts) {
  for (const MeshClick& click : clicks.read()) {
    if (!ui->pointer_over_viewport || doc.read().modal) continue;
    // A bounded walk: a model's scene is a few levels deep, and a broken
    // hierarchy must not hang the frame.
    std::optional<engine::Entity> at = click.entity;
    // The clicked entity is tested before its ancestors, so the nearest part wins: a mesh under a
    // child part selects the child, not its parent. If no part is found, the selection stays as it
    // was.
    for (int step = 0; at && step < 256; ++step) {
      if (auto part = parts.get(*at)) {
        doc->selected = part->index;
        break;
      }
      auto parent = parents.get(*at);
      at = parent ? std::optional(parent->entity) : std::nullopt;
    }
  }
}

}  // namespace composite_editor

namespace composite_editor {

void mesh_clicks(engine::MessageWriter<MeshClick> out, engine::Res<EditorUi> ui,
                 std::optional<engine::Res<engine::input::InputSnapshot>> input,
                 engine::Query<const engine::GlobalTransform&, const engine::render::PerspectiveProjection&,
                               engine::With<SceneCam>>
                     cameras,
                 engine::render::MeshRayCast rays, engine::Local<PressedMeshes> pressed) {
  if (!input) return;
  const engine::input::InputSnapshot& in = **input;
  const std::array<float, 4>& rect = ui->viewport_rect;
  const glm::vec2 size(rect[2] - rect[0], rect[3] - rect[1]);
  auto under_pointer = [&]() -> std::optional<engine::Entity> {
    auto cam = cameras.begin();
    // The size test is written as a negated "greater than" so that a NaN rectangle is refused as
    // well as an empty one.
    if (cam == cameras.end() || !in.cursor_position || !(size.x > 0.0f && size.y > 0.0f)) return std::nullopt;
    const auto [transform, projection] = *cam;
    engine::render::PerspectiveProjection p = projection;
    // The aspect comes from the tab's rectangle, so the ray matches the area the pointer is
    // measured in.
    p.aspect = size.x / size.y;
    const engine::render::CameraView view{transform.matrix, engine::render::perspective_reversed_z(p), size};
    // The ray needs coordinates relative to the tab: with its corner at (200, 50), a cursor at
    // (500, 250) becomes (300, 200).
    const auto ray = engine::render::viewport_to_world(view, *in.cursor_position - glm::vec2(rect[0], rect[1]));
    if (!ray) return std::nullopt;
    // The thumbnail stage is far off, but never a click target.
    engine::render::RayCastSettings settings;
    const auto on_stage = engine::render::has_ancestor_with<ThumbModel>();
    settings.filter = [on_stage](const engine::World& w, engine::Entity e) { return !on_stage(w, e); };
    const auto hits = rays.cast_ray(*ray, settings);
    if (hits.empty()) return std::nullopt;
    return hits.front().entity;
  };
  const std::array<engine::input::MouseButton, 3> buttons{engine::input::MouseButton::left(), engine::input::MouseButton::right(),
                                                         engine::input::MouseButton::middle()};
  for (std::size_t b = 0; b < buttons.size(); ++b) {
    // The press is handled before the release, so both arriving in one frame still make a click. A
    // press outside the Viewport stores nothing, which voids its release.
    if (in.mouse_buttons.just_pressed(buttons[b])) pressed->on[b] = ui->pointer_over_viewport ? under_pointer() : std::nullopt;
    if (!in.mouse_buttons.just_released(buttons[b])) continue;
    // Taking the stored entity out means one press can answer only one release.
    const auto down = std::exchange(pressed->on[b], std::nullopt);
    // The first test is needed because two empty results compare equal; it also saves the ray cast
    // when the press hit nothing.
    if (down && under_pointer() == down) out.write(MeshClick{*down});
  }
}

}  // namespace composite_editor
