/*
 * Draws the slot, palette and material tint rows and applies the user's edits to doc.def. Slots
 * have no id of their own: tints and palette overrides find them by name, while the active palette
 * is an index, so a rename or a deletion has to repair whatever refers to the changed entry. The
 * draw functions read the description afresh each frame and hand structural edits to the functions
 * above them. They set needs_retint where tints or shown colours change, and put deletions off
 * until the row loop has ended.
 */
#include "editor/colors.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "editor/widgets.hpp"

namespace composite_editor {
namespace {

// Points into part.tints, so adding or erasing a tint invalidates the result and callers look the
// material up again. When a material is listed twice the earliest entry wins, the same one
// tint_caption describes.
composite::TintDef* first_tint(composite::ModelPart& part, std::string_view material) {
  for (composite::TintDef& t : part.tints) {
    if (t.material == material) return &t;
  }
  return nullptr;
}

// "🗑" alone: the glyph is painted, the label keeps its identity.
bool trash_button(int index) {
  // Each trash button has the same label, so the ID stack must tell them apart. The row loops have
  // already pushed their index and can pass 0 here.
  ImGui::PushID(index);
  const float side = ImGui::GetFrameHeight();
  const bool pressed = ImGui::Button("##\xF0\x9F\x97\x91", ImVec2(side, side));
  // The icon is painted over the button just submitted, whose rectangle GetItemRectMin reports.
  // The inset comes off both sides: a 20 pixel button with padding 3 gets a 14 pixel icon.
  const float inset = ImGui::GetStyle().FramePadding.y;
  paint_trash(ImGui::GetWindowDrawList(), ImVec2(ImGui::GetItemRectMin().x + inset, ImGui::GetItemRectMin().y + inset),
              side - 2.0f * inset, ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::PopID();
  return pressed;
}

// Null without a valid selection or when the part is of another kind. The pointer leads into
// doc.def.parts and holds only until that list changes.
composite::ModelPart* selected_model(Doc& doc) {
  const auto i = doc.selection();
  return i ? std::get_if<composite::ModelPart>(&doc.def.parts[*i].kind) : nullptr;
}

}  // namespace

// An entry written here has a slot or a colour, not both: setting one clears the other.
void set_material_tint(composite::ModelPart& part, std::string_view material, const TintChoice& choice) {
  switch (choice.kind) {
    case TintChoice::None:
      std::erase_if(part.tints, [&](const composite::TintDef& t) { return t.material == material; });
      return;
    case TintChoice::Fixed:
      if (composite::TintDef* t = first_tint(part, material)) {
        t->slot.reset();
        // Choosing the fixed kind again keeps the colour already there. A tint that comes from a
        // slot has none, since the slot case clears it, and starts from the default.
        if (!t->color) t->color = DEFAULT_TINT_COLOR;
      } else {
        part.tints.push_back({std::string(material), std::nullopt, DEFAULT_TINT_COLOR});
      }
      return;
    case TintChoice::Slot:
      if (composite::TintDef* t = first_tint(part, material)) {
        t->slot = choice.slot;
        t->color.reset();
      } else {
        part.tints.push_back({std::string(material), choice.slot, std::nullopt});
      }
      return;
  }
}

// Called for each edit of the name field, so references follow letter by letter: typing an "s"
// after "wood" moves the tints and overrides from "wood" to "woods" at once.
void rename_slot(composite::CompositeDef& def, std::size_t slot, std::string name) {
  if (slot >= def.slots.size()) return;
  bool taken = false;
  // The slot itself is skipped, otherwise it would count as its own duplicate. References hold
  // just a name, so two slots sharing one could not be told apart afterwards.
  for (std::size_t i = 0; i < def.slots.size(); ++i) taken |= i != slot && def.slots[i].name == name;
  // The name is stored before the early return because the text field is refilled from it next
  // frame; refusing it here would undo the user's typing.
  std::string old = std::exchange(def.slots[slot].name, name);
  if (name.empty() || taken) return;
  for (composite::PartDef& p : def.parts) {
    if (auto* m = std::get_if<composite::ModelPart>(&p.kind)) {
      for (composite::TintDef& t : m->tints) {
        if (t.slot == old) t.slot = name;
      }
    }
  }
  for (composite::PaletteDef& pal : def.palettes) {
    if (auto it = pal.overrides.find(old); it != pal.overrides.end()) {
      // The colour is copied out first, as erasing the entry invalidates the iterator. A map key
      // cannot be altered in place, hence erase and insert.
      const composite::Color c = it->second;
      pal.overrides.erase(it);
      pal.overrides[name] = c;
    }
  }
}

void delete_slot(composite::CompositeDef& def, std::size_t slot) {
  if (slot >= def.slots.size()) return;
  // Copied before the erase, which destroys or overwrites the string; the name is still needed to
  // find the references.
  const std::string name = def.slots[slot].name;
  def.slots.erase(def.slots.begin() + static_cast<std::ptrdiff_t>(slot));
  for (composite::PartDef& p : def.parts) {
    if (auto* m = std::get_if<composite::ModelPart>(&p.kind))
      std::erase_if(m->tints, [&](const composite::TintDef& t) { return t.slot == name; });
  }
  for (composite::PaletteDef& pal : def.palettes) pal.overrides.erase(name);
}

void delete_palette(Doc& doc, std::size_t palette) {
  auto& palettes = doc.def.palettes;
  if (palette >= palettes.size()) return;
  palettes.erase(palettes.begin() + static_cast<std::ptrdiff_t>(palette));
  // The active index follows its palette. With 2 active, removing 0 makes it 1, removing 2 clears
  // it and removing 3 leaves it at 2.
  if (doc.active_palette == palette) {
    doc.active_palette.reset();
  } else if (doc.active_palette && *doc.active_palette > palette) {
    --*doc.active_palette;
  }
}

// The slot index must be valid, as it is not checked; a palette index past the list falls back to
// the base colour.
composite::Color slot_color(const composite::CompositeDef& def, std::size_t slot, std::optional<std::size_t> palette) {
  const composite::SlotDef& s = def.slots[slot];
  if (palette && *palette < def.palettes.size()) {
    const auto& overrides = def.palettes[*palette].overrides;
    if (auto it = overrides.find(s.name); it != overrides.end()) return it->second;
  }
  return s.color;
}

void set_slot_color(composite::CompositeDef& def, std::size_t slot, std::optional<std::size_t> palette,
                    const composite::Color& color) {
  // The same test as in slot_color, so an edit lands where the row's next read looks for it.
  if (palette && *palette < def.palettes.size()) {
    def.palettes[*palette].overrides[def.slots[slot].name] = color;
  } else {
    def.slots[slot].color = color;
  }
}

void add_slot(composite::CompositeDef& def) {
  // Both name and colour come from the count before the push: with five slots present the new one
  // is "slot6" and the colours start over at index 0.
  const std::size_t before = def.slots.size();
  def.slots.push_back({fmt::format("slot{}", before + 1), SLOT_COLORS[before % SLOT_COLORS.size()]});
}

void add_palette(Doc& doc) {
  // The new palette has no overrides, so its slots show their base colours until one is edited
  // while it is active.
  doc.def.palettes.push_back({fmt::format("pal{}", doc.def.palettes.size() + 1), {}});
  doc.active_palette = doc.def.palettes.size() - 1;
  doc.needs_retint = true;
}

// An entry with neither slot nor colour reads the same as no entry. Later entries for the material
// are not looked at.
std::string tint_caption(const composite::ModelPart& part, std::string_view material) {
  for (const composite::TintDef& t : part.tints) {
    if (t.material != material) continue;
    if (t.slot) return fmt::format("slot: {}", *t.slot);
    return t.color ? "colore fisso" : "nessuno";
  }
  return "nessuno";
}

void draw_material_tints(Doc& doc) {
  composite::ModelPart* part = selected_model(doc);
  if (!part) return;
  std::vector<std::string> slots;
  for (const composite::SlotDef& s : doc.def.slots) slots.push_back(s.name);
  const std::vector<std::string> materials = doc.materials;
  if (materials.empty()) {
    ImGui::TextUnformatted("(scene loading..)");
    return;
  }
  for (const std::string& m : materials) {
    ImGui::PushID(m.c_str());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(cut_label(m, 18).c_str());
    ImGui::SameLine(150.0f);
    ImGui::SetNextItemWidth(140.0f);
    if (ImGui::BeginCombo(("##" + m).c_str(), tint_caption(*part, m).c_str())) {
      // Filled only by a click in this frame, so a combo that is merely open changes nothing.
      std::optional<TintChoice> chosen;
      if (ImGui::Selectable("nessuno")) chosen = TintChoice{TintChoice::None, {}};
      if (ImGui::Selectable("colore fisso")) chosen = TintChoice{TintChoice::Fixed, {}};
      for (std::size_t i = 0; i < slots.size(); ++i) {
        // The index keeps entries apart when two slots carry the same name.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(fmt::format("slot: {}", slots[i]).c_str())) chosen = TintChoice{TintChoice::Slot, slots[i]};
        ImGui::PopID();
      }
      ImGui::EndCombo();
      if (chosen) {
        set_material_tint(*part, m, *chosen);
        doc.needs_retint = true;
      }
    }
    // Looked up again because the choice above may have added or removed tints. A slot's tint gets
    // no swatch here; its colour is edited in the slot's row.
    if (composite::TintDef* t = first_tint(*part, m); t && !t->slot) {
      ImGui::SameLine();
      composite::Color c = t->color.value_or(DEFAULT_TINT_COLOR);
      if (color_button("##color", c)) {
        t->color = c;
        doc.needs_retint = true;
      }
    }
    ImGui::PopID();
  }
}

void draw_color_slots(Doc& doc) {
  ImGui::PushID("slots");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Color slots");
  ImGui::SameLine();
  if (ImGui::Button("+")) add_slot(doc.def);
  // Settled once for all rows: a stale index becomes none, so reading and writing a colour agree
  // on palette or base.
  const auto active = doc.active_palette && *doc.active_palette < doc.def.palettes.size() ? doc.active_palette : std::nullopt;
  std::optional<std::size_t> doomed;
  for (std::size_t i = 0; i < doc.def.slots.size(); ++i) {
    // The index serves as ID rather than the name, so the text field stays the same widget while
    // its name is being typed.
    ImGui::PushID(static_cast<int>(i));
    // A copy is edited so that rename_slot still finds the old name in the slot and can search for
    // it.
    std::string name = doc.def.slots[i].name;
    ImGui::SetNextItemWidth(90.0f);
    if (ImGui::InputText("##name", &name)) {
      rename_slot(doc.def, i, std::move(name));
      doc.needs_retint = true;
    }
    ImGui::SameLine();
    composite::Color c = slot_color(doc.def, i, active);
    if (color_button("##color", c)) {
      set_slot_color(doc.def, i, active, c);
      doc.needs_retint = true;
    }
    ImGui::SameLine();
    if (trash_button(0)) doomed = i;
    ImGui::PopID();
  }
  // Erasing inside the loop would shift the rows still to be drawn under other indices.
  if (doomed) {
    delete_slot(doc.def, *doomed);
    doc.needs_retint = true;
  }
  ImGui::PopID();
}

void draw_palettes(Doc& doc) {
  ImGui::PushID("palettes");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Palette");
  ImGui::SameLine();
  if (ImGui::Button("+")) add_palette(doc);
  // An index past the list (an undo took the palette away) is no palette:
  // the scene shows the base colours, and so does the list.
  const bool none_active = !doc.active_palette || *doc.active_palette >= doc.def.palettes.size();
  if (ImGui::Selectable("Default", none_active)) {
    doc.active_palette.reset();
    doc.needs_retint = true;
  }
  std::optional<std::size_t> doomed;
  for (std::size_t i = 0; i < doc.def.palettes.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    // The width is limited to the dot and its padding; a Selectable would otherwise fill the row
    // and leave no room for the name.
    const float dot = ImGui::CalcTextSize("\xE2\x97\x8F").x + ImGui::GetStyle().FramePadding.x * 2.0f;
    if (ImGui::Selectable("\xE2\x97\x8F", doc.active_palette == i, 0, ImVec2(dot, 0.0f))) {
      doc.active_palette = i;
      doc.needs_retint = true;
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(90.0f);
    // Edited in place with no retint: the active palette is held by index, so its name affects no
    // colour.
    ImGui::InputText("##name", &doc.def.palettes[i].name);
    ImGui::SameLine();
    if (trash_button(0)) doomed = i;
    ImGui::PopID();
  }
  if (doomed) {
    delete_palette(doc, *doomed);
    doc.needs_retint = true;
  }
  ImGui::PopID();
}

}  // namespace composite_editor
