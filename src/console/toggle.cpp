/*
 * Decides whether one keyboard message counts for the console: the press state is tested first,
 * then the typed text, and only then the bound key codes.
 */
#include "console/toggle.hpp"

namespace console {

bool toggles_console(const engine::input::KeyboardMessage& message, const input::Bindings& bindings) {
  if (message.state != engine::input::ButtonState::Pressed) return false;
  if (message.text == "\\" || message.text == "|") return true;
  for (const input::InputCode& code : bindings.get(input::InputAction::console))
    if (const auto* key = code.get_if<input::KeyCode>(); key && *key == message.key_code) return true;
  return false;
}

}  // namespace console
