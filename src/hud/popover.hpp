#pragma once
// The small panel that names what the pointer rests on (a building, a vein):
// the panel skin sliced around a line or two of dark text, placed 14 px right
// of and below the pointer, never picked itself, so it neither blocks the
// world under it nor takes the hover. Where that would cut it at the
// window's edge, or lay it over one of the interface's panels (those marked
// `ClearOfPopovers`: the command bar, the info and settlement panels), it
// goes to another side of the pointer. It is spawned hidden, once, and only
// shown, moved and re-texted after; each write happens only where the value
// differs, so a popover that stays put costs no layout.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <glm/vec2.hpp>

#include "hud/layers.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/world.hpp"

namespace hud {

inline constexpr float POPOVER_OFFSET = 14.0f;

// On a panel of the interface that the pointer's popovers keep clear of
// where the window leaves them room.
struct ClearOfPopovers {};

// Where the top-left corner of a popover of `size` goes for the pointer at
// `pointer` in a window of `window` (all in UI px; a zero window: no edges):
// 14 px right of and below the pointer as a rule; else the first of right
// and above, left and below, left and above that lies whole in the window
// and over none of `panels`; else, of the four, the one over the least of
// the panels, kept inside the window.
glm::vec2 popover_place(glm::vec2 pointer, glm::vec2 size, glm::vec2 window, std::span<const engine::ui::Rect> panels);

// The hidden, empty panel; the caller adds its marker.
engine::EntityCommands spawn_pointer_popover(engine::Commands& commands, const Skins& skins);

// The first popover entity carrying `Marker`, with what the two calls below write.
template <class Marker>
std::optional<engine::Entity> find_popover(engine::World& world) {
  for (engine::Entity e : world.query<engine::Entity, engine::With<Marker>, engine::With<engine::ui::Node>,
                                      engine::With<engine::ui::Text>, engine::With<engine::Visibility>>()) {
    return e;
  }
  return std::nullopt;
}

// Shown beside the pointer (in logical window pixels; the offset grows with
// the UI scale); the text is kept where `text` is null.
void show_popover(engine::World& world, engine::Entity popover, glm::vec2 pointer, const std::string* text);
void hide_popover(engine::World& world, engine::Entity popover);

}  // namespace hud
