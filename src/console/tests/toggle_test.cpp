// Which presses open or close the console.

#include <gtest/gtest.h>

#include "console/toggle.hpp"

namespace {

using engine::input::ButtonState;
using engine::input::KeyboardMessage;
using engine::input::key;

TEST(ConsoleToggle, BoundKeysAndTheTwoTypedCharacters) {
  input::Bindings bindings = input::Bindings::defaults();
  // A mouse binding on top of the keys: it never matches a key press.
  bindings.set(input::InputAction::console,
               {input::InputCode::key(key("F2")), input::InputCode::mouse(engine::input::MouseButton::left())});
  struct Case {
    KeyboardMessage message;
    bool toggles;
  };
  for (const Case& c : {
           Case{{key("F2"), ButtonState::Pressed, false, ""}, true},
           Case{{key("F2"), ButtonState::Pressed, true, ""}, true},  // a repeat too
           Case{{key("F2"), ButtonState::Released, false, ""}, false},
           // The default key is no longer bound, but the character it types still counts.
           Case{{key("Backslash"), ButtonState::Pressed, false, "\\"}, true},
           Case{{key("Backslash"), ButtonState::Pressed, false, "|"}, true},
           Case{{key("Backslash"), ButtonState::Pressed, false, ""}, false},
           Case{{key("KeyA"), ButtonState::Pressed, false, "a"}, false},
           Case{{key("KeyA"), ButtonState::Pressed, false, "\\\\"}, false},
       }) {
    SCOPED_TRACE(engine::input::key_code_name(c.message.key_code));
    SCOPED_TRACE(c.message.text);
    EXPECT_EQ(console::toggles_console(c.message, bindings), c.toggles);
  }
}

}  // namespace
