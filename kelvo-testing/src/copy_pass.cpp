/*
 * Draws the view's picture through a full-screen copy shader copies_ times while the flag behind
 * on_ is set; init must have succeeded first.
 */
#include "kelvo/testing/copy_pass.hpp"

#include "kelvo/engine/render/gl.hpp"

namespace kelvo::testing {

kelvo::Result<void> CopyPass::init(engine::render::Renderer& r) {
  auto p = r.program("engine/fullscreen.vert", "engine/copy.frag");
  if (!p) return std::unexpected(p.error());
  program_ = *p;
  renderer_ = &r;
  return {};
}

void CopyPass::run(engine::render::ViewContext& view) {
  if (!*on_) return;
  for (int i = 0; i < copies_; ++i) {
    const auto pp = view.post_process();  // each copy is the next picture
    glUseProgram(program_);
    glBindTextureUnit(0, pp.source);
    // Sampler 0 unbinds any sampler object, so the texture's own filtering applies.
    glBindSampler(0, 0);
    renderer_->draw_fullscreen_triangle();
  }
}

}  // namespace kelvo::testing
