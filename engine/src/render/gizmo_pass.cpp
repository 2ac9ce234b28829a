// Immediate-mode lines over the scene, depth-tested against it.

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

// Packs the frame's gizmo lines into one vertex buffer and draws them with a single call per view.
// init has to succeed before run, as it supplies the program and vertex layout; the buffer is kept
// between runs and replaced only when too small.
class GizmoPass final : public RenderPass {
 public:
  explicit GizmoPass(Renderer::Impl& r) : r_(r) {}

  kelvo::Result<void> init(Renderer&) override {
    auto p = r_.program(ProgramKey{"engine/gizmo.vert", "engine/gizmo.frag", {}});
    if (!p) return std::unexpected(p.error());
    program_ = *p;
    vao_ = make_vertex_array();
    glEnableVertexArrayAttrib(vao_.id(), 0);
    glVertexArrayAttribFormat(vao_.id(), 0, 3, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(vao_.id(), 0, 0);
    glEnableVertexArrayAttrib(vao_.id(), 1);
    // The colour starts 12 bytes in, after three position floats; a whole vertex is 7 floats, or
    // 28 bytes.
    glVertexArrayAttribFormat(vao_.id(), 1, 4, GL_FLOAT, GL_FALSE, 12);
    glVertexArrayAttribBinding(vao_.id(), 1, 0);
    return {};
  }

  void run(ViewContext& view) override {
    const std::vector<GizmoLine>& lines = view.frame.frame.lines;
    if (!view.desc.gizmos || lines.empty()) return;
    verts_.clear();
    for (const GizmoLine& l : lines) {
      for (const glm::vec3& p : {l.a, l.b}) {
        verts_.insert(verts_.end(), {p.x, p.y, p.z, l.color.x, l.color.y, l.color.z, l.color.w});
      }
    }
    const std::size_t bytes = verts_.size() * sizeof(float);
    if (!buffer_ || bytes > capacity_) {
      // The spare half avoids reallocating at each small increase: 100 lines need 5600 bytes and
      // get 8400, enough for 150.
      capacity_ = std::max<std::size_t>(bytes * 3 / 2, 4096);
      GLuint id = 0;
      glCreateBuffers(1, &id);
      glNamedBufferData(id, static_cast<GLsizeiptr>(capacity_), nullptr, GL_STREAM_DRAW);
      buffer_ = GlBuffer(id);
      // The vertex array refers to a specific buffer, so each replacement must be attached again.
      glVertexArrayVertexBuffer(vao_.id(), 0, buffer_.id(), 0, 7 * sizeof(float));
    }
    glNamedBufferSubData(buffer_.id(), 0, static_cast<GLsizeiptr>(bytes), verts_.data());
    view.bind_scene();
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    // A source factor of GL_ONE treats the colour as already multiplied by its alpha.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program_);
    glBindVertexArray(vao_.id());
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(lines.size() * 2));
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
  }

 private:
  Renderer::Impl& r_;
  GLuint program_ = 0;
  GlVertexArray vao_;
  GlBuffer buffer_;
  std::size_t capacity_ = 0;
  std::vector<float> verts_;
};

}  // namespace

std::shared_ptr<RenderPass> make_gizmo_pass(Renderer::Impl& r) { return std::make_shared<GizmoPass>(r); }

}  // namespace engine::render
