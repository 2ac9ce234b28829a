#pragma once
// A virtual game controller for the tests of the gamepad path: SDL's virtual
// joystick with every button and axis of a game controller, no device needed.
// Header only: the test that includes it links SDL (through the engine) and
// has initialised SDL's game controller subsystem.

#include <cstring>

#include <SDL.h>

namespace kelvo::testing {

// The device index of the new pad, or -1 (SDL_GetError says why). Detached
// with SDL_JoystickDetachVirtual.
inline int attach_virtual_pad(const char* name, Uint16 vendor_id = 0, Uint16 product_id = 0) {
  SDL_VirtualJoystickDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.vendor_id = vendor_id;
  desc.product_id = product_id;
  desc.name = name;
  return SDL_JoystickAttachVirtualEx(&desc);
}

}  // namespace kelvo::testing
