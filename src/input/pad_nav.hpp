#pragma once
// Gamepad navigation of menus and panels: what screens put on their nodes to
// steer it.

namespace input::pad_nav {

// On an interactive node that the pad's focus never lands on, such as a
// full-window backdrop that only catches clicks.
struct FocusSkip {};

}  // namespace input::pad_nav
