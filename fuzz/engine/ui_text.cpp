// Text as it comes from other players (chat lines, names): any bytes, shaped
// with the default font, wrapped to a width and rasterised. Wrapping must put
// every glyph on exactly one line, in order, with only spaces between lines,
// and no line wider than the width unless it holds a single character.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvo/engine/ui/text.hpp"

using namespace engine::ui;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static FontLibrary* fonts = new FontLibrary();  // one for the process, as in the game
  const float em = 6.0f + static_cast<float>(data[0] % 40);
  const float width = static_cast<float>(data[1]) * 2.0f;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  auto shaped = fonts->shape(DEFAULT_FONT, em, text, (data[0] & 0x80) ? "it" : "en");

  const WrappedText w = wrap(*shaped, width);
  std::size_t li = 0;
  for (std::uint32_t p = 0; p < shaped->paragraphs.size(); ++p) {
    const ShapedParagraph& para = shaped->paragraphs[p];
    std::uint32_t next = 0;
    bool first = true;
    while (li < w.lines.size() && w.lines[li].paragraph == p) {
      const TextLine& line = w.lines[li++];
      check(line.begin <= line.end && line.end <= para.glyphs.size());
      // Between lines only the spaces that hung at the end of the last one.
      for (std::uint32_t g = next; g < line.begin; ++g) {
        bool space = false;
        for (const Segment& s : para.segments)
          if (g >= s.begin && g < s.end) space = s.space;
        check(space && !first);
      }
      float sum = 0;
      std::uint32_t clusters = 0;
      for (std::uint32_t g = line.begin; g < line.end; ++g) {
        sum += para.glyphs[g].advance;
        if (g == line.begin || para.glyphs[g].cluster != para.glyphs[g - 1].cluster) ++clusters;
      }
      check(std::abs(sum - line.width) <= 0.01f * static_cast<float>(line.end - line.begin + 1));
      check(line.width <= width + 0.02f || clusters <= 1 || (first && line.begin == 0 && para.segments.size() &&
                                                             para.segments[0].space));
      next = line.end;
      first = false;
    }
    check(!first);  // every paragraph has a line, empty ones too
    for (std::uint32_t g = next; g < para.glyphs.size(); ++g) {
      bool space = false;
      for (const Segment& s : para.segments)
        if (g >= s.begin && g < s.end) space = s.space;
      check(space);
    }
  }
  check(li == w.lines.size());

  for (const PlacedGlyph& g : fonts->place(*shaped, w)) {
    check(g.page < fonts->atlas().page_count());
    check(g.uv.z <= GlyphAtlas::PAGE_SIZE && g.uv.w <= GlyphAtlas::PAGE_SIZE);
  }
  TextMeasure m(shaped);
  const glm::vec2 fit = m.measure(std::nullopt, std::nullopt, AvailableSpace::definite(width), {});
  check(std::isfinite(fit.x) && std::isfinite(fit.y));
  return 0;
}
