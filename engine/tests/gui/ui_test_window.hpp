#pragma once
// What the UI's GL tests share: an offscreen window of a given size, and a
// pass that reads the window back at a place in the pass list.

#include <memory>

#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/gl_render.hpp"

namespace ui_test {

// A hidden window under SDL's offscreen driver (no display needed).
inline engine::window::WindowPlugin offscreen_window(unsigned width, unsigned height) {
  return kelvo::testing::offscreen_window({width, height});
}

using Grab = kelvo::testing::Grab;

// A grab right after `label`, before screenshots are taken.
inline std::shared_ptr<Grab> grab_after(engine::App& app, engine::render::PassLabel label) {
  return kelvo::testing::grab_after(app, label);
}

}  // namespace ui_test
