#pragma once
// The frame's input: the one place where the rest of the client reads input.
// Rebuilt every frame at the start of PreUpdate (`InputSet`) from the device
// snapshot and the player's bindings; readers ask whether an action is held,
// newly pressed or released, and read the camera amounts and the pointer.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "binding/action.hpp"
#include "binding/glyph.hpp"

namespace input {

// Resource: the machine the game runs on, fixed for the run.
enum class Platform : std::uint8_t { Windows, MacOs, Linux, SteamDeck, Unknown };
// "Windows", "macOS", "Linux", "Steam Deck", "unknown".
std::string_view platform_label(Platform p);

// Resource: the tracked gamepad (the first one connected).
struct PadInfo {
  std::string name;
  bool connected = false;
  std::optional<GlyphStyle> family;  // none while no pad is tracked
  bool operator==(const PadInfo&) const = default;
};

// The set of the input chain at the start of every frame.
enum class InputSet { Read };

// Resource.
struct InputState {
  std::map<InputAction, float> values;  // strength above 0, at most 1
  std::set<InputAction> pressed;        // strength above 0.5, or a wheel turn this frame
  std::set<InputAction> held;           // as pressed, counting keys held under text capture
  std::set<InputAction> just_pressed;   // pressed now, not held on the previous frame
  std::set<InputAction> just_released;  // pressed on the previous frame, not now
  glm::vec2 pan{0.0f};         // x right, y forward; length ≤ 1 × pan_speed
  glm::vec2 drag_pan{0.0f};    // mouse motion while pan_drag is pressed
  glm::vec2 rotate{0.0f};      // x turn (+ rotate_right), y tilt (+ tilt_up), × rotate_speed
  glm::vec2 drag_orbit{0.0f};  // mouse motion while orbit_drag is pressed
  float zoom = 0.0f;           // continuous, positive in, × zoom_speed
  float zoom_steps = 0.0f;     // wheel and pinch steps, positive in, × zoom_speed
  float pointer_until = 0.0f;  // elapsed seconds up to which the pointer stays shown in controller scheme
  std::optional<glm::vec2> pointer;  // the cursor, or the screen-centre crosshair; logical pixels
  Platform platform = Platform::Linux;
  GlyphStyle glyphs = GlyphStyle::Xbox;
  bool gamepad = false;          // the controller scheme is active
  bool crosshair = false;        // controller scheme with the pointer hidden
  bool pointer_visible = false;
  bool pad_connected = false;

  bool is_pressed(InputAction a) const { return pressed.contains(a); }
  bool is_just_pressed(InputAction a) const { return just_pressed.contains(a); }
  bool is_just_released(InputAction a) const { return just_released.contains(a); }
  float value(InputAction a) const {
    auto it = values.find(a);
    return it == values.end() ? 0.0f : it->second;
  }
  // Hides the action from the rest of this frame; because `held` keeps it, it
  // does not come back as just pressed while it stays held.
  void consume(InputAction a) {
    pressed.erase(a);
    just_pressed.erase(a);
    just_released.erase(a);
    values.erase(a);
  }
};

// Resource, written by the chat and the console: whether their text fields own
// the keyboard. `input::sync_text_capture` turns it into the UI's `TextCapture`
// at the end of the frame.
struct TextFocus {
  bool chat_typing = false;
  bool console_open = false;
};

}  // namespace input
