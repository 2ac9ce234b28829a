// Part operations and the keyboard shortcuts: deselect, undo, duplicate,
// save and delete, with the modifier rule and the order within one frame.

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "editor/hotkeys.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace composite_editor {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The name identifies a part after a deletion has shifted the indices; `parent` is an index into
// the same list.
composite::PartDef part(std::string name, std::optional<std::uint64_t> parent = std::nullopt) {
  composite::PartDef p;
  p.name = std::move(name);
  p.parent = parent;
  return p;
}

// Lists the parent links in part order, so a whole hierarchy can be compared at once.
std::vector<std::optional<std::uint64_t>> parents(const Doc& d) {
  std::vector<std::optional<std::uint64_t>> out;
  for (const auto& p : d.def.parts) out.push_back(p.parent);
  return out;
}
std::vector<std::string> names(const Doc& d) {
  std::vector<std::string> out;
  for (const auto& p : d.def.parts) out.push_back(p.name);
  return out;
}

// Deleting a part involves two corrections to the remaining parent links: children of the removed
// part take over its parent, and indices above the removed one drop by one.
TEST(EditorPartOps, DeletingReparentsTheChildrenAndShiftsTheIndices) {
  using P = std::optional<std::uint64_t>;
  struct Case {
    const char* what;
    std::vector<composite::PartDef> parts;
    std::optional<std::size_t> selected;
    std::vector<std::string> names;
    // Parent indices as they stand after the deletion, counted in the shortened list.
    std::vector<P> parents;
  };
  // For the shift, "child" has parent 2; removing index 1 moves "p" from 2 to 1, so the link
  // becomes 1. A part that is its own parent has no real parent to hand on: with "self" at index 0
  // removed, a child that kept 0 would end up under "x", which now has that index.
  const Case cases[] = {
      // root(0) <- a(1) <- b(2), c(3) under root: delete a, b moves to root.
      {"middle of a chain",
       {part("root"), part("a", 0), part("b", 1), part("c", 0)},
       1,
       {"root", "b", "c"},
       {P{}, P{0}, P{0}}},
      {"a root's children become roots", {part("a"), part("b", 0), part("c", 1)}, 0, {"b", "c"}, {P{}, P{0}}},
      {"a parent above the removed index shifts down",
       {part("x"), part("gone"), part("p"), part("child", 2)},
       1,
       {"x", "p", "child"},
       {P{}, P{}, P{1}}},
      {"a self-parented part leaves its children at the top",
       {part("a"), part("self", 1), part("kid", 1)},
       1,
       {"a", "kid"},
       {P{}, P{}}},
      // The tree showed it as a root: its children become roots, never the
      // children of whichever part takes its index.
      {"a self-parented part's children all become roots",
       {part("a"), part("self", 1), part("kid", 1), part("kid2", 1)},
       1,
       {"a", "kid", "kid2"},
       {P{}, P{}, P{}}},
      {"a self-parented part's child does not move under its next part",
       {part("self", 0), part("x"), part("kid", 0)},
       0,
       {"x", "kid"},
       {P{}, P{}}},
      {"no selection", {part("a")}, std::nullopt, {"a"}, {P{}}},
      {"selection past the end", {part("a")}, 4, {"a"}, {P{}}},
  };
  for (const Case& c : cases) {
    Doc d;
    d.def.parts = c.parts;
    d.selected = c.selected;
    // A missing selection or one past the end must leave the parts alone and request no rebuild.
    const bool valid = c.selected && *c.selected < c.parts.size();
    d.delete_selected();
    EXPECT_EQ(names(d), c.names) << c.what;
    EXPECT_EQ(parents(d), c.parents) << c.what;
    EXPECT_EQ(d.needs_rebuild, valid) << c.what;
    // Checked only after a real deletion; what becomes of an out-of-range selection is left open
    // here.
    if (valid) EXPECT_FALSE(d.selected) << c.what;
  }
}

TEST(EditorPartOps, DuplicatingCopiesThePartUnderTheSameParentHalfAUnitAlong) {
  Doc d;
  d.def.parts = {part("root"), part("arm", 0), part("hand", 1)};
  d.def.parts[1].translation = {1.0f, 2.0f, 3.0f};
  // A kind other than the default shows that the copy takes the part's kind along with its name
  // and transform.
  d.def.parts[1].kind = composite::LightPart{};
  d.selected = 1;
  d.duplicate_selected();
  // Four parts and not five: "hand", the child of "arm", is not duplicated with it. The copy goes
  // to the end of the list, so no existing index changes.
  ASSERT_EQ(d.def.parts.size(), 4u);
  const composite::PartDef& copy = d.def.parts[3];
  EXPECT_EQ(copy.name, "arm");
  EXPECT_EQ(copy.parent, 0u);
  EXPECT_EQ(copy.translation, (composite::Vec3{1.5f, 2.0f, 3.0f}));
  EXPECT_TRUE(std::holds_alternative<composite::LightPart>(copy.kind));
  EXPECT_EQ(d.selected, 3u);
  EXPECT_TRUE(d.needs_rebuild);

  // Without a selection the call does nothing and requests no rebuild.
  Doc none;
  none.def.parts = {part("a")};
  none.duplicate_selected();
  EXPECT_EQ(none.def.parts.size(), 1u);
  EXPECT_FALSE(none.needs_rebuild);
}

TEST(EditorPartOps, SavingSetsThePathOnlyWhenTheFileIsWritten) {
  kelvo::testing::TempDir dir;
  kelvo::testing::LogCapture log("kelvo_game::plugins::composite_editor");
  Doc d;
  d.def.name = "tower";
  // The folder "nested" has not been created by the test, so a successful save has to create it.
  const fs::path file = dir / "nested/tower.json";
  EXPECT_TRUE(save_doc(d, file));
  EXPECT_EQ(d.path, file);
  EXPECT_EQ(composite::load(file)->name, "tower");
  EXPECT_TRUE(log.contains("salvato " + file.string()));

  // A folder where the file should be: the save fails, the path stays.
  fs::create_directories(dir / "blocked.json");
  EXPECT_FALSE(save_doc(d, dir / "blocked.json"));
  // The document still points at the file of the first save, so a failed save elsewhere does not
  // lose track of it.
  EXPECT_EQ(d.path, file);
  EXPECT_EQ(log.count("salvataggio fallito: "), 1u);
}

// The shortcuts in a headless app with a hand-filled input snapshot.
struct Keys {
  kelvo::testing::TempDir dir;
  engine::App app;
  // Inserts the resources the shortcuts work on, with the history starting from the same untitled
  // state as the document. Only `hotkeys` is added as a system, so every change seen after an
  // update comes from it.
  Keys() {
    app.insert_resource(Doc::untitled());
    app.insert_resource(History::of(Doc::untitled()));
    app.insert_resource(DialogReq::None);
    app.insert_resource(EditorUi{});
    app.insert_resource(engine::input::InputSnapshot{});
    app.add_systems(engine::Update, engine::system<hotkeys>());
  }
  Doc& doc() { return *app.world().resource_mut<Doc>(); }
  History& history() { return *app.world().resource_mut<History>(); }
  // Presses the keys in one frame and lets them go.
  void press(std::initializer_list<const char*> names) {
    // The keys go down together before the update, so modifier and letter are seen in the same
    // frame.
    auto& in = *app.world().resource_mut<engine::input::InputSnapshot>();
    for (const char* n : names) in.keys.press(engine::input::key(n));
    app.update(16ms);
    // Released after the update, and the edges cleared as well, so the next call starts with no
    // key held, just pressed or just released.
    in.keys.release_all();
    in.keys.clear_just();
  }
};

// Each case builds a fresh app, presses its keys for one frame and compares part count, selection
// and undo steps.
TEST(EditorHotkeys, EachShortcutWithTheModifierRule) {
  struct Case {
    const char* what;
    std::vector<const char*> keys;
    bool wants_keyboard = false;
    bool modal = false;
    // Expected after the frame, from three parts with part 1 selected and
    // one undo step (the state with two parts).
    std::size_t parts;
    std::optional<std::size_t> selected;
    std::size_t undo_steps;
  };
  // Escape is handled before Delete, so when both arrive the selection is already gone and nothing
  // is deleted. Duplicating and deleting leave the undo count at 1, as the shortcut system records
  // no step itself.
  const Case cases[] = {
      {"Escape deselects", {"Escape"}, false, false, 3, std::nullopt, 1},
      {"left Control Z undoes", {"ControlLeft", "KeyZ"}, false, false, 2, 1, 0},
      {"left Super Z undoes", {"MetaLeft", "KeyZ"}, false, false, 2, 1, 0},
      {"right Super Z undoes", {"MetaRight", "KeyZ"}, false, false, 2, 1, 0},
      {"right Control Z does nothing", {"ControlRight", "KeyZ"}, false, false, 3, 1, 1},
      {"Z alone does nothing", {"KeyZ"}, false, false, 3, 1, 1},
      {"Control D duplicates", {"ControlLeft", "KeyD"}, false, false, 4, 3, 1},
      {"Delete deletes", {"Delete"}, false, false, 2, std::nullopt, 1},
      {"Backspace with the modifier deletes", {"ControlLeft", "Backspace"}, false, false, 2, std::nullopt, 1},
      {"Delete and Backspace together delete one", {"Delete", "Backspace"}, false, false, 2, std::nullopt, 1},
      {"Escape and Delete together delete nothing", {"Escape", "Delete"}, false, false, 3, std::nullopt, 1},
      {"a text field keeps Control Z", {"ControlLeft", "KeyZ"}, true, false, 3, 1, 1},
      {"a modal transform keeps Delete", {"Delete"}, false, true, 3, 1, 1},
      {"a modal transform keeps its selection on Escape", {"Escape"}, false, true, 3, 1, 1},
  };
  for (const Case& c : cases) {
    Keys k;
    k.doc().def.parts = {part("a"), part("b")};
    // The first record stores the untitled state as an undo step, and the second, after "c" is
    // added, stores the two-part state. Dropping the front one leaves a single undo that leads
    // from three parts back to two.
    k.history().record(k.doc(), false);
    k.doc().def.parts.push_back(part("c"));
    k.history().record(k.doc(), false);
    ASSERT_EQ(k.history().undo.size(), 2u);
    k.history().undo.pop_front();  // keep one step: the two-part state
    // Index 1 exists with two parts as well as three, so the selection can stay at 1 through an
    // undo.
    k.doc().selected = 1;
    k.app.world().resource_mut<EditorUi>()->wants_keyboard = c.wants_keyboard;
    if (c.modal) k.doc().modal = ModalTransform{};
    auto& in = *k.app.world().resource_mut<engine::input::InputSnapshot>();
    // The keys stay down while the results are read; nothing has to be released, since the app is
    // used for this one frame.
    for (const char* n : c.keys) in.keys.press(engine::input::key(n));
    k.app.update(16ms);
    EXPECT_EQ(k.doc().def.parts.size(), c.parts) << c.what;
    EXPECT_EQ(k.doc().selected, c.selected) << c.what;
    EXPECT_EQ(k.history().undo.size(), c.undo_steps) << c.what;
  }
}

TEST(EditorHotkeys, SavingAsksForAFileOnlyWhenTheDocumentHasNone) {
  Keys k;
  // An untitled document has nowhere to be saved, so the shortcut only posts a request for the
  // dialog and leaves the path empty.
  k.press({"ControlLeft", "KeyS"});
  EXPECT_EQ(*k.app.world().resource<DialogReq>(), DialogReq::SaveAs);
  EXPECT_FALSE(k.doc().path);

  *k.app.world().resource_mut<DialogReq>() = DialogReq::None;
  // The document still has no path, so an accepted shortcut would post SaveAs again; None shows
  // that it was ignored.
  k.press({"ControlRight", "KeyS"});
  EXPECT_EQ(*k.app.world().resource<DialogReq>(), DialogReq::None) << "right Control is no modifier";

  const fs::path file = k.dir / "assets/composites/tower.json";
  k.doc().path = file;
  k.doc().def.name = "tower";
  // The capture starts before the key press so that it receives the message logged by the save.
  kelvo::testing::LogCapture log("kelvo_game::plugins::composite_editor");
  k.press({"MetaRight", "KeyS"});
  // With a path known, the file is written within the frame and no dialog is requested.
  EXPECT_EQ(*k.app.world().resource<DialogReq>(), DialogReq::None);
  EXPECT_EQ(composite::load(file)->name, "tower");
  EXPECT_TRUE(log.contains("salvato "));
}

}  // namespace
}  // namespace composite_editor

namespace composite_editor {
namespace {

// Compares the resources' change ticks, not their values. Both ticks must advance in both cases,
// even where the value ends up the same: the request stays None when there is a file, and the path
// stays empty when there is none.
TEST(EditorHotkeys, TheSaveShortcutMarksTheDocumentAndTheRequestChanged) {
  for (const bool has_path : {false, true}) {
    SCOPED_TRACE(has_path ? "a document with a file" : "an untitled document");
    Keys k;
    // The path is set before the ticks are read, so this write cannot be taken for a change made
    // by the shortcut.
    if (has_path) k.doc().path = k.dir / "tower.json";
    const auto doc_before = k.app.world().resource_ticks<Doc>()->changed;
    const auto req_before = k.app.world().resource_ticks<DialogReq>()->changed;
    k.press({"ControlLeft", "KeyS"});
    EXPECT_GT(k.app.world().resource_ticks<Doc>()->changed, doc_before);
    EXPECT_GT(k.app.world().resource_ticks<DialogReq>()->changed, req_before);
  }
}

}  // namespace
}  // namespace composite_editor
