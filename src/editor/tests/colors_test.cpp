// Slots, palettes and material tints: the references between the three
// lists kept consistent through renames and deletions.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

#include "editor/colors.hpp"
#include "editor/widgets.hpp"
#include "imgui_harness.hpp"

namespace composite_editor {
namespace {

using composite::Color;
using composite::TintDef;

composite::ModelPart model(std::vector<TintDef> tints) { return composite::ModelPart{"models/crate.glb", std::move(tints), std::nullopt}; }

// A tint holds a material, a slot name and a fixed colour, in that order. Choosing a slot or a
// fixed colour rewrites the material's first tint in place and clears the other field, or appends
// a tint if the material has none. Choosing none erases every tint of that material and leaves the
// others in their order.
TEST(MaterialTints, EachChoiceActsOnTheFirstTintOfTheMaterial) {
  const Color edited{0.1f, 0.2f, 0.3f, 1.0f};
  struct Case {
    const char* what;
    std::vector<TintDef> before;
    TintChoice choice;
    std::vector<TintDef> after;
  };
  const Case cases[] = {
      {"fixed colour appended with the default", {}, {TintChoice::Fixed, {}}, {{"wood", std::nullopt, DEFAULT_TINT_COLOR}}},
      {"fixed colour keeps an edited colour", {{"wood", std::nullopt, edited}}, {TintChoice::Fixed, {}}, {{"wood", std::nullopt, edited}}},
      {"fixed colour drops the slot", {{"wood", "roof", std::nullopt}}, {TintChoice::Fixed, {}}, {{"wood", std::nullopt, DEFAULT_TINT_COLOR}}},
      {"a slot drops the fixed colour", {{"wood", std::nullopt, edited}}, {TintChoice::Slot, "roof"}, {{"wood", "roof", std::nullopt}}},
      {"a slot appended", {{"iron", "trim", std::nullopt}}, {TintChoice::Slot, "roof"}, {{"iron", "trim", std::nullopt}, {"wood", "roof", std::nullopt}}},
      {"only the first of duplicates changes",
       {{"wood", "a", std::nullopt}, {"wood", "b", std::nullopt}},
       {TintChoice::Slot, "c"},
       {{"wood", "c", std::nullopt}, {"wood", "b", std::nullopt}}},
      {"none removes every tint of the material",
       {{"wood", "a", std::nullopt}, {"iron", "t", std::nullopt}, {"wood", std::nullopt, edited}},
       {TintChoice::None, {}},
       {{"iron", "t", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    composite::ModelPart m = model(c.before);
    set_material_tint(m, "wood", c.choice);
    EXPECT_EQ(m.tints, c.after);
  }
  // The captions are the Italian text the interface shows. A tint with neither slot nor colour
  // reads the same as no tint at all.
  EXPECT_EQ(tint_caption(model({}), "wood"), "nessuno");
  EXPECT_EQ(tint_caption(model({{"wood", "roof", std::nullopt}}), "wood"), "slot: roof");
  EXPECT_EQ(tint_caption(model({{"wood", std::nullopt, edited}}), "wood"), "colore fisso");
  EXPECT_EQ(tint_caption(model({{"wood", std::nullopt, std::nullopt}}), "wood"), "nessuno");
}

// Two slots, a palette overriding the first, and a part tinting by it.
composite::CompositeDef linked() {
  // The tests rely on these positions: slot and tint 0 are "roof", slot and tint 1 are "wall", and
  // only "roof" has an override in the palette.
  composite::CompositeDef d;
  d.slots = {{"roof", {1, 0, 0, 1}}, {"wall", {0, 1, 0, 1}}};
  d.palettes = {{"autumn", {{"roof", {0.5f, 0.2f, 0.1f, 1}}}}};
  composite::PartDef p;
  p.kind = model({{"tiles", "roof", std::nullopt}, {"planks", "wall", std::nullopt}});
  d.parts = {p};
  return d;
}
// std::get throws if part 0 is not a model, so this suits only composites built like the one
// above.
const std::vector<TintDef>& tints(const composite::CompositeDef& d) { return std::get<composite::ModelPart>(d.parts[0].kind).tints; }

TEST(ColorSlots, ARenameCarriesReferencesOnlyToAFreeNonEmptyName) {
  composite::CompositeDef d = linked();
  // The slot takes the name anyway, so two slots are now called "wall". Moving the references too
  // would mix the roof's tints with the wall's, and a later rename could no longer tell them
  // apart.
  rename_slot(d, 0, "wall");
  EXPECT_EQ(d.slots[0].name, "wall");
  EXPECT_EQ(tints(d)[0].slot, "roof") << "a taken name moves nothing";
  EXPECT_TRUE(d.palettes[0].overrides.contains("roof"));

  d = linked();
  // With a free name, the tint and the palette's key both follow, and the override keeps its
  // colour. The tint of the other slot isn't touched.
  rename_slot(d, 0, "thatch");
  EXPECT_EQ(tints(d)[0].slot, "thatch");
  EXPECT_EQ(tints(d)[1].slot, "wall");
  EXPECT_EQ(d.palettes[0].overrides, (std::map<std::string, Color>{{"thatch", {0.5f, 0.2f, 0.1f, 1}}}));

  // Emptied on the way to a new name: the references stay on the last
  // non-empty name, and only what refers to "" follows the new one.
  d = linked();
  // The empty name carries nothing along, so the second call starts from "" and finds no tint to
  // move. This is what typing a new name over a cleared field goes through.
  rename_slot(d, 0, "");
  rename_slot(d, 0, "t");
  EXPECT_EQ(d.slots[0].name, "t");
  EXPECT_EQ(tints(d)[0].slot, "roof");
}

// The whole tint goes, not just its slot name, and so does the palette's entry of that name. The
// palette itself remains, though empty.
TEST(ColorSlots, DeletingASlotDropsItsTintsAndOverrides) {
  composite::CompositeDef d = linked();
  delete_slot(d, 0);
  ASSERT_EQ(d.slots.size(), 1u);
  EXPECT_EQ(d.slots[0].name, "wall");
  EXPECT_EQ(tints(d), (std::vector<TintDef>{{"planks", "wall", std::nullopt}}));
  EXPECT_TRUE(d.palettes[0].overrides.empty());
}

TEST(ColorSlots, NewSlotsAreNumberedAfterTheAdditionAndCycleTheirColours) {
  composite::CompositeDef d;
  // A new slot takes its number from the list's length once it has been added, so the second is
  // "slot2". The sixth starts the colours over again.
  for (int i = 0; i < 6; ++i) add_slot(d);
  EXPECT_EQ(d.slots[1].name, "slot2");
  EXPECT_EQ(d.slots[2].color, SLOT_COLORS[2]);
  EXPECT_EQ(d.slots[5].color, SLOT_COLORS[0]);
  // Names are not made unique.
  composite::CompositeDef two;
  // After "slot1" is deleted one slot is left, "slot2". The next addition brings the count back to
  // two and so makes a second "slot2".
  add_slot(two);
  add_slot(two);
  delete_slot(two, 0);
  add_slot(two);
  EXPECT_EQ(two.slots[0].name, two.slots[1].name);
}

TEST(Palettes, DeletingOneKeepsTheSamePaletteActive) {
  struct Case {
    std::optional<std::size_t> active;
    std::size_t deleted;
    std::optional<std::size_t> after;
  };
  // The active palette is an index, so it must move when an earlier entry goes: active 2 with 0
  // deleted becomes 1. Deleting the active one leaves none active, and deleting a later one
  // changes nothing.
  for (const Case& c : {Case{2, 0, 1}, Case{1, 1, std::nullopt}, Case{0, 2, 0}, Case{std::nullopt, 0, std::nullopt}}) {
    Doc doc = Doc::untitled();
    doc.def.palettes = {{"a", {}}, {"b", {}}, {"c", {}}};
    doc.active_palette = c.active;
    delete_palette(doc, c.deleted);
    EXPECT_EQ(doc.def.palettes.size(), 2u);
    EXPECT_EQ(doc.active_palette, c.after) << "deleting " << c.deleted;
  }
  Doc doc = Doc::untitled();
  // The third palette is named by the new count and becomes active at index 2. That changes the
  // colours in force, hence the request to retint.
  doc.def.palettes = {{"a", {}}, {"b", {}}};
  add_palette(doc);
  EXPECT_EQ(doc.def.palettes[2].name, "pal3");
  EXPECT_TRUE(doc.def.palettes[2].overrides.empty());
  EXPECT_EQ(doc.active_palette, 2u);
  EXPECT_TRUE(doc.needs_retint);
}

// At alpha 0.5 the colour (0.5, 1, 0.25) is shown as (0.25, 0.5, 0.125), and dividing by alpha
// restores it. At alpha 0 there is nothing to divide by, so the colour passes through unchanged.
// The values with alpha 0.5 are exact in binary, so plain equality holds.
TEST(ColorButtons, ShowPremultipliedAndStoreByDividingAgainUnlessAlphaIsZero) {
  EXPECT_EQ(premultiplied({0.5f, 1.0f, 0.25f, 0.5f}), (Color{0.25f, 0.5f, 0.125f, 0.5f}));
  EXPECT_EQ(unpremultiplied({0.25f, 0.5f, 0.125f, 0.5f}), (Color{0.5f, 1.0f, 0.25f, 0.5f}));
  EXPECT_EQ(unpremultiplied({0.3f, 0.2f, 0.1f, 0.0f}), (Color{0.3f, 0.2f, 0.1f, 0.0f}));
}

// A user's session on one colour button: each step starts from what the
// button shows (the stored colour premultiplied) and moves either the alpha
// bar or the colour. Alpha alone never changes the stored colour.
TEST(ColorButtons, AlphaNeverChangesTheStoredColour) {
  struct Step {
    const char* what;
    std::optional<float> alpha;                // the alpha bar moved to this
    std::optional<std::array<float, 3>> pick;  // the colour picked, as the button shows it
    Color stored;
  };
  // The steps build on each other, so their order matters. The colour picked at alpha 0.25 is
  // stored divided by it: (0.1, 0.05, 0.2) becomes (0.4, 0.2, 0.8).
  const Step steps[] = {
      {"alpha lowered", 0.5f, std::nullopt, {0.8f, 0.4f, 0.2f, 0.5f}},
      {"alpha to nothing", 0.0f, std::nullopt, {0.8f, 0.4f, 0.2f, 0.0f}},
      {"alpha back up", 1.0f, std::nullopt, {0.8f, 0.4f, 0.2f, 1.0f}},
      {"alpha lowered again", 0.25f, std::nullopt, {0.8f, 0.4f, 0.2f, 0.25f}},
      {"a colour picked at a quarter", std::nullopt, std::array{0.1f, 0.05f, 0.2f}, {0.4f, 0.2f, 0.8f, 0.25f}},
      {"alpha to nothing once more", 0.0f, std::nullopt, {0.4f, 0.2f, 0.8f, 0.0f}},
      {"a colour picked at nothing: taken as it is", std::nullopt, std::array{0.3f, 0.6f, 0.9f},
       {0.3f, 0.6f, 0.9f, 0.0f}},
  };
  Color stored{0.8f, 0.4f, 0.2f, 1.0f};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // At alpha 0 the button shows black, from which no division can bring the colour back. That is
    // why edited_color also gets the stored colour: when the alpha rises from 0 to 1, it finds the
    // colour unmoved and keeps the stored one.
    Color edited = premultiplied(stored);
    if (s.alpha) edited[3] = *s.alpha;
    if (s.pick) std::copy(s.pick->begin(), s.pick->end(), edited.begin());
    stored = edited_color(stored, edited);
    EXPECT_EQ(stored, s.stored);
  }
}

// The limit counts bytes, not characters, and the two dots come on top of it: 18 bytes fit a limit
// of 18 untouched, while 19 are cut to 18 plus "..". Where the limit falls inside a character, the
// cut moves back to its start, so a limit of 17 keeps 16 bytes.
TEST(Labels, CutsNeverSplitACharacter) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string shown;
  };
  for (const Case& c : {Case{"exactly_eighteen_b", 18, "exactly_eighteen_b"}, Case{"nineteen_bytes_long", 18, "nineteen_bytes_lon.."},
                        Case{"PolygonFantasyKingdom_Texture_01_A", 26, "PolygonFantasyKingdom_Text.."},
                        // "é" takes bytes 17 and 18: the cut goes before it.
                        Case{"abcdefghijklmnop\xC3\xA9xyz", 17, "abcdefghijklmnop.."}}) {
    EXPECT_EQ(cut_label(c.text, c.max), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace composite_editor

namespace composite_editor {
namespace {

// The arguments are the slot, then the palette. Reading prefers the palette's override and falls
// back to the slot's own colour. Writing with a palette changes only its override, so the base
// colour survives; writing without one changes the base.
TEST(ColorSlots, AnActivePaletteTakesTheEditAsAnOverride) {
  composite::CompositeDef d = linked();
  const composite::Color blue{0, 0, 1, 1};
  EXPECT_EQ(slot_color(d, 0, 0), (composite::Color{0.5f, 0.2f, 0.1f, 1}));
  EXPECT_EQ(slot_color(d, 1, 0), (composite::Color{0, 1, 0, 1})) << "no override: the base colour";
  EXPECT_EQ(slot_color(d, 0, 7), (composite::Color{1, 0, 0, 1})) << "a palette out of range counts as none";
  set_slot_color(d, 1, 0, blue);
  EXPECT_EQ(d.palettes[0].overrides.at("wall"), blue);
  EXPECT_EQ(d.slots[1].color, (composite::Color{0, 1, 0, 1}));
  set_slot_color(d, 1, std::nullopt, blue);
  EXPECT_EQ(d.slots[1].color, blue);
}

}  // namespace
}  // namespace composite_editor

namespace composite_editor {
namespace {

// Whether anything of the panel was drawn in the colour of a highlighted
// selectable.
bool drew_highlight() {
  // Colours are compared in the packed form stored in the vertices, so the style must be the one
  // the frame was drawn with.
  const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header);
  const ImDrawData* data = ImGui::GetDrawData();
  // Before a first frame has been rendered there is no draw data, and the answer is false.
  for (int l = 0; data && l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == header) return true;
  }
  return false;
}

TEST(PalettesPanel, DefaultIsHighlightedWhenNoPaletteIsActive) {
  struct Case {
    const char* what;
    std::optional<std::size_t> active;
  };
  // No palette rows, so only "Default" can show the highlight.
  for (const Case& c : {Case{"none active", std::nullopt}, Case{"an index an undo left past the list", 0}}) {
    SCOPED_TRACE(c.what);
    Doc doc = Doc::untitled();
    doc.active_palette = c.active;
    // The panel's function holds the document by reference, so the document must be declared
    // before the harness and outlive it.
    testing::ImGuiHarness ui{[&] { draw_palettes(doc); }};
    // The highlight is read from the finished frame's draw data, so the frame has to run before
    // the check.
    ui.frame();
    EXPECT_TRUE(drew_highlight());
  }
  // The counter-check: a panel with a slot to draw but no selected row must not contain the
  // colour. Without it, a check that found the colour in every panel would pass the cases above.
  Doc doc = Doc::untitled();
  doc.def.slots = {{"roof", {1, 0, 0, 1}}};
  testing::ImGuiHarness ui{[&] { draw_color_slots(doc); }};
  ui.frame();
  EXPECT_FALSE(drew_highlight()) << "the check sees a highlight only where there is one";
}

}  // namespace
}  // namespace composite_editor
