#pragma once
// Widgets the front-end screens share so that they look alike: the screen
// title, the labelled one-line text field and the themed button, with the
// front-end colours, and the system that gives themed buttons their idle,
// hovered and pressed looks. The builders only queue spawns as the next
// children of the builder's node, so the order of calls is the order on
// screen.

#include <string>

#include "hud/theme.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/ui/color.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "menu/forms.hpp"

namespace menu {

namespace ui = engine::ui;

// Front-end colours, sRGB with alpha.
inline constexpr ui::Color INK = ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f);
inline constexpr ui::Color MUTED_INK = ui::Color::srgba(0.44f, 0.35f, 0.25f, 0.85f);
inline constexpr ui::Color ACCENT = ui::Color::srgba(0.72f, 0.5f, 0.16f, 1.0f);
inline constexpr ui::Color DANGER_INK = ui::Color::srgba(0.64f, 0.22f, 0.16f, 1.0f);
// The empty part of a progress bar; its filled part is the accent.
inline constexpr ui::Color TRACK = ui::Color::srgba(0.34f, 0.24f, 0.14f, 0.35f);
// Skin tints; above 1 brightens. An untinted skin is white.
inline constexpr ui::Color HOVER_TINT = ui::Color::srgba(1.06f, 1.03f, 0.95f, 1.0f);
inline constexpr ui::Color DANGER_TINT = ui::Color::srgba(1.05f, 0.82f, 0.74f, 1.0f);
inline constexpr ui::Color FOCUS_TINT = ui::Color::srgba(1.06f, 1.0f, 0.9f, 1.0f);
// The look of a button that cannot be pressed (greyed, a little see-through).
inline constexpr ui::Color DISABLED_TINT = ui::Color::srgba(0.72f, 0.70f, 0.66f, 0.8f);

// A front-end button whose skin follows its interaction state.
struct ThemedButton {
  bool danger = false;
};

// A button that does nothing when pressed; its look is the one its screen
// gave it, never restyled.
struct Disabled {};

// The panel skin, nine-sliced at 15 px, untinted.
ui::ImageNode panel_image(const hud::Skins& skins);
// A button skin (raised or sunken), nine-sliced at 11 px, tinted.
ui::ImageNode button_image(const hud::Skins& skins, bool pressed, ui::Color tint);

// A screen title as the next child: 26 px ink text, 8 px of space below it.
void spawn_title(engine::ChildSpawner& builder, std::string text);

// A labelled field as the next children: the 13 px muted label, then the
// 38 px input box (a button on the sunken skin) holding the field's text as
// the form shows it (a password as bullets).
void spawn_field(engine::ChildSpawner& builder, const hud::Skins& skins, const FormState& form, std::string label,
                 FieldId field);

// A themed button's layout (46 px high, the label centred) and its label
// (16 px, danger ink on a danger button, else ink).
ui::Node button_node();
void spawn_button_label(engine::ChildSpawner& button, std::string label, bool danger);

// A themed button carrying the screen's own action component as the next child.
template <class Action>
engine::Entity spawn_button(engine::ChildSpawner& builder, const hud::Skins& skins, std::string label, Action action,
                            bool danger = false) {
  engine::EntityCommands b =
      builder.spawn(button_node(), ui::Button{}, ui::Interaction::None, ThemedButton{danger}, std::move(action),
                    button_image(skins, false, danger ? DANGER_TINT : ui::WHITE));
  b.with_children([&](engine::ChildSpawner& c) { spawn_button_label(c, std::move(label), danger); });
  return b.id();
}

// The look of a themed button in an interaction state: sunken with its base
// tint while pressed, raised with the hover tint while hovered (danger or
// not), raised with its base tint otherwise.
ui::ImageNode themed_look(const hud::Skins& skins, const ThemedButton& button, ui::Interaction state);

// Restyles the themed buttons whose interaction changed (a new one once),
// skipping `Disabled` ones.
void sync_button_skins(engine::Res<hud::Skins> skins,
                       engine::Query<const ui::Interaction&, const ThemedButton&, engine::Mut<ui::ImageNode>,
                                     engine::Without<Disabled>, engine::Changed<ui::Interaction>>
                           buttons);

}  // namespace menu
