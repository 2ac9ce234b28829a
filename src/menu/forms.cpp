/*
 * Holds the editing rules of the menu's text fields and the systems that connect them to the
 * keyboard and the widgets. `FormState` is the state they share: `focus_clicks` chooses the
 * focused field, and `text_input` hands the frame's messages to `apply_keys`, which edits that
 * field's string. `sync_field_texts` then carries texts and focus back to the nodes, so widgets
 * are never read for their content. Typed characters, the space included, pass through
 * `append_typed`, which keeps the filter and the length rule in one place.
 */
#include "menu/forms.hpp"

#include "console/toggle.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/base/utf8.hpp"
#include "menu/widgets.hpp"

namespace menu {

namespace ui = engine::ui;

bool is_typable(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F); }

void append_typed(std::string& text, std::string_view typed) {
  for (std::size_t i = 0; i < typed.size();) {
    const std::size_t len = kelvo::utf8_char_len(typed, i);
    // An invalid byte reads as U+FFFD, which is typable; its bytes stay out
    // so the text remains valid UTF-8.
    const char32_t c = kelvo::utf8_code_point(typed, i);
    // The size is tested before each append, so at 63 bytes "è" still goes in and makes 65, after
    // which nothing does.
    if (is_typable(c) && text.size() < MAX_FIELD_BYTES) kelvo::utf8_append(text, c);
    // Advances by the length in the source, which can differ from what was appended: U+FFFD takes
    // three bytes.
    i += len;
  }
}

std::string display_text(const FormState& form, FieldId field) {
  std::string out;
  if (field == FieldId::Password) {
    // Counts characters, not bytes: "pässw" has six bytes and gives five bullets.
    for (std::size_t n = kelvo::utf8_char_count(form.password); n > 0; --n) out += "•";
  } else {
    out = form.player_name;
  }
  if (form.focus == field) out += "_";
  return out;
}

void apply_keys(FormState& form, std::span<const engine::input::KeyboardMessage> messages, ConsoleKeys console) {
  using engine::input::key;
  if (!form.focus) return;
  // Returns without touching the focus, so typing goes on in the same field once the console is
  // closed.
  if (console.focus && console.focus->console_open) return;
  static const engine::input::KeyCode SPACE = key("Space"), BACKSPACE = key("Backspace"), ENTER = key("Enter"),
                                      NUMPAD_ENTER = key("NumpadEnter"), ESCAPE = key("Escape");
  for (const engine::input::KeyboardMessage& m : messages) {
    if (m.state != engine::input::ButtonState::Pressed) continue;
    // The console takes this key and, being open from now on, every later one.
    if (console.bindings && console::toggles_console(m, *console.bindings)) return;
    std::string& text = form.text(*form.focus);
    // Tested before the text branch because a Space message may carry " " as its text too; one
    // branch per message gives one space.
    if (m.key_code == SPACE) {
      append_typed(text, " ");
    } else if (m.key_code == BACKSPACE) {
      kelvo::utf8_pop_back(text);
    } else if (m.key_code == ENTER || m.key_code == NUMPAD_ENTER || m.key_code == ESCAPE) {
      form.focus.reset();
      return;  // nothing more is typed anywhere this frame
    } else if (!m.text.empty()) {
      append_typed(text, m.text);
    }
  }
}

void focus_clicks(engine::ResMut<FormState> form,
                  engine::Query<const ui::Interaction&, const FieldWidget&, engine::Changed<ui::Interaction>> boxes) {
  // The `Changed` filter keeps a box that merely stays pressed from taking the focus back after
  // Enter has dropped it.
  for (auto [state, widget] : boxes)
    if (state == ui::Interaction::Pressed) form->focus = widget.field;
}

void text_input(engine::ResMut<FormState> form, engine::Res<engine::input::InputSnapshot> devices,
                std::optional<engine::Res<input::TextFocus>> text_focus,
                std::optional<engine::Res<input::Bindings>> bindings) {
  if (!form.read().focus || devices->keyboard.empty()) return;
  // Either resource may be absent; its null pointer makes `apply_keys` skip the check that needs
  // it.
  ConsoleKeys console{text_focus ? &text_focus->get() : nullptr, bindings ? &bindings->get() : nullptr};
  apply_keys(*form, devices->keyboard, console);
}

void sync_field_texts(engine::Res<FormState> form, engine::Res<hud::Skins> skins,
                      engine::Query<const FieldText&, engine::Mut<ui::Text>> texts,
                      engine::Query<const FieldWidget&, engine::Mut<ui::ImageNode>> boxes) {
  for (auto [field, text] : texts) text.set_if_neq(ui::Text{display_text(*form, field.field)});
  // A box keeps the same image with or without the focus; only the tint tells them apart.
  for (auto [widget, image] : boxes)
    image.set_if_neq(button_image(*skins, true, form->focus == widget.field ? FOCUS_TINT : ui::WHITE));
}

void sync_form_from_settings(engine::Res<net::Settings> settings, engine::ResMut<FormState> form) {
  // The password is left as it is; only the name has a saved value to return to.
  form->player_name = settings->player_name;
  form->focus.reset();
}

void store_player_name(net::Settings& settings, std::string_view text) {
  const std::string_view name = kelvo::trim_white_space(text);
  // The copy is complete before the assignment, so `text` may view `settings.player_name` itself.
  if (!name.empty()) settings.player_name = std::string(name);
  net::Settings::save(settings);
}

}  // namespace menu
