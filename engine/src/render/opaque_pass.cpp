// Opaque and cut-out items into the scene target, instanced by program,
// material and mesh, in the view's nearest-first order (draw_order.hpp).

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

class OpaquePass final : public RenderPass {
 public:
  explicit OpaquePass(Renderer::Impl& r) : r_(r) {}

  void run(ViewContext& view) override {
    const Frame& frame = view.frame.frame;
    if (view.data.opaque.empty()) return;
    view.bind_scene();
    glDisable(GL_BLEND);
    batch_items(frame, view.data.opaque, r_.instances, batches_);
    r_.upload_instances(r_.instances);
    Renderer::Impl::DrawState state;
    for (const Batch& b : batches_) {
      r_.use(state, b.program, *b.material);
      if (b.skinned_item != kNotSkinned) r_.bind_joints(r_.prepared[b.skinned_item], frame.items[b.skinned_item]);
      Renderer::Impl::draw_mesh(*b.mesh, b.count, b.first);
      ++view.stats.draw_calls;
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_CULL_FACE);
  }

 private:
  Renderer::Impl& r_;
  std::vector<Batch> batches_;
};

}  // namespace

std::shared_ptr<RenderPass> make_opaque_pass(Renderer::Impl& r) { return std::make_shared<OpaquePass>(r); }

}  // namespace engine::render
