/*
 * Gives each label set its display name; a value outside the enumeration leaves the switch and
 * reads as "Generic".
 */
#include "binding/glyph.hpp"

namespace input {

std::string_view glyph_style_name(GlyphStyle s) {
  switch (s) {
    case GlyphStyle::Xbox: return "Xbox";
    case GlyphStyle::PlayStation: return "PlayStation";
    case GlyphStyle::Nintendo: return "Nintendo";
    case GlyphStyle::SteamDeck: return "Steam Deck";
    case GlyphStyle::Generic: return "Generic";
  }
  return "Generic";
}

}  // namespace input
