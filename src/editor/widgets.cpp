#include "editor/widgets.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace composite_editor {

WrapRow::WrapRow() : right_(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) {}

void WrapRow::next(float width) {
  if (!first_) {
    // SameLine already adds the item spacing to the cursor.
    ImGui::SameLine();
    if (ImGui::GetCursorScreenPos().x + width > right_) ImGui::NewLine();
  }
  first_ = false;
}

bool WrapRow::button(const char* label) {
  next(ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f);
  return ImGui::Button(label);
}

void WrapRow::text(const char* label) {
  next(ImGui::CalcTextSize(label, nullptr, true).x);
  ImGui::TextUnformatted(label);
}

}  // namespace composite_editor

namespace composite_editor {
namespace {
constexpr std::string_view TRASH = "\xF0\x9F\x97\x91 ";  // U+1F5D1 and a space
constexpr std::string_view LENS = "\xF0\x9F\x94\x8D ";   // U+1F50D and a space
}  // namespace

void paint_trash(ImDrawList* list, ImVec2 at, float size, ImU32 colour) {
  const float s = size;
  list->AddLine(ImVec2(at.x + 0.1f * s, at.y + 0.2f * s), ImVec2(at.x + 0.9f * s, at.y + 0.2f * s), colour, 1.5f);
  list->AddRectFilled(ImVec2(at.x + 0.38f * s, at.y + 0.05f * s), ImVec2(at.x + 0.62f * s, at.y + 0.2f * s), colour);
  list->AddRect(ImVec2(at.x + 0.22f * s, at.y + 0.3f * s), ImVec2(at.x + 0.78f * s, at.y + 0.95f * s), colour, 1.5f, 0, 1.5f);
  for (float x : {0.4f, 0.6f})
    list->AddLine(ImVec2(at.x + x * s, at.y + 0.42f * s), ImVec2(at.x + x * s, at.y + 0.83f * s), colour, 1.0f);
}

void paint_lens(ImDrawList* list, ImVec2 at, float size, ImU32 colour) {
  const float s = size;
  list->AddCircle(ImVec2(at.x + 0.42f * s, at.y + 0.42f * s), 0.28f * s, colour, 16, 1.5f);
  list->AddLine(ImVec2(at.x + 0.62f * s, at.y + 0.62f * s), ImVec2(at.x + 0.92f * s, at.y + 0.92f * s), colour, 2.0f);
}

bool icon_button(const char* label) {
  const std::string_view text(label);
  const bool trash = text.starts_with(TRASH);
  const bool lens = text.starts_with(LENS);
  if (!trash && !lens) return ImGui::Button(label);
  const float icon = ImGui::GetFontSize();
  // Spaces as wide as the icon keep the rest of the label where it would be.
  const float space = std::max(1.0f, ImGui::CalcTextSize(" ").x);
  std::string shown(static_cast<std::size_t>(icon / space + 1.0f), ' ');
  shown += text.substr(TRASH.size());
  // "###": the identity is the label itself, whatever the spacing shown.
  shown += "###";
  shown += text;
  const bool pressed = ImGui::Button(shown.c_str());
  const ImVec2 at(ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x, ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  if (trash) paint_trash(ImGui::GetWindowDrawList(), at, icon, colour);
  else paint_lens(ImGui::GetWindowDrawList(), at, icon, colour);
  return pressed;
}

}  // namespace composite_editor

namespace composite_editor {

std::string cut_label(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Continuation bytes of UTF-8 are 10xxxxxx: back up to the character's start.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "..";
}

composite::Color premultiplied(const composite::Color& c) { return {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]}; }

composite::Color unpremultiplied(const composite::Color& e) {
  if (e[3] == 0.0f) return e;
  return {e[0] / e[3], e[1] / e[3], e[2] / e[3], e[3]};
}

composite::Color edited_color(const composite::Color& stored, const composite::Color& edited) {
  const composite::Color shown = premultiplied(stored);
  // Only alpha moved: the colour itself stays exactly as it was, however low
  // alpha went (at 0 the button shows black, and raising it brings the colour back).
  if (edited[0] == shown[0] && edited[1] == shown[1] && edited[2] == shown[2])
    return {stored[0], stored[1], stored[2], edited[3]};
  return unpremultiplied(edited);
}

bool color_button(const char* id, composite::Color& stored) {
  composite::Color shown = premultiplied(stored);
  if (!ImGui::ColorEdit4(id, shown.data(),
                         ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_AlphaBar |
                             ImGuiColorEditFlags_AlphaPreviewHalf))
    return false;
  stored = edited_color(stored, shown);
  return true;
}

}  // namespace composite_editor
