#pragma once
// Text: shaped with HarfBuzz, rasterised with FreeType into a glyph atlas,
// wrapped at spaces to a width (a word longer than the width is broken between
// characters), with explicit line breaks. Sizes are physical pixels.
//
// Shaping is the expensive step and is done once per (text, font, size);
// wrapping a shaped text to another width only walks its glyph advances, so a
// layout may ask for several widths cheaply.
//
//   ui::FontLibrary fonts;                          // the embedded DejaVu Sans is font 0
//   auto shaped = fonts.shape(0, 14.0f, "Hold position", "en");
//   ui::WrappedText lines = ui::wrap(*shaped, 80.0f);  // two lines

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/ui/layout.hpp"

namespace engine::ui {

using FontId = std::uint32_t;
inline constexpr FontId DEFAULT_FONT = 0;

// The embedded default font (DejaVu Sans).
std::span<const std::uint8_t> default_font_bytes();

// Lines are 1.2 font sizes apart.
inline constexpr float LINE_HEIGHT_FACTOR = 1.2f;

struct ShapedGlyph {
  std::uint32_t glyph = 0;
  std::uint32_t cluster = 0;  // byte offset of the character in the paragraph
  float advance = 0.0f;
  glm::vec2 offset{0.0f};     // y up
};

// A run of glyphs that wraps as a whole: a word, or the spaces after it.
struct Segment {
  std::uint32_t begin = 0, end = 0;  // glyphs
  float width = 0.0f;
  bool space = false;
};

struct ShapedParagraph {
  std::vector<ShapedGlyph> glyphs;
  std::vector<Segment> segments;
  float width = 0.0f;
};

struct ShapedText {
  FontId font = DEFAULT_FONT;
  std::uint32_t font_generation = 0;
  float size = 0.0f;     // pixels per em
  float ascent = 0.0f;   // above the baseline
  float descent = 0.0f;  // below the baseline, positive
  float line_height = 0.0f;
  std::vector<ShapedParagraph> paragraphs;  // split at line feeds

  // Widest paragraph unwrapped.
  float max_content_width() const;
  // Widest word.
  float min_content_width() const;
};

struct TextLine {
  std::uint32_t paragraph = 0;
  std::uint32_t begin = 0, end = 0;  // glyphs of the paragraph, trailing spaces excluded
  float width = 0.0f;
};

struct WrappedText {
  std::vector<TextLine> lines;
  glm::vec2 size{0.0f};  // widest line, lines × line height
};

// Breaks the text into lines no wider than `width` (none: only at line feeds).
WrappedText wrap(const ShapedText& text, std::optional<float> width);

// One glyph's bitmap in the atlas.
struct AtlasGlyph {
  std::uint32_t page = 0;
  std::uint16_t x = 0, y = 0;           // texel of the bitmap's top-left corner
  std::uint16_t width = 0, height = 0;  // 0 for blank glyphs (spaces)
  // The bitmap's left and top edges relative to the pen on the baseline (y up).
  std::int16_t left = 0, top = 0;
};

// Pages of 8-bit coverage. Glyphs are packed on shelves and never move, so a
// glyph's place stays valid for the life of the atlas.
class GlyphAtlas {
 public:
  static constexpr std::uint32_t PAGE_SIZE = 1024;

  struct Page {
    std::vector<std::uint8_t> pixels;  // PAGE_SIZE², row 0 at the top
    // Bumped by every glyph written, so a GPU copy knows it is behind; the
    // rows any glyph was ever written to (the part worth copying).
    std::uint64_t revision = 0;
    std::uint32_t rows_begin = 0, rows_end = 0;
  };

  // Reserves room for a bitmap; none if it can never fit a page.
  struct Slot {
    std::uint32_t page = 0;
    std::uint16_t x = 0, y = 0;
  };
  std::optional<Slot> allocate(std::uint32_t w, std::uint32_t h);
  std::vector<Page>& pages() { return pages_; }
  const std::vector<Page>& pages() const { return pages_; }
  std::uint32_t page_count() const { return static_cast<std::uint32_t>(pages_.size()); }

 private:
  struct Shelf {
    std::uint32_t y = 0, height = 0, x = 0;
  };
  std::vector<Page> pages_;
  std::vector<std::vector<Shelf>> shelves_;
  std::vector<std::uint32_t> next_y_;
};

// A glyph placed for drawing, relative to the text box's top-left corner.
struct PlacedGlyph {
  glm::vec2 position{0.0f};  // top-left of the bitmap, whole pixels
  glm::vec2 size{0.0f};
  std::uint32_t page = 0;
  glm::vec4 uv{0.0f};        // texels: x0, y0, x1, y1
};

class FontLibrary {
 public:
  // With the embedded default font as font 0.
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  // Adds a TrueType/OpenType font; the bytes are kept.
  kelvo::Result<FontId> add_font(std::vector<std::uint8_t> bytes);
  // Replaces a font (the default one too); texts shaped before keep their old
  // generation, so callers can tell they must shape again.
  kelvo::Result<void> replace_font(FontId id, std::vector<std::uint8_t> bytes);
  bool has_font(FontId id) const;
  std::uint32_t generation(FontId id) const;

  // Shapes `text` (UTF-8, invalid bytes shaped as replacement characters) at
  // `size` pixels per em. An unknown font falls back to the default one.
  std::shared_ptr<const ShapedText> shape(FontId font, float size, std::string_view text,
                                          std::string_view language = "en");

  // Places the glyphs of wrapped lines, rasterising the ones not yet in the
  // atlas. Lines start at x 0; the first line's top is y 0.
  std::vector<PlacedGlyph> place(const ShapedText& text, const WrappedText& lines);

  GlyphAtlas& atlas() { return atlas_; }
  const GlyphAtlas& atlas() const { return atlas_; }

  struct Impl;

 private:
  const AtlasGlyph* glyph(FontId font, float size, std::uint32_t glyph_id);
  std::unique_ptr<Impl> impl_;
  GlyphAtlas atlas_;
};

// The layout measure of a text node: wraps its shaped text to the width the
// layout offers.
class TextMeasure final : public Measure {
 public:
  explicit TextMeasure(std::shared_ptr<const ShapedText> text) : text_(std::move(text)) {}
  glm::vec2 measure(std::optional<float> known_width, std::optional<float> known_height, AvailableSpace width,
                    AvailableSpace height) override;
  const std::shared_ptr<const ShapedText>& text() const { return text_; }

 private:
  std::shared_ptr<const ShapedText> text_;
};

}  // namespace engine::ui
