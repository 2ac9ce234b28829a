/*
 * Turns text into positioned glyph bitmaps: HarfBuzz shapes it, wrap breaks it into lines, and
 * FreeType renders each glyph once into a shared atlas. FontLibrary::shape yields paragraphs of
 * glyphs and segments that do not depend on a width, so TextMeasure can wrap the same result
 * repeatedly during layout. FontLibrary::place then takes the shaped text with its lines, fetches
 * each glyph through the cache in glyph, and returns pixel positions and atlas rectangles. Line
 * ranges are glyph indices within a paragraph, so the lines must come from the same shaped text.
 */
#include "kelvo/engine/ui/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

extern "C" {
extern const unsigned char kelvo_ui_default_font[];
extern const unsigned char kelvo_ui_default_font_end[];
}

namespace engine::ui {

std::span<const std::uint8_t> default_font_bytes() {
  return {kelvo_ui_default_font, static_cast<std::size_t>(kelvo_ui_default_font_end - kelvo_ui_default_font)};
}

namespace {

// Slack for float rounding in summed advances, so that text offered just its own measured width
// does not wrap.
constexpr float EPS = 0.01f;
constexpr float MAX_SIZE = 512.0f;  // pixels per em; larger sizes are clamped

// Sizes are kept in 26.6 fixed point, the unit both libraries speak.
std::int32_t size_26_6(float size) {
  // Negated so that NaN also ends up as 0. Otherwise 12.5 gives 800, and 600 is first cut to 512
  // and gives 32768.
  if (!(size > 0.0f)) return 0;
  return static_cast<std::int32_t>(std::lround(std::min(size, MAX_SIZE) * 64.0f));
}

}  // namespace

// ---- shaped text --------------------------------------------------------------

float ShapedText::max_content_width() const {
  float w = 0;
  for (const auto& p : paragraphs) w = std::max(w, p.width);
  return w;
}

// The widest run without a space: wrapping at this width splits no word.
float ShapedText::min_content_width() const {
  float w = 0;
  for (const auto& p : paragraphs)
    for (const Segment& s : p.segments)
      if (!s.space) w = std::max(w, s.width);
  return w;
}

WrappedText wrap(const ShapedText& text, std::optional<float> width) {
  WrappedText out;
  const float limit = width ? std::max(0.0f, *width) : std::numeric_limits<float>::infinity();
  for (std::uint32_t pi = 0; pi < text.paragraphs.size(); ++pi) {
    const ShapedParagraph& p = text.paragraphs[pi];
    TextLine line{pi, 0, 0, 0.0f};
    bool has_word = false;
    float pending = 0;  // spaces after the line's last word: they hang, uncounted
    for (const Segment& s : p.segments) {
      // Spaces at the start of a paragraph fail this test and are laid out like a word, which
      // keeps indentation. Trailing ones stay in pending and never reach the line's width or
      // range.
      if (s.space && has_word) {
        pending += s.width;
        continue;
      }
      if (has_word && line.width + pending + s.width > limit + EPS) {
        out.lines.push_back(line);
        line = TextLine{pi, s.begin, s.begin, 0.0f};
        has_word = false;
      } else {
        line.width += pending;
      }
      pending = 0;
      if (!has_word && !s.space && s.width > limit + EPS) {
        // A word wider than the line: break it between characters.
        std::uint32_t g = s.begin;
        line.begin = g;
        // Cuts the word into full lines and leaves the last piece as the open line, which later
        // words may join. Seven glyphs of 10 at a limit of 30 give two finished lines of three
        // glyphs and an open one of width 10.
        while (g < s.end) {
          float w = 0;
          std::uint32_t k = g;
          // Glyphs of one cluster are measured and moved together, so a base and its marks are not
          // parted. The k > g test accepts at least one cluster per line; without it, a limit of 0
          // would loop forever.
          while (k < s.end) {
            std::uint32_t k2 = k;
            float cw = 0;
            while (k2 < s.end && p.glyphs[k2].cluster == p.glyphs[k].cluster) cw += p.glyphs[k2++].advance;
            if (k > g && w + cw > limit + EPS) break;
            w += cw;
            k = k2;
          }
          if (k == s.end) {
            line = TextLine{pi, g, k, w};
            break;
          }
          out.lines.push_back(TextLine{pi, g, k, w});
          g = k;
        }
      } else {
        line.width += s.width;
        line.end = s.end;
      }
      has_word = true;
    }
    // Runs for an empty paragraph too, so a blank line keeps its height.
    out.lines.push_back(line);
  }
  for (const TextLine& l : out.lines) out.size.x = std::max(out.size.x, l.width);
  out.size.y = text.line_height * static_cast<float>(out.lines.size());
  return out;
}

glm::vec2 TextMeasure::measure(std::optional<float> known_width, std::optional<float>, AvailableSpace width,
                               AvailableSpace) {
  const ShapedText& t = *text_;
  if (known_width) return {*known_width, wrap(t, *known_width).size.y};
  switch (width.kind) {
    case AvailableSpace::Kind::MaxContent: return wrap(t, std::nullopt).size;
    case AvailableSpace::Kind::MinContent: {
      const float w = t.min_content_width();
      return {w, wrap(t, w).size.y};
    }
    case AvailableSpace::Kind::Definite: break;
  }
  // With a longest paragraph of 200 and a widest word of 60, an offer of 250 wraps nothing, 100
  // returns a width of 100, and 40 returns 60.
  const float max_content = t.max_content_width();
  if (max_content <= width.value + EPS) return wrap(t, std::nullopt).size;
  // Wrapped text fills the width it is offered, as a fit-content box.
  const float w = std::max(t.min_content_width(), width.value);
  return {w, wrap(t, w).size.y};
}

// ---- atlas ----------------------------------------------------------------------

std::optional<GlyphAtlas::Slot> GlyphAtlas::allocate(std::uint32_t w, std::uint32_t h) {
  // One texel of gutter right and below keeps neighbours from bleeding.
  const std::uint32_t gw = w + 1, gh = h + 1;
  if (gw > PAGE_SIZE || gh > PAGE_SIZE) return std::nullopt;
  // Records that rows of a page change. upload_atlas sees the higher revision and copies the
  // range, so the caller has to write the pixels before the next upload. The first mark sets the
  // range, later ones widen it.
  auto mark = [&](std::uint32_t page, std::uint32_t y) {
    Page& pg = pages_[page];
    if (pg.revision++ == 0) {
      pg.rows_begin = y;
      pg.rows_end = y + h;
    } else {
      pg.rows_begin = std::min(pg.rows_begin, y);
      pg.rows_end = std::max(pg.rows_end, y + h);
    }
  };
  for (std::uint32_t p = 0; p < pages_.size(); ++p) {
    // First fit over the open shelves. A glyph 19 high needs 20 with its gutter and accepts
    // shelves from 20 to 32; a new shelf for it would be 25 high, leaving room for slightly taller
    // glyphs.
    for (Shelf& s : shelves_[p]) {
      // A shelf takes glyphs up to its height and not much smaller.
      if (s.height >= gh && s.height <= gh + gh / 2 + 2 && s.x + gw <= PAGE_SIZE) {
        Slot slot{p, static_cast<std::uint16_t>(s.x), static_cast<std::uint16_t>(s.y)};
        s.x += gw;
        mark(p, slot.y);
        return slot;
      }
    }
    if (next_y_[p] + gh <= PAGE_SIZE) {
      Shelf s{next_y_[p], gh + gh / 4, gw};
      // Near the bottom the shelf shrinks to what is left, which is still at least gh by the test
      // above.
      s.height = std::min(s.height, PAGE_SIZE - s.y);
      next_y_[p] += s.height;
      shelves_[p].push_back(s);
      mark(p, s.y);
      return Slot{p, 0, static_cast<std::uint16_t>(s.y)};
    }
  }
  Page page;
  page.pixels.assign(std::size_t{PAGE_SIZE} * PAGE_SIZE, 0);
  pages_.push_back(std::move(page));
  shelves_.emplace_back();
  next_y_.push_back(0);
  // Recurses once at most: an empty page fits anything that passed the size check at the top.
  return allocate(w, h);
}

// ---- fonts ----------------------------------------------------------------------

struct FontLibrary::Impl {
  // Both the FreeType face and the HarfBuzz blob read the font bytes in place, so `owned` must
  // outlive them. Moving a Font keeps the vector's storage and with it those pointers. There is no
  // destructor on purpose of ownership: a moved-from Font still holds the raw handles, and
  // releasing them there would free them twice.
  struct Font {
    std::vector<std::uint8_t> owned;
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    FT_Face ft = nullptr;
    std::int32_t ft_size = -1;
    std::uint32_t generation = 0;
    bool live = false;

    void release() {
      if (font) hb_font_destroy(font);
      if (face) hb_face_destroy(face);
      if (blob) hb_blob_destroy(blob);
      if (ft) FT_Done_Face(ft);
      font = nullptr;
      face = nullptr;
      blob = nullptr;
      ft = nullptr;
      live = false;
    }
  };

  FT_Library ft = nullptr;
  std::vector<Font> fonts;
  hb_buffer_t* buffer = nullptr;
  std::unordered_map<std::uint64_t, AtlasGlyph> glyphs;
  std::uint32_t next_generation = 1;

  // Faces belong to the FreeType library and have to go before it does.
  ~Impl() {
    for (Font& f : fonts) f.release();
    if (buffer) hb_buffer_destroy(buffer);
    if (ft) FT_Done_FreeType(ft);
  }

  // Loads bytes (owned, or the embedded font when `owned` is empty) into a slot.
  kelvo::Result<void> load(Font& slot, std::vector<std::uint8_t> owned) {
    // Built aside, so that a failed load leaves the slot's present font working.
    Font f;
    f.owned = std::move(owned);
    const std::span<const std::uint8_t> bytes =
        f.owned.empty() ? default_font_bytes() : std::span<const std::uint8_t>(f.owned);
    if (bytes.empty()) return kelvo::fail("the font has no bytes");
    if (FT_New_Memory_Face(ft, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &f.ft) != 0) {
      return kelvo::fail("the font is not a font FreeType can read");
    }
    f.blob = hb_blob_create_or_fail(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                    HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    if (!f.blob) {
      f.release();
      return kelvo::fail("the font could not be opened for shaping");
    }
    f.face = hb_face_create(f.blob, 0);
    f.font = hb_font_create(f.face);
    f.generation = next_generation++;
    f.live = true;
    // The old handles must go before the assignment frees the bytes they read.
    slot.release();
    slot = std::move(f);
    // The glyph bitmaps of the old font no longer apply; their atlas space is
    // not reused (fonts are replaced at start-up, not per frame).
    return {};
  }
};

FontLibrary::FontLibrary() : impl_(std::make_unique<Impl>()) {
  FT_Init_FreeType(&impl_->ft);
  impl_->buffer = hb_buffer_create();
  impl_->fonts.emplace_back();
  // The embedded font is part of the program: failing to read it is a build fault.
  if (auto r = impl_->load(impl_->fonts[0], {}); !r) std::abort();
}

FontLibrary::~FontLibrary() = default;

kelvo::Result<FontId> FontLibrary::add_font(std::vector<std::uint8_t> bytes) {
  // Refused here because load takes an empty vector as a request for the embedded font.
  if (bytes.empty()) return kelvo::fail("the font has no bytes");
  Impl::Font slot;
  if (auto r = impl_->load(slot, std::move(bytes)); !r) return std::unexpected(r.error());
  impl_->fonts.push_back(std::move(slot));
  return static_cast<FontId>(impl_->fonts.size() - 1);
}

kelvo::Result<void> FontLibrary::replace_font(FontId id, std::vector<std::uint8_t> bytes) {
  if (!has_font(id)) return kelvo::failf("no font {}", id);
  if (bytes.empty()) return kelvo::fail("the font has no bytes");
  if (auto r = impl_->load(impl_->fonts[id], std::move(bytes)); !r) return r;
  // The top byte of a key is the font id. Without this, glyph would go on returning bitmaps of the
  // old font; pointers it returned for this font end here.
  std::erase_if(impl_->glyphs, [id](const auto& kv) { return (kv.first >> 56) == id; });
  return {};
}

bool FontLibrary::has_font(FontId id) const { return id < impl_->fonts.size() && impl_->fonts[id].live; }

std::uint32_t FontLibrary::generation(FontId id) const { return has_font(id) ? impl_->fonts[id].generation : 0; }

std::shared_ptr<const ShapedText> FontLibrary::shape(FontId font_id, float size, std::string_view text,
                                                     std::string_view language) {
  if (!has_font(font_id)) font_id = DEFAULT_FONT;
  Impl::Font& f = impl_->fonts[font_id];
  auto out = std::make_shared<ShapedText>();
  const std::int32_t scale = size_26_6(size);
  out->font = font_id;
  out->font_generation = f.generation;
  // Stored after clamping and rounding, so that place asks glyph for exactly the size that was
  // shaped.
  out->size = static_cast<float>(scale) / 64.0f;
  hb_font_set_scale(f.font, scale, scale);
  hb_font_extents_t ext{};
  hb_font_get_h_extents(f.font, &ext);
  out->ascent = static_cast<float>(ext.ascender) / 64.0f;
  out->descent = static_cast<float>(-ext.descender) / 64.0f;
  out->line_height = out->size * LINE_HEIGHT_FACTOR;
  // Empty text has no paragraphs and so no height, whereas a lone newline makes two empty
  // paragraphs and two lines.
  if (text.empty()) return out;

  hb_language_t lang = hb_language_from_string(language.data(), static_cast<int>(language.size()));
  std::string para;
  std::size_t start = 0;
  // The <= lets a trailing newline produce a last, empty paragraph.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Tabs read as spaces; carriage returns of "\r\n" are dropped.
    para.assign(text.substr(start, end - start));
    std::erase(para, '\r');
    std::replace(para.begin(), para.end(), '\t', ' ');

    ShapedParagraph sp;
    if (!para.empty() && scale > 0) {
      hb_buffer_t* buf = impl_->buffer;
      hb_buffer_clear_contents(buf);
      hb_buffer_add_utf8(buf, para.data(), static_cast<int>(para.size()), 0, static_cast<int>(para.size()));
      hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
      hb_buffer_set_language(buf, lang);
      // Fills in only what is still unset, here the script.
      hb_buffer_guess_segment_properties(buf);
      hb_shape(f.font, buf, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
      sp.glyphs.reserve(count);
      for (unsigned i = 0; i < count; ++i) {
        sp.glyphs.push_back(ShapedGlyph{info[i].codepoint, info[i].cluster, static_cast<float>(pos[i].x_advance) / 64.0f,
                                        {static_cast<float>(pos[i].x_offset) / 64.0f,
                                         static_cast<float>(pos[i].y_offset) / 64.0f}});
      }
      // Cuts the glyphs into alternating runs of spaces and non-spaces, which wrap relies on.
      // Clusters are byte offsets into the edited para, not into text.
      for (std::uint32_t g = 0; g < sp.glyphs.size();) {
        const bool space = para[std::min<std::size_t>(sp.glyphs[g].cluster, para.size() - 1)] == ' ';
        Segment seg{g, g, 0.0f, space};
        while (g < sp.glyphs.size() &&
               (para[std::min<std::size_t>(sp.glyphs[g].cluster, para.size() - 1)] == ' ') == space) {
          seg.width += sp.glyphs[g].advance;
          ++g;
        }
        seg.end = g;
        sp.width += seg.width;
        sp.segments.push_back(seg);
      }
    }
    out->paragraphs.push_back(std::move(sp));
    start = end + 1;
  }
  return out;
}

const AtlasGlyph* FontLibrary::glyph(FontId font_id, float size, std::uint32_t glyph_id) {
  const std::int32_t s = size_26_6(size);
  // Font id, 26.6 size and glyph id share one key: font 1 at size 16 (1024) and glyph 36 give
  // 0x0100040000000024.
  const std::uint64_t key = (std::uint64_t{font_id} << 56) | (std::uint64_t(static_cast<std::uint32_t>(s) & 0xFFFFFF) << 32) |
                            glyph_id;
  if (auto it = impl_->glyphs.find(key); it != impl_->glyphs.end()) return &it->second;
  AtlasGlyph entry;
  Impl::Font& f = impl_->fonts[font_id];
  if (s > 0 && f.live) {
    if (f.ft_size != s) {
      // At 72 dpi a point equals a pixel, so s is the em size in pixels.
      FT_Set_Char_Size(f.ft, 0, s, 72, 72);
      f.ft_size = s;
    }
    // Light hinting snaps vertical stems only, so HarfBuzz's unhinted advances
    // still match the bitmaps.
    if (FT_Load_Glyph(f.ft, glyph_id, FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER) == 0) {
      const FT_GlyphSlot slot = f.ft->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.width > 0 && bm.rows > 0) {
        if (auto place = atlas_.allocate(bm.width, bm.rows)) {
          auto& page = atlas_.pages()[place->page];
          for (unsigned y = 0; y < bm.rows; ++y) {
            const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
            std::memcpy(&page.pixels[(std::size_t{place->y} + y) * GlyphAtlas::PAGE_SIZE + place->x], src, bm.width);
          }
          entry.page = place->page;
          entry.x = place->x;
          entry.y = place->y;
          entry.width = static_cast<std::uint16_t>(bm.width);
          entry.height = static_cast<std::uint16_t>(bm.rows);
          entry.left = static_cast<std::int16_t>(slot->bitmap_left);
          entry.top = static_cast<std::int16_t>(slot->bitmap_top);
        }
      }
    }
  }
  // Glyphs without a bitmap, such as spaces, and those that failed are cached as well, so they are
  // not tried again. Map entries do not move on rehash, so the pointer survives later insertions.
  return &impl_->glyphs.emplace(key, entry).first->second;
}

std::vector<PlacedGlyph> FontLibrary::place(const ShapedText& text, const WrappedText& lines) {
  std::vector<PlacedGlyph> out;
  const FontId font = has_font(text.font) ? text.font : DEFAULT_FONT;
  // The ascent and descent sit in the middle of the line box.
  const float lead = (text.line_height - (text.ascent + text.descent)) / 2.0f;
  for (std::size_t li = 0; li < lines.lines.size(); ++li) {
    const TextLine& line = lines.lines[li];
    const ShapedParagraph& p = text.paragraphs[line.paragraph];
    const float baseline = std::round(static_cast<float>(li) * text.line_height + lead + text.ascent);
    // The pen stays unrounded and only drawn positions snap to pixels, so errors do not add up:
    // advances of 7.4 put glyphs at 0, 7 and 15.
    float pen = 0;
    for (std::uint32_t g = line.begin; g < line.end; ++g) {
      const ShapedGlyph& sg = p.glyphs[g];
      const AtlasGlyph* a = glyph(font, text.size, sg.glyph);
      if (a->width > 0) {
        PlacedGlyph pg;
        pg.position = {std::round(pen + sg.offset.x) + static_cast<float>(a->left),
                       std::round(baseline - sg.offset.y) - static_cast<float>(a->top)};
        pg.size = {static_cast<float>(a->width), static_cast<float>(a->height)};
        pg.page = a->page;
        // In texels of the page, not in the 0 to 1 range.
        pg.uv = {static_cast<float>(a->x), static_cast<float>(a->y), static_cast<float>(a->x + a->width),
                 static_cast<float>(a->y + a->height)};
        out.push_back(pg);
      }
      pen += sg.advance;
    }
  }
  return out;
}

}  // namespace engine::ui
