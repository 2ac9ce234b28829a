// The editor's interface in a real (offscreen) window, driven by synthetic
// SDL events as the window system delivers them: the dock's default layout,
// the Viewport's report, dragging a tab, the menu row and the keyboard claim.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <SDL.h>
#include <imgui.h>

#include "editor/dock.hpp"
#include "editor/gallery.hpp"
#include "editor/hierarchy.hpp"
#include "editor/ui.hpp"
#include "kelvo/engine/ui/imgui.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace composite_editor {
namespace {

using namespace std::chrono_literals;
using enum EditorTab;

// Drives the whole editor interface through SDL events in an offscreen window and checks what it
// writes back. Each test starts from the EditorWindow fixture, which puts the resources editor_ui
// needs into an App and draws two frames. The helpers push an event and then run a frame, so the
// interface sees one step at a time. Tests find their targets by repeating the interface's layout
// arithmetic from ImGui's current style, so a changed label, padding or row order must be repeated
// here. Results are read from EditorUi, Doc, the dialog request or the grabbed picture.
constexpr float W = 1600.0f, H = 900.0f;

void push_text(const char* text) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  // Copies at most one byte less than the buffer, and the memset above leaves that last byte zero,
  // so longer text is cut but still terminated.
  std::strncpy(e.text.text, text, sizeof e.text.text - 1);
  SDL_PushEvent(&e);
}

// A list popup like a combo's, opened over a point when asked.
struct Overlay {
  // Off by default, so the overlay draws nothing in the tests that do not ask for it.
  bool open_list = false;
  ImVec2 at{};
};
// Runs as a system beside editor_ui, in the same ImGui frame. It draws a small opener window and,
// 40 points below the opener's top, a popup that covers part of the Viewport.
void overlay_panel(engine::ResMut<Overlay> o) {
  if (!o.read().open_list) return;
  ImGui::SetNextWindowPos(o.read().at);
  ImGui::SetNextWindowSize(ImVec2(200, 200));
  ImGui::Begin("##opener", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::SetNextItemWidth(180);
  // Opens the popup just while none is open, so a list already showing is not opened anew each
  // frame.
  if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) ImGui::OpenPopup("##combo_list");
  ImGui::SetNextWindowPos(ImVec2(o.read().at.x, o.read().at.y + 40));
  if (ImGui::BeginPopup("##combo_list")) {
    for (const char* item : {"one", "two", "three", "four", "five", "six", "seven"}) ImGui::Selectable(item);
    ImGui::EndPopup();
  }
  ImGui::End();
}

class EditorWindow : public ::testing::Test {
 protected:
  // Builds the App with the resources editor_ui works on, then draws two frames, so a test can
  // read the Viewport's rectangle at once.
  EditorWindow() {
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {static_cast<unsigned>(W), static_cast<unsigned>(H)}});
    app.add_plugins(engine::ui::UiPlugin{}, engine::ui::ImGuiPlugin{});
    app.insert_resource(Doc::untitled());
    app.insert_resource(DialogReq::None);
    app.init_resource<EditorUi>();
    app.insert_resource(TextureList{{"Atlas_B", "Atlas_C"}});
    Catalog catalog{{CatalogGroup{"props", {{"Barrel", "models/props/Barrel.glb"}, {"Crate", "models/props/Crate.glb"}}},
                     CatalogGroup{"trees", {{"Oak", "models/trees/Oak.glb"}}}}};
    ThumbGen thumbs;
    // Copies the models into the queue while the catalog is still whole; it is moved into the App
    // right after.
    for (const CatalogGroup& g : catalog.groups) thumbs.queue.insert(thumbs.queue.end(), g.models.begin(), g.models.end());
    app.insert_resource(std::move(catalog));
    app.insert_resource(std::move(thumbs));
    app.init_resource<Overlay>();
    app.add_systems(engine::Update, engine::system<editor_ui>());
    app.add_systems(engine::Update, engine::system<overlay_panel>());
    frames(2);
  }
  // Each update is one frame of 16 ms, and events pushed before it are consumed by it.
  void frames(int n = 1) {
    for (int i = 0; i < n; ++i) app.update(16ms);
  }
  void move(float x, float y) {
    kelvo::testing::push_mouse_motion(static_cast<int>(x), static_cast<int>(y));
    frames();
  }
  // Runs a frame after the event, so a press and its release reach ImGui in different frames.
  void press(float x, float y, bool down) {
    kelvo::testing::push_mouse_button(static_cast<int>(x), static_cast<int>(y), down);
    frames();
  }
  void click(float x, float y) {
    move(x, y);
    press(x, y, true);
    press(x, y, false);
  }
  // Presses at `from`, moves to `to` in steps and releases there.
  void drag(ImVec2 from, ImVec2 to) {
    move(from.x, from.y);
    press(from.x, from.y, true);
    // Eight steps give ImGui a pointer that travels, so the press passes its drag threshold and
    // the drop target is hovered before the release. The last step lands exactly on `to`; a drag
    // of 120 points goes 15 at a time.
    for (int s = 1; s <= 8; ++s) move(from.x + (to.x - from.x) * s / 8.0f, from.y + (to.y - from.y) * s / 8.0f);
    press(to.x, to.y, false);
    // One more frame lets the dock lay itself out after the drop.
    frames();
  }
  EditorUi& ui() { return *app.world().resource_mut<EditorUi>(); }
  Doc& doc() { return *app.world().resource_mut<Doc>(); }
  // Where the leaf holding `tab` lies in the window this frame.
  DockRect leaf_of(EditorTab tab) {
    // The menu row is one frame high plus the window padding above and below it.
    const float row = ImGui::GetFrameHeight() + ImGui::GetStyle().WindowPadding.y * 2.0f;
    for (const LeafRect& l : layout_leaves(ui().dock.root, DockRect{{0, row}, {W, H}})) {
      if (std::find(l.leaf->tabs.begin(), l.leaf->tabs.end(), tab) != l.leaf->tabs.end()) return l.rect;
    }
    return {};
  }
  ImVec2 centre(const DockRect& r) { return {(r.min[0] + r.max[0]) / 2, (r.min[1] + r.max[1]) / 2}; }

  engine::App app;
};

TEST_F(EditorWindow, TheViewportReportsTheBodyOfItsLeafInTheDefaultLayout) {
  const auto& r = ui().viewport_rect;
  const DockRect leaf = leaf_of(Viewport);
  // Below the menu row and the leaf's tab bar, and across the leaf.
  // Within the splitters' width, and a point for the clip rectangle's rounding.
  EXPECT_NEAR(r[0], 0.1716f * W, SPLITTER_WIDTH + 1);
  // 0.1716 is 0.78 * 0.22 and 0.6084 is 0.78 * 0.78, which fits two nested splits. In a window
  // 1600 wide the Viewport starts near 275 and is about 973 across.
  EXPECT_NEAR(r[2] - r[0], 0.6084f * W, SPLITTER_WIDTH + 1);
  EXPECT_NEAR(r[3], leaf.max[1], 1.0f);
  EXPECT_NEAR(r[1], leaf.min[1] + ImGui::GetFrameHeight(), 1.0f);
  EXPECT_GT(r[1], 40.0f) << "the menu row is above it";
  // The Viewport and the Gallery share the centre column, so their heights and one splitter fill
  // it from top to bottom.
  EXPECT_NEAR(leaf.height() + leaf_of(Gallery).height(), (H - leaf.min[1]) - SPLITTER_WIDTH, 0.5f);
  EXPECT_NEAR(leaf.height() / (H - leaf.min[1]), 0.68f, 0.01f);
}

TEST_F(EditorWindow, ThePointerCountsOnlyWellInsideAnUncoveredViewport) {
  // A copy, not a reference, because each frame writes the rectangle again.
  const std::array<float, 4> r = ui().viewport_rect;
  const float mid = (r[1] + r[3]) / 2;
  struct Case {
    const char* what;
    float x, y;
    bool over;
  };
  // The edge has a dead margin: 1 point inside does not count yet, 3 points inside does. This
  // keeps a pointer that is reaching for a splitter from acting on the scene.
  for (const Case& c : {Case{"1 point inside", r[0] + 1, mid, false}, Case{"3 points inside", r[0] + 3, mid, true},
                        Case{"middle", (r[0] + r[2]) / 2, mid, true}, Case{"over the Gallery", r[0] + 50, r[3] + 60, false},
                        Case{"1 point inside the bottom", (r[0] + r[2]) / 2, r[3] - 1, false}}) {
    move(c.x, c.y);
    frames();
    EXPECT_EQ(ui().pointer_over_viewport, c.over) << c.what;
  }
  // A list popped up over the Viewport covers it where it lies.
  const ImVec2 at(r[0] + 100, r[1] + 40);
  app.world().resource_mut<Overlay>()->at = at;
  app.world().resource_mut<Overlay>()->open_list = true;
  // The list begins 40 below `at`, so 120 below it is 80 points into the list.
  move(at.x + 50, at.y + 120);
  frames();
  EXPECT_FALSE(ui().pointer_over_viewport) << "under the list";
  move(r[2] - 60, mid);
  frames();
  EXPECT_TRUE(ui().pointer_over_viewport) << "beside the list";
}

TEST_F(EditorWindow, AFloatingViewportReportsItsRectangleButNeverThePointer) {
  // With no leaf to dock into, the tab gets a window of its own with its corner at (500, 300). Its
  // body starts further right and lower, past the window's edge and tab bar.
  ui().dock.move(Viewport, nullptr, DockZone::Centre, {500.0f, 300.0f});
  frames(2);
  const auto r = ui().viewport_rect;
  EXPECT_GT(r[0], 500.0f);
  EXPECT_GT(r[1], 300.0f);
  EXPECT_LT(r[2], 500.0f + 361.0f);
  move((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
  frames();
  EXPECT_FALSE(ui().pointer_over_viewport);
}

TEST_F(EditorWindow, AClosedViewportKeepsItsLastValues) {
  const std::array<float, 4> r = ui().viewport_rect;
  move((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
  frames();
  // The flag has to be true here, or finding it false after the close would prove nothing.
  ASSERT_TRUE(ui().pointer_over_viewport);
  // Its tab's close button: right end of the first tab of the leaf.
  const DockRect leaf = leaf_of(Viewport);
  // A tab is as wide as its label, the padding on both sides and a close button one font size
  // wide. The click below aims at the middle of that button, counted back from the tab's right
  // end.
  const float tab_w = ImGui::CalcTextSize("Viewport").x + ImGui::GetStyle().FramePadding.x * 2 + ImGui::GetFontSize();
  click(leaf.min[0] + tab_w - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() / 2 + 2, leaf.min[1] + ImGui::GetFrameHeight() / 2);
  frames();
  ASSERT_FALSE(ui().dock.contains(Viewport)) << "the close button closed it";
  // Its last frame saw the pointer on its tab; the neighbours that took its
  // place never report it.
  move((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
  frames(2);
  EXPECT_EQ(ui().viewport_rect, r);
  EXPECT_FALSE(ui().pointer_over_viewport);
  frames(2);
  EXPECT_FALSE(ui().dock.contains(Viewport)) << "nothing reopens it";
}

TEST_F(EditorWindow, ATabDraggedOutDocksWhereItIsDropped) {
  const DockRect vp = leaf_of(Viewport);
  const ImVec2 tab(vp.min[0] + 24, vp.min[1] + ImGui::GetFrameHeight() / 2);
  drag(tab, centre(leaf_of(Inspector)));
  EXPECT_EQ(ui().dock.find(Viewport), ui().dock.find(Inspector)) << "joined the Inspector's tabs";
  // The default layout has four leaves. The Viewport was alone in its own, which disappears when
  // its last tab leaves.
  EXPECT_EQ(layout_leaves(ui().dock.root, {{0, 0}, {W, H}}).size(), 3u);

  // Back: from the Inspector's bar (its second tab) to the top of the Gallery.
  const DockRect right = leaf_of(Inspector);
  // Skips the whole width of the Inspector's tab and the gap after it, then goes 20 points into
  // the second tab.
  const float second = ImGui::CalcTextSize("Inspector").x + ImGui::GetStyle().FramePadding.x * 2 + ImGui::GetFontSize() +
                       ImGui::GetStyle().ItemInnerSpacing.x + 20;
  // Taken before the drag, since the drop splits this leaf. A drop at a tenth of its height falls
  // in the top zone, so the Viewport gets the upper half, and the check at the end compares
  // against the middle of this old rectangle.
  const DockRect gallery = leaf_of(Gallery);
  drag(ImVec2(right.min[0] + second, right.min[1] + ImGui::GetFrameHeight() / 2),
       ImVec2(centre(gallery).x, gallery.min[1] + gallery.height() * 0.1f));
  std::vector<std::vector<EditorTab>> leaves;
  for (const LeafRect& l : layout_leaves(ui().dock.root, {{0, 0}, {W, H}})) leaves.push_back(l.leaf->tabs);
  EXPECT_EQ(leaves, (std::vector<std::vector<EditorTab>>{{Hierarchy}, {Viewport}, {Gallery, Models, World}, {Inspector}}));
  frames();
  EXPECT_LT(ui().viewport_rect[3], gallery.min[1] + gallery.height() / 2 + 1) << "the Viewport reports its new place";
}

// The row: New, Open.., Save, Save As.. and the name field, at their places.
struct Row {
  float y, save_x, name_x;
};
// Adds up the widths of the buttons from the left: each is its label, the padding on both sides
// and the spacing after it. The results are left edges, so callers add a few points to land inside
// the button or field.
Row row() {
  const ImGuiStyle& s = ImGui::GetStyle();
  auto w = [&](const char* t) { return ImGui::CalcTextSize(t).x + s.FramePadding.x * 2 + s.ItemSpacing.x; };
  const float save = s.WindowPadding.x + w("New") + w("Open..");
  const float name = save + w("Save") + w("Save As..") + 1 + s.ItemSpacing.x + ImGui::CalcTextSize("name:").x + s.ItemSpacing.x;
  return {s.WindowPadding.y + ImGui::GetFrameHeight() / 2, save, name};
}

TEST_F(EditorWindow, SaveOnAnUntitledDocumentAsksWhereAndTheLabelNamesTheFile) {
  const Row r = row();
  click(r.save_x + 10, r.y);
  // Without a path, Save turns into a request for a file dialog and writes nothing itself.
  EXPECT_EQ(*app.world().resource<DialogReq>(), DialogReq::SaveAs);
  EXPECT_FALSE(doc().path);

  kelvo::testing::TempDir dir;
  // With a path set the same button saves directly. The request is reset first, so finding None
  // afterwards shows that this click did not ask again.
  doc().path = dir / "tower.json";
  *app.world().resource_mut<DialogReq>() = DialogReq::None;
  click(r.save_x + 10, r.y);
  EXPECT_EQ(*app.world().resource<DialogReq>(), DialogReq::None);
  EXPECT_TRUE(std::filesystem::exists(dir / "tower.json")) << "saved over its own file";
  EXPECT_EQ(file_label(doc().path), "[tower.json]");
  EXPECT_EQ(file_label(std::nullopt), "[(unsaved)]");
  EXPECT_EQ(file_label(std::filesystem::path("assets/composites/")), "[(unsaved)]") << "a path without a file name";
}

TEST_F(EditorWindow, TheNameFieldHoldsTheKeyboardOnlyWhileItIsEdited) {
  const Row r = row();
  // Emptied so that the final name is made of the typed letters alone.
  doc().def.name.clear();
  click(r.name_x + 20, r.y);
  push_text("tw");
  frames();
  // The last letter comes a frame after the first two, so it arrives just if the field keeps the
  // focus between frames.
  push_text("o");
  frames(2);
  EXPECT_EQ(doc().def.name, "two");
  EXPECT_TRUE(ui().wants_keyboard);
  // A click on the Inspector's body: the dock has the focus, no text field does.
  const ImVec2 inspector = centre(leaf_of(Inspector));
  click(inspector.x, inspector.y);
  frames(2);
  EXPECT_FALSE(ui().wants_keyboard);
}

}  // namespace
}  // namespace composite_editor

namespace composite_editor {
namespace {

TEST_F(EditorWindow, TheWholeInterfaceKeptForReview) {
  // Set up before the frames it is meant to catch; `grab->picture` is read after they have run.
  auto grab = kelvo::testing::grab_after(app, engine::ui::UiPass::ImGui);
  Doc& d = doc();
  d.path = "assets/composites/tower.json";
  d.def.name = "tower";
  // The count passed to new_part is the index the part will get: Ground 0, Light 1 and Socket 2.
  // The crate added below becomes 3, and the std::get further down relies on that order.
  for (NewPart k : {NewPart::Ground, NewPart::Light, NewPart::Socket}) add_part(d, new_part(k, d.def.parts.size()));
  // Puts the socket below the ground patch, so the Hierarchy has a nested row to show.
  d.def.parts[2].parent = 0;
  add_model_part(d, "models/items/misc/SM_Item_Crate_01.glb");
  d.def.slots = {{"roof", {0.6f, 0.2f, 0.1f, 1.0f}}};
  d.materials = {"Metal", "Wood"};
  // One tint goes through the "roof" slot and the other holds a colour of its own, so both forms
  // appear in the picture.
  std::get<composite::ModelPart>(d.def.parts[3].kind).tints = {{"Wood", "roof", std::nullopt}, {"Metal", std::nullopt, composite::Color{0.3f, 0.3f, 0.35f, 1.0f}}};
  frames(2);
  const auto kept = kelvo::testing::keep_picture(grab->picture, "composite-editor-ui");
  ASSERT_TRUE(kept);
  // The Viewport paints nothing: the window's clear colour shows through it,
  // while the Hierarchy beside it has the panel background.
  const auto& r = ui().viewport_rect;
  const auto vp = grab->picture.pixel_rgba8(static_cast<std::uint32_t>((r[0] + r[2]) / 2), static_cast<std::uint32_t>((r[1] + r[3]) / 2));
  const ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
  // x = 40 is well within the Hierarchy, which is about 275 wide, and 20 points above the window's
  // bottom the panel is blank below its few rows.
  const auto hier = grab->picture.pixel_rgba8(40, static_cast<std::uint32_t>(H - 20));
  // Style colours run from 0 to 1 and pixels from 0 to 255, with 3 steps allowed for rounding.
  EXPECT_NEAR(hier[0], bg.x * 255, 3);
  EXPECT_NEAR(hier[2], bg.z * 255, 3);
  EXPECT_NE(vp, hier);
}

}  // namespace
}  // namespace composite_editor

namespace composite_editor {
namespace {

TEST_F(EditorWindow, DraggingASplitterMovesTheLeavesBesideIt) {
  // Copied, because the drag below changes the reported rectangle.
  const std::array<float, 4> before = ui().viewport_rect;
  const DockRect hierarchy = leaf_of(Hierarchy);
  // The splitter between the Hierarchy and the centre column.
  const ImVec2 splitter(hierarchy.max[0] + SPLITTER_WIDTH / 2, centre(hierarchy).y);
  // Moves the boundary 120 points to the right. The Viewport's left edge follows while its right
  // edge stays, so the centre column gets narrower and the Inspector keeps its size.
  drag(splitter, ImVec2(splitter.x + 120, splitter.y));
  frames();
  EXPECT_NEAR(ui().viewport_rect[0], before[0] + 120, 4);
  EXPECT_NEAR(ui().viewport_rect[2], before[2], 1) << "the Inspector's splitter stays";
}

}  // namespace
}  // namespace composite_editor

#include <imgui_internal.h>

namespace composite_editor {
namespace {

TEST_F(EditorWindow, ATabsMenuFloatsOrClosesIt) {
  const DockRect bottom = leaf_of(Gallery);
  const float bar_y = bottom.min[1] + ImGui::GetFrameHeight() / 2;
  // Models is the second tab of the bottom leaf.
  const ImGuiStyle& s = ImGui::GetStyle();
  // The offset of the second tab: the Gallery's label, padding and close button, then the gap
  // between tabs.
  const float gallery_w = ImGui::CalcTextSize("Gallery").x + s.FramePadding.x * 2 + ImGui::GetFontSize() + s.ItemInnerSpacing.x;
  const ImVec2 models(bottom.min[0] + gallery_w + 16, bar_y);
  // Finds the first active popup window and works out a point inside its row `index`, each row
  // being a text line plus the item spacing. Gives (-1, -1) when no popup is open, which the
  // ASSERT below catches before anything is clicked.
  auto menu_item = [&](int index) {
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active)
        return ImVec2(w->Pos.x + s.WindowPadding.x + 10,
                      w->Pos.y + s.WindowPadding.y + (ImGui::GetTextLineHeight() + s.ItemSpacing.y) * index + 6);
    }
    return ImVec2(-1, -1);
  };
  // A left click makes Models the active tab, then a right click opens its menu.
  move(models.x, models.y);
  kelvo::testing::push_mouse_button(static_cast<int>(models.x), static_cast<int>(models.y), true);
  frames();
  // Built by hand because push_mouse_button takes no button to choose. SDL_PushEvent copies the
  // event, so the same struct serves for the release.
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.state = SDL_PRESSED;
  e.button.x = static_cast<int>(models.x);
  e.button.y = static_cast<int>(models.y);
  // The left button is let go a frame before the right one goes down, so the two are not held
  // together.
  kelvo::testing::push_mouse_button(static_cast<int>(models.x), static_cast<int>(models.y), false);
  frames();
  SDL_PushEvent(&e);
  frames();
  e.type = SDL_MOUSEBUTTONUP;
  e.button.state = SDL_RELEASED;
  SDL_PushEvent(&e);
  frames(2);
  // Row 1 is the second entry of the menu, the one that floats the tab.
  const ImVec2 float_item = menu_item(1);
  ASSERT_GT(float_item.x, 0) << "the tab's menu is open";
  click(float_item.x, float_item.y);
  frames();
  ASSERT_EQ(ui().dock.floating.size(), 1u);
  EXPECT_EQ(ui().dock.floating[0].root.tabs, std::vector<EditorTab>{Models});
  // The tabs left in the leaf keep their order, and Models is now in the floating window alone.
  EXPECT_EQ(ui().dock.find(Gallery)->tabs, (std::vector<EditorTab>{Gallery, World}));
}

}  // namespace
}  // namespace composite_editor
