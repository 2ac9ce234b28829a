// Motion vectors of the items that moved since the last frame (`Frame::moved`,
// with their last transforms and joint palettes), after the opaque pass: each
// writes how far its surface moved on screen where it is the surface the
// scene shows, and in the pixels around its silhouette that show something
// behind it (which its edge partly covers). Everything else moved with the camera, which temporal
// anti-aliasing reads from the depth instead, so a still world costs nothing
// here.

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

// The target's value where no item wrote a motion (uv units).
constexpr float kNoMotion = 32.0f;

void ensure_target(TemporalHistory& h, int w, int ht) {
  if (h.motion) return;
  h.motion = view_texture(GL_RG16F, w, ht, GL_NEAREST);
  h.moved = view_texture(GL_STENCIL_INDEX8, w, ht, GL_NEAREST);
  h.motion_fbo = make_framebuffer();
  glNamedFramebufferTexture(h.motion_fbo.id(), GL_COLOR_ATTACHMENT0, h.motion.id(), 0);
  glNamedFramebufferTexture(h.motion_fbo.id(), GL_STENCIL_ATTACHMENT, h.moved.id(), 0);
}

class MotionVectorPass final : public RenderPass {
 public:
  explicit MotionVectorPass(Renderer::Impl& r) : r_(r) {}

  kelvo::Result<void> init(Renderer&) override {
    const std::vector<std::string> variants[] = {{"PREPASS_MOTION"},
                                                 {"PREPASS_MOTION", "SKINNED"},
                                                 {"PREPASS_MOTION", "SKINNED", "PREVIOUS_JOINTS"}};
    for (std::size_t i = 0; i < 3; ++i) {
      auto p = r_.program(ProgramKey{"engine/prepass.vert", "engine/prepass.frag", variants[i]});
      if (!p) return std::unexpected(p.error());
      programs_[i] = *p;
    }
    return {};
  }

  void run(ViewContext& view) override {
    const ViewDesc& vd = view.desc;
    ViewData& data = view.data;
    if (!vd.taa || !vd.motion_vector_prepass) return;
    const Frame& frame = view.frame.frame;
    drawn_.clear();
    palette_.clear();
    for (const PreviousTransform& m : frame.moved) {
      if (m.item >= frame.items.size()) continue;
      const DrawItem& it = frame.items[m.item];
      const Prepared& p = r_.prepared[m.item];
      if (!p.mesh || p.material->transparent() || (it.layers & vd.layers) == 0) continue;
      if (!data.frustum.intersects_obb(p.box, it.world_from_local)) continue;
      Drawn d{&m, 0};
      const std::span<const glm::mat4> before = joints_before(frame, m);
      if (!before.empty()) {
        while ((palette_.size() * sizeof(glm::mat4)) % r_.storage_alignment != 0) palette_.emplace_back(1.0f);
        d.palette_offset = palette_.size() * sizeof(glm::mat4);
        palette_.insert(palette_.end(), before.begin(), before.end());
      }
      drawn_.push_back(d);
    }
    if (drawn_.empty()) return;
    TemporalHistory& h = data.targets->effects.history;
    ensure_target(h, view.size.x, view.size.y);
    view.bind_scene();  // the view's blocks
    glBindFramebuffer(GL_FRAMEBUFFER, h.motion_fbo.id());
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glClearColor(kNoMotion, kNoMotion, 0.0f, 0.0f);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Every fragment that writes a motion marks its pixel.
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glBindTextureUnit(5, view.scene_depth);
    glBindSampler(5, 0);
    if (!palette_.empty()) {
      upload_stream(palettes_, capacity_, 16 * 1024, palette_.data(), palette_.size() * sizeof(glm::mat4));
    }
    r_.instances.clear();
    before_.clear();
    for (const Drawn& d : drawn_) {
      r_.instances.push_back(frame.items[d.moved->item].world_from_local);
      before_.push_back(d.moved->world_from_local);
    }
    r_.upload_instances(r_.instances);
    // The last transforms, read by instance: unskinned items of one mesh and
    // material go in one draw (a software rasteriser spends more on a draw of
    // a small item than on its pixels).
    upload_stream(befores_, befores_capacity_, 16 * 1024, before_.data(), before_.size() * sizeof(glm::mat4));
    glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 2, befores_.id(), 0,
                      static_cast<GLsizeiptr>(before_.size() * sizeof(glm::mat4)));
    // First every item a pixel to each side, where it lies in front of what
    // the pixel shows: the pixels its edges only partly cover move with it.
    // Then every item where it is what the pixel shows.
    const glm::vec2 px = 3.0f / glm::vec2(view.size);  // a pixel and a half: every pixel whose centre lies within a pixel of the edge
    const glm::vec2 shifts[] = {{-px.x, 0.0f}, {px.x, 0.0f}, {0.0f, -px.y}, {0.0f, px.y}, {0.0f, 0.0f}};
    for (const glm::vec2& shift : shifts) {
      for (std::size_t i = 0, end = 0; i < drawn_.size(); i = end) {
        const PreviousTransform& m = *drawn_[i].moved;
        const DrawItem& it = frame.items[m.item];
        const Prepared& p = r_.prepared[m.item];
        const bool before_joints = !joints_before(frame, m).empty();
        // Skinned items bind their own joints: one draw each.
        for (end = i + 1; !it.skinned() && end < drawn_.size(); ++end) {
          const std::size_t next = drawn_[end].moved->item;
          const Prepared& q = r_.prepared[next];
          if (frame.items[next].skinned() || q.mesh != p.mesh || q.material != p.material) break;
        }
        glUseProgram(programs_[!it.skinned() ? 0 : before_joints ? 2 : 1]);
        glUniform1i(1, static_cast<GLint>(i));
        glUniform2f(6, shift.x, shift.y);
        glUniform1f(7, shift == glm::vec2(0.0f) ? 0.0f : 1.0f);
        Renderer::Impl::apply_raster_state(p.material->material.standard);
        if (it.skinned()) r_.bind_joints(p, it);
        if (before_joints) {
          glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 1, palettes_.id(),
                            static_cast<GLintptr>(drawn_[i].palette_offset),
                            static_cast<GLsizeiptr>(std::size_t{m.joint_count} * sizeof(glm::mat4)));
        }
        Renderer::Impl::draw_mesh(*p.mesh, static_cast<GLsizei>(end - i), static_cast<GLuint>(i));
      }
    }
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    data.motion = h.motion.id();
  }

 private:
  struct Drawn {
    const PreviousTransform* moved;
    std::size_t palette_offset;  // bytes into `palettes_`
  };

  // Last frame's palette of a skinned item; none when it is not skinned or
  // its palette does not fit this frame's joints.
  static std::span<const glm::mat4> joints_before(const Frame& frame, const PreviousTransform& m) {
    const DrawItem& it = frame.items[m.item];
    if (!it.skinned() || m.joint_count != it.joint_count) return {};
    if (std::size_t{m.joint_first} + m.joint_count > frame.joints.size()) return {};
    return {frame.joints.data() + m.joint_first, m.joint_count};
  }

  Renderer::Impl& r_;
  GLuint programs_[3] = {};
  std::vector<Drawn> drawn_;
  std::vector<glm::mat4> palette_;
  GlBuffer palettes_;
  std::size_t capacity_ = 0;
  std::vector<glm::mat4> before_;  // each drawn item's last transform, in draw order
  GlBuffer befores_;
  std::size_t befores_capacity_ = 0;
};

}  // namespace

std::shared_ptr<RenderPass> make_motion_vector_pass(Renderer::Impl& r) {
  return std::make_shared<MotionVectorPass>(r);
}

}  // namespace engine::render
