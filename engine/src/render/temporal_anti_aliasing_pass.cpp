// Temporal anti-aliasing: the scene colour, drawn with this frame's sub-pixel
// jitter, blended into the view's history of the frames before (reprojected
// by the camera's motion read from the depth, and by the moved items' own
// motion vectors). The history starts afresh when the component asks for it
// (a camera cut), when the view turns by more than a cut's worth in one
// frame, when another camera takes the view's place and after any frame
// without the effect. Later passes of the view draw with the steady
// projection and without the mip bias again.

#include <array>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "renderer_impl.hpp"

namespace engine::render {

glm::vec2 temporal_jitter_offset(std::uint32_t frame) {
  auto halton = [](std::uint32_t i, std::uint32_t base) {
    float f = 1.0f, r = 0.0f;
    for (; i > 0; i /= base) {
      f /= static_cast<float>(base);
      r += f * static_cast<float>(i % base);
    }
    return r;
  };
  // The sequence from its second point: the first, (0, 0), would put one
  // frame of every period on the pixel's corner.
  const std::uint32_t i = frame % kTemporalJitterPeriod + 1;
  return {halton(i, 2) - 0.5f, halton(i, 3) - 0.5f};
}

namespace {

// A view turning further than this in one frame has cut to another picture.
const double kCutCosine = std::cos(0.5);

// How much each of the 3 x 3 samples around a pixel counts in its colour
// this frame: a Gaussian (a third of a pixel wide) of how far each fell from
// the pixel's centre. Each pixel sampled the picture at its centre moved
// back by the jitter, so all pixels share one set of weights.
std::array<float, 9> sample_weights(glm::vec2 jitter) {
  std::array<float, 9> w{};
  float sum = 0.0f;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      const glm::vec2 d = glm::vec2(x, y) - jitter;
      const float v = std::exp(-5.0f * glm::dot(d, d));
      w[static_cast<std::size_t>((y + 1) * 3 + (x + 1))] = v;
      sum += v;
    }
  }
  for (float& v : w) v /= sum;
  return w;
}

class TemporalAntiAliasingPass final : public RenderPass {
 public:
  explicit TemporalAntiAliasingPass(Renderer::Impl& r) : r_(r) {}

  kelvo::Result<void> init(Renderer&) override {
    for (int v = 0; v < kVariants; ++v) {
      std::vector<std::string> defines;
      if (v == kReset) defines.emplace_back("RESET");
      if (v == kSettle) defines.emplace_back("SETTLE");
      if (v < kReset && (v & kCameraMoved)) defines.emplace_back("CAMERA_MOVED");
      if (v < kReset && (v & kItemsMoved)) defines.emplace_back("MOTION_VECTORS");
      auto p = r_.program(ProgramKey{"engine/fullscreen.vert", "engine/taa.frag", std::move(defines)});
      if (!p) return std::unexpected(p.error());
      programs_[v] = *p;
    }
    return {};
  }

  void run(ViewContext& view) override {
    ViewData& data = view.data;
    ViewTargets& t = *data.targets;
    TemporalHistory& h = t.effects.history;
    if (!view.desc.taa) {
      h.valid = false;
      return;
    }
    // The steady and the drawn projection of this frame, in double: their
    // difference is a fraction of a pixel.
    const glm::dmat4 world_from_view(view.camera.world_from_view);
    const glm::dmat4 view_from_world = glm::inverse(world_from_view);
    const glm::dmat4 clip_from_view(view.camera.clip_from_view);
    const glm::dvec2 jitter_ndc = 2.0 * glm::dvec2(data.jitter) / glm::dvec2(view.size);
    glm::dmat4 shift(1.0);
    shift[3] = glm::dvec4(jitter_ndc, 0.0, 1.0);
    const glm::dmat4 steady = clip_from_view * view_from_world;
    const glm::dvec3 forward = -glm::normalize(glm::dvec3(world_from_view[2]));
    const bool reset = !h.valid || view.desc.taa->reset || h.camera != view.desc.camera_entity ||
                       glm::dot(forward, h.forward) < kCutCosine;
    const glm::dmat4 previous = h.clip_from_world * world_from_view * glm::inverse(shift * clip_from_view);
    const glm::mat4 previous_from_clip(previous);

    ensure_history(h, t.width, t.height);
    const int next = 1 - h.current;
    // Written once, into the next history, which stays the view's picture
    // until a later pass moves it on (ViewData::held_picture): a second
    // write of the same picture into the scene colour would cost a good part
    // of a full-screen pass.
    const GLuint source = data.picture();
    glBindFramebuffer(GL_FRAMEBUFFER, h.fbo[next].id());
    glViewport(0, 0, view.size.x, view.size.y);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    // The camera kept still when the history's projection is this frame's
    // but for the jitter: then no pixel needs reprojecting.
    const glm::dmat4 still = glm::inverse(shift);
    bool camera_moved = false;
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) camera_moved = camera_moved || std::abs(previous[c][r] - still[c][r]) > 1e-9;
    }
    glBindTextureUnit(0, source);
    glBindSampler(0, 0);
    glBindTextureUnit(1, h.color[h.current].id());
    glBindSampler(1, r_.post_sampler.id());
    glBindTextureUnit(2, t.depth.id());
    glBindSampler(2, 0);
    if (data.motion) {
      glBindTextureUnit(3, data.motion);
      glBindSampler(3, 0);
    }
    h.frames = reset ? 1 : h.frames + 1;
    // Only a history of a whole jitter period and more is a filtered
    // picture: before that a pixel's history may equal this frame's raw
    // sample on an edge, where the neighbourhood still matters.
    const bool settled = h.frames > kTemporalJitterPeriod;
    const std::array<float, 9> weights = sample_weights(data.jitter);
    const auto resolve = [&](int variant) {
      const GLuint program = programs_[variant];
      glUseProgram(program);
      glProgramUniformMatrix4fv(program, 0, 1, GL_FALSE, &previous_from_clip[0][0]);
      glProgramUniform4f(program, 1, static_cast<float>(jitter_ndc.x * 0.5), static_cast<float>(jitter_ndc.y * 0.5),
                         0.0f, 1.0f / static_cast<float>(h.frames));
      glProgramUniform1fv(program, 2, static_cast<GLsizei>(weights.size()), weights.data());
      r_.fullscreen();
    };
    if (reset) {
      resolve(kReset);
    } else if (camera_moved) {
      resolve(kCameraMoved | (data.motion ? kItemsMoved : 0));
    } else if (!settled && !data.motion) {
      resolve(0);
    } else {
      // A still camera, in up to three draws that a stencil keeps apart (a
      // software rasteriser skips the blocks it leaves out): where an item
      // moved (bit 0, from the motion pass) the history is reprojected and
      // filtered; elsewhere it is read in place, first where it has settled
      // on this frame's colour (marking bit 1) without the neighbourhood,
      // then the rest with it. Each draw costs a fraction of the one before.
      ensure_stencil(h, t.width, t.height);
      glNamedFramebufferTexture(h.fbo[next].id(), GL_STENCIL_ATTACHMENT, h.moved.id(), 0);
      glStencilMask(0xFF);
      if (!data.motion) {
        // No motion pass this frame: no pixel moved.
        const GLint zero = 0;
        glClearNamedFramebufferiv(h.fbo[next].id(), GL_STENCIL, 0, &zero);
      }
      glEnable(GL_STENCIL_TEST);
      if (settled) {
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glStencilMask(kSettledBit);
        glStencilFunc(GL_EQUAL, kSettledBit, kMovedBit);
        resolve(kSettle);
      }
      glStencilMask(0);
      glStencilFunc(GL_EQUAL, 0, kMovedBit | kSettledBit);
      resolve(0);
      if (data.motion) {
        glStencilFunc(GL_EQUAL, kMovedBit, kMovedBit);
        resolve(kItemsMoved);
      }
      glDisable(GL_STENCIL_TEST);
      glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
      glStencilMask(0xFF);
      glNamedFramebufferTexture(h.fbo[next].id(), GL_STENCIL_ATTACHMENT, 0, 0);
    }

    glDepthMask(GL_TRUE);
    data.held_picture = h.color[next].id();
    data.held_framebuffer = h.fbo[next].id();
    h.current = next;
    h.valid = true;
    h.clip_from_world = steady;
    h.forward = forward;
    h.camera = view.desc.camera_entity;
    // What the view draws after this is not averaged: it keeps still.
    data.clip_from_world = data.unjittered_clip_from_world;
    glNamedBufferSubData(r_.view_ubo.id(), static_cast<GLintptr>(r_.view_l.offset_of("clip_from_world")),
                         sizeof(glm::mat4), &data.clip_from_world[0][0]);
    r_.set_mip_bias(0.0f);
  }

 private:
  static void ensure_history(TemporalHistory& h, int w, int ht) {
    if (h.color[0]) return;
    for (int i = 0; i < 2; ++i) {
      h.color[i] = view_texture(GL_RGBA16F, w, ht, GL_LINEAR);
      h.fbo[i] = make_framebuffer();
      glNamedFramebufferTexture(h.fbo[i].id(), GL_COLOR_ATTACHMENT0, h.color[i].id(), 0);
    }
    h.valid = false;
  }

  // The still camera's stencil; the motion pass makes it when items move.
  static void ensure_stencil(TemporalHistory& h, int w, int ht) {
    if (!h.moved) h.moved = view_texture(GL_STENCIL_INDEX8, w, ht, GL_NEAREST);
  }

  // Program variants: bits of what moved, the reset and the settled pixels.
  static constexpr int kCameraMoved = 1, kItemsMoved = 2, kReset = 4, kSettle = 5, kVariants = 6;
  // The stencil's bits: the motion pass writes 1 where an item moved.
  static constexpr GLuint kMovedBit = 1, kSettledBit = 2;
  Renderer::Impl& r_;
  GLuint programs_[kVariants] = {};
};

}  // namespace

std::shared_ptr<RenderPass> make_temporal_anti_aliasing_pass(Renderer::Impl& r) {
  return std::make_shared<TemporalAntiAliasingPass>(r);
}

}  // namespace engine::render
