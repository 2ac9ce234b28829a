#pragma once
// The three text forms of an input code: the stored form of the settings file
// ("KeyW", "MouseLeft", "PadSouth", "PadLeftStickY+"), the typed form of the
// console's "/bind" (the same reader, with many aliases) and the short display
// label ("W", "LMB", "✕").
//
// Every stored form reads back to the same code (through parse_saved_input),
// so a binding the game wrote can never make the settings file unreadable.

#include <optional>
#include <string>
#include <string_view>

#include "binding/code.hpp"
#include "binding/glyph.hpp"

namespace input::binding {

// The stored form.
std::string input_name(const InputCode& code);

// Reads the stored and typed forms; ASCII case and surrounding white space are
// ignored. Keys are only those of the table of 100 bindable keys ("/bind stop
// printscreen" is refused). None for a text it does not know.
std::optional<InputCode> parse_input(std::string_view text);

// The settings file's reader: parse_input, and also the stored name of a key
// outside the table ("PrintScreen"), which earlier builds let "/bind" bind and
// save; refusing it would make the whole file unreadable.
std::optional<InputCode> parse_saved_input(std::string_view text);

// The short pad-button words ("a", "cross", "lb", "start", "dpadup" ...),
// compared exactly on the lowercased word; the letters name Xbox positions.
std::optional<PadButton::Kind> parse_pad_button(std::string_view word);

// Whether a key is one of the 100 bindable keys of the table (a capture of
// a new binding takes no other key).
bool in_key_table(KeyCode key);

// The display label under a glyph style (`Generic` shows the Xbox labels).
std::string pad_glyph(const InputCode& code, GlyphStyle style);

}  // namespace input::binding
