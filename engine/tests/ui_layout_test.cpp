// Flexbox layout over plain node trees: each case is a tree with the
// rectangles (in viewport pixels) its nodes must get.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kelvo/engine/ui/layout.hpp"

namespace engine::ui {
namespace {

using NodeId = LayoutTree::NodeId;

// Text stand-in: words of 10 px per character, spaces 10 px, 20 px lines,
// wrapped greedily at spaces to the offered width.
class FakeText final : public Measure {
 public:
  // Keeps the pixel width of each word: "aaaa bbb" becomes {40, 30}. Runs of spaces and an empty
  // text add no words.
  explicit FakeText(std::string text) {
    std::size_t start = 0;
    // After the last word `start` becomes size + 1, which ends the loop. With a trailing space it
    // equals the size once, and that pass adds nothing.
    while (start <= text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) words_.push_back(10.0f * static_cast<float>(end - start));
      start = end + 1;
    }
  }
  // A known width beats the offered one, and both height arguments are ignored. "aaaa bbbb cccc"
  // offered 100 px: 40, then 40 + 10 + 40 = 90 fits, and 90 + 10 + 40 = 140 does not, so there are
  // two lines and the result is 100 × 40.
  glm::vec2 measure(std::optional<float> known_w, std::optional<float>, AvailableSpace w, AvailableSpace) override {
    float limit;
    if (known_w) {
      limit = *known_w;
    } else if (w.kind == AvailableSpace::Kind::MinContent) {
      // With no room, each word after the first starts a new line, so the result is the width of
      // the longest word.
      limit = 0.0f;
    } else if (w.kind == AvailableSpace::Kind::MaxContent) {
      // Wide enough that the text stays on one line.
      limit = 1e9f;
    } else {
      limit = w.value;
    }
    float widest = 0, line = 0;
    // A text without words has no line and so no height.
    int lines = words_.empty() ? 0 : 1;
    for (float word : words_) {
      // The 10 is the space before the word. A word is never split: on an empty line it is placed
      // even if it is wider than the limit.
      if (line > 0 && line + 10.0f + word > limit) {
        widest = std::max(widest, line);
        line = word;
        ++lines;
      } else {
        line += (line > 0 ? 10.0f : 0.0f) + word;
      }
    }
    // The loop records a line only when it breaks, so the last one is still to be compared.
    widest = std::max(widest, line);
    // Wrapped text fills the width it was offered.
    if (lines > 1 && w.is_definite()) widest = std::max(widest, w.value);
    // A known width is returned as given, even if a word sticks out of it.
    return {known_w ? *known_w : widest, 20.0f * static_cast<float>(lines)};
  }

 private:
  std::vector<float> words_;
};

// One node of a test tree together with the rectangle it must get. The rectangle is measured from
// the viewport's corner, not from the parent, and the name labels failed checks.
struct NodeCase {
  std::string name;
  Node style;
  // Holding its own type is allowed: std::vector accepts an element type that is still incomplete
  // at this point.
  std::vector<NodeCase> children = {};
  glm::vec4 expect{-1.0f};  // x, y, width, height; negative width: not checked
  // Empty means a plain box; otherwise the node is measured by a FakeText.
  std::string text = {};
};

// Ties a tree node to its description. The pointer leads into the Case, which must outlive this
// entry and stay unmodified.
struct Built {
  NodeId id;
  const NodeCase* node_case;
};

// Adds the node and then its subtree, depth first, and records each node in `all` so that the test
// can walk them without recursion.
NodeId build(LayoutTree& tree, const NodeCase& s, std::vector<Built>& all) {
  NodeId id = tree.add(s.style);
  all.push_back({id, &s});
  if (!s.text.empty()) tree.set_measure(id, std::make_shared<FakeText>(s.text));
  std::vector<NodeId> kids;
  for (const NodeCase& c : s.children) kids.push_back(build(tree, c, all));
  // Attached after the recursion, when the ids of the direct children are known.
  tree.set_children(id, kids);
  return id;
}

// Layout locations are relative to the parent, so the sum of the offsets is carried down. A child
// at (10, 10) in a parent at (16, 534) is recorded at (26, 544).
void absolute_rects(const LayoutTree& tree, NodeId id, glm::vec2 origin, std::map<NodeId, glm::vec4>& out) {
  const Layout& l = tree.layout(id);
  const glm::vec2 at = origin + l.location;
  out[id] = {at.x, at.y, l.size.x, l.size.y};
  for (NodeId c : tree.children(id)) absolute_rects(tree, c, at, out);
}

// A tree and the viewport it is laid out in. The second viewport member is the scale factor, 1
// unless a case sets it.
struct Case {
  std::string name;
  NodeCase root;
  Viewport viewport{{800.0f, 600.0f}, 1.0f};
  // GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// A node without children or text.
NodeCase leaf(std::string name, Node style, glm::vec4 expect) { return NodeCase{std::move(name), style, {}, expect}; }
Node sized(float w, float h) { return Node{.width = px(w), .height = px(h)}; }

// The expected rectangles are worked out by hand from the flexbox rules. A node without one keeps
// the default and is not compared.
std::vector<Case> cases() {
  std::vector<Case> v;
  // b starts after padding, a and the gap: 10 + 50 + 5 = 65. Both have a height of their own, so
  // neither is stretched.
  v.push_back({"row with padding and column gap",
               {"root",
                Node{.width = px(400), .height = px(100), .padding = UiRect::all(px(10)), .column_gap = px(5)},
                {leaf("a", sized(50, 20), {10, 10, 50, 20}), leaf("b", sized(60, 30), {65, 10, 60, 30})},
                {0, 0, 400, 100}}});
  // Children get 300 - 2 × 4 = 292 across. The second starts at 4 + 20 + 6 = 30, and the auto
  // height of the root is 4 + 20 + 6 + 20 + 4 = 54.
  v.push_back({"column stretches children across and adds row gaps",
               {"root",
                Node{.width = px(300), .padding = UiRect::all(px(4)), .flex_direction = FlexDirection::Column,
                     .row_gap = px(6)},
                {leaf("a", Node{.height = px(20)}, {4, 4, 292, 20}), leaf("b", Node{.height = px(20)}, {4, 30, 292, 20})},
                {0, 0, 300, 54}}});
  // The items use 100 of 200 px, so the free 100 px come first. Across, a sits at (100 - 20) / 2 =
  // 40 and b at (100 - 40) / 2 = 30.
  v.push_back({"justify end and align center",
               {"root",
                Node{.width = px(200), .height = px(100), .justify_content = JustifyContent::End,
                     .align_items = AlignItems::Center},
                {leaf("a", sized(50, 20), {100, 40, 50, 20}), leaf("b", sized(50, 40), {150, 30, 50, 40})}}});
  // Between: 150 free px make two gaps of 75, so b2 is at 125. Around: 100 free px give each item
  // 50, half on either side, so 25 and then 25 + 100 + 50 = 175. Evenly: three equal gaps of 100 /
  // 3.
  v.push_back({"space between, around and evenly",
               {"root",
                Node{.width = px(300), .flex_direction = FlexDirection::Column},
                {NodeCase{"between", Node{.height = px(10), .justify_content = JustifyContent::SpaceBetween},
                      {leaf("b1", sized(50, 10), {0, 0, 50, 10}), leaf("b2", sized(50, 10), {125, 0, 50, 10}),
                       leaf("b3", sized(50, 10), {250, 0, 50, 10})}},
                 NodeCase{"around", Node{.height = px(10), .justify_content = JustifyContent::SpaceAround},
                      {leaf("a1", sized(100, 10), {25, 10, 100, 10}), leaf("a2", sized(100, 10), {175, 10, 100, 10})}},
                 NodeCase{"evenly", Node{.height = px(10), .justify_content = JustifyContent::SpaceEvenly},
                      {leaf("e1", sized(100, 10), {100.0f / 3, 20, 100, 10}),
                       leaf("e2", sized(100, 10), {500.0f / 3, 20, 100, 10})}}}}});
  // c takes its 60 px first; the other 240 are split 1 : 2 into 80 and 160.
  v.push_back({"grow shares the free space by factor",
               {"root",
                Node{.width = px(300), .height = px(10)},
                {leaf("a", Node{.flex_grow = 1}, {0, 0, 80, 10}), leaf("b", Node{.flex_grow = 2}, {80, 0, 160, 10}),
                 leaf("c", Node{.width = px(60)}, {240, 0, 60, 10})}}});
  // The items are 60 px too wide together, and equal shares would make both 50. The minimum holds
  // a at 70, so b gives up the rest and ends at 30.
  v.push_back({"shrink by base size, held by an explicit minimum",
               {"root",
                Node{.width = px(100), .height = px(10)},
                {leaf("a", Node{.width = px(80), .min_width = px(70)}, {0, 0, 70, 10}),
                 leaf("b", Node{.width = px(80)}, {70, 0, 30, 10})}}});
  // Percentages refer to the 380 × 180 px inside the padding: 50% is 190, 25% is 95 and half the
  // height is 90. The `vh` length ignores the parent: 10% of 600 is 60.
  v.push_back({"percentages of the content box and viewport height",
               {"root",
                Node{.width = px(400), .height = px(200), .padding = UiRect::all(px(10))},
                {leaf("half", Node{.width = percent(50), .height = vh(10)}, {10, 10, 190, 60}),
                 leaf("quarter", Node{.width = percent(25), .height = percent(50)}, {200, 10, 95, 90})}}});
  // Insets count from the inner edge of the 2 px border, here 2 to 398 across and 2 to 298 down.
  // The chip is at 398 - 3 - 20 = 375, the strip at 298 - 22 - 30 = 246. The absolute nodes take
  // no room, so the one in flow still starts at (2, 2).
  v.push_back({"absolute children placed by insets inside the border",
               {"root",
                Node{.width = px(400), .height = px(300), .border = UiRect::all(px(2))},
                {leaf("chip",
                      Node{.position_type = PositionType::Absolute, .right = px(3), .top = px(2), .width = px(20),
                           .height = px(10)},
                      {375, 4, 20, 10}),
                 leaf("strip",
                      Node{.position_type = PositionType::Absolute, .left = px(0), .right = px(0), .bottom = px(22),
                           .height = px(30)},
                      {2, 246, 396, 30}),
                 leaf("cover",
                      Node{.position_type = PositionType::Absolute, .left = px(0), .top = px(0), .width = percent(100),
                           .height = percent(100)},
                      {2, 2, 396, 296}),
                 leaf("in flow", sized(50, 50), {2, 2, 50, 50})}}});
  // The height comes from the content, 10 + 30 + 10 = 50, and must be known before the bottom
  // inset can place the panel: 600 - 16 - 50 = 534. The row is 240 - 2 × 11.5 = 217 wide.
  v.push_back({"absolute root in the viewport",
               {"panel",
                Node{.position_type = PositionType::Absolute, .left = px(16), .bottom = px(16), .width = px(240),
                     .padding = UiRect{px(11.5), px(11.5), px(10), px(10)}, .flex_direction = FlexDirection::Column},
                {leaf("row", Node{.height = px(30)}, {27.5, 544, 217, 30})},
                {16, 534, 240, 50}}});
  // Three items and two gaps are exactly 200 px, which must still count as fitting. The fourth
  // opens a line at 20 + 5 = 25.
  v.push_back({"wrap into lines with row and column gaps",
               {"root",
                Node{.width = px(200), .flex_wrap = FlexWrap::Wrap, .row_gap = px(5), .column_gap = px(10)},
                {leaf("1", sized(60, 20), {0, 0, 60, 20}), leaf("2", sized(60, 20), {70, 0, 60, 20}),
                 leaf("3", sized(60, 20), {140, 0, 60, 20}), leaf("4", sized(60, 20), {0, 25, 60, 20}),
                 leaf("5", sized(60, 20), {70, 25, 60, 20})},
                {0, 0, 200, 45}}});
  // In one line the bar would need 4 × 58 + 3 × 8 + 20 = 276 px, but its floor is one item plus
  // padding, 78, so it can shrink to 150. Of the 130 px inside, two items use 58 + 8 + 58 = 124,
  // giving two lines and a height of 10 + 58 + 8 + 58 + 10 = 144.
  v.push_back({"a wrapping row shrinks to its widest item, not the sum of them",
               {"root",
                Node{.width = px(150), .align_items = AlignItems::Start},
                {NodeCase{"bar",
                      Node{.padding = UiRect::all(px(10)), .flex_wrap = FlexWrap::Wrap, .row_gap = px(8), .column_gap = px(8)},
                      {leaf("1", sized(58, 58), {10, 10, 58, 58}), leaf("2", sized(58, 58), {76, 10, 58, 58}),
                       leaf("3", sized(58, 58), {10, 76, 58, 58}), leaf("4", sized(58, 58), {76, 76, 58, 58})},
                      {0, 0, 150, 144}}}}});
  // b starts at 50 + 4 = 54: the hidden node brings no second gap either.
  v.push_back({"display none takes no space",
               {"root",
                Node{.width = px(300), .height = px(20), .column_gap = px(4)},
                {leaf("a", sized(50, 20), {0, 0, 50, 20}),
                 leaf("gone", Node{.display = Display::None, .width = px(50), .height = px(20)}, {0, 0, 0, 0}),
                 leaf("b", sized(50, 20), {54, 0, 50, 20})}}});
  // The row has room for 500 + 10 px, so the cut to 300 comes from the maximum and not from
  // shrinking. The next item starts at the clamped width.
  v.push_back({"min and max clamp the style size",
               {"root",
                Node{.width = px(600), .height = px(100), .align_items = AlignItems::Start},
                {leaf("capped", Node{.width = px(500), .height = px(10), .max_width = px(300)}, {0, 0, 300, 10}),
                 leaf("floored", Node{.width = px(10), .height = px(10), .min_height = px(40)}, {300, 0, 10, 40})}}});
  // 11.5 + 30 + 11.5 = 53: positions and sizes are not rounded to whole pixels.
  v.push_back({"fractional padding keeps fractions",
               {"root",
                Node{.padding = UiRect{px(11.5), px(11.5), px(10), px(10)}},
                {leaf("a", sized(30, 30), {11.5, 10, 30, 30})},
                {0, 0, 53, 50}}});
  // Icon, gap and label are 34 + 2 + 20 = 56 px high in a content box of 67, which leaves 5.5
  // above them: the icon is at 5.5 + 5.5 = 11 and the label at 11 + 34 + 2 = 47. The chip is out
  // of flow and does not shift them.
  v.push_back({"button: column, centred icon and label, absolute chip",
               {"button",
                Node{.width = px(78), .height = px(78), .padding = UiRect::all(px(5.5)),
                     .flex_direction = FlexDirection::Column, .justify_content = JustifyContent::Center,
                     .align_items = AlignItems::Center, .row_gap = px(2)},
                {leaf("icon", sized(34, 34), {22, 11, 34, 34}),
                 NodeCase{"label", Node{}, {}, {14, 47, 50, 20}, "House"},
                 leaf("chip",
                      Node{.position_type = PositionType::Absolute, .right = px(3), .top = px(2), .width = px(12),
                           .height = px(12)},
                      {63, 2, 12, 12})}}});
  // The text needs 140 px on one line and gets 100, hence two lines of 20 px.
  v.push_back({"text wraps to the width it is given",
               {"root",
                Node{.width = px(100), .flex_direction = FlexDirection::Column},
                {NodeCase{"text", Node{}, {}, {0, 0, 100, 40}, "aaaa bbbb cccc"}}}});
  // Nothing limits the width below the viewport's 800 px, so the text keeps its 140 px line and
  // the root adds 5 px on each side.
  v.push_back({"text in an auto-sized row shrink-wraps its widest line",
               {"root",
                Node{.padding = UiRect::all(px(5))},
                {NodeCase{"text", Node{}, {}, {5, 5, 140, 20}, "aaaa bbbb cccc"}},
                {0, 0, 150, 30}}});
  // Each text wants 90 px. The missing 80 are shared equally, leaving 50 each, which is above the
  // 40 px of the longest word and makes both wrap.
  v.push_back({"texts in a row share the width down to their longest words",
               {"root",
                Node{.width = px(100), .align_items = AlignItems::Start},
                {NodeCase{"one", Node{}, {}, {0, 0, 50, 40}, "aaaa bbbb"}, NodeCase{"two", Node{}, {}, {50, 0, 50, 40}, "cccc dddd"}}}});
  // The description is capped at 240 px and breaks into four lines, 80 px high. The title needs
  // just 90 px but is stretched to the 240 of the column, and the box ends at 240 + 20 = 260,
  // below its maximum.
  v.push_back({"column with a maximum width wraps its text",
               {"tooltip",
                Node{.max_width = px(290), .padding = UiRect::all(px(10)), .flex_direction = FlexDirection::Column},
                {NodeCase{"title", Node{}, {}, {10, 10, 240, 20}, "Warehouse"},
                 NodeCase{"desc", Node{.max_width = px(240)}, {}, {10, 30, 240, 80},
                      "stores goods for the village until the carriers come and take them"}},
                {0, 0, 260, 120}}});
  // With shrinking off the rows keep their 40 px and run past the end of the area: the fourth is
  // at 5 + 3 × 50 = 155. They have no width of their own, so the area is as wide as its padding.
  v.push_back({"scroll area: content size counts every child and the end padding",
               {"area",
                Node{.height = px(100), .padding = UiRect::all(px(5)), .flex_direction = FlexDirection::Column,
                     .row_gap = px(10), .overflow = Overflow::scroll_y()},
                {leaf("r1", Node{.height = px(40), .flex_shrink = 0}, {5, 5, 0, 40}),
                 leaf("r2", Node{.height = px(40), .flex_shrink = 0}, {5, 55, 0, 40}),
                 leaf("r3", Node{.height = px(40), .flex_shrink = 0}, {5, 105, 0, 40}),
                 leaf("r4", Node{.height = px(40), .flex_shrink = 0}, {5, 155, 0, 40})},
                {0, 0, 10, 100}}});
  // Styles are in logical pixels, results in physical ones: the 5 px padding puts the child at 10.
  v.push_back({"scale factor doubles logical lengths",
               {"root",
                Node{.width = px(100), .height = px(50), .padding = UiRect::all(px(5))},
                {leaf("a", sized(20, 10), {10, 10, 40, 20})},
                {0, 0, 200, 100}},
               {{800.0f, 600.0f}, 2.0f}});
  return v;
}

// Empty: it exists to give the parameterised test its parameter type.
class LayoutCases : public ::testing::TestWithParam<Case> {};

// Builds the tree of one case, lays it out once and compares each node that has an expected
// rectangle.
TEST_P(LayoutCases, NodesGetTheirRectangles) {
  const Case& c = GetParam();
  LayoutTree tree;
  std::vector<Built> all;
  NodeId root = build(tree, c.root, all);
  tree.compute_root(root, c.viewport);
  std::map<NodeId, glm::vec4> rects;
  absolute_rects(tree, root, {0, 0}, rects);
  for (const Built& b : all) {
    if (b.node_case->expect.z < 0) continue;
    const glm::vec4 got = rects[b.id];
    const glm::vec4 want = b.node_case->expect;
    // The tolerance covers float error in values such as 100 / 3.
    EXPECT_NEAR(got.x, want.x, 0.01) << b.node_case->name;
    EXPECT_NEAR(got.y, want.y, 0.01) << b.node_case->name;
    EXPECT_NEAR(got.z, want.z, 0.01) << b.node_case->name;
    EXPECT_NEAR(got.w, want.w, 0.01) << b.node_case->name;
  }
}

// GoogleTest allows letters, digits and underscores in these names, so other characters become
// underscores. Two case names that differ only in such characters would clash.
INSTANTIATE_TEST_SUITE_P(Trees, LayoutCases, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string n;
  // The cast is needed because `std::isalnum` is undefined for negative char values.
  for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

TEST(Layout, ScrollContentSizeAndVisibleSize) {
  LayoutTree tree;
  NodeId area = tree.add(Node{.height = px(100), .padding = UiRect::all(px(5)), .flex_direction = FlexDirection::Column,
                              .row_gap = px(10), .overflow = Overflow::scroll_y()});
  std::vector<NodeId> rows;
  // Without `flex_shrink = 0` the rows could be squeezed into the area, leaving nothing to scroll.
  for (int i = 0; i < 4; ++i) rows.push_back(tree.add(Node{.height = px(40), .flex_shrink = 0}));
  tree.set_children(area, rows);
  tree.compute_root(area, {{800, 600}, 1.0f});
  EXPECT_FLOAT_EQ(tree.layout(area).size.y, 100.0f);
  // 5 + 4 × 40 + 3 × 10 + 5
  EXPECT_FLOAT_EQ(tree.layout(area).content_size.y, 200.0f);

  // Content shorter than the area.
  tree.set_children(area, {rows[0]});
  tree.compute_root(area, {{800, 600}, 1.0f});
  // 5 + 40 + 5, with no gap for a single row. The content size is not raised to the 100 px of the
  // area.
  EXPECT_FLOAT_EQ(tree.layout(area).content_size.y, 50.0f);
}

// Counts the layouts done after different kinds of change. The counters are reset before each
// measured step, and the steps build on one another in one tree.
TEST(Layout, UnchangedTreeIsServedFromTheCache) {
  LayoutTree tree;
  NodeId root = tree.add(Node{.width = percent(100), .flex_direction = FlexDirection::Column});
  std::vector<NodeId> panels;
  for (int i = 0; i < 10; ++i) {
    NodeId panel = tree.add(Node{.padding = UiRect::all(px(4)), .column_gap = px(3)});
    std::vector<NodeId> kids;
    for (int k = 0; k < 10; ++k) {
      NodeId t = tree.add(Node{});
      tree.set_measure(t, std::make_shared<FakeText>("word " + std::to_string(k)));
      kids.push_back(t);
    }
    tree.set_children(panel, kids);
    panels.push_back(panel);
  }
  tree.set_children(root, panels);
  const Viewport vp{{1280, 720}, 1.0f};
  EXPECT_TRUE(tree.compute_root(root, vp));
  const std::uint64_t full = tree.layouts_computed();
  // One root, ten panels and a hundred texts, each laid out at least once.
  EXPECT_GE(full, 111u);

  tree.reset_counters();
  // The return value tells whether there was work to do, not whether anything moved: below it is
  // true for a text of equal size.
  EXPECT_FALSE(tree.compute_root(root, vp));
  EXPECT_EQ(tree.layouts_computed(), 0u);

  // Writing an equal style is no change.
  EXPECT_FALSE(tree.set_style(panels[3], tree.style(panels[3])));
  EXPECT_FALSE(tree.compute_root(root, vp));

  // A text of the same size is asked its few cached sizes again, and its
  // panel and the root are not laid out at all; nothing moves.
  tree.take_changed();
  // Replaces "word 2": again four letters and one, so its size is the same at any width. The list
  // of changes was emptied just before, so what it holds later comes from this step.
  tree.set_measure(tree.children(panels[5])[2], std::make_shared<FakeText>("abcd 2"));
  tree.reset_counters();
  EXPECT_TRUE(tree.compute_root(root, vp));
  EXPECT_LT(tree.layouts_computed(), 10u);
  EXPECT_TRUE(tree.take_changed().empty());

  // One text edited: its panel and the root are laid out again, the other
  // panels come from their caches.
  const NodeId edited = tree.children(panels[3])[0];
  // The first text of the panel, so a wider one pushes the other nine along.
  const float before = tree.layout(edited).size.x;
  tree.set_measure(edited, std::make_shared<FakeText>("a much longer text"));
  tree.reset_counters();
  EXPECT_TRUE(tree.compute_root(root, vp));
  EXPECT_LT(tree.layouts_computed(), full / 3);
  EXPECT_GT(tree.layout(edited).size.x, before);
  // Its siblings moved along; the other panels did not.
  const std::vector<NodeId> moved = tree.take_changed();
  for (NodeId sibling : tree.children(panels[3]))
    EXPECT_NE(std::find(moved.begin(), moved.end(), sibling), moved.end());
  // This also rules out the root: it is laid out again, but its own rectangle stays the same.
  for (NodeId m : moved) EXPECT_TRUE(m == panels[3] || tree.parent(m) == panels[3]) << m;

  // A new viewport invalidates everything.
  tree.reset_counters();
  EXPECT_TRUE(tree.compute_root(root, {{1920, 1080}, 1.0f}));
  EXPECT_GE(tree.layouts_computed(), full);
}

// A tree kept twice: laid out incrementally as it changes, and built afresh
// from the same description for every comparison.
class TwinTrees {
 public:
  // One node of the description. Nodes refer to each other by index, and a removed one stays in
  // place with `alive` off, so that the indices of the others do not shift.
  struct Desc {
    Node style = {};
    std::string text = {};  // none: no measure
    // In child order, which the layout depends on.
    std::vector<int> kids = {};
    // -1 marks the root.
    int parent = -1;
    bool alive = true;
  };

  // The order of the `add` calls fixes the node numbers that the named test steps use: root 0,
  // rows at 1, 6, 11 and 16 with their four nodes after them, the bar 21, its chips 22 to 27, the
  // panel 28 and its text 29.
  TwinTrees() {
    // A page: a column of rows (label, value, a fixed button), a wrapping
    // bar of chips and an absolute panel with a text.
    root_ = add(-1, Node{.width = px(400), .padding = UiRect::all(px(6)), .flex_direction = FlexDirection::Column,
                         .row_gap = px(4)});
    for (int i = 0; i < 4; ++i) {
      const int row = add(root_, Node{.align_items = AlignItems::Center, .column_gap = px(5)});
      add(row, Node{.flex_grow = 1}, "label number " + std::to_string(i));
      add(row, Node{}, std::to_string(i * 10));
      const int button = add(row, Node{.width = px(40), .height = px(24), .justify_content = JustifyContent::Center});
      add(button, Node{}, "ok");
    }
    const int bar = add(root_, Node{.flex_wrap = FlexWrap::Wrap, .row_gap = px(3), .column_gap = px(3)});
    for (int i = 0; i < 6; ++i) add(bar, Node{.padding = UiRect::all(px(2))}, "chip" + std::to_string(i));
    const int panel = add(root_, Node{.position_type = PositionType::Absolute, .right = px(4), .top = px(4),
                                      .max_width = px(120), .padding = UiRect::all(px(3))});
    add(panel, Node{}, "a panel text that wraps");
  }

  // Appends to the description and the live tree together, so one index serves both. The new node
  // becomes the last child of `parent`, or stands alone if that is -1.
  int add(int parent, Node style, std::string text = {}) {
    const int i = static_cast<int>(desc_.size());
    desc_.push_back({style, text, {}, parent});
    ids_.push_back(live_.add(style));
    if (!text.empty()) live_.set_measure(ids_[i], std::make_shared<FakeText>(text));
    if (parent >= 0) {
      desc_[parent].kids.push_back(i);
      sync_children(parent);
    }
    return i;
  }
  // Updates both sides. The live tree gets a new measure object each time, even for an equal text.
  void set_text(int i, std::string text) {
    desc_[i].text = text;
    live_.set_measure(ids_[i], std::make_shared<FakeText>(text));
  }
  void set_style(int i, Node style) {
    desc_[i].style = style;
    live_.set_style(ids_[i], style);
  }
  // Removes the node and its subtree.
  void remove(int i) {
    // A list of nodes still to visit instead of recursion; each node taken from it adds its own
    // children.
    std::vector<int> todo{i};
    while (!todo.empty()) {
      const int n = todo.back();
      todo.pop_back();
      desc_[n].alive = false;
      live_.remove(ids_[n]);
      for (int k : desc_[n].kids) todo.push_back(k);
    }
    // Only the top node has to leave a list that is still in use. The live tree unlinks removed
    // nodes itself, so the parent is not synced.
    if (const int p = desc_[i].parent; p >= 0) std::erase(desc_[p].kids, i);
  }
  // Puts the node last under its new parent. It must not be the root, which has no parent to
  // leave, and the target must not lie in its own subtree. Syncing the new parent is enough, as
  // `set_children` takes a node away from its old one.
  void move(int i, int parent) {
    std::erase(desc_[desc_[i].parent].kids, i);
    desc_[i].parent = parent;
    desc_[parent].kids.push_back(i);
    sync_children(parent);
  }
  // Walks up from `of`, starting with that node itself, so a node counts as its own ancestor. This
  // keeps a caller from moving a node into itself.
  bool is_ancestor(int a, int of) const {
    for (int p = of; p >= 0; p = desc_[p].parent)
      if (p == a) return true;
    return false;
  }
  std::vector<int> alive() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < desc_.size(); ++i)
      if (desc_[i].alive) out.push_back(static_cast<int>(i));
    return out;
  }
  // For reading: a change made through this reference does not reach the live tree. A later `add`
  // may move the storage, so the reference must not be kept.
  Desc& desc(int i) { return desc_[i]; }
  int root() const { return root_; }

  // Lays out the live tree and a fresh one; every displayed node (and each
  // node taken out by display none) must have exactly the same layout.
  void check(const std::string& step) {
    // The live tree may reuse its caches here; the fresh one below has none to use.
    live_.compute_root(ids_[root_], viewport_);
    LayoutTree fresh;
    std::map<int, NodeId> fresh_ids;
    // A lambda cannot name itself, so it is passed to itself as `self`. The explicit return type
    // is needed for the recursion.
    auto build = [&](auto&& self, int i) -> NodeId {
      const NodeId id = fresh.add(desc_[i].style);
      fresh_ids[i] = id;
      if (!desc_[i].text.empty()) fresh.set_measure(id, std::make_shared<FakeText>(desc_[i].text));
      std::vector<NodeId> kids;
      for (int k : desc_[i].kids) kids.push_back(self(self, k));
      fresh.set_children(id, kids);
      return id;
    };
    fresh.compute_root(build(build, root_), viewport_);
    auto compare = [&](auto&& self, int i) -> void {
      const Layout& got = live_.layout(ids_[i]);
      const Layout& want = fresh.layout(fresh_ids[i]);
      // Compared without tolerance: a reused result has to equal the newly computed one bit for
      // bit or nearly so, as `Layout` equality demands.
      EXPECT_TRUE(got == want) << step << ": node " << i << " at " << got.location.x << "," << got.location.y << " size "
                               << got.size.x << "x" << got.size.y << ", afresh at " << want.location.x << ","
                               << want.location.y << " size " << want.size.x << "x" << want.size.y;
      // The hidden node itself has been compared; no agreement is asked for below it.
      if (desc_[i].style.display == Display::None) return;
      for (int k : desc_[i].kids) self(self, k);
    };
    compare(compare, root_);
  }

  LayoutTree& live() { return live_; }
  NodeId id(int i) const { return ids_[i]; }

 private:
  // Hands the whole ordered child list over again, since the live tree takes complete lists.
  void sync_children(int parent) {
    std::vector<NodeId> kids;
    for (int k : desc_[parent].kids) kids.push_back(ids_[k]);
    live_.set_children(ids_[parent], kids);
  }

  // Shares its indices with `ids_`. Neither list ever loses an entry.
  std::vector<Desc> desc_;
  std::vector<NodeId> ids_;
  LayoutTree live_;
  int root_ = -1;
  Viewport viewport_{{800.0f, 600.0f}, 1.0f};
};

TEST(Layout, ChangesLaidOutIncrementallyGiveTheFreshLayout) {
  TwinTrees t;
  t.check("first layout");
  // Named steps first: label 1 of row 0 is node 2, its value 3, row 1 is 6.
  struct Step {
    std::string name;
    std::function<void(TwinTrees&)> apply;
  };
  // The order matters: row 6 is hidden, edited while hidden, shown again and later removed, and
  // each step starts from the trees the one before left behind.
  const std::vector<Step> steps = {
      {"a text of the same size", [](TwinTrees& t) { t.set_text(3, "99"); }},
      {"a wider text moves its siblings", [](TwinTrees& t) { t.set_text(3, "9999999"); }},
      {"a text that wraps grows its row", [](TwinTrees& t) { t.set_text(2, "a label long enough to wrap onto lines"); }},
      {"padding of a row", [](TwinTrees& t) {
         Node s = t.desc(6).style;
         s.padding = UiRect::all(px(7));
         t.set_style(6, s);
       }},
      {"a row taken out by display none", [](TwinTrees& t) {
         Node s = t.desc(6).style;
         s.display = Display::None;
         t.set_style(6, s);
       }},
      {"a text changed while not displayed", [](TwinTrees& t) { t.set_text(7, "hidden but edited"); }},
      {"the row displayed again", [](TwinTrees& t) {
         Node s = t.desc(6).style;
         s.display = Display::Flex;
         t.set_style(6, s);
       }},
      {"a row inserted", [](TwinTrees& t) {
         const int row = t.add(t.root(), Node{.column_gap = px(5)});
         t.add(row, Node{}, "new row");
         t.add(row, Node{.width = px(30), .height = px(30)});
       }},
      {"a row removed", [](TwinTrees& t) { t.remove(6); }},
      {"a value moved to another row", [](TwinTrees& t) { t.move(3, 11); }},
      {"the page made narrower", [](TwinTrees& t) {
         Node s = t.desc(t.root()).style;
         s.width = px(300);
         t.set_style(t.root(), s);
       }},
  };
  for (const Step& s : steps) {
    s.apply(t);
    // Checked after each step, so a failure names the change that caused it.
    t.check(s.name);
  }

  // Then a long run of random changes of every kind, each checked.
  std::mt19937 rng(4099);
  // The list must not be empty, or size - 1 would wrap around. The root is never removed, so
  // `alive` always has an entry.
  auto pick = [&](const std::vector<int>& v) { return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)]; };
  // From one short word to five words, so that replacing a text changes both its width and its
  // number of lines.
  const char* words[] = {"a", "bb", "ccc", "dddd dd", "eeeee e eeeee", "ffff ffff ffff ffff ffff"};
  for (int round = 0; round < 400; ++round) {
    const std::vector<int> nodes = t.alive();
    const int n = pick(nodes);
    std::string what;
    switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
      case 0:
        // Texts go only to nodes without children, and cases 3 and 5 give children only to nodes
        // without text, so a measured node stays a leaf.
        if (t.desc(n).kids.empty()) {
          t.set_text(n, words[std::uniform_int_distribution<int>(0, 5)(rng)]);
          what = "text";
        }
        break;
      case 1: {
        // A copy: `set_style` must get the new style whole to update both trees.
        Node s = t.desc(n).style;
        s.padding = UiRect::all(px(static_cast<float>(std::uniform_int_distribution<int>(0, 6)(rng))));
        s.flex_grow = static_cast<float>(std::uniform_int_distribution<int>(0, 2)(rng));
        t.set_style(n, s);
        what = "padding and grow";
        break;
      }
      case 2:
        if (n != t.root()) {
          Node s = t.desc(n).style;
          // Toggles, so a node hidden in one round can come back in a later one after edits made
          // meanwhile.
          s.display = s.display == Display::None ? Display::Flex : Display::None;
          t.set_style(n, s);
          what = "display";
        }
        break;
      case 3:
        if (t.desc(n).text.empty()) {
          t.add(n, Node{.width = px(static_cast<float>(std::uniform_int_distribution<int>(5, 60)(rng)))},
                words[std::uniform_int_distribution<int>(0, 5)(rng)]);
          what = "insert";
        }
        break;
      case 4:
        if (n != t.root()) {
          t.remove(n);
          what = "remove";
        }
        break;
      case 5: {
        const int to = pick(nodes);
        // The root stays where it is, a text node takes no children, and a target inside the moved
        // subtree would close a cycle.
        if (n != t.root() && t.desc(to).text.empty() && !t.is_ancestor(n, to)) {
          t.move(n, to);
          what = "move";
        }
        break;
      }
      case 6: {
        Node s = t.desc(n).style;
        // Switches between a fixed and an automatic width, which may also hit the root and so
        // change the room for the whole page.
        s.width = s.width.is_auto() ? px(static_cast<float>(std::uniform_int_distribution<int>(20, 200)(rng))) : AUTO;
        t.set_style(n, s);
        what = "width";
        break;
      }
    }
    // Still empty when the chosen change did not suit the node; nothing was altered, so there is
    // nothing to compare.
    if (what.empty()) continue;
    t.check("round " + std::to_string(round) + ": " + what + " of node " + std::to_string(n));
    // Later rounds build on the same trees and would mostly repeat the first difference.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(Layout, RemovedAndReparentedNodes) {
  LayoutTree tree;
  NodeId a = tree.add(Node{.width = px(100), .height = px(20)});
  NodeId b = tree.add(Node{.width = px(100), .height = px(20)});
  NodeId x = tree.add(Node{.width = px(10), .height = px(10)});
  NodeId y = tree.add(Node{.width = px(10), .height = px(10)});
  tree.set_children(a, {x, y});
  tree.compute_root(a, {{800, 600}, 1.0f});
  // y follows x in the row, so it starts at the 10 px width of x.
  EXPECT_FLOAT_EQ(tree.layout(y).location.x, 10.0f);

  // Moving x under b takes it out of a's list.
  tree.set_children(b, {x});
  // The old parent loses the child without a call of its own.
  EXPECT_EQ(tree.children(a).size(), 1u);
  EXPECT_EQ(tree.parent(x), b);
  tree.compute_root(a, {{800, 600}, 1.0f});
  // Losing x must also make the cached layout of a stale, or y would still be at 10.
  EXPECT_FLOAT_EQ(tree.layout(y).location.x, 0.0f);

  tree.remove(y);
  EXPECT_FALSE(tree.contains(y));
  EXPECT_TRUE(tree.children(a).empty());
  NodeId z = tree.add();
  EXPECT_TRUE(tree.contains(z));
  // Five nodes added and one removed: a, b, x and z remain.
  EXPECT_EQ(tree.size(), 4u);
}

}  // namespace
}  // namespace engine::ui
