// A binding box waiting for its new input: the next qualifying key, wheel
// turn, mouse button or pad input of the box's device class replaces that
// class's inputs of the action, and the settings are saved at once; Escape
// gives up. There is no time-out.

#include <fmt/format.h>

#include "binding/binding.hpp"
#include "kelvo/base/log.hpp"
#include "screens/settings.hpp"

namespace game::settings_ui {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::settings_ui");

using engine::input::GamepadAxis;
using engine::input::GamepadButton;
using input::InputCode;
using input::PadAxis;
using input::PadButton;

// The click that pressed the box must not become its binding.
constexpr float MOUSE_DELAY_SECS = 0.35f;
constexpr float AXIS_THRESHOLD = 0.8f;

// The game's name of a button the framework reports; none for the buttons it
// cannot tell apart (its `Other`), which could never be read back.
std::optional<PadButton::Kind> pad_button(GamepadButton b) {
  using K = PadButton::Kind;
  switch (b) {
    case GamepadButton::South: return K::South;
    case GamepadButton::East: return K::East;
    case GamepadButton::West: return K::West;
    case GamepadButton::North: return K::North;
    case GamepadButton::Select: return K::Select;
    case GamepadButton::Mode: return K::Mode;
    case GamepadButton::Start: return K::Start;
    case GamepadButton::LeftThumb: return K::LeftThumb;
    case GamepadButton::RightThumb: return K::RightThumb;
    case GamepadButton::LeftShoulder: return K::LeftTrigger;
    case GamepadButton::RightShoulder: return K::RightTrigger;
    case GamepadButton::DPadUp: return K::DPadUp;
    case GamepadButton::DPadDown: return K::DPadDown;
    case GamepadButton::DPadLeft: return K::DPadLeft;
    case GamepadButton::DPadRight: return K::DPadRight;
    case GamepadButton::Other: break;
  }
  return std::nullopt;
}

std::optional<InputCode> keyboard_or_mouse(const engine::input::InputSnapshot& d, float since_start) {
  for (const engine::input::KeyCode k : d.keys.get_just_pressed())
    if (input::binding::in_key_table(k)) return InputCode::key(k);
  const float wheel = d.wheel_lines().y;
  if (wheel > 0.0f) return InputCode::wheel(input::Wheel::Up);
  if (wheel < 0.0f) return InputCode::wheel(input::Wheel::Down);
  if (since_start > MOUSE_DELAY_SECS && !d.mouse_buttons.get_just_pressed().empty())
    return InputCode::mouse(*d.mouse_buttons.get_just_pressed().begin());
  return std::nullopt;
}

std::optional<InputCode> controller(const engine::input::InputSnapshot& d) {
  // The axes in the order they are tried; the triggers are the Z axes.
  static constexpr std::pair<PadAxis::Kind, GamepadAxis> AXES[] = {
      {PadAxis::Kind::LeftStickX, GamepadAxis::LeftStickX},   {PadAxis::Kind::LeftStickY, GamepadAxis::LeftStickY},
      {PadAxis::Kind::LeftZ, GamepadAxis::LeftTrigger},       {PadAxis::Kind::RightStickX, GamepadAxis::RightStickX},
      {PadAxis::Kind::RightStickY, GamepadAxis::RightStickY}, {PadAxis::Kind::RightZ, GamepadAxis::RightTrigger},
  };
  for (const auto& [id, pad] : d.gamepads) {
    for (const GamepadButton b : pad.buttons.get_just_pressed())
      if (const auto kind = pad_button(b)) return InputCode::pad(*kind);
    for (const auto& [kind, axis] : AXES) {
      const float v = std::max(pad.axis(axis), -1.0f);
      if (v > AXIS_THRESHOLD) return InputCode::axis(kind, true);
      if (v < -AXIS_THRESHOLD) return InputCode::axis(kind, false);
    }
  }
  return std::nullopt;
}

// The press this frame belongs to the capture: the actions it is bound to
// (before the new binding) do not see it in the rest of the frame.
void consume(input::InputState* state, const input::Bindings& bindings, const InputCode& code) {
  if (!state) return;
  for (const auto& [action, codes] : bindings.all())
    if (std::find(codes.begin(), codes.end(), code) != codes.end()) state->consume(action);
}

}  // namespace

void capture_rebind(engine::ResMut<Rebinding> rebinding, engine::ResMut<input::Bindings> bindings,
                    engine::ResMut<net::Settings> settings, CaptureDevices devices) {
  const Rebinding& r = rebinding.read();
  if (!r.action) return;
  const float now = static_cast<float>(devices.time->elapsed_secs());
  // The frame of the press that started the capture: whatever else was
  // pressed then (a pad button that activated the box) is not its binding.
  if (r.started_at == now) return;
  const engine::input::InputSnapshot& d = *devices.devices;
  input::InputState* state = devices.input ? &devices.input->bypass_change_detection() : nullptr;
  const engine::input::KeyCode escape = engine::input::key("Escape");
  if (d.keys.just_pressed(escape)) {
    consume(state, bindings.read(), InputCode::key(escape));
    rebinding->action.reset();
    return;
  }
  const bool pad = r.device_class != 0;
  const std::optional<InputCode> code = pad ? controller(d) : keyboard_or_mouse(d, now - r.started_at);
  if (!code) return;
  const input::InputAction action = *r.action;
  consume(state, bindings.read(), *code);
  bindings->replace_in_class(action, pad, *code);
  settings->controls.bindings = bindings.read().to_config();
  net::Settings::save(settings.read());
  logger->info("[input] {} → {}", input::action::name(action), input::binding::input_name(*code));
  rebinding->action.reset();
}

void cancel_rebind(engine::ResMut<Rebinding> rebinding) {
  if (rebinding.read().action) rebinding->action.reset();
}

}  // namespace game::settings_ui
