#pragma once
// Small ImGui helpers the editor's tabs share.

#include <imgui.h>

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
