// The editor document and its undo history: steps, coalescing of one press,
// the bound of the stack, and the indices and flags an undo leaves behind.

#include <gtest/gtest.h>

#include <functional>

#include "editor/doc.hpp"

namespace composite_editor {
namespace {

composite::PartDef socket(std::string name) {
  composite::PartDef p;
  p.name = std::move(name);
  return p;
}

// One frame of the editor as far as the history sees it.
void frame(History& h, const Doc& doc, bool held = false) { h.record(doc, held); }

TEST(EditorDoc, StartsUntitledAndNewKeepsTheReferenceCharacterChoice) {
  Doc doc = Doc::untitled();
  EXPECT_EQ(doc.def.name, "untitled");
  EXPECT_EQ(doc.def.version, 1u);
  EXPECT_TRUE(doc.def.parts.empty());
  EXPECT_TRUE(doc.show_ref);
  EXPECT_FALSE(doc.needs_rebuild);

  doc.def.parts.push_back(socket("a"));
  doc.selected = 0;
  doc.active_palette = 0;
  doc.materials_part = 0;
  doc.materials = {"Wood"};
  doc.path = "assets/composites/a.json";
  doc.needs_retint = true;
  doc.show_ref = false;
  doc.modal = ModalTransform{};
  doc.reset();
  EXPECT_EQ(doc.def, composite::CompositeDef::new_document());
  EXPECT_FALSE(doc.selected || doc.active_palette || doc.materials_part || doc.path || doc.modal);
  EXPECT_TRUE(doc.materials.empty());
  EXPECT_TRUE(doc.needs_rebuild);
  EXPECT_FALSE(doc.needs_retint);
  EXPECT_FALSE(doc.show_ref);
}

TEST(EditorDoc, OpeningReplacesTheDescriptionAndDropsItsIndices) {
  Doc doc = Doc::opened(composite::CompositeDef::new_document(), "a.json");
  EXPECT_TRUE(doc.needs_rebuild);
  doc.needs_rebuild = false;
  doc.selected = 3;
  doc.active_palette = 1;
  doc.show_ref = false;
  composite::CompositeDef b = composite::CompositeDef::new_document();
  b.name = "b";
  doc.open(b, "b.json");
  EXPECT_EQ(doc.def.name, "b");
  EXPECT_EQ(doc.path, std::filesystem::path("b.json"));
  EXPECT_FALSE(doc.selected || doc.active_palette);
  EXPECT_TRUE(doc.needs_rebuild);
  EXPECT_FALSE(doc.show_ref);
}

TEST(EditorHistory, EachChangeWithTheButtonUpIsOneStepAndUnchangedFramesRecordNothing) {
  Doc doc;
  History h = History::of(doc);
  frame(h, doc);
  EXPECT_TRUE(h.undo.empty());
  for (const char* name : {"a", "ab", "abc"}) {
    doc.def.name = name;
    frame(h, doc);
    frame(h, doc);
  }
  ASSERT_EQ(h.undo.size(), 3u);
  EXPECT_EQ(h.undo[0].def.name, "untitled");
  EXPECT_EQ(h.undo[2].def.name, "ab");
  EXPECT_EQ(h.last.def.name, "abc");
}

TEST(EditorHistory, TheStackKeepsTheNewestTwoHundred) {
  Doc doc;
  History h = History::of(doc);
  for (int i = 0; i < 201; ++i) {
    doc.def.origin[0] = static_cast<float>(i + 1);
    frame(h, doc);
  }
  ASSERT_EQ(h.undo.size(), HISTORY_LIMIT);
  // The untitled state (origin 0) is the one dropped; the newest step is the
  // state just before the last change.
  EXPECT_EQ(h.undo.front().def.origin[0], 1.0f);
  EXPECT_EQ(h.undo.back().def.origin[0], 200.0f);
}

TEST(EditorHistory, ADragHeldOverThirtyFramesIsOneStepBackToTheValueBeforeIt) {
  Doc doc;
  doc.def.parts.push_back(socket("p"));
  History h = History::of(doc);
  for (int i = 1; i <= 30; ++i) {
    doc.def.parts[0].translation[0] = 0.1f * static_cast<float>(i);
    frame(h, doc, /*held=*/true);
  }
  frame(h, doc, /*held=*/false);  // release
  ASSERT_EQ(h.undo.size(), 1u);
  EXPECT_EQ(h.last.def, doc.def);
  // The next change after the release is a step of its own.
  doc.def.name = "after";
  frame(h, doc, true);
  EXPECT_EQ(h.undo.size(), 2u);

  EXPECT_TRUE(h.undo_into(doc));
  EXPECT_TRUE(h.undo_into(doc));
  EXPECT_EQ(doc.def.parts[0].translation[0], 0.0f);
  EXPECT_EQ(doc.def.name, "untitled");
}

TEST(EditorHistory, UndoOnAnEmptyStackTouchesNothing) {
  Doc doc;
  History h = History::of(doc);
  EXPECT_FALSE(h.undo_into(doc));
  EXPECT_FALSE(doc.needs_rebuild);
  EXPECT_EQ(doc.def, composite::CompositeDef::new_document());
}

TEST(EditorHistory, UndoRestoresRebuildsAndRecordsNothingOnTheNextFrame) {
  Doc doc;
  History h = History::of(doc);
  doc.def.parts = {socket("a"), socket("b"), socket("c")};
  frame(h, doc);
  doc.def.parts.push_back(socket("d"));
  frame(h, doc);
  ASSERT_EQ(h.undo.size(), 2u);

  doc.needs_rebuild = false;
  ASSERT_TRUE(h.undo_into(doc));
  EXPECT_EQ(doc.def.parts.size(), 3u);
  EXPECT_TRUE(doc.needs_rebuild);
  EXPECT_FALSE(h.coalescing);
  frame(h, doc);
  EXPECT_EQ(h.undo.size(), 1u);
}

TEST(EditorHistory, UndoClearsOnlyASelectionPastTheRestoredParts) {
  struct Case {
    std::size_t selected;
    bool kept;
  };
  for (const Case c : {Case{1, true}, Case{2, false}, Case{3, false}}) {
    Doc doc;
    doc.def.parts = {socket("a"), socket("b")};
    History h = History::of(doc);
    doc.def.parts.push_back(socket("c"));
    doc.def.parts.push_back(socket("d"));
    frame(h, doc);
    doc.selected = c.selected;
    ASSERT_TRUE(h.undo_into(doc));
    EXPECT_EQ(doc.selected.has_value(), c.kept) << c.selected;
  }
}

TEST(EditorHistory, NewCanBeUndone) {
  Doc doc;
  doc.def.name = "tower";
  doc.def.parts.push_back(socket("top"));
  History h = History::of(doc);
  doc.show_ref = false;
  doc.reset();
  frame(h, doc);
  ASSERT_TRUE(h.undo_into(doc));
  EXPECT_EQ(doc.def.name, "tower");
  EXPECT_EQ(doc.def.parts.size(), 1u);
  EXPECT_FALSE(doc.show_ref);
}

// Opening B and undoing must give back A together with A's file: otherwise
// the next save would write A over B.
TEST(EditorHistory, UndoAcrossAnOpenRestoresThePathOfThatState) {
  Doc doc = Doc::opened(composite::CompositeDef::new_document(), "assets/composites/a.json");
  doc.def.name = "a";
  History h = History::of(doc);
  composite::CompositeDef b = composite::CompositeDef::new_document();
  b.name = "b";
  doc.open(b, "assets/composites/b.json");
  frame(h, doc);
  ASSERT_TRUE(h.undo_into(doc));
  EXPECT_EQ(doc.def.name, "a");
  EXPECT_EQ(doc.path, std::filesystem::path("assets/composites/a.json"));
}

// A save gives an untitled document its file without making a step; an undo
// past a later edit keeps that file rather than asking for one again.
TEST(EditorHistory, ASaveIsNoStepButItsPathGoesWithTheState) {
  Doc doc;
  History h = History::of(doc);
  doc.path = "assets/composites/new.json";
  frame(h, doc);
  EXPECT_TRUE(h.undo.empty());
  doc.def.name = "renamed";
  frame(h, doc);
  ASSERT_TRUE(h.undo_into(doc));
  EXPECT_EQ(doc.def.name, "untitled");
  EXPECT_EQ(doc.path, std::filesystem::path("assets/composites/new.json"));
}

// "Save As" moves the document to another file for good: no undo takes it
// back, or the next save would write over the file it was saved away from.
// Only an undo into the document before an Open or a New takes that
// document's file back, as it stood when it was left.
TEST(EditorHistory, OnlyOpenAndNewChangeTheFileAnUndoGivesBack) {
  const std::filesystem::path a = "assets/composites/a.json", b = "assets/composites/b.json",
                              c = "assets/composites/c.json";
  struct Case {
    const char* name;
    std::function<void(Doc&, History&)> steps;
    int undos;
    std::string def_name;
    std::optional<std::filesystem::path> path;
  };
  auto edit = [](Doc& doc, History& h, const char* name) {
    doc.def.name = name;
    frame(h, doc);
  };
  auto edited_then_saved_as_b = [&](Doc& doc, History& h) {
    edit(doc, h, "edited");
    doc.path = b;
    frame(h, doc);
  };
  const Case cases[] = {
      {"Save As after an edit", edited_then_saved_as_b, 1, "a", b},
      {"Save As, then an Open",
       [&](Doc& doc, History& h) {
         edited_then_saved_as_b(doc, h);
         doc.open(composite::CompositeDef::new_document(), c);
         frame(h, doc);
       },
       2, "a", b},
      {"Save As, then New",
       [&](Doc& doc, History& h) {
         edited_then_saved_as_b(doc, h);
         doc.reset();
         frame(h, doc);
         edit(doc, h, "fresh");
       },
       2, "edited", b},
      {"an undo within the new document keeps its own file",
       [&](Doc& doc, History& h) {
         doc.open(composite::CompositeDef::new_document(), c);
         frame(h, doc);
         edit(doc, h, "c edited");
         doc.path = b;
         frame(h, doc);
       },
       1, "untitled", b},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Doc doc = Doc::opened(composite::CompositeDef::new_document(), a);
    doc.def.name = "a";
    History h = History::of(doc);
    t.steps(doc, h);
    for (int i = 0; i < t.undos; ++i) ASSERT_TRUE(h.undo_into(doc));
    EXPECT_EQ(doc.def.name, t.def_name);
    EXPECT_EQ(doc.path, t.path);
    frame(h, doc);
    EXPECT_EQ(doc.path, t.path) << "the next frame records nothing that moves it";
  }
}

}  // namespace
}  // namespace composite_editor
