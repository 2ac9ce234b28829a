#pragma once
// The key press that opens or closes the console. Other text fields ask the
// same question, so a key typed for the console never lands in them.

#include "binding/bindings.hpp"
#include "kelvo/engine/input/devices.hpp"

namespace console {

// A press (auto-repeats included) of a keyboard key bound to the `console`
// action (mouse and pad bindings never match a key), or one that types
// exactly "\" or "|". Releases never toggle. The repeats of a held key are
// the console's too, so no text field types them, but only the first press
// of a hold toggles: a key held past the repeat delay would otherwise open
// and close the console at the repeat rate and leave it as chance has it.
bool toggles_console(const engine::input::KeyboardMessage& message, const input::Bindings& bindings);

}  // namespace console
