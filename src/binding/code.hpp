#pragma once
// One bindable input: a keyboard key, a mouse button, a wheel direction, a
// gamepad button or one direction of a gamepad axis. Two codes are equal when
// kind and payload are equal (`Other` numbers and the axis direction included).
//
// Keys and mouse buttons are the framework's own values; the gamepad's names
// follow the game's layout (`LeftTrigger` the shoulder, `LeftTrigger2` the
// trigger, `C`/`Z` for pads that have them), which the input reader maps onto
// the framework's gamepad state.

#include <compare>
#include <cstdint>
#include <variant>

#include "kelvo/engine/input/devices.hpp"

namespace input {

using KeyCode = engine::input::KeyCode;
using MouseButton = engine::input::MouseButton;

enum class Wheel : std::uint8_t { Up, Down };

struct PadButton {
  enum class Kind : std::uint8_t {
    South, East, North, West, C, Z, LeftTrigger, LeftTrigger2, RightTrigger, RightTrigger2,
    Select, Start, Mode, LeftThumb, RightThumb, DPadUp, DPadDown, DPadLeft, DPadRight, Other,
  };
  Kind kind = Kind::South;
  std::uint8_t other = 0;  // the button number of `Other`
  auto operator<=>(const PadButton&) const = default;
};

struct PadAxis {
  enum class Kind : std::uint8_t { LeftStickX, LeftStickY, LeftZ, RightStickX, RightStickY, RightZ, Other };
  Kind kind = Kind::LeftStickX;
  std::uint8_t other = 0;  // the axis number of `Other`
  bool positive = true;
  auto operator<=>(const PadAxis&) const = default;
};

struct InputCode {
  std::variant<KeyCode, MouseButton, Wheel, PadButton, PadAxis> value;

  static InputCode key(KeyCode k) { return {k}; }
  static InputCode mouse(MouseButton b) { return {b}; }
  static InputCode wheel(Wheel w) { return {w}; }
  static InputCode pad(PadButton::Kind k) { return {PadButton{k, 0}}; }
  static InputCode axis(PadAxis::Kind k, bool positive) { return {PadAxis{k, 0, positive}}; }

  // The pad class (`PadButton`, `PadAxis`) against the keyboard-and-mouse class.
  bool is_pad() const { return std::holds_alternative<PadButton>(value) || std::holds_alternative<PadAxis>(value); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const InputCode&) const = default;
  auto operator<=>(const InputCode&) const = default;
};

}  // namespace input
