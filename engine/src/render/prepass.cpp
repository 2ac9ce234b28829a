// The normal prepass: view-space normals and depth of the opaque and cut-out
// items whose materials take part, before the opaque pass, for ambient
// occlusion (and plugin passes) to read, at the occlusion's resolution. It draws into targets of its own:
// the opaque pass then draws as it would without it, so no picture depends
// on two programs rasterising a surface to the very same depth.

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

void ensure_targets(PrepassTargets& p, glm::ivec2 size) {
  if (p && p.size == size) return;
  p.size = size;
  p.depth = view_texture(GL_DEPTH_COMPONENT32F, size.x, size.y, GL_NEAREST);
  p.normal = view_texture(GL_RGBA8, size.x, size.y, GL_NEAREST);
  p.fbo = make_framebuffer();
  glNamedFramebufferTexture(p.fbo.id(), GL_COLOR_ATTACHMENT0, p.normal.id(), 0);
  glNamedFramebufferTexture(p.fbo.id(), GL_DEPTH_ATTACHMENT, p.depth.id(), 0);
}

class Prepass final : public RenderPass {
 public:
  explicit Prepass(Renderer::Impl& r) : r_(r) {}

  kelvo::Result<void> init(Renderer&) override {
    // Opaque items share two programs; cut-out ones need their material's.
    auto plain = r_.program(ProgramKey{"engine/prepass.vert", "engine/prepass.frag", {}});
    if (!plain) return std::unexpected(plain.error());
    auto skinned = r_.program(ProgramKey{"engine/prepass.vert", "engine/prepass.frag", {"SKINNED"}});
    if (!skinned) return std::unexpected(skinned.error());
    plain_ = *plain;
    skinned_ = *skinned;
    return {};
  }

  void run(ViewContext& view) override {
    const ViewDesc& vd = view.desc;
    if (!vd.normal_prepass && !vd.ssao) return;
    const Frame& frame = view.frame.frame;
    ViewTargets& t = *view.data.targets;
    // Drawn at the occlusion's resolution, which is all it is read at.
    const glm::ivec2 size = vd.ssao ? ambient_occlusion_size(vd.ssao->quality, view.size) : view.size;
    ensure_targets(t.effects.prepass, size);
    view.bind_scene();  // the view's blocks
    glBindFramebuffer(GL_FRAMEBUFFER, t.effects.prepass.fbo.id());
    glViewport(0, 0, size.x, size.y);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
    glClearColor(0.5f, 0.5f, 1.0f, 0.0f);
    glClearDepth(0.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    view.data.prepass_depth = t.effects.prepass.depth.id();
    view.data.prepass_normal = t.effects.prepass.normal.id();

    // The opaque list is sorted by program, material and mesh: runs of one
    // material and mesh join one instanced call, as in the opaque pass.
    r_.instances.clear();
    batches_.clear();
    for (const Visible& v : view.data.opaque) {
      GpuMaterial* m = r_.prepared[v.index].material;
      if (!m->material.depth_prepass) continue;
      const bool skinned = frame.items[v.index].skinned();
      const bool join = frame.instancing && !skinned && !batches_.empty() && batches_.back().mesh == v.mesh &&
                        batches_.back().material == m && batches_.back().skinned_item == kNotSkinned;
      if (join) {
        ++batches_.back().count;
      } else {
        const bool mask = m->material.standard.alpha_mode == AlphaMode::Mask;
        const GLuint program = mask ? r_.variant(*m, kPrepass | (skinned ? kSkinned : 0u)) : (skinned ? skinned_ : plain_);
        batches_.push_back({v.mesh, m, program, static_cast<GLuint>(r_.instances.size()), 1,
                            skinned ? v.index : kNotSkinned});
      }
      r_.instances.push_back(frame.items[v.index].world_from_local);
    }
    r_.upload_instances(r_.instances);
    GLuint program = 0;
    const GpuMaterial* material = nullptr;
    for (const Batch& b : batches_) {
      if (b.program == 0) continue;
      if (b.program != program) {
        program = b.program;
        glUseProgram(program);
      }
      if (b.material != material) {
        material = b.material;
        Renderer::Impl::apply_raster_state(material->material.standard);
        if (material->material.standard.alpha_mode == AlphaMode::Mask) {
          glBindBufferBase(GL_UNIFORM_BUFFER, kMaterialBinding, material->standard_block.id());
          const Handle<Image>& base = material->material.standard.base_color_texture;
          if (base.valid()) r_.bind_image_or_neutral(base, 0);
        }
      }
      if (b.skinned_item != kNotSkinned) r_.bind_joints(r_.prepared[b.skinned_item], frame.items[b.skinned_item]);
      Renderer::Impl::draw_mesh(*b.mesh, b.count, b.first);
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_CULL_FACE);
  }

 private:
  Renderer::Impl& r_;
  GLuint plain_ = 0, skinned_ = 0;
  std::vector<Batch> batches_;
};

}  // namespace

std::shared_ptr<RenderPass> make_prepass(Renderer::Impl& r) { return std::make_shared<Prepass>(r); }

ViewContext::Prepasses ViewContext::prepasses() const {
  return {data.prepass_depth, data.prepass_normal, data.occlusion, data.motion};
}

}  // namespace engine::render
