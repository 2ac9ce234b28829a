/*
 * Checks the computation of a frame's input, and the start-up rules around it, without an app, a
 * window or real devices. The fixture keeps one state, one snapshot and one clock for a whole
 * test: a test edits the snapshot, settings or window, calls `frame()`, then looks at what
 * `read_frame` left in the state. State carries over from frame to frame on purpose, because edges
 * such as just pressed and just released depend on the frame before. The free functions for pad
 * family, pad tracking, platform and initial scheme are called directly.
 */
#include <gtest/gtest.h>

#include "binding/binding.hpp"
#include "input/read.hpp"
#include "kelvo/testing/log_capture.hpp"

namespace input {
namespace {

using engine::input::GamepadAxis;
using engine::input::GamepadButton;
using engine::input::InputSnapshot;
using engine::input::key;

// A few frames of synthetic device snapshots through `read_frame`.
class Reader : public ::testing::Test {
 protected:
  // The clock moves before the read, so `dt` is the time since the previous frame. Tests pass a
  // long `dt` to let the pointer's display time run out.
  void frame(float dt = 1.0f / 60.0f) {
    now += dt;
    FrameDevices f;
    f.devices = &snap;
    f.now = now;
    f.pinch = pinch;
    f.text_capture = text_capture;
    f.window = window;
    read_frame(state, bindings, settings, pad, f);
    // Clears what lasts one frame only after `read_frame` has seen it. Keys and buttons stay down
    // until a test releases them, and so do stick and trigger positions, so a second `frame()`
    // with no edits means "still held".
    snap.keys.clear_just();
    snap.mouse_buttons.clear_just();
    for (auto& [id, g] : snap.gamepads) g.buttons.clear_just();
    snap.wheel.clear();
    snap.mouse_motion = {0, 0};
    pinch = 0;
  }
  // Creates pad 0 on first use, and again after a test clears the map. It leaves `pad` alone: the
  // tracked pad's name and family are set by hand, since `track_pad` does not run here.
  engine::input::GamepadState& gamepad() {
    auto& g = snap.gamepads[0];
    g.id = 0;
    return g;
  }

  InputState state = initial_state(Platform::Windows, false);
  Bindings bindings = Bindings::defaults();
  ReadSettings settings;
  PadInfo pad;
  InputSnapshot snap;
  float now = 0.0f, pinch = 0.0f;
  bool text_capture = false;
  // The cursor starts in the centre, far from every border, so edge pan adds nothing until a test
  // moves it.
  std::optional<WindowView> window = WindowView{{1280.0f, 720.0f}, glm::vec2(640.0f, 360.0f)};
};

TEST_F(Reader, PressHoldReleaseAndConsume) {
  snap.keys.press(key("KeyX"));
  frame();
  EXPECT_TRUE(state.is_just_pressed(InputAction::stop));
  EXPECT_TRUE(state.is_pressed(InputAction::stop));
  EXPECT_EQ(state.value(InputAction::stop), 1.0f);
  frame();
  EXPECT_FALSE(state.is_just_pressed(InputAction::stop));
  EXPECT_TRUE(state.is_pressed(InputAction::stop));
  snap.keys.release(key("KeyX"));
  frame();
  EXPECT_TRUE(state.is_just_released(InputAction::stop));
  EXPECT_FALSE(state.is_pressed(InputAction::stop));

  // Consumed while held and released in the next frame: never just released.
  snap.keys.press(key("KeyX"));
  frame();
  // `consume` takes the action out of `pressed`, and a release is reported only for what was
  // pressed on the previous frame, so the release that follows goes unreported.
  state.consume(InputAction::stop);
  snap.keys.release(key("KeyX"));
  frame();
  EXPECT_FALSE(state.is_just_released(InputAction::stop));
  // Consumed, held one more frame: it is not just pressed again, and released later it is.
  snap.keys.press(key("KeyX"));
  frame();
  // `held` still has the action, so the next frame shows it pressed but not just pressed. That
  // frame puts it back in `pressed`, which is why the later release counts.
  state.consume(InputAction::stop);
  frame();
  EXPECT_FALSE(state.is_just_pressed(InputAction::stop));
  EXPECT_TRUE(state.is_pressed(InputAction::stop));
  snap.keys.release(key("KeyX"));
  frame();
  EXPECT_TRUE(state.is_just_released(InputAction::stop));
}

TEST_F(Reader, TextCaptureSilencesKeysButRemembersThem) {
  text_capture = true;
  snap.keys.press(key("KeyX"));
  frame();
  EXPECT_FALSE(state.is_pressed(InputAction::stop));
  EXPECT_EQ(state.value(InputAction::stop), 0.0f);
  // The key went down under capture and is remembered in `held`. When capture ends it reads as
  // pressed, but without a new press that would fire the action.
  text_capture = false;
  frame();
  EXPECT_TRUE(state.is_pressed(InputAction::stop));
  EXPECT_FALSE(state.is_just_pressed(InputAction::stop));
}

TEST_F(Reader, DeadzoneAndTriggers) {
  struct Case {
    float deadzone, trigger;
    float strength;
    bool pressed;
  };
  // Strength is (trigger - deadzone) / (1 - deadzone), and pressed needs more than 0.5. With 0.15,
  // a trigger at 0.6 gives 0.45 / 0.85, about 0.53: pressed; at 0.5 it gives about 0.41: not
  // pressed. The fourth row lands on 0.5 itself and stays unpressed.
  const Case cases[] = {
      {0.15f, 0.6f, 0.45f / 0.85f, true},
      {0.15f, 0.5f, 0.35f / 0.85f, false},
      {0.15f, 0.15f, 0.0f, false},
      {0.95f, 0.95f, 0.05f / 0.1f, false},  // behaves as 0.9
      {-0.2f, 0.3f, 0.3f, false},            // behaves as 0
  };
  for (const Case& c : cases) {
    settings.deadzone = c.deadzone;
    gamepad().axes[static_cast<std::size_t>(GamepadAxis::RightTrigger)] = c.trigger;
    frame();
    EXPECT_NEAR(state.value(InputAction::zoom_in), c.strength, 1e-6) << c.deadzone << " " << c.trigger;
    EXPECT_EQ(state.is_pressed(InputAction::zoom_in), c.pressed) << c.deadzone << " " << c.trigger;
    // An action of zero strength has no entry at all, rather than an entry of 0.
    EXPECT_EQ(state.values.contains(InputAction::zoom_in), c.strength > 0.0f);
  }
}

TEST_F(Reader, StickAxesDirectionsAndPan) {
  gamepad().axes[static_cast<std::size_t>(GamepadAxis::LeftStickY)] = -1.0f;  // pulled back
  frame();
  EXPECT_EQ(state.value(InputAction::pan_back), 1.0f);
  EXPECT_EQ(state.value(InputAction::pan_forward), 0.0f);
  EXPECT_FLOAT_EQ(state.pan.y, -1.0f);
  EXPECT_TRUE(state.gamepad);  // the stick push switched the scheme

  snap.gamepads.clear();
  // A fixed scheme keeps the rest of the test independent of the switch the stick push has just
  // caused.
  settings.scheme = InputScheme::KeyboardMouse;
  snap.keys.press(key("KeyW"));
  snap.keys.press(key("KeyD"));
  settings.pan_speed = 2.0f;
  frame();
  // Two keys make (1, 1), which is cut to length 1 before the speed is applied: 0.7071 × 2 on each
  // axis, not 2.
  EXPECT_NEAR(state.pan.x, 0.70710677f * 2.0f, 1e-5);
  EXPECT_NEAR(state.pan.y, 0.70710677f * 2.0f, 1e-5);
  // The forward key with the cursor at the top edge still has length 1.
  snap.keys.release(key("KeyD"));
  settings.pan_speed = 1.0f;
  window->cursor = glm::vec2(640.0f, 3.0f);
  frame();
  EXPECT_FLOAT_EQ(glm::length(state.pan), 1.0f);
  // 2 pixels from the left and 4 from the bottom (720 - 716), so both borders pull at once and the
  // diagonal is again cut to length 1.
  window->cursor = glm::vec2(2.0f, 716.0f);  // left and bottom edges
  snap.keys.release(key("KeyW"));
  frame();
  EXPECT_NEAR(state.pan.x, -0.70710677f, 1e-5);
  EXPECT_NEAR(state.pan.y, -0.70710677f, 1e-5);
  settings.edge_pan = false;
  frame();
  EXPECT_EQ(state.pan, glm::vec2(0.0f));
}

TEST_F(Reader, WheelAndPinchZoomSteps) {
  struct Case {
    engine::input::WheelUnit unit;
    float y, pinch, steps;
  };
  using engine::input::WheelUnit;
  // Lines count one to one, and a pinch of 0.1 makes 0.6 steps. Pixels stop at 3 steps: 120 and
  // 200 give the same. All are then multiplied by the zoom speed, so 3 steps become 4.5.
  const Case cases[] = {
      {WheelUnit::Line, 1.0f, 0.0f, 1.0f},   {WheelUnit::Pixel, 120.0f, 0.0f, 3.0f},
      {WheelUnit::Pixel, 200.0f, 0.0f, 3.0f}, {WheelUnit::Line, -2.0f, 0.0f, -2.0f},
      {WheelUnit::Line, 0.0f, 0.1f, 0.6f},
  };
  settings.zoom_speed = 1.5f;
  for (const Case& c : cases) {
    if (c.y != 0.0f) snap.wheel.push_back({c.unit, 0.0f, c.y});
    pinch = c.pinch;
    frame();
    EXPECT_NEAR(state.zoom_steps, c.steps * 1.5f, 1e-5) << c.y;
    if (c.y > 0.0f) {
      EXPECT_TRUE(state.is_pressed(InputAction::zoom_in));
      EXPECT_TRUE(state.is_just_pressed(InputAction::zoom_in));
    }
    // Without it the next upward row would find `zoom_in` still held from this one, and it would
    // not be just pressed.
    frame();  // a quiet frame in between
  }
}

TEST_F(Reader, SchemeSwitchesOnUseAndControllerWinsTies) {
  EXPECT_FALSE(state.gamepad);
  gamepad().buttons.press(GamepadButton::South);
  frame();
  EXPECT_TRUE(state.gamepad);
  EXPECT_TRUE(state.crosshair);
  EXPECT_EQ(state.pointer, glm::vec2(640.0f, 360.0f));  // the window centre
  // Mouse motion shows the pointer for 3 s; any pad activity hides it at once.
  snap.mouse_motion = {5, 0};
  window->cursor = glm::vec2(100.0f, 100.0f);
  frame();
  EXPECT_TRUE(state.gamepad);
  EXPECT_TRUE(state.pointer_visible);
  EXPECT_FALSE(state.crosshair);
  EXPECT_EQ(state.pointer, glm::vec2(100.0f, 100.0f));
  // 2 s after the motion the pointer is still shown; the next frame brings it to 3.5 s, past the
  // limit.
  frame(2.0f);
  EXPECT_TRUE(state.pointer_visible);
  frame(1.5f);
  EXPECT_FALSE(state.pointer_visible);
  snap.mouse_motion = {5, 0};
  frame();
  EXPECT_TRUE(state.pointer_visible);
  // South has been down since the first frame, and holding it did not keep the pointer hidden.
  // Only a new press counts as activity, hence the release first.
  gamepad().buttons.release(GamepadButton::South);
  gamepad().buttons.press(GamepadButton::South);
  frame();
  EXPECT_FALSE(state.pointer_visible);
  // A key and a stick in the same frame: controller.
  snap.keys.press(key("KeyA"));
  gamepad().axes[static_cast<std::size_t>(GamepadAxis::LeftStickX)] = 0.9f;
  frame();
  EXPECT_TRUE(state.gamepad);
  // A key alone: keyboard and mouse.
  gamepad().axes[static_cast<std::size_t>(GamepadAxis::LeftStickX)] = 0.0f;
  // The key is still down from the step before, so it needs a fresh press to count as use.
  snap.keys.release(key("KeyA"));
  snap.keys.press(key("KeyA"));
  frame();
  EXPECT_FALSE(state.gamepad);
  EXPECT_TRUE(state.pointer_visible);
  // A mouse click alone does not count on the Steam Deck, but shows the pointer.
  state = initial_state(Platform::SteamDeck, true);
  snap.mouse_buttons.press(engine::input::MouseButton::left());
  frame();
  EXPECT_TRUE(state.gamepad);
  EXPECT_TRUE(state.pointer_visible);
  EXPECT_EQ(state.glyphs, GlyphStyle::SteamDeck);
  // Fixed schemes win every frame.
  settings.scheme = InputScheme::Gamepad;
  state = initial_state(Platform::Windows, false);
  // Under `Auto` a key alone would mean keyboard and mouse; the fixed setting overrides both it
  // and the starting state.
  snap.keys.press(key("KeyB"));
  frame();
  EXPECT_TRUE(state.gamepad);
}

TEST_F(Reader, DragsGlyphsAndNoWindow) {
  snap.mouse_buttons.press(engine::input::MouseButton::right());
  snap.mouse_motion = {3, -4};
  frame();
  EXPECT_EQ(state.drag_orbit, glm::vec2(3, -4));
  EXPECT_EQ(state.drag_pan, glm::vec2(0, 0));
  pad = PadInfo{"DualSense", true, GlyphStyle::PlayStation};
  frame();
  EXPECT_EQ(state.glyphs, GlyphStyle::PlayStation);
  EXPECT_TRUE(state.pad_connected);
  // A chosen glyph style wins over the family of the connected pad, which `Auto` followed the
  // frame before.
  settings.glyphs = GlyphSetting::Nintendo;
  frame();
  EXPECT_EQ(state.glyphs, GlyphStyle::Nintendo);
  window.reset();
  frame();
  EXPECT_FALSE(state.pointer);
  // Unbound actions stay inactive.
  bindings = Bindings{};
  snap.keys.press(key("KeyX"));
  frame();
  EXPECT_TRUE(state.pressed.empty());
}

TEST(PadFamily, Rules) {
  struct Case {
    Platform platform;
    std::uint16_t vendor;
    const char* name;
    GlyphStyle family;
  };
  // The platform decides first, as the last row shows, and the vendor id settles names that say
  // nothing: the first two rows differ only in it. A name that fits two families, "Sony xbox
  // thing", goes to PlayStation.
  const Case cases[] = {
      {Platform::Windows, 0x054C, "Wireless Controller", GlyphStyle::PlayStation},
      {Platform::Windows, 0, "Wireless Controller", GlyphStyle::Generic},
      {Platform::Windows, 0, "Xbox Series X Controller", GlyphStyle::Xbox},
      {Platform::Windows, 0, "Steam Virtual Gamepad", GlyphStyle::SteamDeck},
      {Platform::Windows, 0, "Nintendo Switch Pro Controller", GlyphStyle::Nintendo},
      {Platform::Windows, 0, "Sony xbox thing", GlyphStyle::PlayStation},
      {Platform::Windows, 0, "", GlyphStyle::Generic},
      {Platform::Windows, 0x045E, "", GlyphStyle::Xbox},
      {Platform::SteamDeck, 0x045E, "Xbox", GlyphStyle::SteamDeck},
  };
  for (const Case& c : cases) EXPECT_EQ(pad_family(c.platform, c.vendor, c.name), c.family) << c.name;
}

TEST(PadTracking, ConnectChangeDisconnect) {
  kelvo::testing::LogCapture log("kelvo_game::input");
  PadInfo info;
  InputSnapshot snap;
  track_pad(info, Platform::Windows, snap);
  EXPECT_EQ(info, PadInfo{});
  // The first pad is the first entry of the map, whatever its id. The name alone is enough to find
  // the family here.
  snap.gamepads[3].name = "DualShock 4";
  track_pad(info, Platform::Windows, snap);
  track_pad(info, Platform::Windows, snap);
  EXPECT_TRUE(info.connected);
  EXPECT_EQ(info.family, GlyphStyle::PlayStation);
  // Another pad in the first place is announced; the same one again is not.
  snap.gamepads[3].name = "Xbox Wireless Controller";
  track_pad(info, Platform::Windows, snap);
  track_pad(info, Platform::Windows, snap);
  EXPECT_EQ(info.family, GlyphStyle::Xbox);
  snap.gamepads.clear();
  track_pad(info, Platform::Windows, snap);
  track_pad(info, Platform::Windows, snap);
  EXPECT_EQ(info, PadInfo{});
  // Seven calls leave three lines: one for each change, none for a repeated call or for the first
  // call without pads.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "info [input] controller: \"DualShock 4\" → glifi PlayStation",
                             "info [input] controller: \"Xbox Wireless Controller\" → glifi Xbox",
                             "info [input] controller scollegato",
                         }));
}

TEST(Startup, PlatformAndInitialScheme) {
  // The values are matched by exact case, so "Deck" is ignored. A known `KELVO_PLATFORM` beats
  // `SteamDeck`, while an unknown one falls through to it, and there only "1" counts.
  EXPECT_EQ(detect_platform("Deck", std::nullopt), Platform::Linux);
  EXPECT_EQ(detect_platform("pc", "1"), Platform::Linux);
  EXPECT_EQ(detect_platform("deck", std::nullopt), Platform::SteamDeck);
  EXPECT_EQ(detect_platform("other", "1"), Platform::SteamDeck);
  EXPECT_EQ(detect_platform(std::nullopt, "true"), Platform::Linux);
  EXPECT_EQ(detect_platform(std::nullopt, "01"), Platform::Linux);
  // The setting beats the variable, and the variable beats the platform. "Pad" is not recognised
  // because of its capital, so Windows decides.
  EXPECT_FALSE(initial_gamepad(InputScheme::KeyboardMouse, "pad", Platform::Windows));
  EXPECT_TRUE(initial_gamepad(InputScheme::Auto, "pad", Platform::Windows));
  EXPECT_FALSE(initial_gamepad(InputScheme::Auto, "kbm", Platform::SteamDeck));
  EXPECT_TRUE(initial_gamepad(InputScheme::Auto, std::nullopt, Platform::SteamDeck));
  EXPECT_FALSE(initial_gamepad(InputScheme::Auto, "Pad", Platform::Windows));
  const InputState deck = initial_state(Platform::SteamDeck, true);
  EXPECT_EQ(deck.glyphs, GlyphStyle::SteamDeck);
  EXPECT_TRUE(deck.crosshair);
}

}  // namespace
}  // namespace input
