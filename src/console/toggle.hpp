#pragma once
// The key press that opens or closes the console. Other text fields ask the
// same question, so a key typed for the console never lands in them.

#include "binding/bindings.hpp"
#include "kelvo/engine/input/devices.hpp"

namespace console {

// A press (auto-repeats included) of a keyboard key bound to the `console`
// action (mouse and pad bindings never match a key), or one that types
// exactly "\" or "|". Releases never toggle.
bool toggles_console(const engine::input::KeyboardMessage& message, const input::Bindings& bindings);

}  // namespace console
