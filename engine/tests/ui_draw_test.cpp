// The UI draw list on the CPU: nine-slice and tile geometry, gradient stops,
// batching by image, clipping; and the drawing order and pointer picking.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "kelvo/engine/ui/draw.hpp"
#include "kelvo/engine/ui/stack.hpp"

namespace engine::ui {
namespace {

const Rect EVERYWHERE{{-1e6f, -1e6f}, {1e6f, 1e6f}};
constexpr std::uint64_t SKIN = 7;

float area(const glm::vec4& r) { return (r.z - r.x) * (r.w - r.y); }

// The 15-pixel nine-slice of a 64-pixel panel: corners unscaled, sides
// tiled, centre stretched.
ImageMode panel_slice() {
  return ImageMode::sliced(TextureSlicer::uniform(15, SliceScaleMode::tile(1.0f), SliceScaleMode::stretch()));
}

TEST(DrawList, NineSliceKeepsCornersAndTilesSides) {
  struct Case {
    glm::vec2 size;
    float scale;
    float corner;          // drawn corner side, physical pixels
    std::size_t top_tiles;  // pieces along the top side
  } cases[] = {
      {{64, 64}, 1, 15, 1},     // the image's own size
      {{200, 100}, 1, 15, 5},   // 170 px of side: 5 whole 34-px tiles
      {{180, 100}, 1, 15, 5},   // 150 px: 4 whole and a cut one
      {{20, 20}, 1, 10, 0},     // smaller than two borders: corners shrink, no side left
      {{200, 100}, 2, 30, 3},   // UI scale 2: corners and tiles twice as large (140 px: 2 whole, 1 cut)
  };
  for (const Case& c : cases) {
    DrawList dl;
    const Rect r{{10, 20}, glm::vec2(10, 20) + c.size};
    dl.image(r, EVERYWHERE, SKIN, {64, 64}, WHITE, panel_slice(), c.scale);
    const auto& in = dl.instances();
    ASSERT_FALSE(in.empty());
    // The top-left piece is the corner, drawn from the image's corner.
    EXPECT_FLOAT_EQ(in[0].rect.z - in[0].rect.x, c.corner) << c.size.x;
    EXPECT_FLOAT_EQ(in[0].rect.w - in[0].rect.y, c.corner);
    EXPECT_EQ(in[0].uv, glm::vec4(0, 0, 15.0f / 64, 15.0f / 64));
    // The pieces cover the node exactly once.
    float total = 0;
    for (const Instance& i : in) {
      EXPECT_EQ(i.info.x, static_cast<std::uint32_t>(InstanceKind::Image));
      EXPECT_GE(i.rect.x, r.min.x);
      EXPECT_LE(i.rect.z, r.max.x + 1e-3f);
      total += area(i.rect);
    }
    EXPECT_NEAR(total, c.size.x * c.size.y, 0.01f) << c.size.x << "x" << c.size.y;
    std::size_t top = 0;
    for (const Instance& i : in)
      if (i.rect.y == r.min.y && i.rect.x >= r.min.x + c.corner - 1e-3f && i.rect.z <= r.max.x - c.corner + 1e-3f) ++top;
    EXPECT_EQ(top, c.top_tiles) << c.size.x;
    ASSERT_EQ(dl.batches().size(), 1u);
    EXPECT_EQ(dl.batches()[0].image, SKIN);
  }

  // A cut tile shows the start of the tile: 150 = 4 × 34 + 14.
  DrawList dl;
  dl.image({{0, 0}, {180, 100}}, EVERYWHERE, SKIN, {64, 64}, WHITE, panel_slice(), 1);
  const Instance* cut = nullptr;
  for (const Instance& i : dl.instances())
    if (i.rect.y == 0 && std::abs((i.rect.z - i.rect.x) - 14) < 1e-3f) cut = &i;
  ASSERT_NE(cut, nullptr);
  EXPECT_NEAR(cut->uv.z - cut->uv.x, 14.0f / 64, 1e-5f);
}

TEST(DrawList, TiledAndStretchedImages) {
  DrawList dl;
  // A 256-pixel page over a 600×300 screen: 3 × 2 tiles, the last ones cut.
  dl.image({{0, 0}, {600, 300}}, EVERYWHERE, 3, {256, 256}, WHITE, ImageMode::tiled(true, true, 1.0f), 1);
  ASSERT_EQ(dl.instances().size(), 6u);
  const Instance& last = dl.instances().back();
  EXPECT_EQ(last.rect, glm::vec4(512, 256, 600, 300));
  EXPECT_NEAR(last.uv.z, 88.0f / 256, 1e-5f);
  EXPECT_NEAR(last.uv.w, 44.0f / 256, 1e-5f);

  // Only x repeats: y stretches.
  dl.clear();
  dl.image({{0, 0}, {600, 300}}, EVERYWHERE, 3, {256, 256}, WHITE, ImageMode::tiled(true, false, 1.0f), 1);
  ASSERT_EQ(dl.instances().size(), 3u);
  EXPECT_FLOAT_EQ(dl.instances()[0].rect.w, 300.0f);

  // Tints above 1 survive into the instance, in linear form.
  dl.clear();
  dl.image({{0, 0}, {34, 34}}, EVERYWHERE, 3, {16, 16}, Color::srgba(1.05f, 0.82f, 0.74f, 1.0f), ImageMode::stretch(), 1);
  ASSERT_EQ(dl.instances().size(), 1u);
  EXPECT_GT(dl.instances()[0].color.x, 1.0f);
  EXPECT_EQ(dl.instances()[0].uv, glm::vec4(0, 0, 1, 1));

  // No image, or a fully transparent tint: nothing to draw.
  dl.clear();
  dl.image({{0, 0}, {34, 34}}, EVERYWHERE, 0, {16, 16}, WHITE, ImageMode::stretch(), 1);
  dl.image({{0, 0}, {34, 34}}, EVERYWHERE, 3, {16, 16}, WHITE.with_alpha(0), ImageMode::stretch(), 1);
  EXPECT_TRUE(dl.empty());
}

TEST(DrawList, BatchesBreakOnlyWhereTheImageChanges) {
  DrawList dl;
  const Rect r{{0, 0}, {10, 10}};
  dl.rect(r, EVERYWHERE, WHITE, TRANSPARENT, {}, {});
  dl.image(r, EVERYWHERE, 1, {8, 8}, WHITE, ImageMode::stretch(), 1);  // joins: the rect needs no image
  dl.rect(r, EVERYWHERE, BLACK, TRANSPARENT, {}, {});
  dl.image(r, EVERYWHERE, 1, {8, 8}, WHITE, ImageMode::stretch(), 1);
  dl.image(r, EVERYWHERE, 2, {8, 8}, WHITE, ImageMode::stretch(), 1);
  dl.rect(r, EVERYWHERE, BLACK, TRANSPARENT, {}, {});
  ASSERT_EQ(dl.batches().size(), 2u);
  EXPECT_EQ(dl.batches()[0].image, 1u);
  EXPECT_EQ(dl.batches()[0].count, 4u);
  EXPECT_EQ(dl.batches()[1].image, 2u);
  EXPECT_EQ(dl.batches()[1].first, 4u);
  EXPECT_EQ(dl.batches()[1].count, 2u);
}

// The UI keeps each node's quads as a list of its own and puts them
// together, or writes one node's over its old place.
TEST(DrawList, PiecesJoinAndReplaceAsIfDrawnInOneList) {
  const Rect r{{0, 0}, {40, 20}};
  auto draw = [&](DrawList& dl, int piece, Color c) {
    switch (piece) {
      case 0:
        dl.rect(r, EVERYWHERE, c, TRANSPARENT, {}, {});
        dl.gradient(r, EVERYWHERE, LinearGradient{1.0f, {{c}, {BLACK}}}, {}, 1);
        break;
      case 1:
        dl.gradient(r, EVERYWHERE, RadialGradient{RadialGradient::Shape::Circle, percent(50), percent(50), {{c}, {WHITE}, {BLACK}}},
                    {}, 1);
        dl.image(r, EVERYWHERE, SKIN, {8, 8}, c, ImageMode::stretch(), 1);
        break;
      default:
        dl.image(r, EVERYWHERE, 8, {8, 8}, c, ImageMode::stretch(), 1);
        dl.rect(r, EVERYWHERE, c, TRANSPARENT, {}, {});
        break;
    }
  };
  const Color red = Color::srgb(1, 0, 0), green = Color::srgb(0, 1, 0);
  auto one_list = [&](Color middle) {
    DrawList dl;
    for (int piece = 0; piece < 3; ++piece) draw(dl, piece, piece == 1 ? middle : red);
    return dl;
  };
  DrawList joined;
  for (int piece = 0; piece < 3; ++piece) {
    DrawList p;
    draw(p, piece, red);
    joined.append(p);
  }
  EXPECT_TRUE(joined == one_list(red));
  EXPECT_EQ(joined.batches().size(), 2u);

  // The middle piece (quads 2–3, stops 2–4) in another colour.
  DrawList middle;
  draw(middle, 1, green);
  EXPECT_TRUE(joined.replace(2, 2, 2, 3, middle));
  EXPECT_TRUE(joined == one_list(green));
  EXPECT_EQ(joined.instances()[2].info.z, 2u);  // its stops where they were

  // Another count of quads or stops, or another image, does not fit.
  DrawList other;
  draw(other, 0, green);
  EXPECT_FALSE(joined.replace(2, 2, 2, 3, other));
  other.clear();
  draw(other, 2, green);
  EXPECT_FALSE(joined.replace(2, 2, 2, 0, other));
  EXPECT_TRUE(joined == one_list(green));
}

TEST(DrawList, ClippedAndInvisibleRectsAreLeftOut) {
  DrawList dl;
  const Rect clip{{0, 0}, {100, 100}};
  dl.rect({{150, 0}, {200, 50}}, clip, WHITE, TRANSPARENT, {}, {});          // outside the clip
  dl.rect({{0, 0}, {50, 50}}, clip, TRANSPARENT, TRANSPARENT, {2, 2, 2, 2}, {});  // nothing visible
  EXPECT_TRUE(dl.empty());
  dl.rect({{0, 0}, {50, 50}}, clip, TRANSPARENT, BLACK, {1, 2, 3, 4}, {5, 5, 5, 5});  // a border alone shows
  ASSERT_EQ(dl.instances().size(), 1u);
  EXPECT_EQ(dl.instances()[0].border, glm::vec4(1, 2, 3, 4));
  EXPECT_EQ(dl.instances()[0].clip, glm::vec4(0, 0, 100, 100));
}

TEST(DrawList, GradientStopsAreSpreadAndOrdered) {
  struct Case {
    std::vector<ColorStop> stops;
    std::vector<float> positions;
  } cases[] = {
      {{{WHITE}, {BLACK}}, {0, 1}},
      {{{WHITE}, {BLACK}, {WHITE}, {BLACK}}, {0, 1.0f / 3, 2.0f / 3, 1}},
      {{{WHITE, percent(38)}, {BLACK, percent(72)}, {WHITE, percent(100)}}, {0.38f, 0.72f, 1}},
      {{{WHITE, percent(50)}, {BLACK, percent(20)}}, {0.5f, 0.5f}},  // never backwards
      {{{WHITE}, {BLACK, px(50)}, {WHITE}}, {0, 0.25f, 1}},          // 50 px of a 200-px ray
  };
  for (const Case& c : cases) {
    DrawList dl;
    dl.gradient({{0, 0}, {200, 100}}, EVERYWHERE, LinearGradient{std::numbers::pi_v<float> / 2, c.stops}, {}, 1);
    ASSERT_EQ(dl.stops().size(), c.positions.size());
    for (std::size_t i = 0; i < c.positions.size(); ++i) EXPECT_NEAR(dl.stops()[i].position_hint.x, c.positions[i], 1e-5f);
    // Left to right: the ray is the width.
    EXPECT_NEAR(dl.instances()[0].gradient.x, 1.0f, 1e-6f);
    EXPECT_NEAR(dl.instances()[0].gradient.z, 200.0f, 1e-3f);
  }
  // The backdrop's radial gradient: an ellipse through the farthest corner.
  DrawList dl;
  dl.gradient({{0, 0}, {800, 600}}, EVERYWHERE, RadialGradient{RadialGradient::Shape::Ellipse, percent(50), percent(50), {{WHITE}, {BLACK}}},
              {}, 1);
  const glm::vec4 g = dl.instances()[0].gradient;
  EXPECT_FLOAT_EQ(g.x, 400);
  EXPECT_FLOAT_EQ(g.y, 300);
  EXPECT_NEAR((400 / g.z) * (400 / g.z) + (300 / g.w) * (300 / g.w), 1.0f, 1e-4f);
  EXPECT_NEAR(g.z / g.w, 800.0f / 600.0f, 1e-4f);
}

TEST(DrawList, RadiiAreClampedToHalfTheShorterSide) {
  EXPECT_EQ(resolve_radius(BorderRadius::px(9), {78, 78}, 1), glm::vec4(9));
  EXPECT_EQ(resolve_radius(BorderRadius::px(9), {78, 78}, 2), glm::vec4(18));
  EXPECT_EQ(resolve_radius(BorderRadius::all(percent(50)), {18, 18}, 1), glm::vec4(9));
  EXPECT_EQ(resolve_radius(BorderRadius::px(40), {100, 10}, 1), glm::vec4(5));
  EXPECT_EQ(resolve_radius(BorderRadius{px(1), px(2), px(3), px(4)}, {100, 100}, 1), glm::vec4(1, 2, 3, 4));
}

TEST(Stack, ParentsBeforeChildrenSiblingsByZGlobalZOnTop) {
  // 0: root A { 1, 2 (z -1), 3 { 4 (global 10) } }, 5: root B (global -5), 6: root C
  std::vector<StackNode> n(7);
  n[0].children = {1, 2, 3};
  n[2].z = -1;
  n[3].children = {4};
  n[4].global_z = 10;
  n[5].global_z = -5;
  const std::uint32_t roots[] = {0, 5, 6};
  EXPECT_EQ(stack_order(n, roots), (std::vector<std::uint32_t>{5, 0, 2, 1, 3, 6, 4}));

  // Equal z keep child order; a higher local z goes last.
  std::vector<StackNode> m(4);
  m[0].children = {1, 2, 3};
  m[1].z = 2;
  const std::uint32_t one_root[] = {0};
  EXPECT_EQ(stack_order(m, one_root), (std::vector<std::uint32_t>{0, 2, 3, 1}));
}

TEST(Stack, PickingStopsAtTheFirstBlockingNode) {
  const Rect all{{0, 0}, {1000, 1000}};
  std::vector<PickNode> stack = {
      {{{0, 0}, {800, 600}}, all, true, true},        // 0 screen root
      {{{100, 100}, {300, 200}}, all, true, true},    // 1 panel
      {{{120, 120}, {200, 180}}, all, true, true},    // 2 button
      {{{0, 0}, {800, 600}}, all, false, false},      // 3 backdrop-like overlay: ignored
      {{{130, 130}, {190, 150}}, all, true, false},   // 4 label that lets the pointer through
      {{{500, 500}, {600, 560}}, {{0, 0}, {550, 1000}}, true, true},  // 5 clipped at x 550
  };
  struct Case {
    glm::vec2 at;
    std::vector<std::uint32_t> hit;
  } cases[] = {
      {{140, 140}, {4, 2}},
      {{110, 110}, {1}},
      {{10, 10}, {0}},
      {{520, 520}, {5}},
      {{570, 520}, {0}},  // the clipped part is not there
      {{900, 900}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pick(stack, c.at), c.hit) << c.at.x << "," << c.at.y;
}

}  // namespace
}  // namespace engine::ui
