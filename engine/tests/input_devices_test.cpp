// The device snapshot filled from synthetic SDL events and from an SDL virtual
// joystick, with the dummy video driver: no window, no display.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "kelvo/engine/input/devices.hpp"
#include "kelvo/testing/virtual_pad.hpp"

namespace engine::input {
namespace {

// Feeds SDL events to a collector by hand and checks what it leaves in the snapshot. A frame is
// begin_frame, then handle for each event, then end_frame. begin_frame clears what lasts a single
// frame, such as edges, motion and the key list, while held keys and buttons carry over, so
// several frames run on one snapshot. The keyboard, mouse and pinch tests pass zeroed, hand-made
// events straight to handle; the gamepad test goes through SDL's real queue and a virtual device.
SDL_Event key_event(Uint32 type, SDL_Scancode sc, bool repeat = false) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  e.key.keysym.scancode = sc;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

// Copies one byte less than the zeroed array holds, so the text stays terminated and longer text
// is cut.
SDL_Event text_event(const char* text) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, text, sizeof(e.text.text) - 1);
  return e;
}

// SDL sends a key press and the text it types as two events; the collector joins them into one
// keyboard entry.
TEST(InputSnapshot, KeysMergeTextAndTrackJustPressed) {
  SdlInputCollector c;
  InputSnapshot s;
  c.begin_frame(s);
  c.handle(key_event(SDL_KEYDOWN, SDL_SCANCODE_A), s);
  c.handle(text_event("a"), s);
  c.handle(key_event(SDL_KEYDOWN, SDL_SCANCODE_A, true), s);
  c.handle(text_event("a"), s);
  c.handle(key_event(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT), s);  // no text
  c.handle(text_event("è"), s);                              // input method, no key
  c.end_frame(s);
  // Six events make four entries: A with its text, the repeated A with its text, Shift alone, and
  // the text that came without a key.
  ASSERT_EQ(s.keyboard.size(), 4u);
  EXPECT_EQ(key_code_name(s.keyboard[0].key_code), "KeyA");
  EXPECT_EQ(s.keyboard[0].text, "a");
  EXPECT_FALSE(s.keyboard[0].repeat);
  EXPECT_TRUE(s.keyboard[1].repeat);
  EXPECT_EQ(s.keyboard[1].text, "a");
  EXPECT_EQ(key_code_name(s.keyboard[2].key_code), "ShiftLeft");
  EXPECT_EQ(s.keyboard[2].text, "");
  // The text follows the Shift press but is not attached to it; it gets an entry of its own with
  // no known key.
  EXPECT_EQ(key_code_name(s.keyboard[3].key_code), "Unidentified");
  EXPECT_EQ(s.keyboard[3].text, "è");
  EXPECT_TRUE(s.keys.just_pressed(key("KeyA")));
  EXPECT_TRUE(s.keys.pressed(key("ShiftLeft")));

  // Next frame: still held, no longer "just"; then released.
  c.begin_frame(s);
  // begin_frame alone empties the list and drops the edges, while the held state stays.
  EXPECT_TRUE(s.keyboard.empty());
  EXPECT_TRUE(s.keys.pressed(key("KeyA")));
  EXPECT_FALSE(s.keys.just_pressed(key("KeyA")));
  c.handle(key_event(SDL_KEYUP, SDL_SCANCODE_A), s);
  c.end_frame(s);
  EXPECT_TRUE(s.keys.just_released(key("KeyA")));
  EXPECT_FALSE(s.keys.pressed(key("KeyA")));
  ASSERT_EQ(s.keyboard.size(), 1u);
  // A release makes a keyboard entry too, told apart by its state.
  EXPECT_EQ(s.keyboard[0].state, ButtonState::Released);

  // Losing focus releases everything held (no key-up will come).
  SDL_Event focus;
  std::memset(&focus, 0, sizeof focus);
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  c.begin_frame(s);
  c.handle(focus, s);
  // The release happens inside handle, so it shows before any end_frame. Shift, down since the
  // first frame, is the one key still held, as A was let go above.
  EXPECT_FALSE(s.keys.any_pressed());
  EXPECT_TRUE(s.keys.just_released(key("ShiftLeft")));
}

// At a low frame rate a tap, or a let-go and press again, falls between two
// frames: both edges must reach the frame, whatever the state at its end.
TEST(InputSnapshot, BothEdgesBetweenTwoFramesReachTheFrame) {
  SdlInputCollector c;
  InputSnapshot s;
  SDL_Event down;
  std::memset(&down, 0, sizeof down);
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_LEFT;
  // Copied from the press so that both events name the same button.
  SDL_Event up = down;
  up.type = SDL_MOUSEBUTTONUP;
  const KeyCode f12 = key("F12");

  // A tap within one frame: both edges are set although the key and the button end up not pressed.
  c.begin_frame(s);
  for (const SDL_Event& e : {key_event(SDL_KEYDOWN, SDL_SCANCODE_F12), key_event(SDL_KEYUP, SDL_SCANCODE_F12), down, up})
    c.handle(e, s);
  c.end_frame(s);
  EXPECT_TRUE(s.keys.just_pressed(f12) && s.keys.just_released(f12) && !s.keys.pressed(f12));
  const MouseButton left = MouseButton::left();
  EXPECT_TRUE(s.mouse_buttons.just_pressed(left) && s.mouse_buttons.just_released(left) &&
              !s.mouse_buttons.pressed(left));

  // Only brings the key and the button into the held state; nothing is checked in this frame.
  c.begin_frame(s);
  c.handle(key_event(SDL_KEYDOWN, SDL_SCANCODE_F12), s);
  c.handle(down, s);
  // Clears the edges of the presses above, so the just_pressed checked below can only come from
  // the second press.
  c.begin_frame(s);
  for (const SDL_Event& e : {key_event(SDL_KEYUP, SDL_SCANCODE_F12), key_event(SDL_KEYDOWN, SDL_SCANCODE_F12), up, down})
    c.handle(e, s);
  c.end_frame(s);
  // Let go and pressed again: both edges as for the tap, but the frame ends with the key and the
  // button held.
  EXPECT_TRUE(s.keys.just_pressed(f12) && s.keys.just_released(f12) && s.keys.pressed(f12));
  EXPECT_TRUE(s.mouse_buttons.just_pressed(left) && s.mouse_buttons.just_released(left) &&
              s.mouse_buttons.pressed(left));
}

// Goes from name to code and back. The ASSERT stops at an unknown name, since an empty result must
// not be dereferenced.
TEST(InputSnapshot, KeyNamesRoundTrip) {
  for (const char* n : {"KeyW", "Digit0", "ArrowUp", "Space", "Escape", "F12", "Numpad5", "ControlRight"}) {
    auto k = key_code_from_name(n);
    ASSERT_TRUE(k) << n;
    EXPECT_EQ(key_code_name(*k), n);
  }
  EXPECT_FALSE(key_code_from_name("NotAKey"));
}

TEST(InputSnapshot, MouseButtonsWheelAndMotion) {
  SdlInputCollector c;
  InputSnapshot s;
  c.begin_frame(s);
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  // The five buttons SDL names map to kinds of their own; any other keeps SDL's number, so 9
  // becomes Other with 9.
  const struct {
    Uint8 sdl;
    MouseButton expected;
  } buttons[] = {
      {SDL_BUTTON_LEFT, MouseButton::left()},
      {SDL_BUTTON_RIGHT, MouseButton::right()},
      {SDL_BUTTON_MIDDLE, MouseButton::middle()},
      {SDL_BUTTON_X1, {MouseButton::Kind::Back, 0}},
      {SDL_BUTTON_X2, {MouseButton::Kind::Forward, 0}},
      {9, {MouseButton::Kind::Other, 9}},
  };
  // No button is released, so all six stay held; the last check of this test relies on that.
  for (const auto& b : buttons) {
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = b.sdl;
    c.handle(e, s);
    EXPECT_TRUE(s.mouse_buttons.just_pressed(b.expected)) << int(b.sdl);
  }
  // SDL_Event is a union, so the button's bytes would otherwise be read as wheel fields.
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseY = 1.5f;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  c.handle(e, s);
  e.wheel.preciseY = 1.0f;
  e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  c.handle(e, s);
  // A flipped wheel counts with its sign reversed: 1.5 - 1.0 = 0.5.
  EXPECT_FLOAT_EQ(s.wheel_lines().y, 0.5f);
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 10;
  e.motion.y = 20;
  e.motion.xrel = 3;
  e.motion.yrel = -4;
  c.handle(e, s);
  e.motion.xrel = 1;
  e.motion.yrel = 1;
  c.handle(e, s);
  // Relative motion adds up over the frame: 3 + 1 = 4 and -4 + 1 = -3. The cursor position is
  // absolute, and the last event decides it.
  EXPECT_EQ(s.mouse_motion, glm::vec2(4, -3));
  ASSERT_TRUE(s.cursor_position);
  EXPECT_EQ(*s.cursor_position, glm::vec2(10, 20));
  c.begin_frame(s);
  EXPECT_EQ(s.mouse_motion, glm::vec2(0, 0));
  EXPECT_TRUE(s.wheel.empty());
  // Motion and wheel start again from nothing, but a button stays pressed until its release
  // arrives.
  EXPECT_TRUE(s.mouse_buttons.pressed(MouseButton::left()));
}

TEST(InputSnapshot, PinchGesturesLastOneFrame) {
  SdlInputCollector c;
  InputSnapshot s;
  c.begin_frame(s);
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MULTIGESTURE;
  for (float spread : {0.05f, 0.0f, -0.02f}) {
    e.mgesture.dDist = spread;
    // handle returns true for the zero spread as well, though it adds nothing: three events, two
    // pinches.
    EXPECT_TRUE(c.handle(e, s));
  }
  // A turn of the two fingers with no change of spread is no pinch.
  EXPECT_EQ(s.pinch, (std::vector<float>{0.05f, -0.02f}));
  c.begin_frame(s);
  EXPECT_TRUE(s.pinch.empty());
}

TEST(InputSnapshot, VirtualGamepadFillsButtonsAndAxes) {
  // SDL reads the variable in SDL_Init, so it is set first; the 1 replaces a value already there.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
  const int device = kelvo::testing::attach_virtual_pad("Kelvo test pad", 0x045e, 0x028e);
  ASSERT_GE(device, 0) << SDL_GetError();
  {
    // The inner block destroys the collector while SDL is still running, ahead of SDL_Quit.
    SdlInputCollector c;
    InputSnapshot s;
    // One whole frame: the controller update turns the virtual pad's new state into queued events,
    // and the loop hands them over until the queue is empty.
    auto pump = [&] {
      c.begin_frame(s);
      SDL_GameControllerUpdate();
      SDL_Event e;
      while (SDL_PollEvent(&e)) c.handle(e, s);
      c.end_frame(s);
    };
    // Delivers the event for the newly attached pad, which fills both the pad list and this
    // frame's list of connections.
    pump();
    ASSERT_EQ(s.gamepads.size(), 1u);
    ASSERT_EQ(s.gamepads_connected.size(), 1u);
    GamepadState& pad = s.gamepads.begin()->second;
    EXPECT_EQ(pad.name, "Kelvo test pad");
    EXPECT_EQ(pad.vendor_id, 0x045e);
    // Takes the instance id, not the device index that attaching returned. SDL finds only opened
    // joysticks this way, so a result also shows that the collector opened the pad.
    SDL_Joystick* js = SDL_JoystickFromInstanceID(pad.id);
    ASSERT_NE(js, nullptr);
    SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    // The snapshot turns the Y axis round: raw -32768 is expected as +1, so up is positive.
    SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // SDL: stick pushed up
    // About half of the full range of 32767, hence the 0.5 expected below within a thousandth.
    SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_RIGHTX, 16384);
    SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    pump();
    const GamepadState& p = s.gamepads.begin()->second;
    EXPECT_TRUE(p.buttons.just_pressed(GamepadButton::South));
    EXPECT_NEAR(p.axis(GamepadAxis::LeftStickY), 1.0f, 1e-3f);
    EXPECT_NEAR(p.axis(GamepadAxis::RightStickX), 0.5f, 1e-3f);
    EXPECT_NEAR(p.axis(GamepadAxis::RightTrigger), 1.0f, 1e-3f);
    // Left untouched, which shows that the two triggers are not mixed up.
    EXPECT_NEAR(p.axis(GamepadAxis::LeftTrigger), 0.0f, 1e-3f);
    // Nothing changed on the pad since the last frame, so the button is held but no longer just
    // pressed.
    pump();
    EXPECT_TRUE(s.gamepads.begin()->second.buttons.pressed(GamepadButton::South));
    EXPECT_FALSE(s.gamepads.begin()->second.buttons.just_pressed(GamepadButton::South));
    // Takes the device index again. The next pump removes the pad's entry, so `pad`, `p` and `js`
    // must not be used after it.
    SDL_JoystickDetachVirtual(device);
    pump();
    EXPECT_TRUE(s.gamepads.empty());
    EXPECT_EQ(s.gamepads_disconnected.size(), 1u);
  }
  SDL_Quit();
}

}  // namespace
}  // namespace engine::input
