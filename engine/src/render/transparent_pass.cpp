// Blended and additive items over the opaque scene, back to front, one call
// each; they test depth but do not write it.

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

class TransparentPass final : public RenderPass {
 public:
  explicit TransparentPass(Renderer::Impl& r) : r_(r) {}

  void run(ViewContext& view) override {
    const Frame& frame = view.frame.frame;
    const std::vector<Visible>& items = view.data.transparent;
    // Returning here also skips bind_scene, which would copy a held anti-aliased picture into the
    // scene for nothing.
    if (items.empty()) return;
    view.bind_scene();
    r_.instances.clear();
    // Filled in the order of the draws: item i finds its transform at instance i, the index handed
    // to draw_mesh below.
    for (const Visible& v : items) r_.instances.push_back(frame.items[v.index].world_from_local);
    r_.upload_instances(r_.instances);
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    Renderer::Impl::DrawState state;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Visible& v = items[i];
      r_.use(state, v.program, *v.material);
      // Additive items keep the background whole; the others dim it by their coverage, so an alpha
      // of 0.25 leaves 0.75 of it.
      if (v.material->material.standard.alpha_mode == AlphaMode::Add) {
        glBlendFunc(GL_ONE, GL_ONE);
      } else {
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);  // premultiplied
      }
      if (frame.items[v.index].skinned()) r_.bind_joints(r_.prepared[v.index], frame.items[v.index]);
      Renderer::Impl::draw_mesh(*v.mesh, 1, static_cast<GLuint>(i));
      ++view.stats.draw_calls;
    }
    // Depth writes go back on because a later depth clear obeys this mask too.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_CULL_FACE);
  }

 private:
  Renderer::Impl& r_;
};

}  // namespace

std::shared_ptr<RenderPass> make_transparent_pass(Renderer::Impl& r) {
  return std::make_shared<TransparentPass>(r);
}

}  // namespace engine::render
