// The Models and Gallery tabs: the search, the grid's columns and captions,
// and a click adding a model part.

#include <gtest/gtest.h>

#include "editor/gallery.hpp"
#include "editor/part_fields.hpp"
#include "imgui_harness.hpp"

namespace composite_editor {
namespace {

// Covers the Gallery and Models tabs, first as plain functions and then through a headless ImGui.
// The first tests check search folding, column count, captions and the progress text without
// drawing anything. The panel tests build a Tabs fixture, compute the ImGui ID a widget must have,
// look up where it was drawn and click there, then read the change from the Doc or the search
// text. A frame has to be drawn before a widget can be found.
TEST(Gallery, TheSearchIgnoresBlanksAtItsEndsAndCase) {
  const std::string filter = gallery_filter("  BARREL \t");
  EXPECT_EQ(filter, "barrel");
  EXPECT_TRUE(gallery_matches("Old Barrel", filter));
  EXPECT_FALSE(gallery_matches("Crate", filter));
  EXPECT_TRUE(gallery_matches("Crate", gallery_filter("   ")));
  // Names and searches are text: letters beyond ASCII fold too, and any
  // Unicode blank (a pasted no-break space, an ideographic space) is trimmed.
  struct Case {
    const char* search;
    const char* name;
    bool found;
  };
  // The no-break space is a literal of its own because a hex escape swallows each hex digit after
  // it, and the b and a of "barrel" are hex digits.
  for (const Case& c : {Case{"\xC3\x84RMEL", "\xC3\x84rmel", true},                // ÄRMEL finds Ärmel
                        Case{"\xC2\xA0" "barrel\xE3\x80\x80", "Old Barrel", true},  // NBSP … U+3000
                        Case{"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1\xCE\xBB", true},  // ΣΑ finds σαλ
                        Case{"\xC3\x84RMEL", "Armel", false}}) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(gallery_matches(c.name, gallery_filter(c.search)), c.found);
  }
}

TEST(Gallery, ColumnsAndCaptionsFollowTheCellSize) {
  // 208 and 312 are 2 and 3 times 104 and give 2 and 3 columns. Narrower panels, even one of width
  // 0, still get one column.
  for (auto [width, columns] : {std::pair{100.0f, 1}, {312.0f, 3}, {50.0f, 1}, {0.0f, 1}, {208.0f, 2}})
    EXPECT_EQ(gallery_columns(width), columns) << width;
  EXPECT_EQ(gallery_caption("thirteen_byte"), "thirteen_byte");
  // The name has 14 bytes, so it is cut to its first 13 and two dots are added; a name of exactly
  // 13 bytes stays whole.
  EXPECT_EQ(gallery_caption("fourteen_bytes"), "fourteen_byte..");
}

TEST(Gallery, TheHeaderCountsPicturesOfTheModelsLookedAt) {
  ThumbGen t;
  t.queue = {{"A", "a.glb"}, {"B", "b.glb"}, {"C", "c.glb"}};
  EXPECT_EQ(gallery_progress(t), "0/3 render");
  // With next_index 2 just the first two queue entries count. The picture for c.glb added below is
  // therefore left out, and the text stops at 2/3.
  t.next_index = 2;
  t.thumbs["a.glb"] = {};
  EXPECT_EQ(gallery_progress(t), "1/3 render") << "the second is being rendered without a picture yet";
  t.thumbs["b.glb"] = {};
  t.thumbs["c.glb"] = {};
  EXPECT_EQ(gallery_progress(t), "2/3 render") << "never past the models looked at";
}

// Holds the state both tabs draw from, with `gallery` choosing which one a frame shows. The
// harness callback captures `this`, so a Tabs must stay where it was built, and `ui` comes last so
// the state it draws exists first.
struct Tabs {
  Doc doc = Doc::untitled();
  Catalog catalog;
  ThumbGen thumbs;
  std::string search;
  bool gallery = true;
  testing::ImGuiHarness ui{[this] {
    if (gallery) {
      draw_gallery(doc, search, thumbs);
    } else {
      draw_models(catalog, doc);
    }
  }};
  Tabs() {
    catalog.groups = {{"props", {{"Barrel", "models/props/SM_Prop_Barrel.glb"}, {"Crate", "models/props/SM_Prop_Crate.glb"}}},
                      {"trees", {{"Oak", "models/trees/Oak.glb"}}}};
    // The queue is the groups laid end to end: Barrel is 0, Crate 1 and Oak 2. cell() takes these
    // indices.
    for (const CatalogGroup& g : catalog.groups) thumbs.queue.insert(thumbs.queue.end(), g.models.begin(), g.models.end());
    ui.frame();
  }
  // Rebuilds the cell's ID the way ImGui does: the index is hashed onto the grid child's ID, then
  // the label "…" of a cell without a picture onto that. A changed label or ID order in the panel
  // must be followed here.
  ImGuiID cell(int index) {
    const ImGuiID grid = ui.child("##grid");
    return ImHashStr("\xE2\x80\xA6", 0, ImHashData(&index, sizeof index, grid));
  }
};

void expect_model_part(const Doc& doc, const std::string& path) {
  // Guards the parts[0] reads below. A failed ASSERT leaves this helper but not the test that
  // called it.
  ASSERT_EQ(doc.def.parts.size(), 1u);
  const auto& m = std::get<composite::ModelPart>(doc.def.parts[0].kind);
  EXPECT_EQ(m.model, path);
  EXPECT_EQ(m.texture, DEFAULT_TEXTURE);
  EXPECT_TRUE(m.tints.empty());
  EXPECT_FALSE(doc.def.parts[0].parent);
  EXPECT_EQ(doc.selected, 0u);
  EXPECT_TRUE(doc.needs_rebuild);
}

TEST(GalleryPanel, ACellWithoutAPictureStillAddsItsModel) {
  Tabs t;
  auto at = t.ui.find(t.cell(1));
  ASSERT_TRUE(at);
  t.ui.click(*at);
  expect_model_part(t.doc, "models/props/SM_Prop_Crate.glb");
}

TEST(GalleryPanel, ClearingTheSearchShowsEveryModelAgain) {
  Tabs t;
  t.search = " oak ";
  t.ui.frame();
  // Oak is still listed but keeps its own index 2, so cell 0 is missing: IDs follow the place in
  // the queue, not the place among the matches.
  EXPECT_FALSE(t.ui.find(t.cell(0))) << "filtered out";
  auto x = t.ui.find(t.ui.id("x"));
  ASSERT_TRUE(x);
  t.ui.click(*x);
  EXPECT_TRUE(t.search.empty());
  EXPECT_TRUE(t.ui.find(t.cell(0)));
}

TEST(ModelsPanel, TheFirstGroupStartsOpenAndItsButtonsAddModels) {
  Tabs t;
  t.gallery = false;
  // The constructor's frame drew the Gallery, so the Models tab needs a frame of its own before
  // its buttons can be found.
  t.ui.frame();
  // The ID nests three levels below the window: group index, model index within that group, then
  // the button's name.
  auto button = [&](int group, int model, const char* name) {
    const ImGuiID g = ImHashData(&group, sizeof group, t.ui.window_id());
    return ImHashStr(name, 0, ImHashData(&model, sizeof model, g));
  };
  EXPECT_FALSE(t.ui.find(button(1, 0, "Oak"))) << "the second group starts closed";
  auto barrel = t.ui.find(button(0, 0, "Barrel"));
  ASSERT_TRUE(barrel);
  t.ui.click(*barrel);
  expect_model_part(t.doc, "models/props/SM_Prop_Barrel.glb");
}

}  // namespace
}  // namespace composite_editor
