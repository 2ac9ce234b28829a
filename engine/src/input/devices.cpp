/*
 * Translates SDL events into a per-frame input snapshot of keys, mouse, wheel, pinch and gamepads.
 * Call begin_frame first, then handle for each event, then end_frame. Held state carries over
 * between frames, while presses, messages and motion belong to one frame. SDL sends a key and the
 * text it types as separate events, so a key press is held back until its text or some other key
 * or button event arrives. The collector owns the open controller handles; the snapshot holds only
 * their state.
 */
#include "kelvo/engine/input/devices.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <SDL.h>

#include "kelvo/base/log.hpp"

namespace engine::input {

namespace {

constinit kelvo::log::Logger logger("engine::input");

// One row links an SDL scancode to its name; lookups in both directions scan the rows in order.
struct KeyName {
  SDL_Scancode code;
  std::string_view name;
};

// W3C UI Events `code` values of SDL's scancodes.
constexpr KeyName kKeyNames[] = {
    {SDL_SCANCODE_A, "KeyA"}, {SDL_SCANCODE_B, "KeyB"}, {SDL_SCANCODE_C, "KeyC"}, {SDL_SCANCODE_D, "KeyD"},
    {SDL_SCANCODE_E, "KeyE"}, {SDL_SCANCODE_F, "KeyF"}, {SDL_SCANCODE_G, "KeyG"}, {SDL_SCANCODE_H, "KeyH"},
    {SDL_SCANCODE_I, "KeyI"}, {SDL_SCANCODE_J, "KeyJ"}, {SDL_SCANCODE_K, "KeyK"}, {SDL_SCANCODE_L, "KeyL"},
    {SDL_SCANCODE_M, "KeyM"}, {SDL_SCANCODE_N, "KeyN"}, {SDL_SCANCODE_O, "KeyO"}, {SDL_SCANCODE_P, "KeyP"},
    {SDL_SCANCODE_Q, "KeyQ"}, {SDL_SCANCODE_R, "KeyR"}, {SDL_SCANCODE_S, "KeyS"}, {SDL_SCANCODE_T, "KeyT"},
    {SDL_SCANCODE_U, "KeyU"}, {SDL_SCANCODE_V, "KeyV"}, {SDL_SCANCODE_W, "KeyW"}, {SDL_SCANCODE_X, "KeyX"},
    {SDL_SCANCODE_Y, "KeyY"}, {SDL_SCANCODE_Z, "KeyZ"},
    {SDL_SCANCODE_1, "Digit1"}, {SDL_SCANCODE_2, "Digit2"}, {SDL_SCANCODE_3, "Digit3"}, {SDL_SCANCODE_4, "Digit4"},
    {SDL_SCANCODE_5, "Digit5"}, {SDL_SCANCODE_6, "Digit6"}, {SDL_SCANCODE_7, "Digit7"}, {SDL_SCANCODE_8, "Digit8"},
    {SDL_SCANCODE_9, "Digit9"}, {SDL_SCANCODE_0, "Digit0"},
    {SDL_SCANCODE_RETURN, "Enter"}, {SDL_SCANCODE_ESCAPE, "Escape"}, {SDL_SCANCODE_BACKSPACE, "Backspace"},
    {SDL_SCANCODE_TAB, "Tab"}, {SDL_SCANCODE_SPACE, "Space"}, {SDL_SCANCODE_MINUS, "Minus"},
    {SDL_SCANCODE_EQUALS, "Equal"}, {SDL_SCANCODE_LEFTBRACKET, "BracketLeft"},
    {SDL_SCANCODE_RIGHTBRACKET, "BracketRight"}, {SDL_SCANCODE_BACKSLASH, "Backslash"},
    {SDL_SCANCODE_NONUSHASH, "Backslash"}, {SDL_SCANCODE_SEMICOLON, "Semicolon"}, {SDL_SCANCODE_APOSTROPHE, "Quote"},
    {SDL_SCANCODE_GRAVE, "Backquote"}, {SDL_SCANCODE_COMMA, "Comma"}, {SDL_SCANCODE_PERIOD, "Period"},
    {SDL_SCANCODE_SLASH, "Slash"}, {SDL_SCANCODE_CAPSLOCK, "CapsLock"},
    {SDL_SCANCODE_F1, "F1"}, {SDL_SCANCODE_F2, "F2"}, {SDL_SCANCODE_F3, "F3"}, {SDL_SCANCODE_F4, "F4"},
    {SDL_SCANCODE_F5, "F5"}, {SDL_SCANCODE_F6, "F6"}, {SDL_SCANCODE_F7, "F7"}, {SDL_SCANCODE_F8, "F8"},
    {SDL_SCANCODE_F9, "F9"}, {SDL_SCANCODE_F10, "F10"}, {SDL_SCANCODE_F11, "F11"}, {SDL_SCANCODE_F12, "F12"},
    {SDL_SCANCODE_PRINTSCREEN, "PrintScreen"}, {SDL_SCANCODE_SCROLLLOCK, "ScrollLock"},
    {SDL_SCANCODE_PAUSE, "Pause"}, {SDL_SCANCODE_INSERT, "Insert"}, {SDL_SCANCODE_HOME, "Home"},
    {SDL_SCANCODE_PAGEUP, "PageUp"}, {SDL_SCANCODE_DELETE, "Delete"}, {SDL_SCANCODE_END, "End"},
    {SDL_SCANCODE_PAGEDOWN, "PageDown"}, {SDL_SCANCODE_RIGHT, "ArrowRight"}, {SDL_SCANCODE_LEFT, "ArrowLeft"},
    {SDL_SCANCODE_DOWN, "ArrowDown"}, {SDL_SCANCODE_UP, "ArrowUp"}, {SDL_SCANCODE_NUMLOCKCLEAR, "NumLock"},
    {SDL_SCANCODE_KP_DIVIDE, "NumpadDivide"}, {SDL_SCANCODE_KP_MULTIPLY, "NumpadMultiply"},
    {SDL_SCANCODE_KP_MINUS, "NumpadSubtract"}, {SDL_SCANCODE_KP_PLUS, "NumpadAdd"},
    {SDL_SCANCODE_KP_ENTER, "NumpadEnter"}, {SDL_SCANCODE_KP_1, "Numpad1"}, {SDL_SCANCODE_KP_2, "Numpad2"},
    {SDL_SCANCODE_KP_3, "Numpad3"}, {SDL_SCANCODE_KP_4, "Numpad4"}, {SDL_SCANCODE_KP_5, "Numpad5"},
    {SDL_SCANCODE_KP_6, "Numpad6"}, {SDL_SCANCODE_KP_7, "Numpad7"}, {SDL_SCANCODE_KP_8, "Numpad8"},
    {SDL_SCANCODE_KP_9, "Numpad9"}, {SDL_SCANCODE_KP_0, "Numpad0"}, {SDL_SCANCODE_KP_PERIOD, "NumpadDecimal"},
    {SDL_SCANCODE_NONUSBACKSLASH, "IntlBackslash"}, {SDL_SCANCODE_APPLICATION, "ContextMenu"},
    {SDL_SCANCODE_KP_EQUALS, "NumpadEqual"}, {SDL_SCANCODE_LCTRL, "ControlLeft"},
    {SDL_SCANCODE_LSHIFT, "ShiftLeft"}, {SDL_SCANCODE_LALT, "AltLeft"}, {SDL_SCANCODE_LGUI, "MetaLeft"},
    {SDL_SCANCODE_RCTRL, "ControlRight"}, {SDL_SCANCODE_RSHIFT, "ShiftRight"}, {SDL_SCANCODE_RALT, "AltRight"},
    {SDL_SCANCODE_RGUI, "MetaRight"},
};

// Maps by position on the pad, so SDL's A is South whatever is printed on it. Buttons without a
// case all become Other and cannot be told apart afterwards.
GamepadButton map_button(Uint8 b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A: return GamepadButton::South;
    case SDL_CONTROLLER_BUTTON_B: return GamepadButton::East;
    case SDL_CONTROLLER_BUTTON_X: return GamepadButton::West;
    case SDL_CONTROLLER_BUTTON_Y: return GamepadButton::North;
    case SDL_CONTROLLER_BUTTON_BACK: return GamepadButton::Select;
    case SDL_CONTROLLER_BUTTON_GUIDE: return GamepadButton::Mode;
    case SDL_CONTROLLER_BUTTON_START: return GamepadButton::Start;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return GamepadButton::LeftThumb;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return GamepadButton::RightThumb;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return GamepadButton::LeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return GamepadButton::RightShoulder;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return GamepadButton::DPadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return GamepadButton::DPadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return GamepadButton::DPadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return GamepadButton::DPadRight;
    default: return GamepadButton::Other;
  }
}

// Named buttons carry 0 as their number. Others keep SDL's number, so buttons 6 and 7 remain
// distinct as {Other, 6} and {Other, 7}.
MouseButton map_mouse(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return {MouseButton::Kind::Left, 0};
    case SDL_BUTTON_RIGHT: return {MouseButton::Kind::Right, 0};
    case SDL_BUTTON_MIDDLE: return {MouseButton::Kind::Middle, 0};
    case SDL_BUTTON_X1: return {MouseButton::Kind::Back, 0};
    case SDL_BUTTON_X2: return {MouseButton::Kind::Forward, 0};
    default: return {MouseButton::Kind::Other, b};
  }
}

// Modifiers never type text themselves: text after one belongs to no key.
bool is_modifier(SDL_Scancode sc) { return sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI; }

// Dividing by 32767 makes full positive exactly 1, but -32768 comes out just below -1, hence the
// clamp. No dead zone is applied here.
float stick(Sint16 v) { return std::clamp(static_cast<float>(v) / 32767.0f, -1.0f, 1.0f); }

}  // namespace

// Codes without a row give "Unidentified", which key_code_from_name does not turn back into a key.
std::string_view key_code_name(KeyCode key) {
  for (const auto& k : kKeyNames) {
    if (static_cast<std::uint16_t>(k.code) == static_cast<std::uint16_t>(key)) return k.name;
  }
  return "Unidentified";
}

// The match is exact, including case: "KeyA" is found, "keya" is not. "Backslash" has two rows,
// and the first wins, so it yields SDL_SCANCODE_BACKSLASH and never SDL_SCANCODE_NONUSHASH.
std::optional<KeyCode> key_code_from_name(std::string_view name) {
  for (const auto& k : kKeyNames) {
    if (k.name == name) return KeyCode{static_cast<std::uint16_t>(k.code)};
  }
  return std::nullopt;
}

// For names fixed in the code, where a typo should stop the program. Names that come from a user
// or a settings file belong in key_code_from_name, which can report failure.
KeyCode key(std::string_view name) {
  auto k = key_code_from_name(name);
  if (!k) {
    logger->critical("unknown key code name {}", name);
    std::abort();
  }
  return *k;
}

// Sums the frame's wheel entries in lines, counting 100 of any other unit as one line. A line
// entry of y = 2 and another of y = 50 in a different unit give 2.5.
glm::vec2 InputSnapshot::wheel_lines() const {
  glm::vec2 sum{0.0f};
  for (const auto& w : wheel) sum += glm::vec2(w.x, w.y) * (w.unit == WheelUnit::Line ? 1.0f : 0.01f);
  return sum;
}

// Each controller id has one handle in the map, so each is closed once. The collector has to go
// before SDL's controller support is shut down.
SdlInputCollector::~SdlInputCollector() {
  for (auto& [_, c] : controllers_) SDL_GameControllerClose(c);
}

// Drops what belongs to the last frame only. Held keys and buttons, cursor position, focus, stick
// values and the list of connected pads stay, because SDL reports only changes to them.
void SdlInputCollector::begin_frame(InputSnapshot& snap) {
  snap.keys.clear_just();
  snap.keyboard.clear();
  snap.mouse_buttons.clear_just();
  snap.wheel.clear();
  snap.pinch.clear();
  snap.mouse_motion = glm::vec2(0.0f);
  snap.gamepads_connected.clear();
  snap.gamepads_disconnected.clear();
  for (auto& [_, pad] : snap.gamepads) pad.buttons.clear_just();
}

// Appends the key press still waiting for text, if there is one. The reset is needed because
// moving the value out leaves the optional engaged, and the same press would be sent again.
void SdlInputCollector::flush_pending(InputSnapshot& snap) {
  if (pending_) snap.keyboard.push_back(std::move(*pending_));
  pending_.reset();
}

// Without this, a press that was the frame's last event would reach the keyboard list only in a
// later frame.
void SdlInputCollector::end_frame(InputSnapshot& snap) { flush_pending(snap); }

// Returns whether the event was consumed. Pressing A sends a key event, which is held back, and
// then the text "a", which completes it: one message with both. Pressing F1 sends no text, so its
// message goes out unchanged at the next flush.
bool SdlInputCollector::handle(const SDL_Event& e, InputSnapshot& snap) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // An earlier press has to go out first, so that messages keep the order in which the keys
      // were used.
      flush_pending(snap);
      const KeyCode k{static_cast<std::uint16_t>(e.key.keysym.scancode)};
      KeyboardMessage m;
      m.key_code = k;
      m.repeat = e.key.repeat != 0;
      if (e.type == SDL_KEYDOWN) {
        m.state = ButtonState::Pressed;
        snap.keys.press(k);
        if (is_modifier(e.key.keysym.scancode)) {
          snap.keyboard.push_back(std::move(m));
        } else {
          // Its text, if any, arrives in the next event.
          pending_ = std::move(m);
        }
      } else {
        m.state = ButtonState::Released;
        snap.keys.release(k);
        snap.keyboard.push_back(std::move(m));
      }
      return true;
    }
    case SDL_TEXTINPUT: {
      // Only the first text after a press is joined to it. The flush then empties the slot, so a
      // second text event in a row takes the other branch.
      if (pending_ && pending_->text.empty()) {
        pending_->text = e.text.text;
        flush_pending(snap);
      } else {
        flush_pending(snap);
        KeyboardMessage m;
        // Code 0 is SDL's unknown scancode. Text that no key press was waiting for, such as from
        // an input method, is reported this way.
        m.key_code = KeyCode{0};
        m.text = e.text.text;
        snap.keyboard.push_back(std::move(m));
      }
      return true;
    }
    case SDL_MOUSEBUTTONDOWN:
      // A click ends the wait for text, so text arriving after it is not credited to the earlier
      // key.
      flush_pending(snap);
      snap.mouse_buttons.press(map_mouse(e.button.button));
      return true;
    case SDL_MOUSEBUTTONUP:
      flush_pending(snap);
      snap.mouse_buttons.release(map_mouse(e.button.button));
      return true;
    case SDL_MOUSEMOTION:
      // Motion adds up over the frame while the position keeps the latest value: steps of 3 and -1
      // give a motion of 2.
      snap.mouse_motion += glm::vec2(static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel));
      snap.cursor_position = glm::vec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
      return true;
    case SDL_MOUSEWHEEL: {
      // The precise values keep the fractions that smooth wheels and touchpads report.
      float x = e.wheel.preciseX, y = e.wheel.preciseY;
      // SDL marks reversed scrolling with this flag. Negating both axes gives readers one sign
      // convention whatever the system setting.
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
        x = -x;
        y = -y;
      }
      snap.wheel.push_back({WheelUnit::Line, x, y});
      return true;
    }
    case SDL_MULTIGESTURE:
      // A rotation without a change of spread is no pinch.
      if (e.mgesture.dDist != 0.0f) snap.pinch.push_back(e.mgesture.dDist);
      return true;
    case SDL_WINDOWEVENT:
      // The position stays empty until the next motion event, so readers can tell that the pointer
      // is outside.
      if (e.window.event == SDL_WINDOWEVENT_LEAVE) snap.cursor_position.reset();
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // Keys released while unfocused never send key-up.
        snap.focused = false;
        // This changes the held state only. No Released message is added to the keyboard list, so
        // code that counts messages must watch the focus as well.
        snap.keys.release_all();
        snap.mouse_buttons.release_all();
      }
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) snap.focused = true;
      // Window events are reported as not consumed even when they were used above, so the caller
      // can still act on them.
      return false;
    case SDL_CONTROLLERDEVICEADDED: {
      // In this event SDL's number is a device index. In the removal, button and axis events it is
      // an instance id, which is why the id is asked for below and used as the key.
      SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which);
      if (!c) {
        logger->warn("cannot open gamepad {}: {}", e.cdevice.which, SDL_GetError());
        return true;
      }
      const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
      if (controllers_.contains(id)) {
        // SDL counts repeated opens of one device, so this close undoes only the second open and
        // the stored handle stays usable.
        SDL_GameControllerClose(c);  // opened twice: keep the first handle
        return true;
      }
      controllers_[id] = c;
      GamepadState pad;
      pad.id = id;
      const char* name = SDL_GameControllerName(c);
      // SDL may return null for the name, and a string must not be built from null.
      pad.name = name ? name : "";
      pad.vendor_id = SDL_GameControllerGetVendor(c);
      snap.gamepads[id] = std::move(pad);
      snap.gamepads_connected.push_back(id);
      return true;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
      const SDL_JoystickID id = e.cdevice.which;
      // Closed before the erase, which would lose the only copy of the handle.
      if (auto it = controllers_.find(id); it != controllers_.end()) {
        SDL_GameControllerClose(it->second);
        controllers_.erase(it);
      }
      // Reported only if the snapshot knew the pad. One plugged in and pulled out within a frame
      // appears in both the connected and the disconnected list.
      if (snap.gamepads.erase(id)) snap.gamepads_disconnected.push_back(id);
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      auto it = snap.gamepads.find(e.cbutton.which);
      // Events from a pad that was never opened, or is already gone, are swallowed without effect.
      if (it == snap.gamepads.end()) return true;
      const GamepadButton b = map_button(e.cbutton.button);
      if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        it->second.buttons.press(b);
      } else {
        it->second.buttons.release(b);
      }
      return true;
    }
    case SDL_CONTROLLERAXISMOTION: {
      auto it = snap.gamepads.find(e.caxis.which);
      if (it == snap.gamepads.end()) return true;
      auto& axes = it->second.axes;
      // The slots are left X and Y, right X and Y, then left and right trigger. Each event sets
      // one slot, and the others keep their last value.
      switch (e.caxis.axis) {
        // SDL's stick Y grows downwards; ours grows upwards.
        case SDL_CONTROLLER_AXIS_LEFTX: axes[0] = stick(e.caxis.value); break;
        // A stick pushed fully up arrives as -32768, which stick clamps to -1 and the sign turns
        // into 1.
        case SDL_CONTROLLER_AXIS_LEFTY: axes[1] = -stick(e.caxis.value); break;
        case SDL_CONTROLLER_AXIS_RIGHTX: axes[2] = stick(e.caxis.value); break;
        case SDL_CONTROLLER_AXIS_RIGHTY: axes[3] = -stick(e.caxis.value); break;
        // Triggers rest at 0 and have no negative side, so the result is held between 0 and 1.
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT: axes[4] = std::max(0.0f, stick(e.caxis.value)); break;
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: axes[5] = std::max(0.0f, stick(e.caxis.value)); break;
        default: break;
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace engine::input
