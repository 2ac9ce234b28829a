#pragma once
// How the frame's input is computed from the device snapshot: the core of the
// input systems, free of the ECS so that tests drive it with synthetic
// snapshots.

#include <cstdint>
#include <optional>
#include <string_view>

#include "binding/bindings.hpp"
#include "binding/glyph.hpp"
#include "input/state.hpp"
#include "kelvo/engine/input/devices.hpp"

namespace input {

// The knobs of the controls settings that the reading uses.
struct ReadSettings {
  InputScheme scheme = InputScheme::Auto;
  GlyphSetting glyphs = GlyphSetting::Auto;
  bool edge_pan = true;
  float pan_speed = 1.0f;
  float zoom_speed = 1.0f;
  float rotate_speed = 1.0f;
  float deadzone = 0.15f;
};

// The first window: logical size and the cursor when it is inside.
struct WindowView {
  glm::vec2 size{0.0f};
  std::optional<glm::vec2> cursor;
};

struct FrameDevices {
  const engine::input::InputSnapshot* devices = nullptr;
  float now = 0.0f;    // elapsed seconds
  float pinch = 0.0f;  // the frame's unread pinch amounts, summed
  bool text_capture = false;
  std::optional<WindowView> window;
};

// One frame of `input::read_input`: scheme, glyphs, pointer visibility, the
// action sets and strengths, the camera amounts, the pointer and edge pan.
void read_frame(InputState& state, const Bindings& bindings, const ReadSettings& settings, const PadInfo& pad,
                const FrameDevices& frame);

// The pad family from the platform, the USB vendor id (0: unknown) and the name.
GlyphStyle pad_family(Platform platform, std::uint16_t vendor_id, std::string_view name);

// One frame of `input::device::track_pads`: follows the first gamepad.
void track_pad(PadInfo& info, Platform platform, const engine::input::InputSnapshot& devices);

// `KELVO_PLATFORM` ("pc"/"desktop", "deck"/"steamdeck"), else `SteamDeck`
// exactly "1"; the values as the environment gives them (none: unset).
Platform detect_platform(std::optional<std::string_view> kelvo_platform, std::optional<std::string_view> steam_deck);

// Whether the game starts in the controller scheme: the setting, or for
// `Auto` `KELVO_INPUT` ("gamepad"/"pad", "mouse"/"kbm"), else the platform.
bool initial_gamepad(InputScheme scheme, std::optional<std::string_view> kelvo_input, Platform platform);

// The frame input state before the first frame.
InputState initial_state(Platform platform, bool gamepad);

}  // namespace input
