#pragma once
// The per-frame snapshot of the input devices, filled from SDL events before any
// input system runs. Input logic reads only the snapshot, so tests fill it by
// hand or feed synthetic SDL events; nothing here needs a window.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

union SDL_Event;
struct _SDL_GameController;

namespace engine::input {

// Held / just pressed / just released set of one kind of button.
template <class T>
class ButtonInput {
 public:
  void press(T b) {
    if (held_.insert(b).second) just_pressed_.insert(b);
  }
  void release(T b) {
    if (held_.erase(b)) just_released_.insert(b);
  }
  void release_all() {
    for (const T& b : held_) just_released_.insert(b);
    held_.clear();
  }
  // Start of a frame: the "just" sets empty, held buttons stay held.
  void clear_just() {
    just_pressed_.clear();
    just_released_.clear();
  }
  bool pressed(T b) const { return held_.contains(b); }
  bool just_pressed(T b) const { return just_pressed_.contains(b); }
  bool just_released(T b) const { return just_released_.contains(b); }
  bool any_pressed() const { return !held_.empty(); }
  const std::set<T>& get_pressed() const { return held_; }
  const std::set<T>& get_just_pressed() const { return just_pressed_; }
  const std::set<T>& get_just_released() const { return just_released_; }

 private:
  std::set<T> held_, just_pressed_, just_released_;
};

// Physical key, numbered as SDL's scancodes; named by W3C `code` values.
enum class KeyCode : std::uint16_t {};
// "KeyA", "Digit1", "ArrowLeft", "ShiftLeft", "F5", "Numpad7" …; "Unidentified"
// for keys without a W3C name.
std::string_view key_code_name(KeyCode key);
std::optional<KeyCode> key_code_from_name(std::string_view name);
KeyCode key(std::string_view name);  // for tables and tests; an unknown name is a programming error

enum class ButtonState : std::uint8_t { Pressed, Released };

// One key event: key-down (including repeats) merged with the text it typed, or
// key-up, or text typed without a key (input methods) with key Unidentified.
struct KeyboardMessage {
  KeyCode key_code{};
  ButtonState state = ButtonState::Pressed;
  bool repeat = false;
  std::string text;  // UTF-8, may be empty
};

struct MouseButton {
  enum class Kind : std::uint8_t { Left, Right, Middle, Back, Forward, Other } kind = Kind::Left;
  std::uint16_t other = 0;  // SDL's button number for Other
  auto operator<=>(const MouseButton&) const = default;
  static MouseButton left() { return {Kind::Left, 0}; }
  static MouseButton right() { return {Kind::Right, 0}; }
  static MouseButton middle() { return {Kind::Middle, 0}; }
};

enum class WheelUnit : std::uint8_t { Line, Pixel };
struct MouseWheelMessage {
  WheelUnit unit = WheelUnit::Line;
  float x = 0.0f;
  float y = 0.0f;  // positive away from the user
};

enum class GamepadButton : std::uint8_t {
  South, East, West, North, Select, Mode, Start, LeftThumb, RightThumb, LeftShoulder, RightShoulder,
  DPadUp, DPadDown, DPadLeft, DPadRight, Other,
};
enum class GamepadAxis : std::uint8_t { LeftStickX, LeftStickY, RightStickX, RightStickY, LeftTrigger, RightTrigger };
constexpr std::size_t kGamepadAxes = 6;

struct GamepadState {
  std::int32_t id = -1;  // SDL's joystick instance id
  std::string name;
  std::uint16_t vendor_id = 0;  // USB vendor id; 0 when unknown
  ButtonInput<GamepadButton> buttons;
  // Sticks in −1..1 with up positive; triggers in 0..1.
  std::array<float, kGamepadAxes> axes{};
  float axis(GamepadAxis a) const { return axes[static_cast<std::size_t>(a)]; }
};

struct InputSnapshot {
  ButtonInput<KeyCode> keys;
  std::vector<KeyboardMessage> keyboard;  // this frame's, in order
  ButtonInput<MouseButton> mouse_buttons;
  std::vector<MouseWheelMessage> wheel;   // this frame's, in order
  // This frame's two-finger pinches, in order: positive as the fingers
  // spread (zoom in), negative as they close.
  std::vector<float> pinch;
  glm::vec2 mouse_motion{0.0f};           // summed delta this frame, pixels
  std::optional<glm::vec2> cursor_position;  // in the window, top-left origin; none outside
  std::map<std::int32_t, GamepadState> gamepads;  // by instance id
  std::vector<std::int32_t> gamepads_connected;     // this frame
  std::vector<std::int32_t> gamepads_disconnected;  // this frame
  bool focused = true;

  // Lines scrolled this frame (pixel messages count 1/100 line).
  glm::vec2 wheel_lines() const;
};

// Turns SDL events into the snapshot. Owns the SDL game controllers it opens.
class SdlInputCollector {
 public:
  SdlInputCollector() = default;
  SdlInputCollector(const SdlInputCollector&) = delete;
  SdlInputCollector& operator=(const SdlInputCollector&) = delete;
  ~SdlInputCollector();

  // Clears what lasts one frame; held buttons and axes stay.
  void begin_frame(InputSnapshot& snap);
  // Returns true when the event was an input event it used.
  bool handle(const SDL_Event& event, InputSnapshot& snap);
  // Completes a key-down still waiting for its text.
  void end_frame(InputSnapshot& snap);

 private:
  void flush_pending(InputSnapshot& snap);
  std::optional<KeyboardMessage> pending_;
  std::map<std::int32_t, _SDL_GameController*> controllers_;
};

}  // namespace engine::input
