#pragma once
// The character debug scene's side panel on the window's left edge: rows of
// buttons that choose the character, the clip, the overlay clip and its
// weight, the item and its anchor bone, the gizmo's mode, axis and scale, and
// pause, reset and copy; below them a readout of the rig and a short help.
// It keeps nothing of its own but its scroll offset: highlights, the pause
// label and the readout are drawn from `Rig` and `Bones` every frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "camera/pointer.hpp"
#include "devtools/character_debug.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/ui/plugin.hpp"

namespace devtools::character_debug {

// What a panel button does when pressed.
struct Action {
  enum class Kind : std::uint8_t {
    Character, Clip, Item, TogglePause, PrevBone, NextBone, HandBone, Mode, ScaleUp, ScaleDown, Axis, Copy,
    ResetTransform, ToggleLayer, Overlay, WeightUp, WeightDown,
  };
  Kind kind = Kind::Copy;
  std::size_t value = 0;  // the index, mode or axis of the kinds that carry one
  bool operator==(const Action&) const = default;
};

// Markers.
struct PanelRoot {};
struct PauseLabel {};
struct ReadoutText {};

inline constexpr float PANEL_WIDTH = 272.0f;
inline constexpr float SCROLL_STEP = 28.0f;  // pixels per wheel unit

// The help under the readout, four lines.
inline constexpr std::string_view HELP_TEXT =
    "Mouse: sx=gizmo (trascina), dx=orbita, rotella=zoom\n"
    "Modalita': Move / Rot / Scale (bottoni o Tab)\n"
    "In Scale: trascina su/giu, o bottoni Scale -/+\n"
    "X/Y/Z asse, Space pausa, C/Invio copia, Backspace reset";

// One press of a button.
void apply_action(const Action& action, Rig& rig, Bones& bones, engine::ui::Clipboard* clipboard);
// Whether the button shows the rig's current state.
bool is_active(const Action& action, const Rig& rig);
// The six lines of the readout.
std::string readout_text(const Rig& rig, const Bones& bones);

// Spawns one button under `row`; its entity.
engine::Entity spawn_button(engine::Commands& commands, engine::Entity row, std::string_view text, Action action);
// Spawns one section label under the panel.
void spawn_label(engine::Commands& commands, engine::Entity panel, std::string_view text);

void setup_ui(engine::Commands commands);
void scroll_panel(engine::Res<engine::input::InputSnapshot> input, camera::PointerWindows windows,
                  engine::Query<engine::Mut<engine::ui::ScrollPosition>, engine::With<PanelRoot>> panels);
void apply_buttons(engine::Query<const engine::ui::Interaction&, const Action&, engine::Changed<engine::ui::Interaction>,
                                 engine::With<engine::ui::Button>>
                       buttons,
                   engine::ResMut<Rig> rig, engine::ResMut<Bones> bones,
                   std::optional<engine::ResMut<engine::ui::Clipboard>> clipboard);
void highlight_buttons(engine::Res<Rig> rig,
                       engine::Query<const Action&, const engine::ui::Interaction&,
                                     engine::Mut<engine::ui::BackgroundColor>, engine::Mut<engine::ui::BorderColor>>
                           buttons);
void update_readout(engine::Res<Rig> rig, engine::Res<Bones> bones,
                    engine::Query<engine::Mut<engine::ui::Text>, engine::With<ReadoutText>> texts);
void update_pause_label(engine::Res<Rig> rig,
                        engine::Query<engine::Mut<engine::ui::Text>, engine::With<PauseLabel>> labels);

}  // namespace devtools::character_debug
