/*
 * Assembles the front-end widgets from UI components and keeps the skins of themed buttons in step
 * with the pointer. button_image picks the skin and tint for fields and buttons alike; themed_look
 * turns an interaction state into one of those images, and sync_button_skins writes it to the
 * button. Nothing is stored here: what a widget shows comes from the arguments at spawn.
 */
#include "menu/widgets.hpp"

namespace menu {

ui::ImageNode panel_image(const hud::Skins& skins) {
  return ui::ImageNode{skins.panel, ui::WHITE, ui::ImageMode::sliced(skins.panel_slice)};
}

ui::ImageNode button_image(const hud::Skins& skins, bool pressed, ui::Color tint) {
  return ui::ImageNode{pressed ? skins.button_pressed : skins.button, tint, ui::ImageMode::sliced(skins.button_slice)};
}

void spawn_title(engine::ChildSpawner& builder, std::string text) {
  builder.spawn(ui::Node{.margin = ui::UiRect::with_bottom(ui::px(8))}, ui::Text{std::move(text)},
                ui::TextFont{.font_size = 26.0f}, ui::TextColor{INK});
}

void spawn_field(engine::ChildSpawner& builder, const hud::Skins& skins, const FormState& form, std::string label,
                 FieldId field) {
  builder.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{.font_size = 13.0f}, ui::TextColor{MUTED_INK});
  // The box has no ThemedButton, so sync_button_skins passes it by and it stays sunken. Its focus
  // tint is worked out once, here; a later focus change does not come back through this function.
  builder
      .spawn(ui::Node{.height = ui::px(38), .padding = ui::UiRect::horizontal(ui::px(7.5f)),
                      .justify_content = ui::JustifyContent::Start, .align_items = ui::AlignItems::Center},
             ui::Button{}, ui::Interaction::None, FieldWidget{field},
             button_image(skins, true, form.focus == field ? FOCUS_TINT : ui::WHITE))
      .with_children([&](engine::ChildSpawner& box) {
        box.spawn(ui::Node{}, ui::Text{display_text(form, field)}, ui::TextFont{.font_size = 15.0f},
                  ui::TextColor{INK}, FieldText{field});
      });
}

ui::Node button_node() {
  return ui::Node{.height = ui::px(46), .justify_content = ui::JustifyContent::Center,
                  .align_items = ui::AlignItems::Center};
}

void spawn_button_label(engine::ChildSpawner& button, std::string label, bool danger) {
  button.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{.font_size = 16.0f},
               ui::TextColor{danger ? DANGER_INK : INK});
}

ui::ImageNode themed_look(const hud::Skins& skins, const ThemedButton& button, ui::Interaction state) {
  const ui::Color base = button.danger ? DANGER_TINT : ui::WHITE;
  switch (state) {
    case ui::Interaction::Pressed: return button_image(skins, true, base);
    // The hover tint replaces the danger tint, so only the label's ink still marks a hovered
    // danger button.
    case ui::Interaction::Hovered: return button_image(skins, false, HOVER_TINT);
    case ui::Interaction::None: break;
  }
  return button_image(skins, false, base);
}

void sync_button_skins(engine::Res<hud::Skins> skins,
                       engine::Query<const ui::Interaction&, const ThemedButton&, engine::Mut<ui::ImageNode>,
                                     engine::Without<Disabled>, engine::Changed<ui::Interaction>>
                           buttons) {
  // A button fresh from spawn_button already has its idle look, so its first visit finds an equal
  // image and writes nothing.
  for (auto [state, button, image] : buttons) image.set_if_neq(themed_look(*skins, button, state));
}

}  // namespace menu
