// The Inspector: origin, parent choice, transform, the kind blocks and the
// flags each edit raises, driven through ImGui with the pointer.

#include <gtest/gtest.h>

#include <cmath>

#include "editor/part_fields.hpp"
#include "imgui_harness.hpp"

namespace composite_editor {
namespace {

using composite::PartDef;

PartDef part_at(composite::Vec3 t, std::optional<std::uint64_t> parent = std::nullopt) {
  PartDef p;
  p.translation = t;
  p.parent = parent;
  return p;
}

TEST(Inspector, CenterOnPartsAveragesEveryStoredTranslation) {
  composite::CompositeDef d;
  d.origin = {9, 9, 9};
  // With no parts there is nothing to average, so the call returns false and leaves the origin at
  // 9, 9, 9 and not at zero.
  EXPECT_FALSE(center_on_parts(d));
  EXPECT_EQ(d.origin, (composite::Vec3{9, 9, 9}));
  // Per axis the mean is (0+2)/2, (0+4)/2, (0+6)/2, which gives 1, 2, 3. The child counts as much
  // as its parent.
  d.parts = {part_at({0, 0, 0}), part_at({2, 4, 6}, 0)};
  EXPECT_TRUE(center_on_parts(d));
  EXPECT_EQ(d.origin, (composite::Vec3{1, 2, 3}));
}

TEST(Inspector, TheParentListLeavesOutThePartAndEverythingBelowIt) {
  struct Case {
    const char* what;
    std::vector<PartDef> parts;
    std::size_t part;
    // Indices into `parts`, in ascending order; the comparison is of whole vectors, so order
    // matters.
    std::vector<std::size_t> offered;
  };
  // A candidate is dropped when following its parent links arrives at the part. In the first case
  // 2 leads to 1 and 1 to 0, so only 3 is left. In the third, 0 and 1 point at each other and
  // never lead to 2, so the walk has to end by itself and both stay on offer. In the fourth, 1 is
  // below 0 and goes, while 2, its own parent, stays. Parent 99 names no part and simply ends the
  // chain.
  const Case cases[] = {
      {"descendants out", {part_at({}), part_at({}, 0), part_at({}, 1), part_at({})}, 0, {3}},
      {"ancestors and siblings in", {part_at({}), part_at({}, 0), part_at({}, 1), part_at({}, 0)}, 2, {0, 1, 3}},
      {"a cycle in a file ends the walk", {part_at({}, 1), part_at({}, 0), part_at({})}, 2, {0, 1}},
      {"a cycle containing the part", {part_at({}, 1), part_at({}, 0), part_at({}, 2)}, 0, {2}},
      {"an index out of range", {part_at({}, 99), part_at({})}, 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parent_candidates(c.parts, c.part), c.offered);
  }
}

TEST(Inspector, AnglesShowTheStoredRotationInDegrees) {
  // A quaternion holds the sine and cosine of half the angle: 15 degrees here stand for a turn of
  // 30 about Y. The order is x, y, z, w.
  const float s = std::sin(15.0f * 0.017453292f), c = std::cos(15.0f * 0.017453292f);
  const auto a = euler_xyz_degrees({0, s, 0, c});
  EXPECT_NEAR(a[0], 0, 1e-3);
  EXPECT_NEAR(a[1], 30, 1e-3);
  EXPECT_NEAR(a[2], 0, 1e-3);
  // Rx(a)·Ry(b)·Rz(c): the rebuilt rotation turns vectors as the angles say.
  const composite::Quat q = quat_from_euler_xyz_degrees({10, 20, 30});
  // Three unequal angles make a mix-up of axes between the two conversions show. The middle one
  // lies within 90 degrees of zero, where the angles of a rotation are unambiguous.
  const auto back = euler_xyz_degrees(q);
  EXPECT_NEAR(back[0], 10, 1e-3);
  EXPECT_NEAR(back[1], 20, 1e-3);
  EXPECT_NEAR(back[2], 30, 1e-3);
}

TEST(Inspector, TextureCaptionCutsTheDefaultAtlasName) {
  // Without a chosen texture the caption is the default's name, cut after 26 characters and closed
  // with two dots; a short name such as Atlas_B appears whole.
  EXPECT_EQ(texture_caption({}), "PolygonFantasyKingdom_Text..");
  EXPECT_EQ(texture_caption({"m.glb", {}, "Atlas_B"}), "Atlas_B");
}

// One selected part with the Inspector drawn around it. The panel callback holds `this` and edits
// `doc` and `growth` in place, so tests read results straight from these fields and may change
// them between frames.
struct InspectorPanel {
  Doc doc = Doc::untitled();
  TextureList textures{{"Atlas_B", "Atlas_C"}};
  float growth = 0.5f;
  testing::ImGuiHarness ui{[this] { draw_inspector(doc, textures, growth); }};
  explicit InspectorPanel(PartDef selected) {
    doc.def.parts = {std::move(selected)};
    doc.selected = 0;
    // The harness derives widget identities from the panel's window, which exists only after a
    // first frame; without this one, asking for an id would dereference null.
    ui.frame();
  }
  // Each scanned point draws a whole frame with the button up, so a search hovers widgets but
  // presses none. A miss records a failure and returns the corner, letting the test run on.
  ImVec2 at(ImGuiID id) {
    auto p = ui.find(id);
    if (!p) ADD_FAILURE() << "widget not found";
    return p.value_or(ImVec2(0, 0));
  }
};

TEST(InspectorPanel, ShowingTheAnglesNeverRewritesTheRotation) {
  // A stored rotation with negative w: the shown angles rebuild its negation.
  PartDef p;
  // This is minus the quaternion of 30 degrees about Y: the same turn with every sign flipped.
  // Writing back the shown angles would store +0.258819 and +0.9659258, which the exact comparison
  // below would catch.
  p.rotation = {0.0f, -0.258819f, 0.0f, -0.9659258f};
  InspectorPanel panel(p);
  panel.ui.open = {"Transform"};
  for (int i = 0; i < 5; ++i) panel.ui.frame(ImVec2(100, 100));
  EXPECT_EQ(panel.doc.def.parts[0].rotation, p.rotation);
  EXPECT_FALSE(panel.doc.needs_rebuild || panel.doc.needs_retint);
}

TEST(InspectorPanel, DraggingTheScaleDownStopsAtItsFloor) {
  PartDef p;
  p.scale = {0.05f, 1, 1};
  InspectorPanel panel(p);
  // A collapsed section draws no widgets, so it has to be open before the pointer can find the
  // field.
  panel.ui.open = {"Transform"};
  const ImVec2 x = panel.at(panel.ui.component("##scale", 0));
  panel.ui.drag(x, ImVec2(-300, 0));
  EXPECT_FLOAT_EQ(panel.doc.def.parts[0].scale[0], 0.001f);
  EXPECT_EQ(panel.doc.def.parts[0].scale[1], 1.0f);

  // "Reset TF" puts everything back, raising nothing.
  panel.doc.def.parts[0].translation = {1, 2, 3};
  panel.ui.click(panel.at(panel.ui.id("Reset TF")));
  const PartDef& r = panel.doc.def.parts[0];
  EXPECT_EQ(r.translation, (composite::Vec3{0, 0, 0}));
  EXPECT_EQ(r.rotation, (composite::Quat{0, 0, 0, 1}));
  EXPECT_EQ(r.scale, (composite::Vec3{1, 1, 1}));
  // No flag was cleared on the way, so this covers the drag as well as the reset.
  EXPECT_FALSE(panel.doc.needs_rebuild || panel.doc.needs_retint);
}

// Typed into a field, a number past the float range reads as infinite, which
// is no position: the field keeps its number (a composite saved with it would
// not read back, and the history would take it for a change every frame),
// while a typed number in range still counts.
TEST(InspectorPanel, ATypedNonNumberLeavesTheFieldAsItWas) {
  for (const char* typed : {"1e39", "-1e39", "9e99"}) {
    SCOPED_TRACE(typed);
    InspectorPanel panel(part_at({1, 2, 3}));
    panel.ui.open = {"Transform"};
    const ImVec2 x = panel.at(panel.ui.component("##pos", 0));
    panel.ui.type_into(x, typed);
    EXPECT_EQ(panel.doc.def.parts[0].translation, (composite::Vec3{1, 2, 3}));
    // A known start value for the second field. The section opened before stays open, because the
    // harness only ever stores the open state.
    panel.doc.def.origin = {0, 0, 0};
    panel.ui.open = {"Composite"};
    panel.ui.type_into(panel.at(panel.ui.component("##origin", 1)), typed);
    EXPECT_EQ(panel.doc.def.origin, (composite::Vec3{0, 0, 0}));
  }
  // The counterpart in range: 7 replaces the first component and leaves the other two.
  InspectorPanel panel(part_at({1, 2, 3}));
  panel.ui.open = {"Transform"};
  panel.ui.type_into(panel.at(panel.ui.component("##pos", 0)), "7");
  EXPECT_EQ(panel.doc.def.parts[0].translation, (composite::Vec3{7, 2, 3}));
}

TEST(InspectorPanel, TheLightIntensitySliderReachesBothEnds) {
  PartDef p;
  p.kind = composite::LightPart{};
  InspectorPanel panel(p);
  panel.ui.open = {"Light"};
  const ImVec2 slider = panel.at(panel.ui.id("intensity"));
  // A slider takes its value from where the pointer is, so running 400 pixels past either side
  // pins it to that end. The same press point therefore serves both drags.
  panel.ui.drag(slider, ImVec2(-400, 0));
  EXPECT_FLOAT_EQ(std::get<composite::LightPart>(panel.doc.def.parts[0].kind).intensity, 1000.0f);
  panel.ui.drag(slider, ImVec2(400, 0));
  EXPECT_FLOAT_EQ(std::get<composite::LightPart>(panel.doc.def.parts[0].kind).intensity, 2000000.0f);
  EXPECT_FALSE(panel.doc.needs_rebuild);
}

TEST(InspectorPanel, TheGrowthSliderEditsOnlyThePreview) {
  PartDef p;
  p.kind = composite::ScatterPart{};
  InspectorPanel panel(p);
  panel.ui.open = {"Scatter"};
  // A copy of the whole definition, so a write to any of its fields would show, not only one to
  // the scatter part.
  const composite::CompositeDef before = panel.doc.def;
  panel.ui.drag(panel.at(panel.ui.id("growth (preview only)")), ImVec2(-400, 0));
  EXPECT_EQ(panel.growth, 0.0f);
  EXPECT_EQ(panel.doc.def, before);
}

TEST(InspectorPanel, ChoosingTheCurrentEffectStillAsksForARespawn) {
  PartDef p;
  p.kind = composite::EmitterPart{"smoke", {1, 1, 1, 1}, 20};
  InspectorPanel panel(p);
  panel.ui.open = {"Emitter"};
  panel.ui.click(panel.at(panel.ui.id("effect")));
  // The list's window appears once the combo is opened, so the entry is looked up only after the
  // first click.
  panel.ui.click(panel.at(panel.ui.combo_entry("smoke")));
  EXPECT_EQ(std::get<composite::EmitterPart>(panel.doc.def.parts[0].kind).effect, "smoke");
  // The effect was "smoke" before and after: the flag follows the act of choosing, not a change of
  // value.
  EXPECT_TRUE(panel.doc.needs_rebuild);
}

TEST(InspectorPanel, CenterOnPartsAndTheDefaultTextureFromThePanel) {
  PartDef p;
  p.kind = composite::ModelPart{"models/crate.glb", {}, std::nullopt};
  InspectorPanel panel(p);
  panel.doc.def.parts.push_back(part_at({2, 4, 6}, 0));
  panel.ui.open = {"Composite"};
  panel.ui.click(panel.at(panel.ui.id("Center on parts")));
  EXPECT_EQ(panel.doc.def.origin, (composite::Vec3{1, 2, 3}));
  // Checked before the texture is picked, so the flag expected at the end can come only from that
  // pick.
  EXPECT_FALSE(panel.doc.needs_rebuild);

  panel.ui.click(panel.at(panel.ui.id("##texture")));
  panel.ui.click(panel.at(panel.ui.combo_entry("PolygonFantasyKingdom_Texture_01_A (default)")));
  // The part started with no texture. Picking the default stores its name, without the "(default)"
  // suffix of the list entry, in place of the empty choice.
  EXPECT_EQ(std::get<composite::ModelPart>(panel.doc.def.parts[0].kind).texture, "PolygonFantasyKingdom_Texture_01_A")
      << "stored explicitly";
  EXPECT_TRUE(panel.doc.needs_rebuild);
}

}  // namespace
}  // namespace composite_editor

namespace composite_editor {
namespace {

// Repeats how ImGui derives the identity of an integer pushed on its ID stack: the bytes of the
// int hashed with the enclosing scope as seed.
ImGuiID scoped(ImGuiID seed, int n) { return ImHashData(&n, sizeof n, seed); }

TEST(InspectorPanel, SlotAndPaletteButtonsRaiseOnlyTheirFlags) {
  InspectorPanel panel{PartDef{}};
  // "slots" and "palettes" are used as seeds, not as widgets: both blocks have a button labelled
  // "+", and only the scope tells them apart.
  const ImGuiID slots = panel.ui.id("slots");
  const ImGuiID palettes = panel.ui.id("palettes");
  panel.ui.click(panel.at(ImHashStr("+", 0, slots)));
  panel.ui.click(panel.at(ImHashStr("+", 0, slots)));
  ASSERT_EQ(panel.doc.def.slots.size(), 2u);
  EXPECT_FALSE(panel.doc.needs_retint) << "adding a slot raises no flag";

  panel.ui.click(panel.at(ImHashStr("+", 0, palettes)));
  EXPECT_EQ(panel.doc.active_palette, 0u);
  EXPECT_TRUE(panel.doc.needs_retint);
  // Cleared by hand before each step, so that the next check proves that step raised the flag
  // itself.
  panel.doc.needs_retint = false;
  panel.ui.click(panel.at(ImHashStr("Default", 0, palettes)));
  EXPECT_FALSE(panel.doc.active_palette);
  EXPECT_TRUE(panel.doc.needs_retint);

  panel.doc.needs_retint = false;
  // The button sits two integer scopes deep under "slots", both 0. That "slot2" survives shows
  // that the first slot was the one removed.
  const ImGuiID trash_of_first = ImHashStr("##\xF0\x9F\x97\x91", 0, scoped(scoped(slots, 0), 0));
  panel.ui.click(panel.at(trash_of_first));
  ASSERT_EQ(panel.doc.def.slots.size(), 1u);
  EXPECT_EQ(panel.doc.def.slots[0].name, "slot2");
  EXPECT_TRUE(panel.doc.needs_retint);
  EXPECT_FALSE(panel.doc.needs_rebuild);
}

}  // namespace
}  // namespace composite_editor

namespace composite_editor {
namespace {

TEST(InspectorPanel, DraggingOneAngleRebuildsTheRotationFromAllThree) {
  PartDef p;
  p.rotation = quat_from_euler_xyz_degrees({0, 30, 0});
  InspectorPanel panel(p);
  panel.ui.open = {"Transform"};
  panel.ui.drag(panel.at(panel.ui.component("##rot", 0)), ImVec2(40, 0));
  const auto a = euler_xyz_degrees(panel.doc.def.parts[0].rotation);
  // Only a lower bound, so the test does not depend on the exact drag speed; the other two angles
  // must hold to a thousandth of a degree.
  EXPECT_GT(a[0], 5.0f) << "the X angle moved";
  EXPECT_NEAR(a[1], 30.0f, 1e-3);
  EXPECT_NEAR(a[2], 0.0f, 1e-3);
}

TEST(InspectorPanel, ChoosingTheRootForARootPartStillAsksForARespawn) {
  InspectorPanel panel{PartDef{}};
  panel.doc.def.parts.push_back(part_at({}, 0));
  panel.ui.click(panel.at(panel.ui.id("##parent")));
  panel.ui.click(panel.at(panel.ui.combo_entry("- (radice)")));
  // The part had no parent to begin with, so the definition stays the same and only the flag shows
  // that the choice was taken.
  EXPECT_FALSE(panel.doc.def.parts[0].parent);
  EXPECT_TRUE(panel.doc.needs_rebuild);
}

}  // namespace
}  // namespace composite_editor
