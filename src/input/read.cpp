/*
 * Turns one frame of raw device data into the state of the game's actions. read_frame settles the
 * control scheme first, then the pointer's visibility, then a strength per action from its bound
 * codes, and from these the pressed sets, pan, zoom and drags. It compares with the sets that the
 * previous call left in the same InputState, so it should run once per frame. track_pad has to run
 * before it for the glyphs to follow the connected pad. The remaining functions choose the
 * platform, the scheme and the state to start with.
 */
#include "input/read.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/base/log.hpp"
#include "kelvo/base/unicode.hpp"

namespace input {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::input");

using engine::input::GamepadAxis;
using engine::input::GamepadButton;
using engine::input::GamepadState;
using engine::input::WheelUnit;

constexpr float EDGE_MARGIN = 6.0f;
// How long the mouse pointer stays visible under the controller scheme after the last mouse
// movement that counts.
constexpr float POINTER_SHOW_SECS = 3.0f;

float stick_length(const GamepadState& g, GamepadAxis x, GamepadAxis y) {
  // Measures both axes together, so a diagonal push of (0.4, 0.4) has length 0.57 and passes the
  // 0.5 test in pad_active, though neither axis does alone.
  return std::hypot(g.axis(x), g.axis(y));
}

// Buttons count only in the frame they go down, while sticks and triggers count for as long as
// they are past half. Smaller deflections, such as drift, do not switch the scheme.
bool pad_active(const engine::input::InputSnapshot& d) {
  for (const auto& [id, g] : d.gamepads) {
    if (!g.buttons.get_just_pressed().empty() ||
        stick_length(g, GamepadAxis::LeftStickX, GamepadAxis::LeftStickY) > 0.5f ||
        stick_length(g, GamepadAxis::RightStickX, GamepadAxis::RightStickY) > 0.5f ||
        g.axis(GamepadAxis::LeftTrigger) > 0.5f || g.axis(GamepadAxis::RightTrigger) > 0.5f)
      return true;
  }
  return false;
}

// Whether a button counts as down in this frame. At a low frame rate both
// edges of a tap, or of a let-go and press again, can come between two
// frames; the button then counts as it was between them for this frame and as
// it is now from the next, so that each edge reaches the actions, the second
// one frame late.
template <class T>
bool down(const engine::input::ButtonInput<T>& buttons, const T& b) {
  const bool both_edges = buttons.just_pressed(b) && buttons.just_released(b);
  // A full tap has pressed false and both edges, which gives true; a let-go and press again has
  // pressed true and both edges, which gives false. Without both edges the result is simply
  // pressed.
  return buttons.pressed(b) != both_edges;
}

// The gamepad's value of a button: the analog trigger for the two triggers,
// otherwise 1 when down. Buttons the framework does not report give 0.
float button_value(const GamepadState& g, const PadButton& b) {
  using K = PadButton::Kind;
  auto held = [&](GamepadButton e) { return down(g.buttons, e) ? 1.0f : 0.0f; };
  switch (b.kind) {
    case K::South: return held(GamepadButton::South);
    case K::East: return held(GamepadButton::East);
    case K::North: return held(GamepadButton::North);
    case K::West: return held(GamepadButton::West);
    case K::LeftTrigger: return held(GamepadButton::LeftShoulder);
    case K::RightTrigger: return held(GamepadButton::RightShoulder);
    // The triggers keep their analog value, so read_frame applies the dead zone to them as it does
    // to the sticks.
    case K::LeftTrigger2: return g.axis(GamepadAxis::LeftTrigger);
    case K::RightTrigger2: return g.axis(GamepadAxis::RightTrigger);
    case K::Select: return held(GamepadButton::Select);
    case K::Start: return held(GamepadButton::Start);
    case K::Mode: return held(GamepadButton::Mode);
    case K::LeftThumb: return held(GamepadButton::LeftThumb);
    case K::RightThumb: return held(GamepadButton::RightThumb);
    case K::DPadUp: return held(GamepadButton::DPadUp);
    case K::DPadDown: return held(GamepadButton::DPadDown);
    case K::DPadLeft: return held(GamepadButton::DPadLeft);
    case K::DPadRight: return held(GamepadButton::DPadRight);
    case K::C:
    case K::Z:
    case K::Other: return 0.0f;
  }
  return 0.0f;
}

// Reads one direction of an axis as 0 to 1. With the stick's x at -0.7, the negative direction
// gives 0.7 and the positive one 0, so opposite directions can be bound to different actions.
float axis_value(const GamepadState& g, const PadAxis& a) {
  using K = PadAxis::Kind;
  float v = 0.0f;
  switch (a.kind) {
    case K::LeftStickX: v = g.axis(GamepadAxis::LeftStickX); break;
    case K::LeftStickY: v = g.axis(GamepadAxis::LeftStickY); break;
    case K::RightStickX: v = g.axis(GamepadAxis::RightStickX); break;
    case K::RightStickY: v = g.axis(GamepadAxis::RightStickY); break;
    case K::LeftZ: v = g.axis(GamepadAxis::LeftTrigger); break;
    case K::RightZ: v = g.axis(GamepadAxis::RightTrigger); break;
    case K::Other: v = 0.0f; break;
  }
  v = std::clamp(v, -1.0f, 1.0f);
  if (!a.positive) v = -v;
  return std::max(v, 0.0f);
}

// Cuts off the dead zone and stretches the rest back to 0 to 1, so strength starts from 0 at its
// border instead of jumping. With dz 0.2, 0.6 becomes 0.5, and a full 1 stays 1. dz must be below
// 1.
float rescale(float v, float dz) { return v > dz ? std::min((v - dz) / (1.0f - dz), 1.0f) : 0.0f; }

GlyphStyle glyphs_of(GlyphSetting s, const PadInfo& pad, Platform platform) {
  switch (s) {
    case GlyphSetting::Xbox: return GlyphStyle::Xbox;
    case GlyphSetting::PlayStation: return GlyphStyle::PlayStation;
    case GlyphSetting::Nintendo: return GlyphStyle::Nintendo;
    case GlyphSetting::SteamDeck: return GlyphStyle::SteamDeck;
    case GlyphSetting::Auto: break;
  }
  // Under Auto the connected pad decides, and the platform only stands in while no family is
  // known.
  if (pad.family) return *pad.family;
  return platform == Platform::SteamDeck ? GlyphStyle::SteamDeck : GlyphStyle::Xbox;
}

}  // namespace

std::string_view platform_label(Platform p) {
  switch (p) {
    case Platform::Windows: return "Windows";
    case Platform::MacOs: return "macOS";
    case Platform::Linux: return "Linux";
    case Platform::SteamDeck: return "Steam Deck";
    case Platform::Unknown: return "unknown";
  }
  return "unknown";
}

void read_frame(InputState& s, const Bindings& bindings, const ReadSettings& settings, const PadInfo& pad,
                const FrameDevices& frame) {
  // Stands in when the caller gives no devices, so the steps below need no null checks and see no
  // input.
  static const engine::input::InputSnapshot empty;
  const engine::input::InputSnapshot& d = frame.devices ? *frame.devices : empty;
  const bool deck = s.platform == Platform::SteamDeck;

  // 1. The frame's raw amounts.
  const float now = frame.now;
  // Pinch goes into zoom_steps without the limit that scroll gets: 0.1 adds 0.6 steps before the
  // zoom speed.
  const float pinch = 6.0f * frame.pinch;
  float scroll = 0.0f;
  // Forty pixels count as one line, so both kinds of wheel add up in the same unit: 80 pixels and
  // one line make 3.
  for (const auto& w : d.wheel) scroll += w.unit == WheelUnit::Pixel ? w.y / 40.0f : w.y;
  scroll = std::clamp(scroll, -3.0f, 3.0f);
  const glm::vec2 motion = d.mouse_motion;

  // 2-4. Activity and the scheme.
  const bool pad_activity = pad_active(d);
  bool kbm_activity = !d.keys.get_just_pressed().empty();
  // On the deck, mouse buttons and wheel do not count as keyboard and mouse activity, so under
  // Auto only a key press leaves the controller scheme there.
  if (!deck) kbm_activity = kbm_activity || !d.mouse_buttons.get_just_pressed().empty() || scroll != 0.0f;
  bool controller = s.gamepad;
  switch (settings.scheme) {
    case InputScheme::KeyboardMouse: controller = false; break;
    case InputScheme::Gamepad: controller = true; break;
    case InputScheme::Auto:
      // If both were used in the same frame the pad wins; if neither was, the scheme stays as it
      // is.
      if (pad_activity || kbm_activity) controller = pad_activity;
      break;
  }
  if (controller != s.gamepad) {
    logger->info("[input] schema → {}", controller ? "Controller" : "Keyboard & mouse");
    s.gamepad = controller;
  }

  // 5. Glyphs.
  s.glyphs = glyphs_of(settings.glyphs, pad, s.platform);
  s.pad_connected = pad.connected;

  // 6. Pointer visibility.
  if (!s.gamepad) {
    s.pointer_visible = true;
  } else {
    // The squared length is compared, so movement of one unit or less does not bring the pointer
    // up.
    if (glm::dot(motion, motion) > 1.0f || (deck && !d.mouse_buttons.get_just_pressed().empty()))
      s.pointer_until = now + POINTER_SHOW_SECS;
    // Comes after the mouse test, so pad use in the same frame hides the pointer at once. Zero is
    // never later than now.
    if (pad_activity) s.pointer_until = 0.0f;
    s.pointer_visible = s.pointer_until > now;
  }

  // 7-8. Strength per action.
  const float dz = std::clamp(settings.deadzone, 0.0f, 0.9f);
  std::map<InputAction, float> values;
  std::map<InputAction, float> wheel;
  std::set<InputAction> held;
  for (const auto& [action, codes] : bindings.all()) {
    if (codes.empty()) continue;
    float strength = 0.0f, w = 0.0f;
    bool key_held = false;
    for (const InputCode& c : codes) {
      if (const auto* k = c.get_if<KeyCode>()) {
        if (down(d.keys, *k)) {
          // Noted even while text is being typed, when the key gives no strength. The action then
          // counts as held without being pressed, so a key still down when the text field closes
          // does not fire as a new press.
          key_held = true;
          if (!frame.text_capture) strength = 1.0f;
        }
      } else if (const auto* m = c.get_if<MouseButton>()) {
        if (down(d.mouse_buttons, *m)) strength = 1.0f;
      } else if (const auto* wh = c.get_if<Wheel>()) {
        if (*wh == Wheel::Up && scroll > 0.0f) w += scroll;
        if (*wh == Wheel::Down && scroll < 0.0f) w += -scroll;
      } else if (const auto* b = c.get_if<PadButton>()) {
        // The strongest pad and code win, rather than their sum, so two bindings of one action
        // never exceed 1.
        for (const auto& [id, g] : d.gamepads) strength = std::max(strength, rescale(button_value(g, *b), dz));
      } else if (const auto* a = c.get_if<PadAxis>()) {
        for (const auto& [id, g] : d.gamepads) strength = std::max(strength, rescale(axis_value(g, *a), dz));
      }
    }
    // Any strength above 0 is kept, so a stick pushed lightly still pans although its action is
    // not pressed.
    if (strength > 0.0f) values[action] = strength;
    if (w > 0.0f) wheel[action] = w;
    // Uses the same 0.5 limit as the pressed set, so that held differs from it only by keys caught
    // by text capture.
    if (w > 0.0f || std::max(strength, key_held ? 1.0f : 0.0f) > 0.5f) held.insert(action);
  }

  // 9. Action sets against the previous frame's.
  std::set<InputAction> pressed;
  for (const auto& [a, v] : values)
    if (v > 0.5f) pressed.insert(a);
  // A wheel action is pressed just in frames with scroll, so it is released in the next frame
  // without any.
  for (const auto& [a, v] : wheel) pressed.insert(a);
  s.just_pressed.clear();
  // s.held still belongs to the previous frame here, which is why the new sets are moved in only
  // after both comparisons.
  for (InputAction a : pressed)
    if (!s.held.contains(a)) s.just_pressed.insert(a);
  s.just_released.clear();
  // Compares with the old pressed set, so an action whose key is caught by a newly opened text
  // field is reported as released.
  for (InputAction a : s.pressed)
    if (!pressed.contains(a)) s.just_released.insert(a);
  s.pressed = std::move(pressed);
  s.held = std::move(held);
  // The values must be in place before the amounts below, which read them through s.value.
  s.values = std::move(values);

  // 10. Amounts.
  auto strength = [&](InputAction a) { return s.value(a); };
  auto wheel_of = [&](InputAction a) {
    auto it = wheel.find(a);
    return it == wheel.end() ? 0.0f : it->second;
  };
  // Opposite directions cancel out: left and right held together give 0.
  glm::vec2 pan{strength(InputAction::pan_right) - strength(InputAction::pan_left),
                strength(InputAction::pan_forward) - strength(InputAction::pan_back)};
  s.rotate = glm::vec2{strength(InputAction::rotate_right) - strength(InputAction::rotate_left),
                       strength(InputAction::tilt_up) - strength(InputAction::tilt_down)} *
             settings.rotate_speed;
  s.zoom = (strength(InputAction::zoom_in) - strength(InputAction::zoom_out)) * settings.zoom_speed;
  // Wheel amounts are not in s.values, so scrolling adds to zoom_steps here and leaves s.zoom
  // alone.
  s.zoom_steps = (wheel_of(InputAction::zoom_in) - wheel_of(InputAction::zoom_out) + pinch) * settings.zoom_speed;

  // 11. Pointer.
  const bool mouse_pointer = !s.gamepad || s.pointer_visible;
  if (!frame.window) {
    s.pointer.reset();
    s.crosshair = s.gamepad && !s.pointer_visible;
  } else if (!s.gamepad) {
    s.crosshair = false;
    s.pointer = frame.window->cursor;
  } else {
    s.crosshair = !s.pointer_visible;
    // While the pointer is hidden the crosshair takes its place at the window's centre, (640, 400)
    // for 1280 by 800.
    s.pointer = s.pointer_visible ? frame.window->cursor : std::optional<glm::vec2>(frame.window->size * 0.5f);
  }

  // 12. Edge pan.
  if (settings.edge_pan && mouse_pointer && frame.window && frame.window->cursor) {
    const glm::vec2 c = *frame.window->cursor;
    const glm::vec2 size = frame.window->size;
    if (c.x <= EDGE_MARGIN) pan.x -= 1.0f;
    if (c.x >= size.x - EDGE_MARGIN) pan.x += 1.0f;
    // Window y runs down while pan y runs forward, so the top border adds and the bottom one
    // subtracts.
    if (c.y <= EDGE_MARGIN) pan.y += 1.0f;
    if (c.y >= size.y - EDGE_MARGIN) pan.y -= 1.0f;
  }

  // 13. Keys, stick and edge together never exceed length 1.
  const float len2 = glm::dot(pan, pan);
  // Right key and right border together give (2, 0), cut to (1, 0); a shorter pan keeps its
  // length. The speed is applied afterwards, so it scales the capped vector.
  if (len2 > 1.0f) pan /= std::sqrt(len2);
  s.pan = pan * settings.pan_speed;

  // 14. Drags.
  s.drag_pan = s.pressed.contains(InputAction::pan_drag) ? motion : glm::vec2(0.0f);
  s.drag_orbit = s.pressed.contains(InputAction::orbit_drag) ? motion : glm::vec2(0.0f);
}

// Goes from the surest sign to the weakest: the platform, then the vendor id, then words in the
// name.
GlyphStyle pad_family(Platform platform, std::uint16_t vendor_id, std::string_view name) {
  if (platform == Platform::SteamDeck) return GlyphStyle::SteamDeck;
  switch (vendor_id) {
    case 0x045E: return GlyphStyle::Xbox;
    case 0x054C: return GlyphStyle::PlayStation;
    case 0x057E: return GlyphStyle::Nintendo;
    case 0x28DE: return GlyphStyle::SteamDeck;
    default: break;
  }
  const std::string lower = kelvo::ascii_lowercase(name);
  struct Group {
    GlyphStyle family;
    std::initializer_list<std::string_view> words;
  };
  // The first group with a match wins, so the order decides for names that fit several: one with
  // both "steam" and "xbox" gives SteamDeck. The name is lowercased before the search, so the
  // words must be lower case.
  static const Group groups[] = {
      {GlyphStyle::PlayStation, {"dualsense", "dualshock", "playstation", "ps4", "ps5", "sony"}},
      {GlyphStyle::Nintendo, {"nintendo", "switch", "joy-con", "pro controller"}},
      {GlyphStyle::SteamDeck, {"steam", "valve", "jupiter", "galileo"}},
      {GlyphStyle::Xbox, {"xbox", "xinput", "microsoft"}},
  };
  for (const Group& g : groups)
    for (std::string_view w : g.words)
      if (lower.find(w) != std::string::npos) return g.family;
  return GlyphStyle::Generic;
}

void track_pad(PadInfo& info, Platform platform, const engine::input::InputSnapshot& devices) {
  if (devices.gamepads.empty()) {
    if (info.connected) {
      logger->info("[input] controller scollegato");
      // Clears name and family too, so that glyphs_of falls back to the platform and a reconnected
      // pad is logged again.
      info = PadInfo{};
    }
    return;
  }
  // Only the first pad in the snapshot sets name and glyphs, although read_frame takes input from
  // all of them.
  const GamepadState& g = devices.gamepads.begin()->second;
  const GlyphStyle family = pad_family(platform, g.vendor_id, g.name);
  // Must come before the name is overwritten below, or a change of pad would not be noticed.
  if (!info.connected || info.name != g.name)
    logger->info("[input] controller: \"{}\" → glifi {}", g.name, glyph_style_name(family));
  info.name = g.name;
  info.connected = true;
  info.family = family;
}

// The override comes first, and a value it does not know falls through to the second variable,
// which counts only when it is exactly "1". The result is either SteamDeck or Linux.
Platform detect_platform(std::optional<std::string_view> kelvo_platform, std::optional<std::string_view> steam_deck) {
  if (kelvo_platform) {
    if (*kelvo_platform == "pc" || *kelvo_platform == "desktop") return Platform::Linux;
    if (*kelvo_platform == "deck" || *kelvo_platform == "steamdeck") return Platform::SteamDeck;
  }
  return steam_deck && *steam_deck == "1" ? Platform::SteamDeck : Platform::Linux;
}

bool initial_gamepad(InputScheme scheme, std::optional<std::string_view> kelvo_input, Platform platform) {
  if (scheme == InputScheme::KeyboardMouse) return false;
  if (scheme == InputScheme::Gamepad) return true;
  // Consulted only when the scheme is not fixed in the settings; an unknown value leaves the
  // choice to the platform.
  if (kelvo_input) {
    if (*kelvo_input == "gamepad" || *kelvo_input == "pad") return true;
    if (*kelvo_input == "mouse" || *kelvo_input == "kbm") return false;
  }
  return platform == Platform::SteamDeck;
}

InputState initial_state(Platform platform, bool gamepad) {
  InputState s;
  s.platform = platform;
  s.glyphs = platform == Platform::SteamDeck ? GlyphStyle::SteamDeck : GlyphStyle::Xbox;
  s.gamepad = gamepad;
  // Matches a hidden pointer, so the state is consistent before the first read_frame sets it
  // again.
  s.crosshair = gamepad;
  return s;
}

}  // namespace input
