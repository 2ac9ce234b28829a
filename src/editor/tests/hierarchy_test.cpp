// The Hierarchy's tree and part operations, and selecting a part by a click
// on any mesh of its scene.

#include <gtest/gtest.h>

#include <chrono>

#include "editor/hierarchy.hpp"
#include "imgui_harness.hpp"

namespace composite_editor {
namespace {

using composite::PartDef;
using namespace std::chrono_literals;

// Makes an unnamed part of the default kind, which the tree lists as a Socket. `parent` is an
// index into the document's part list, and leaving it out makes the part a root.
PartDef socket(std::optional<std::uint64_t> parent = std::nullopt) {
  PartDef p;
  p.parent = parent;
  return p;
}

// Only the part list is replaced, so selection, modal state and the rebuild flag are those of an
// untitled document until a test sets them.
Doc doc_of(std::vector<PartDef> parts) {
  Doc d = Doc::untitled();
  d.def.parts = std::move(parts);
  return d;
}

// Reduces rows to part index and depth, so a whole tree compares in one expectation without its
// label texts.
std::vector<std::pair<std::size_t, std::uint32_t>> shape(const std::vector<PartRow>& rows) {
  std::vector<std::pair<std::size_t, std::uint32_t>> out;
  for (const PartRow& r : rows) out.emplace_back(r.part, r.depth);
  return out;
}

TEST(Hierarchy, RowsFollowTheTreeAndSkipWhatCannotBeShown) {
  using Rows = std::vector<std::pair<std::size_t, std::uint32_t>>;
  struct Case {
    const char* what;
    std::vector<PartDef> parts;
    Rows rows;
  };
  // Rows are expected depth first with siblings in index order. In the second case part 0 has
  // children 2 and 3, and part 1 hangs under 2, which gives 0, 2, 1, 3 at depths 0, 1, 2, 1. In
  // the last case parts 0 and 1 name each other, so neither is a root and no walk from a root
  // reaches them.
  const Case cases[] = {
      {"empty", {}, {}},
      {"children under their parent, ascending", {socket(), socket(2), socket(0), socket(0)}, {{0, 0}, {2, 1}, {1, 2}, {3, 1}}},
      {"its own parent, or one out of range, is a root", {socket(0), socket(7), socket(0)}, {{0, 0}, {2, 1}, {1, 0}}},
      {"a 2-cycle is missing from the tree", {socket(1), socket(0), socket()}, {{2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shape(part_rows(doc_of(c.parts))), c.rows);
  }
}

TEST(Hierarchy, AChainOf70ShowsDepthsUpTo64AndMarksPartsWithChildren) {
  std::vector<PartDef> chain{socket()};
  // Each part hangs under the one before it, so a part's depth equals its index.
  for (std::uint64_t i = 1; i < 70; ++i) chain.push_back(socket(i - 1));
  chain[0].name = "base";
  const auto rows = part_rows(doc_of(chain));
  // Depths 0 to 64 make 65 rows, and parts 65 to 69 are left out.
  ASSERT_EQ(rows.size(), 65u);
  EXPECT_EQ(rows.back().depth, 64u);
  EXPECT_EQ(rows.front().text, "> 0: base (Socket)");
  EXPECT_EQ(rows.back().text, "> 64: Socket") << "its children are too deep to show, but it has them";
  // A part without children gets two spaces in place of the "> " mark, so the numbers stay
  // aligned.
  EXPECT_EQ(part_rows(doc_of({socket()})).front().text, "  0: Socket");
}

// The drawn tree is the listed one: a row per listed part, in its place, and
// a click on a row reports that part.
TEST(HierarchyPanel, DrawnRowsAreTheListedOnesAndAClickNamesItsPart) {
  std::vector<PartDef> chain{socket()};
  for (std::uint64_t i = 1; i < 70; ++i) chain.push_back(socket(i - 1));
  // Part 70 is a second root after the chain, so 66 rows are expected: 65 of the chain and this
  // one.
  chain.push_back(socket());
  const Doc doc = doc_of(chain);
  std::optional<std::size_t> clicked;
  // The callback reads `doc` and writes `clicked` by reference on every drawn frame, so both are
  // declared before the harness. The panel is tall so that the last row can be clicked without
  // scrolling.
  testing::ImGuiHarness ui{[&] {
    const PartTree tree = PartTree::of(doc.def.parts);
    for (std::size_t root : tree.roots) draw_part_row(doc, tree.children, root, clicked, 0);
  }, {420, 2400}};
  ui.frame();
  const ImGuiWindow* panel = ImGui::FindWindowByName("panel");
  // One row takes a text line plus the vertical spacing to the next item.
  const float pitch = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
  // The content's extent ends at the last row's text, without the spacing after it. Adding that
  // spacing back makes n rows measure exactly n pitches.
  const float drawn = (panel->DC.CursorMaxPos.y - panel->DC.CursorStartPos.y + ImGui::GetStyle().ItemSpacing.y) / pitch;
  EXPECT_NEAR(drawn, static_cast<float>(part_rows(doc).size()), 0.01f) << "65 levels of the chain and the last root";

  // The second root's row comes after the whole first tree.
  const ImVec2 second_root(40.0f, panel->DC.CursorStartPos.y + 65.0f * pitch + ImGui::GetTextLineHeight() / 2.0f);
  ui.click(second_root);
  // The report is the part's index, 70, and not its row position, 65, because the five hidden
  // parts still count in the list.
  EXPECT_EQ(clicked, 70u);
}

TEST(Hierarchy, AddButtonsAppendTheirDefaultPartsSelectedAsRoots) {
  struct Case {
    NewPart kind;
    composite::Vec3 translation, scale;
    composite::PartKind fields;
    std::string name;
  };
  const Case cases[] = {
      {NewPart::Light, {0, 1.5f, 0}, {1, 1, 1}, composite::LightPart{{1.0f, 0.85f, 0.6f}, 200000.0f, 12.0f, false}, ""},
      {NewPart::Socket, {0, 0, 0}, {1, 1, 1}, composite::SocketPart{}, "socket_3"},
      {NewPart::Emitter, {0, 1, 0}, {1, 1, 1}, composite::EmitterPart{"smoke", {0.8f, 0.8f, 0.8f, 1.0f}, 20.0f}, ""},
      {NewPart::ColBox, {0, 0.5f, 0}, {1, 1, 1}, composite::ColliderPart{composite::ColliderShape::Box}, ""},
      {NewPart::ColCyl, {0, 0.5f, 0}, {1, 1, 1}, composite::ColliderPart{composite::ColliderShape::Cylinder}, ""},
      {NewPart::ColSphere, {0, 0.5f, 0}, {1, 1, 1}, composite::ColliderPart{composite::ColliderShape::Sphere}, ""},
      {NewPart::Ground, {0, 0, 0}, {10, 1, 8}, composite::GroundPart{"plowed", 0.4f}, ""},
      {NewPart::Scatter, {0, 0, 0}, {10, 1, 8}, composite::ScatterPart{"wheat", 22.0f, 0.55f, 0.6f, 0.15f, 0.25f}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Doc d = doc_of({socket(), socket(0), socket()});
    // The size is read before the part is appended, so 3 is the index the new part will have. The
    // default socket name "socket_3" comes from it.
    add_part(d, new_part(c.kind, d.def.parts.size()));
    ASSERT_EQ(d.def.parts.size(), 4u);
    const PartDef& p = d.def.parts[3];
    EXPECT_EQ(p.translation, c.translation);
    EXPECT_EQ(p.scale, c.scale);
    EXPECT_EQ(p.rotation, (composite::Quat{0, 0, 0, 1}));
    EXPECT_EQ(p.kind, c.fields);
    EXPECT_EQ(p.name, c.name);
    EXPECT_FALSE(p.parent);
    EXPECT_EQ(d.selected, 3u);
    EXPECT_TRUE(d.needs_rebuild);
  }
}

// In the first document part 2 goes: part 3 takes over its parent 0 and becomes part 2, and part
// 4's parent index drops from 3 to 2 to keep pointing at the same part.
TEST(Hierarchy, DeleteMovesChildrenUpAndDuplicateCopiesBesideTheOriginal) {
  Doc d = doc_of({socket(), socket(0), socket(0), socket(2), socket(3)});
  d.selected = 2;
  d.delete_selected();
  std::vector<std::optional<std::uint64_t>> parents;
  for (const PartDef& p : d.def.parts) parents.push_back(p.parent);
  EXPECT_EQ(parents, (std::vector<std::optional<std::uint64_t>>{std::nullopt, 0, 0, 2}));
  EXPECT_FALSE(d.selected);
  EXPECT_TRUE(d.needs_rebuild);

  Doc roots = doc_of({socket(), socket(0)});
  roots.selected = 0;
  roots.delete_selected();
  EXPECT_FALSE(roots.def.parts[0].parent) << "children of a deleted root become roots";

  Doc dup = doc_of({socket(), socket(0)});
  dup.def.parts[1].name = "spout";
  dup.def.parts[1].translation = {1.0f, 2.0f, 3.0f};
  dup.selected = 1;
  dup.duplicate_selected();
  ASSERT_EQ(dup.def.parts.size(), 3u);
  // Starting from the whole original and moving only x by 0.5 makes the comparison cover name,
  // parent, scale, rotation and kind too.
  PartDef want = dup.def.parts[1];
  want.translation[0] = 1.5f;
  EXPECT_EQ(dup.def.parts[2], want);
  EXPECT_EQ(dup.selected, 2u);
}

// Runs `pick_part` alone and feeds it click messages directly, so no mesh, camera or mouse input
// is needed.
struct PickApp {
  engine::App app;
  PickApp() {
    app.add_message<MeshClick>();
    Doc d = doc_of({socket(), socket(), socket()});
    // Part 0 is selected from the start, so a pick of part 2 can be told from a click that changes
    // nothing.
    d.selected = 0;
    app.insert_resource(std::move(d));
    EditorUi ui;
    ui.pointer_over_viewport = true;
    app.insert_resource(std::move(ui));
    app.add_systems(engine::Update, engine::system<pick_part>());
  }
  engine::World& w() { return app.world(); }
  // Sends one click, runs one frame and returns the selection that results, which may be the
  // earlier one.
  std::optional<std::size_t> click(engine::Entity e) {
    w().send(MeshClick{e});
    app.update(16ms);
    return w().resource<Doc>()->selected;
  }
};

TEST(PickPart, AClickDeepInAModelsSceneSelectsThatPart) {
  PickApp p;
  // The component carries the part's index in the document. Neither the node nor the mesh has one,
  // so the pick has to climb two parent links to find it.
  const engine::Entity part = p.w().spawn(game::composite::CompositePart{2});
  const engine::Entity node = p.w().spawn_empty();
  const engine::Entity mesh = p.w().spawn_empty();
  p.w().set_parent(node, part);
  p.w().set_parent(mesh, node);
  const engine::Entity ground = p.w().spawn_empty();

  EXPECT_EQ(p.click(mesh), 2u);
  EXPECT_EQ(p.click(part), 2u) << "clicking the selected part keeps it selected";
  EXPECT_EQ(p.click(ground), 2u) << "a click outside every part changes nothing";

  p.w().resource_mut<EditorUi>()->pointer_over_viewport = false;
  // Back to part 0, since a click wrongly let through would set the selection to 2.
  p.w().resource_mut<Doc>()->selected = 0;
  EXPECT_EQ(p.click(mesh), 0u) << "the pointer is not over the Viewport";
  // The pointer is put back over the Viewport first, so the modal transform is the only thing left
  // to block the click.
  p.w().resource_mut<EditorUi>()->pointer_over_viewport = true;
  p.w().resource_mut<Doc>()->modal = ModalTransform{};
  EXPECT_EQ(p.click(mesh), 0u) << "a modal transform runs";
  // Picking changes the selection only and asks for no rebuild of the scene.
  EXPECT_FALSE(p.w().resource<Doc>()->needs_rebuild);
}

}  // namespace
}  // namespace composite_editor

#include "imgui_harness.hpp"

namespace composite_editor {
namespace {

// `doc` must stay declared before `ui`, whose callback draws it through `this`. For the same
// reason an instance must not be copied or moved once built.
struct HierarchyPanel {
  Doc doc = doc_of({socket(), socket(0), socket()});
  testing::ImGuiHarness ui{[this] { draw_hierarchy(doc); }};
  // A first frame has to be drawn before the tests can look up any widget.
  HierarchyPanel() { ui.frame(); }
  // Rebuilds a row's ImGui ID: the child window's ID seeds the hash of the part index, which seeds
  // the hash of the label. The label must match to the character, including its leading mark or
  // spaces.
  ImGuiID row(int part, const char* text) { return ImHashStr(text, 0, ImHashData(&part, sizeof part, ui.child("##parts"))); }
};

TEST(HierarchyPanel, ButtonsAddAndSelectAndAClickOnTheSelectedRowDeselects) {
  HierarchyPanel p;
  auto socket_button = p.ui.find(p.ui.id("+ Socket"));
  ASSERT_TRUE(socket_button);
  p.ui.click(*socket_button);
  ASSERT_EQ(p.doc.def.parts.size(), 4u);
  EXPECT_EQ(p.doc.def.parts[3].name, "socket_3");
  EXPECT_EQ(p.doc.selected, 3u);
  // The Duplicate button is drawn only while a part is selected, so finding it or not shows the
  // selection from the panel's side.
  EXPECT_TRUE(p.ui.find(p.ui.id("Duplicate")));

  auto selected_row = p.ui.find(p.row(3, "  3: socket_3 (Socket)"));
  ASSERT_TRUE(selected_row);
  p.ui.click(*selected_row);
  EXPECT_FALSE(p.doc.selected);
  EXPECT_FALSE(p.ui.find(p.ui.id("Duplicate"))) << "the Duplicate and Delete row is gone";

  auto child_row = p.ui.find(p.row(1, "  1: Socket"));
  ASSERT_TRUE(child_row);
  p.ui.click(*child_row);
  EXPECT_EQ(p.doc.selected, 1u);
  // Adding the socket has already raised the flag, so it is cleared to let the last check see the
  // deletion alone.
  p.doc.needs_rebuild = false;
  // ImGui restarts its ID hash at "###", so the ID depends on the marker and what follows, not on
  // any text before it.
  auto del = p.ui.find(p.ui.id("###\xF0\x9F\x97\x91 Delete"));
  ASSERT_TRUE(del);
  p.ui.click(*del);
  EXPECT_EQ(p.doc.def.parts.size(), 3u);
  EXPECT_TRUE(p.doc.needs_rebuild);
}

}  // namespace
}  // namespace composite_editor

#include "kelvo/engine/render/mesh.hpp"

namespace composite_editor {
namespace {

// A part's quad two units across in front of the scene camera, which sees
// it through a 200 × 100 Viewport.
struct ClickScene {
  engine::App app;
  ClickScene() {
    engine::World& w = app.world();
    app.add_message<MeshClick>();
    app.init_resource<engine::Assets<engine::render::Mesh>>();
    app.init_resource<engine::render::MeshBounds>();
    app.init_resource<engine::input::InputSnapshot>();
    EditorUi ui;
    ui.viewport_rect = {0, 0, 200, 100};
    ui.pointer_over_viewport = true;
    app.insert_resource(std::move(ui));
    app.insert_resource(doc_of({socket(), socket()}));
    auto mesh = w.resource_mut<engine::Assets<engine::render::Mesh>>()->add(engine::render::Mesh::quad({1, 1}));
    // The bounds are entered by hand under the mesh's id, as this app adds no system to compute
    // them. The quad is flat, so the box has no depth.
    w.resource_mut<engine::render::MeshBounds>()->boxes[mesh.id().value] =
        engine::render::Aabb{glm::vec3(0), glm::vec3(1, 1, 0)};
    const engine::Entity part = w.spawn(game::composite::CompositePart{1});
    // World transform and visibility are also given directly, because only the two click systems
    // are added here. The mesh sits on a child entity, so the pick must climb to the part.
    const engine::Entity quad = w.spawn(engine::render::Mesh3d{mesh}, engine::GlobalTransform{}, engine::render::ViewVisibility{true});
    w.set_parent(quad, part);
    const engine::Transform eye = engine::Transform::from_xyz(0, 0, 5).looking_at(glm::vec3(0), glm::vec3(0, 1, 0));
    w.spawn(SceneCam{}, engine::GlobalTransform{eye}, engine::render::PerspectiveProjection{});
    // The order lets `pick_part` read a click in the same update in which `mesh_clicks` sends it,
    // so one frame is enough to see the selection.
    app.add_systems(engine::Update, engine::chain(engine::system<mesh_clicks>(), engine::system<pick_part>()));
  }
  engine::input::InputSnapshot& input() { return *app.world().resource_mut<engine::input::InputSnapshot>(); }
  // Runs one frame with the cursor at a Viewport position. `down` presses or releases the right
  // button, and without a value the button stays as it was.
  void frame(glm::vec2 cursor, std::optional<bool> down) {
    // Clears last frame's edges first, or an old press would still count as just pressed.
    input().mouse_buttons.clear_just();
    input().cursor_position = cursor;
    if (down && *down) input().mouse_buttons.press(engine::input::MouseButton::right());
    if (down && !*down) input().mouse_buttons.release(engine::input::MouseButton::right());
    app.update(16ms);
  }
  std::optional<std::size_t> selected() { return app.world().resource<Doc>()->selected; }
};

TEST(PickPart, APressAndReleaseOnOneMeshIsAClickAndADragOffItIsNot) {
  ClickScene s;
  // (100, 50) is the centre of the Viewport, where the camera looks straight at the quad.
  s.frame({100, 50}, true);
  s.frame({30, 10}, false);
  EXPECT_FALSE(s.selected()) << "released off the mesh";
  s.frame({100, 50}, true);
  // Moving 2 pixels across and 1 down stays on the quad, so press and release still make a click.
  s.frame({102, 51}, false);
  EXPECT_EQ(s.selected(), 1u) << "any button counts";
}

}  // namespace
}  // namespace composite_editor
