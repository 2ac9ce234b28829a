#pragma once
// Key presses as the device snapshot carries them, for tests of what is
// typed into the game's text fields: a key that types text, a named key, and
// a whole line typed one character at a time. Header-only; its users link the
// engine.

#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/utf8.hpp"
#include "kelvo/engine/input/devices.hpp"

namespace kelvo::testing {

// A key press that types `text` (a key without a W3C name, as an input
// method's text arrives).
inline engine::input::KeyboardMessage typed(std::string text) {
  return {engine::input::KeyCode{}, engine::input::ButtonState::Pressed, false, std::move(text)};
}
inline engine::input::KeyboardMessage press(std::string_view key_name, std::string text = {}) {
  return {engine::input::key(key_name), engine::input::ButtonState::Pressed, false, std::move(text)};
}
// An auto-repeat of a held key, as the window system sends it after the
// repeat delay.
inline engine::input::KeyboardMessage repeat(std::string_view key_name, std::string text = {}) {
  return {engine::input::key(key_name), engine::input::ButtonState::Pressed, true, std::move(text)};
}
inline engine::input::KeyboardMessage release(std::string_view key_name) {
  return {engine::input::key(key_name), engine::input::ButtonState::Released, false, {}};
}

// One press per character of `line` (Space as its own key).
inline std::vector<engine::input::KeyboardMessage> keys_of(std::string_view line) {
  std::vector<engine::input::KeyboardMessage> out;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t n = kelvo::utf8_char_len(line, i);
    const std::string c(line.substr(i, n));
    out.push_back(c == " " ? press("Space", " ") : typed(c));
    i += n;
  }
  return out;
}

}  // namespace kelvo::testing
