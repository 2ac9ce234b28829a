#pragma once
// Colour slots, palettes and the tints of a model part's materials: the
// Inspector's sections that edit them, and the rules that keep the names the
// three lists refer to each other by consistent.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "editor/doc.hpp"
#include "kelvo/core/composite.hpp"

namespace composite_editor {

inline constexpr composite::Color DEFAULT_TINT_COLOR{0.8f, 0.8f, 0.8f, 1.0f};
// New slots' base colours, taken in turn.
inline constexpr std::array<composite::Color, 5> SLOT_COLORS{{{0.75f, 0.55f, 0.35f, 1.0f},
                                                              {0.55f, 0.3f, 0.25f, 1.0f},
                                                              {0.45f, 0.55f, 0.65f, 1.0f},
                                                              {0.4f, 0.6f, 0.35f, 1.0f},
                                                              {0.7f, 0.65f, 0.5f, 1.0f}}};

// One entry of a material's tint list: none, a fixed colour, or a slot.
struct TintChoice {
  enum Kind : std::uint8_t { None, Fixed, Slot } kind = None;
  std::string slot;
};

// The material's first tint takes the choice; "none" removes all of its tints.
void set_material_tint(composite::ModelPart& part, std::string_view material, const TintChoice& choice);
// A new name carries the slot's references along, unless it is empty or
// another slot already has it: then only the slot's own name changes.
void rename_slot(composite::CompositeDef& def, std::size_t slot, std::string name);
// Removes the slot, the tints that use it and every palette's override of it.
void delete_slot(composite::CompositeDef& def, std::size_t slot);
// Removes the palette; the active one stays the same palette, or none when it
// was the one removed.
void delete_palette(Doc& doc, std::size_t palette);
// The colour a slot row shows and edits: the palette's override when the
// palette exists and has one, else the base colour. An edit with a palette
// writes its override (new or replaced) and leaves the base colour alone.
composite::Color slot_color(const composite::CompositeDef& def, std::size_t slot, std::optional<std::size_t> palette);
void set_slot_color(composite::CompositeDef& def, std::size_t slot, std::optional<std::size_t> palette,
                    const composite::Color& color);
void add_slot(composite::CompositeDef& def);
void add_palette(Doc& doc);

// The combo's text for a material: from its first tint.
std::string tint_caption(const composite::ModelPart& part, std::string_view material);

// The Inspector's sections.
void draw_material_tints(Doc& doc);
void draw_color_slots(Doc& doc);
void draw_palettes(Doc& doc);

}  // namespace composite_editor
