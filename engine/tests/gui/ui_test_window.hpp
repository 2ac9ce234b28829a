#pragma once
// What the UI's GL tests share: an offscreen window of a given size, and a
// pass that reads the window back at a place in the pass list.

#include <cstdlib>
#include <memory>

#include "kelvo/testing/gl_process.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"

namespace ui_test {

// A hidden window under SDL's offscreen driver (no display needed).
inline engine::window::WindowPlugin offscreen_window(unsigned width, unsigned height) {
  gl_test::prepare_process();
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  engine::window::WindowPlugin w;
  w.primary_window.resolution = {width, height};
  w.primary_window.visible = false;
  return w;
}

// The window's picture (top row first) as it is when the pass runs.
struct Grab final : engine::render::RenderPass {
  engine::render::Image picture;
  engine::render::PassScope scope() const override { return engine::render::PassScope::Frame; }
  void run_frame(engine::render::FrameContext& f) override {
    if (auto img = f.renderer.read_window(f.window_size)) picture = std::move(*img);
  }
};

// A grab right after `label`, before screenshots are taken.
inline std::shared_ptr<Grab> grab_after(engine::App& app, engine::render::PassLabel label) {
  auto grab = std::make_shared<Grab>();
  engine::render::add_render_pass(app, "test_grab", grab).after(label).before(engine::render::CorePass::Screenshot);
  return grab;
}

}  // namespace ui_test
