/*
 * Offers the model catalog as grouped buttons and as a filtered grid of thumbnails, and turns a
 * click in either into a new part of the document. Both paths end in add_model_part, which appends
 * the part, selects it and asks for a rebuild. The grid reads the thumbnail generator's queue and
 * pictures without changing them, and holds a click back until the whole grid is drawn.
 */
#include "editor/gallery.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "editor/part_fields.hpp"
#include "editor/widgets.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/engine/ui/imgui.hpp"

namespace composite_editor {

void add_model_part(Doc& doc, std::string path) {
  composite::PartDef p;
  p.kind = composite::ModelPart{std::move(path), {}, std::string(DEFAULT_TEXTURE)};
  doc.def.parts.push_back(std::move(p));
  // Must follow the push: the new part's index is the new size less one.
  doc.selected = doc.def.parts.size() - 1;
  doc.needs_rebuild = true;
}

// A width of 320 gives 3 columns. Below one pitch the quotient is 0 and is raised to 1, because
// draw_gallery uses the result as a divisor.
int gallery_columns(float width) { return std::max(1, static_cast<int>(std::floor(width / GALLERY_CELL_PITCH))); }

// By Unicode's rules, as the names are typed: a search for "ÄRMEL" finds
// "Ärmel", and a no-break space pasted around it is a blank.
std::string gallery_filter(std::string_view search) { return kelvo::to_lower(kelvo::trim_white_space(search)); }

// Expects a filter that has been through gallery_filter: only the name is lowered here, so a
// capital in the filter would not match. An empty filter lets all names through.
bool gallery_matches(std::string_view name, std::string_view filter) {
  return filter.empty() || kelvo::to_lower(name).find(filter) != std::string::npos;
}

std::string gallery_caption(std::string_view name) { return name.size() < 14 ? std::string(name) : cut_label(name, 13); }

std::string gallery_progress(const ThumbGen& thumbs) {
  // The index is capped by the number of pictures held: index 12 with 10 pictures and 40 models
  // reads "10/40 render".
  return fmt::format("{}/{} render", std::min(thumbs.next_index, thumbs.thumbs.size()), thumbs.queue.size());
}

void draw_models(const Catalog& catalog, Doc& doc) {
  for (std::size_t i = 0; i < catalog.groups.size(); ++i) {
    const CatalogGroup& g = catalog.groups[i];
    ImGui::PushID(static_cast<int>(i));
    // Identified by position: the open state outlives a changed heading.
    const std::string heading = fmt::format("{}  ({})###group", g.folder, g.models.size());
    if (ImGui::CollapsingHeader(heading.c_str(), i == 0 ? ImGuiTreeNodeFlags_DefaultOpen : 0)) {
      WrapRow row;
      for (std::size_t m = 0; m < g.models.size(); ++m) {
        // Scopes the button by position, so two models of the same name in a group stay distinct
        // to ImGui.
        ImGui::PushID(static_cast<int>(m));
        if (row.button(g.models[m].name.c_str())) add_model_part(doc, g.models[m].path);
        ImGui::PopID();
      }
    }
    ImGui::PopID();
  }
}

void draw_gallery_header(std::string& search, const ThumbGen& thumbs) {
  const float icon = ImGui::GetFontSize();
  ImGui::AlignTextToFramePadding();
  // "🔍" is outside ImGui's 16-bit glyphs: painted in its place.
  ImGui::Dummy(ImVec2(icon, ImGui::GetFrameHeight()));
  paint_lens(ImGui::GetWindowDrawList(),
             ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y + (ImGui::GetFrameHeight() - icon) / 2), icon,
             ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160.0f);
  ImGui::InputTextWithHint("##search", "cerca modello\xE2\x80\xA6", &search);
  ImGui::SameLine();
  if (ImGui::Button("x")) search.clear();
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(gallery_progress(thumbs).c_str());
}

// Draws a picture or, while there is none, a button of the same size, so a model can be added
// before its thumbnail exists. The caller's clicked is written only on a press and otherwise keeps
// its value.
void draw_gallery_cell(const ThumbGen& thumbs, const CatalogModel& model, std::optional<std::string>& clicked) {
  ImGui::BeginGroup();
  const float left = ImGui::GetCursorPosX();
  // Centres the 90 point thumbnail in the 98 point cell, 4 points in from the left.
  ImGui::SetCursorPosX(left + (GALLERY_CELL_W - GALLERY_THUMB) / 2);
  bool pressed = false;
  if (auto it = thumbs.thumbs.find(model.path); it != thumbs.thumbs.end()) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    // A live render target holds its picture bottom row first.
    const bool live = thumbs.live.contains(model.path);
    // For a live target v runs from 1 to 0, which turns the picture upright; other images use the
    // usual 0 to 1.
    pressed = ImGui::ImageButton(engine::ui::imgui_image(it->second), ImVec2(GALLERY_THUMB, GALLERY_THUMB),
                                 ImVec2(0, live ? 1.0f : 0.0f), ImVec2(1, live ? 0.0f : 1.0f));
    ImGui::PopStyleVar();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", model.name.c_str());
  } else {
    pressed = ImGui::Button("\xE2\x80\xA6", ImVec2(GALLERY_THUMB, GALLERY_THUMB));
  }
  const std::string caption = gallery_caption(model.name);
  const float w = ImGui::CalcTextSize(caption.c_str()).x;
  // A caption wider than the cell starts at its left edge, not before it.
  ImGui::SetCursorPosX(left + std::max(0.0f, (GALLERY_CELL_W - w) / 2));
  ImGui::TextUnformatted(caption.c_str());
  ImGui::EndGroup();
  if (pressed) clicked = model.path;
}

void draw_gallery(Doc& doc, std::string& search, const ThumbGen& thumbs) {
  draw_gallery_header(search, thumbs);
  const std::string filter = gallery_filter(search);
  std::optional<std::string> clicked;
  if (ImGui::BeginChild("##grid", ImVec2(0, 0), false)) {
    const int columns = gallery_columns(ImGui::GetContentRegionAvail().x);
    // The spacing of 6 plus the cell width of 98 makes the pitch of 104 that gallery_columns
    // divides by.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    int drawn = 0;
    for (std::size_t i = 0; i < thumbs.queue.size(); ++i) {
      const CatalogModel& m = thumbs.queue[i];
      if (!gallery_matches(m.name, filter)) continue;
      // Counts the cells drawn, not the queue index, so filtered models leave no holes. With 3
      // columns, cells 0, 3 and 6 begin a row.
      if (drawn % columns != 0) ImGui::SameLine();
      ImGui::PushID(static_cast<int>(i));
      const ImVec2 start = ImGui::GetCursorPos();
      draw_gallery_cell(thumbs, m, clicked);
      // Every cell takes its full size, whatever its caption.
      ImGui::SetCursorPos(start);
      ImGui::Dummy(ImVec2(GALLERY_CELL_W, GALLERY_CELL_H));
      ImGui::PopID();
      ++drawn;
    }
    ImGui::PopStyleVar();
  }
  ImGui::EndChild();
  if (clicked) add_model_part(doc, std::move(*clicked));
}

}  // namespace composite_editor
