// Text shaping, measurement and wrapping with the embedded font, and the
// glyph atlas. Expected widths are the font's own advance widths (DejaVu
// Sans, 2048 units per em) scaled to the size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "kelvo/engine/ui/text.hpp"

namespace engine::ui {
namespace {

class Text : public ::testing::Test {
 protected:
  FontLibrary fonts;
};

TEST_F(Text, MeasuresKnownStringsAtTwoSizes) {
  struct Row {
    const char* text;
    float units;  // sum of advance widths in font units
  };
  const Row rows[] = {{"Stop", 4656}, {"House", 6418}, {"Hold position", 13425}};
  for (const Row& r : rows) {
    for (float size : {12.0f, 24.0f}) {
      auto shaped = fonts.shape(DEFAULT_FONT, size, r.text);
      const WrappedText w = wrap(*shaped, std::nullopt);
      // Each glyph's advance is rounded to 1/64 pixel.
      EXPECT_NEAR(w.size.x, r.units * size / 2048.0f, 0.1f) << r.text << " at " << size;
      EXPECT_FLOAT_EQ(w.size.y, size * LINE_HEIGHT_FACTOR) << r.text;
      EXPECT_EQ(w.lines.size(), 1u);
    }
  }
  // Ascent and descent are the font's (1901 and 483 units).
  auto s = fonts.shape(DEFAULT_FONT, 20.0f, "x");
  EXPECT_NEAR(s->ascent, 1901 * 20.0f / 2048, 0.05f);
  EXPECT_NEAR(s->descent, 483 * 20.0f / 2048, 0.05f);
}

TEST_F(Text, WrapsAtSpacesAndLineFeeds) {
  auto shaped = fonts.shape(DEFAULT_FONT, 12.0f, "Hold position");
  const float hold = 4662 * 12.0f / 2048, position = 8112 * 12.0f / 2048;
  struct Case {
    std::optional<float> width;
    std::size_t lines;
    float widest;
  } cases[] = {
      {std::nullopt, 1, 78.66f},
      {80.0f, 1, 78.66f},
      {60.0f, 2, position},  // the space hangs at the end of the first line
      {position + 0.5f, 2, position},
      {hold + 0.5f, 3, hold},  // "position" no longer fits a line: broken
  };
  for (const Case& c : cases) {
    const WrappedText w = wrap(*shaped, c.width);
    EXPECT_EQ(w.lines.size(), c.lines) << (c.width ? *c.width : -1);
    EXPECT_NEAR(w.size.x, c.widest, 0.1f);
    EXPECT_FLOAT_EQ(w.size.y, static_cast<float>(c.lines) * 12.0f * LINE_HEIGHT_FACTOR);
  }
  // Both words are on screen exactly once.
  const WrappedText two = wrap(*shaped, 60.0f);
  EXPECT_EQ(two.lines[0].begin, 0u);
  EXPECT_EQ(two.lines[0].end, 4u);
  EXPECT_EQ(two.lines[1].begin, 5u);
  EXPECT_EQ(two.lines[1].end, 13u);

  // Explicit breaks, an empty line between, and a trailing break.
  auto lines = fonts.shape(DEFAULT_FONT, 14.0f, "> /sky\n\n  /stats\n");
  const WrappedText w = wrap(*lines, std::nullopt);
  ASSERT_EQ(w.lines.size(), 4u);
  EXPECT_EQ(w.lines[1].end - w.lines[1].begin, 0u);
  // Leading spaces of a paragraph indent it.
  EXPECT_GT(w.lines[2].width, wrap(*fonts.shape(DEFAULT_FONT, 14.0f, "/stats"), std::nullopt).size.x);
  EXPECT_FLOAT_EQ(w.size.y, 4 * 14.0f * LINE_HEIGHT_FACTOR);

  // Nothing to show.
  EXPECT_EQ(wrap(*fonts.shape(DEFAULT_FONT, 14.0f, ""), 100.0f).size, glm::vec2(0.0f));
}

TEST_F(Text, BreaksAWordWiderThanTheLineBetweenCharacters) {
  auto shaped = fonts.shape(DEFAULT_FONT, 16.0f, "Warehouse");
  const WrappedText w = wrap(*shaped, 30.0f);
  ASSERT_GT(w.lines.size(), 2u);
  std::uint32_t next = 0;
  for (const TextLine& l : w.lines) {
    EXPECT_EQ(l.begin, next);
    EXPECT_GT(l.end, l.begin);
    EXPECT_LE(l.width, 30.01f);
    next = l.end;
  }
  EXPECT_EQ(next, shaped->paragraphs[0].glyphs.size());
  // A width too narrow for one character still shows one per line.
  EXPECT_EQ(wrap(*shaped, 1.0f).lines.size(), shaped->paragraphs[0].glyphs.size());
}

TEST_F(Text, MeasureFollowsTheSpaceTheLayoutOffers) {
  TextMeasure m(fonts.shape(DEFAULT_FONT, 12.0f, "Hold position"));
  const float full = m.measure(std::nullopt, std::nullopt, AvailableSpace::max_content(), {}).x;
  const float word = m.measure(std::nullopt, std::nullopt, AvailableSpace::min_content(), {}).x;
  EXPECT_NEAR(full, 78.66f, 0.1f);
  EXPECT_NEAR(word, 8112 * 12.0f / 2048, 0.1f);  // "position"
  // Fits: its own width. Must wrap: the whole offered width (never below the longest word).
  EXPECT_NEAR(m.measure(std::nullopt, std::nullopt, AvailableSpace::definite(200), {}).x, full, 0.01f);
  const glm::vec2 wrapped = m.measure(std::nullopt, std::nullopt, AvailableSpace::definite(70), {});
  EXPECT_FLOAT_EQ(wrapped.x, 70.0f);
  EXPECT_FLOAT_EQ(wrapped.y, 2 * 12.0f * LINE_HEIGHT_FACTOR);
  EXPECT_NEAR(m.measure(std::nullopt, std::nullopt, AvailableSpace::definite(10), {}).x, word, 0.01f);
  // A known width is kept.
  EXPECT_FLOAT_EQ(m.measure(33.0f, std::nullopt, AvailableSpace::definite(33), {}).x, 33.0f);
}

TEST_F(Text, TheDefaultFontHasEveryGlyphTheScreensShow) {
  const std::string needed =
      "·—…⚠★♛×→«»–↵⌫↑↓←✕○△□−▾▌•●‹›↩àèéìòùÀÈÉÌÒÙ";
  auto shaped = fonts.shape(DEFAULT_FONT, 14.0f, needed, "it");
  ASSERT_EQ(shaped->paragraphs.size(), 1u);
  std::set<std::uint32_t> clusters;
  for (const ShapedGlyph& g : shaped->paragraphs[0].glyphs) {
    EXPECT_NE(g.glyph, 0u) << "missing glyph for the character at byte " << g.cluster;
    EXPECT_GT(g.advance, 0.0f);
    clusters.insert(g.cluster);
  }
  const auto code_points = std::count_if(needed.begin(), needed.end(), [](char c) { return (c & 0xC0) != 0x80; });
  EXPECT_EQ(clusters.size(), static_cast<std::size_t>(code_points));
}

TEST_F(Text, PlacesRasterisedGlyphsOnTheBaseline) {
  auto shaped = fonts.shape(DEFAULT_FONT, 20.0f, "Hg Hg");
  const WrappedText w = wrap(*shaped, std::nullopt);
  const std::vector<PlacedGlyph> glyphs = fonts.place(*shaped, w);
  ASSERT_EQ(glyphs.size(), 4u);  // the space has no bitmap
  const float baseline = std::round((shaped->line_height - shaped->ascent - shaped->descent) / 2 + shaped->ascent);
  // "H" stands on the baseline; "g" hangs below it.
  EXPECT_NEAR(glyphs[0].position.y + glyphs[0].size.y, baseline, 1.0f);
  EXPECT_GT(glyphs[1].position.y + glyphs[1].size.y, baseline + 2.0f);
  // The same glyph is rasterised once and shared.
  EXPECT_EQ(glyphs[0].uv, glyphs[2].uv);
  EXPECT_GT(glyphs[2].position.x, glyphs[1].position.x + glyphs[1].size.x);
  for (const PlacedGlyph& g : glyphs) {
    EXPECT_EQ(g.position, glm::round(g.position));
    // Coverage was written where the atlas says.
    const auto& page = fonts.atlas().pages()[g.page];
    int lit = 0;
    for (int y = static_cast<int>(g.uv.y); y < static_cast<int>(g.uv.w); ++y)
      for (int x = static_cast<int>(g.uv.x); x < static_cast<int>(g.uv.z); ++x)
        lit += page.pixels[static_cast<std::size_t>(y) * GlyphAtlas::PAGE_SIZE + x] > 128;
    EXPECT_GT(lit, 10);
  }
  const GlyphAtlas::Page& page = fonts.atlas().pages()[0];
  const std::uint64_t revision = page.revision;
  EXPECT_GT(revision, 0u);
  for (const PlacedGlyph& g : glyphs) {
    EXPECT_GE(g.uv.y, page.rows_begin);
    EXPECT_LE(g.uv.w, page.rows_end);
  }
  // Placing the same glyphs again writes nothing.
  fonts.place(*shaped, w);
  EXPECT_EQ(page.revision, revision);
}

TEST(GlyphAtlas, PacksWithoutOverlapAndOpensPages) {
  GlyphAtlas atlas;
  struct Rect {
    std::uint32_t page, x, y, w, h;
  };
  std::vector<Rect> placed;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    const std::uint32_t w = 5 + i % 23, h = 8 + (i * 7) % 25;
    auto slot = atlas.allocate(w, h);
    ASSERT_TRUE(slot);
    ASSERT_LE(slot->x + w, GlyphAtlas::PAGE_SIZE);
    ASSERT_LE(slot->y + h, GlyphAtlas::PAGE_SIZE);
    placed.push_back({slot->page, slot->x, slot->y, w, h});
  }
  for (std::size_t a = 0; a < placed.size(); ++a) {
    for (std::size_t b = a + 1; b < placed.size(); ++b) {
      const Rect& p = placed[a];
      const Rect& q = placed[b];
      if (p.page != q.page) continue;
      const bool apart = p.x + p.w <= q.x || q.x + q.w <= p.x || p.y + p.h <= q.y || q.y + q.h <= p.y;
      ASSERT_TRUE(apart) << a << " overlaps " << b;
    }
  }
  EXPECT_GE(atlas.page_count(), 1u);
  EXPECT_FALSE(atlas.allocate(GlyphAtlas::PAGE_SIZE, 4));
}

TEST_F(Text, ReplacingTheDefaultFontChangesItsGeneration) {
  const std::uint32_t before = fonts.generation(DEFAULT_FONT);
  auto bytes = default_font_bytes();
  ASSERT_TRUE(fonts.replace_font(DEFAULT_FONT, {bytes.begin(), bytes.end()}));
  EXPECT_NE(fonts.generation(DEFAULT_FONT), before);
  EXPECT_FALSE(fonts.replace_font(DEFAULT_FONT, {1, 2, 3, 4}));
  EXPECT_FALSE(fonts.add_font({}));
  // A text naming an unknown font is shaped with the default one.
  auto shaped = fonts.shape(42, 12.0f, "Stop");
  EXPECT_EQ(shaped->font, DEFAULT_FONT);
  EXPECT_NEAR(wrap(*shaped, std::nullopt).size.x, 27.28f, 0.1f);
}

}  // namespace
}  // namespace engine::ui
