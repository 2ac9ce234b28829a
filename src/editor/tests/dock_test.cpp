// The dock's tree: the default layout's leaves, and moving and closing tabs
// with the tree kept binary and free of empty leaves.

#include <gtest/gtest.h>

#include "editor/dock.hpp"

namespace composite_editor {
namespace {

using enum EditorTab;

// The leaves' tabs in drawing order.
std::vector<std::vector<EditorTab>> leaves(const DockNode& root) {
  // Tabs are copied out, so the result stays valid when the tree changes afterwards. The size of
  // the rectangle does not matter, since only the order of the leaves and their tabs are read.
  std::vector<std::vector<EditorTab>> out;
  for (const LeafRect& l : layout_leaves(root, DockRect{{0, 0}, {100, 100}})) out.push_back(l.leaf->tabs);
  return out;
}

TEST(Dock, DefaultLayoutGivesEachLeafItsShareOfTheArea) {
  const Dock d = Dock::default_layout();
  // Both sides are 1000 long, so a fraction times 1000 is a length in the area. The top at 50
  // makes the y check depend on the area's offset too.
  const DockRect area{{0.0f, 50.0f}, {1000.0f, 1050.0f}};
  const auto rects = layout_leaves(d.root, area);
  ASSERT_EQ(rects.size(), 4u);
  struct Want {
    std::vector<EditorTab> tabs;
    float x, y, w, h;  // fractions of the area
  };
  // The widths are nested shares: Inspector takes 0.22 of the whole, Hierarchy 0.22 of the
  // remaining 0.78, which is 0.1716, and the middle column keeps 0.78 - 0.1716 = 0.6084. That
  // column is then cut 0.68 to 0.32 in height.
  const Want want[] = {{{Hierarchy}, 0.0f, 0.0f, 0.1716f, 1.0f},
                       {{Viewport}, 0.1716f, 0.0f, 0.6084f, 0.68f},
                       {{Gallery, Models, World}, 0.1716f, 0.68f, 0.6084f, 0.32f},
                       {{Inspector}, 0.78f, 0.0f, 0.22f, 1.0f}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const DockRect& r = rects[i].rect;
    EXPECT_EQ(rects[i].leaf->tabs, want[i].tabs);
    // Each side that meets a splitter gives up half its width.
    EXPECT_NEAR(r.min[0], want[i].x * 1000.0f, SPLITTER_WIDTH);
    EXPECT_NEAR(r.min[1], 50.0f + want[i].y * 1000.0f, SPLITTER_WIDTH);
    // The middle column meets a splitter on both sides and so gives up two halves, one full
    // SPLITTER_WIDTH, which is why the tolerance is no smaller.
    EXPECT_NEAR(r.width(), want[i].w * 1000.0f, SPLITTER_WIDTH);
    EXPECT_NEAR(r.height(), want[i].h * 1000.0f, SPLITTER_WIDTH);
  }
  EXPECT_EQ(rects[2].leaf->active, 0u) << "Gallery is the active tab of its leaf";
  EXPECT_TRUE(d.floating.empty());
}

TEST(Dock, ClosingTabsCollapsesEmptyLeavesIntoTheirSiblings) {
  Dock d = Dock::default_layout();
  ASSERT_TRUE(d.remove(Hierarchy));
  // Hierarchy's leaf held one tab, so it goes, and its sibling, the split of Viewport and Gallery,
  // takes the place of their parent.
  EXPECT_EQ(leaves(d.root), (std::vector<std::vector<EditorTab>>{{Viewport}, {Gallery, Models, World}, {Inspector}}));
  EXPECT_FALSE(d.remove(Hierarchy)) << "a closed tab stays closed";
  ASSERT_TRUE(d.remove(Gallery));
  // `active` is an index: with Gallery gone from place 0, the same index now means Models.
  EXPECT_EQ(d.find(Models)->tabs[d.find(Models)->active], Models) << "the next tab slides into the active place";
  // The last leaf has no sibling to collapse into, so the root itself remains as an empty leaf.
  for (EditorTab t : {Viewport, Models, World, Inspector}) d.remove(t);
  EXPECT_TRUE(d.root.leaf());
  EXPECT_TRUE(d.root.tabs.empty());
}

TEST(Dock, MovingATabSplitsTheTargetOrJoinsItsTabs) {
  struct Case {
    const char* what;
    DockZone zone;
    std::vector<std::vector<EditorTab>> want;
  };
  // Centre appends to the target's tabs, Left and Top put the new leaf before the target, Right
  // and Bottom after it. Only drawing order is compared, so left and top expect the same lists, as
  // do right and bottom.
  const Case cases[] = {
      {"centre", DockZone::Centre, {{Hierarchy}, {Gallery, Models, World}, {Inspector, Viewport}}},
      {"left", DockZone::Left, {{Hierarchy}, {Gallery, Models, World}, {Viewport}, {Inspector}}},
      {"right", DockZone::Right, {{Hierarchy}, {Gallery, Models, World}, {Inspector}, {Viewport}}},
      {"top", DockZone::Top, {{Hierarchy}, {Gallery, Models, World}, {Viewport}, {Inspector}}},
      {"bottom", DockZone::Bottom, {{Hierarchy}, {Gallery, Models, World}, {Inspector}, {Viewport}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dock d = Dock::default_layout();
    // The target is looked up while Viewport still has its own leaf; taking the tab out then
    // empties and collapses that leaf before the move is complete.
    d.move(Viewport, d.find(Inspector), c.zone);
    EXPECT_EQ(leaves(d.root), c.want);
    const DockNode* target = d.find(Viewport);
    EXPECT_EQ(target->tabs[target->active], Viewport) << "the dropped tab is active";
  }
}

TEST(Dock, ATabDraggedIntoAFloatingWindowAndBackRestoresTheLayout) {
  Dock d = Dock::default_layout();
  // A null target means no leaf to join: the tab gets a floating window with a tree of its own at
  // the given position.
  d.move(Viewport, nullptr, DockZone::Centre, {300.0f, 200.0f});
  ASSERT_EQ(d.floating.size(), 1u);
  EXPECT_EQ(d.floating[0].root.tabs, std::vector<EditorTab>{Viewport});
  EXPECT_EQ(d.floating[0].pos, (std::array<float, 2>{300.0f, 200.0f}));
  EXPECT_EQ(leaves(d.root), (std::vector<std::vector<EditorTab>>{{Hierarchy}, {Gallery, Models, World}, {Inspector}}));
  // Back on top of the Gallery's leaf: the floating window goes away.
  d.move(Viewport, d.find(Gallery), DockZone::Top);
  EXPECT_TRUE(d.floating.empty());
  EXPECT_EQ(leaves(d.root), (std::vector<std::vector<EditorTab>>{{Hierarchy}, {Viewport}, {Gallery, Models, World}, {Inspector}}));
  // Dropped on the centre of its own leaf: nothing changes.
  const DockNode before = d.root;
  // Compared as a whole node below, which is stricter than the list of tabs from leaves().
  d.move(Gallery, d.find(Gallery), DockZone::Centre);
  EXPECT_EQ(d.root, before);
  // A lone tab split against its own leaf stays where it is.
  d.move(Hierarchy, d.find(Hierarchy), DockZone::Left);
  EXPECT_EQ(leaves(d.root), (std::vector<std::vector<EditorTab>>{{Hierarchy}, {Viewport}, {Gallery, Models, World}, {Inspector}}));
}

// A drop near a side splits the leaf there, and one in the middle joins its tabs.
TEST(Dock, DropZonesFollowTheNearestSideOutsideTheMiddle) {
  const DockRect leaf{{0, 0}, {200, 100}};
  struct Case {
    float x, y;
    DockZone zone;
  };
  // Distance counts relative to the leaf's size: 45 from the left of 200 is 0.225 and gives Left,
  // while 30 from the top of 100 is 0.30 and still Centre, though fewer units away. At x = 55, or
  // 0.275, the left zone has ended.
  for (const Case& c : {Case{100, 50, DockZone::Centre}, Case{10, 50, DockZone::Left}, Case{190, 50, DockZone::Right},
                        Case{100, 5, DockZone::Top}, Case{100, 95, DockZone::Bottom}, Case{55, 30, DockZone::Centre},
                        Case{45, 50, DockZone::Left}}) {
    EXPECT_EQ(drop_zone(leaf, c.x, c.y), c.zone) << c.x << ", " << c.y;
  }
  // A side zone covers half the leaf, so Right starts at x = 100 of 200 and keeps the full height.
  EXPECT_EQ(zone_rect(leaf, DockZone::Right), (DockRect{{100, 0}, {200, 100}}));
  EXPECT_EQ(zone_rect(leaf, DockZone::Bottom), (DockRect{{0, 50}, {200, 100}}));
}

}  // namespace
}  // namespace composite_editor
