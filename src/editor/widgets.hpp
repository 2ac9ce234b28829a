#pragma once
// Small ImGui helpers the editor's tabs share.

#include <cstddef>
#include <string>
#include <string_view>

#include <imgui.h>

#include "kelvo/core/composite.hpp"

namespace composite_editor {

// A row of items that continues on the next line when the next one would
// pass the right edge of the content region: measure, then stay on the same
// line while it fits.
class WrapRow {
 public:
  WrapRow();
  // Places the cursor for an item `width` points wide.
  void next(float width);
  bool button(const char* label);
  void text(const char* label);

 private:
  bool first_ = true;
  float right_ = 0.0f;
};

}  // namespace composite_editor

namespace composite_editor {

// A button whose label starts with "🗑 " or "🔍 ": ImGui's 16-bit glyphs
// cannot hold them, so the icon is painted in the place the glyph would take.
// The label is the button's identity either way.
bool icon_button(const char* label);
// The same icons painted alone, in a square of `size` points at `at`.
void paint_trash(ImDrawList* list, ImVec2 at, float size, ImU32 colour);
void paint_lens(ImDrawList* list, ImVec2 at, float size, ImU32 colour);

}  // namespace composite_editor

namespace composite_editor {

// `text` when it has at most `max_bytes` bytes, else its start and "..",
// cut before a character rather than inside it.
std::string cut_label(std::string_view text, std::size_t max_bytes);

// The colour a colour button shows: premultiplied by its alpha.
composite::Color premultiplied(const composite::Color& stored);
// What an edit of such a button stores: the channels divided by alpha again,
// unless alpha is 0, which keeps the edited channels as they are.
composite::Color unpremultiplied(const composite::Color& edited);
// What an edit of the button showing `stored` stores when the button now
// holds `edited`: a change of alpha alone never touches the stored colour
// (dividing by the new alpha would brighten it, and alpha 0 would turn it
// black for good); a change of the colour is unpremultiplied.
composite::Color edited_color(const composite::Color& stored, const composite::Color& edited);
// A colour button with alpha, shown premultiplied; true and `stored` written
// (by `edited_color`) when the user changed it.
bool color_button(const char* id, composite::Color& stored);

}  // namespace composite_editor
