#pragma once
// Gamepad button labels: the set in use (also the controller family the pad
// tracking detects) and the player's choice of it.

#include <cstdint>
#include <string_view>

namespace input {

enum class GlyphStyle : std::uint8_t { Xbox = 0, PlayStation = 1, Nintendo = 2, SteamDeck = 3, Generic = 4 };

// "Xbox", "PlayStation", "Nintendo", "Steam Deck", "Generic".
std::string_view glyph_style_name(GlyphStyle s);

// The `glyphs` setting, stored under these names: "Auto", "Xbox", "PlayStation",
// "Nintendo", "SteamDeck".
enum class GlyphSetting : std::uint8_t { Auto, Xbox, PlayStation, Nintendo, SteamDeck };

// The `scheme` setting: "Auto" switches on use, the others fix the scheme.
enum class InputScheme : std::uint8_t { Auto, KeyboardMouse, Gamepad };

}  // namespace input
