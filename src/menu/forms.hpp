#pragma once
// The front end's two one-line text fields, the player name (settings) and
// the server password (server browser): their texts and the keyboard focus
// live in `FormState`, so a field keeps its text when its screen is rebuilt
// and screens read the texts without looking at widgets. A click focuses a
// field, typed keys edit the focused text (at the end: no cursor, selection
// or clipboard), and the widgets show the texts, the caret and the focus
// every frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "binding/bindings.hpp"
#include "hud/theme.hpp"
#include "input/state.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "net/settings.hpp"

namespace menu {

enum class FieldId : std::uint8_t { PlayerName = 0, Password = 1 };

// Resource: the texts of the fields and which one takes typed keys. It lives
// for the whole run; leaving a screen keeps its text and its focus.
struct FormState {
  std::string player_name;
  std::string password;
  std::optional<FieldId> focus;

  std::string& text(FieldId field) { return field == FieldId::PlayerName ? player_name : password; }
  const std::string& text(FieldId field) const { return field == FieldId::PlayerName ? player_name : password; }
};

// On a field's input box (a button with an image).
struct FieldWidget {
  FieldId field = FieldId::PlayerName;
};
// On the text node inside that box.
struct FieldText {
  FieldId field = FieldId::PlayerName;
};

// A character is appended only while the text is shorter than this many
// bytes, so a text can end up to three bytes past it (a multi-byte last
// character) and never grows further by typing.
inline constexpr std::size_t MAX_FIELD_BYTES = 64;

// Code points below U+0020 and from U+007F to U+009F are never typed.
bool is_typable(char32_t c);
// Appends the typable characters of `typed` one by one under the length rule.
void append_typed(std::string& text, std::string_view typed);

// What a field shows: the name itself, a password as one "•" per character;
// "_" after it when the field has the focus.
std::string display_text(const FormState& form, FieldId field);

// Whether the keyboard belongs to the console this frame, from this message
// on: a press that toggles it, and everything while it is open.
struct ConsoleKeys {
  const input::TextFocus* focus = nullptr;
  const input::Bindings* bindings = nullptr;
};

// Applies one frame's keyboard messages to the form in arrival order:
// releases are ignored; a typed text is appended character by character,
// Space appends one space, Backspace removes the last character, Enter and
// Escape drop the focus; modifiers are not consulted. Without a focus
// everything is discarded (focusing later replays nothing). Keys typed for
// the console never reach a field: while it is open nothing is taken, and a
// press that opens it is dropped with every press after it in that frame.
void apply_keys(FormState& form, std::span<const engine::input::KeyboardMessage> messages, ConsoleKeys console);

// Systems of the menu group (run while a menu state is current).
void focus_clicks(engine::ResMut<FormState> form,
                  engine::Query<const engine::ui::Interaction&, const FieldWidget&,
                                engine::Changed<engine::ui::Interaction>>
                      boxes);
void text_input(engine::ResMut<FormState> form, engine::Res<engine::input::InputSnapshot> devices,
                std::optional<engine::Res<input::TextFocus>> text_focus,
                std::optional<engine::Res<input::Bindings>> bindings);
void sync_field_texts(engine::Res<FormState> form, engine::Res<hud::Skins> skins,
                      engine::Query<const FieldText&, engine::Mut<engine::ui::Text>> texts,
                      engine::Query<const FieldWidget&, engine::Mut<engine::ui::ImageNode>> boxes);
// On entering the settings screen from the main menu: the form shows the
// saved name again (an unsaved edit goes) and nothing has the focus.
void sync_form_from_settings(engine::Res<net::Settings> settings, engine::ResMut<FormState> form);

// Stores a typed player name: trimmed of Unicode white space at both ends, it
// becomes the settings' name unless nothing is left; the settings file is
// saved in any case.
void store_player_name(net::Settings& settings, std::string_view text);

}  // namespace menu
