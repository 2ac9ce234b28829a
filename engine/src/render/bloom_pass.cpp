// The glow of bright HDR light: the scene colour down a chain of half-size
// levels and back up, for tonemapping to add (or blend) in.

#include <algorithm>
#include <cmath>

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

void ensure_levels(ViewTargets& t, std::uint32_t max_dim) {
  if (!t.bloom.empty() && t.bloom_max_dim == max_dim) return;
  t.bloom.clear();
  t.bloom_fbo.clear();
  t.bloom_size.clear();
  t.bloom_max_dim = max_dim;
  const float scale = std::min(1.0f, static_cast<float>(std::max<std::uint32_t>(max_dim, 8)) /
                                         static_cast<float>(std::max(t.width, t.height)));
  int w = std::max(1, static_cast<int>(static_cast<float>(t.width) * scale * 0.5f + 0.5f));
  int h = std::max(1, static_cast<int>(static_cast<float>(t.height) * scale * 0.5f + 0.5f));
  for (int i = 0; i < 6 && w >= 2 && h >= 2; ++i) {
    GlTexture tex = make_texture(GL_TEXTURE_2D);
    glTextureStorage2D(tex.id(), 1, GL_RGBA16F, w, h);
    GlFramebuffer fbo = make_framebuffer();
    glNamedFramebufferTexture(fbo.id(), GL_COLOR_ATTACHMENT0, tex.id(), 0);
    t.bloom.push_back(std::move(tex));
    t.bloom_fbo.push_back(std::move(fbo));
    t.bloom_size.push_back({w, h});
    w /= 2;
    h /= 2;
  }
}

class BloomPass final : public RenderPass {
 public:
  explicit BloomPass(Renderer::Impl& r) : r_(r) {}

  kelvo::Result<void> init(Renderer&) override {
    auto down = r_.program(ProgramKey{"engine/fullscreen.vert", "engine/bloom_downsample.frag", {}});
    if (!down) return std::unexpected(down.error());
    auto first = r_.program(ProgramKey{"engine/fullscreen.vert", "engine/bloom_downsample.frag", {"ONLY_ABOVE_THRESHOLD"}});
    if (!first) return std::unexpected(first.error());
    auto up = r_.program(ProgramKey{"engine/fullscreen.vert", "engine/bloom_upsample.frag", {}});
    if (!up) return std::unexpected(up.error());
    down_ = *down;
    first_ = *first;
    up_ = *up;
    above_ = make_query(GL_ANY_SAMPLES_PASSED);
    return {};
  }

  void run(ViewContext& view) override {
    const ViewDesc& vd = view.desc;
    if (!vd.bloom || !vd.hdr || !(vd.bloom->intensity > 0.0f)) return;
    const BloomSettings& b = *vd.bloom;
    ViewTargets& t = *view.data.targets;
    ensure_levels(t, b.max_mip_dimension);
    if (t.bloom.empty()) return;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
    // With a threshold, a scene with nothing above it (a night, most of a
    // day) spreads no glow at all. The first step then writes only what lies
    // above, over the colour it would write everywhere else, and counts it;
    // the rest of the chain is drawn only when it found some, without the
    // processor waiting for the answer. Either way the first level holds
    // what the whole chain would have left there.
    const bool counted = b.prefilter_threshold > 0.0f;
    for (std::size_t i = 0; i < t.bloom.size(); ++i) {
      glBindFramebuffer(GL_FRAMEBUFFER, t.bloom_fbo[i].id());
      glViewport(0, 0, t.bloom_size[i].x, t.bloom_size[i].y);
      glBindTextureUnit(0, i == 0 ? view.data.picture() : t.bloom[i - 1].id());
      glBindSampler(0, r_.post_sampler.id());
      if (i == 0 && counted) {
        static constexpr GLfloat DARK[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glClearNamedFramebufferfv(t.bloom_fbo[0].id(), GL_COLOR, 0, DARK);
        glUseProgram(first_);
        glUniform4f(0, b.prefilter_threshold, b.prefilter_threshold_softness, 1.0f, 0.0f);
        glBeginQuery(GL_ANY_SAMPLES_PASSED, above_.id());
        r_.fullscreen();
        glEndQuery(GL_ANY_SAMPLES_PASSED);
        glBeginConditionalRender(above_.id(), GL_QUERY_WAIT);
        continue;
      }
      glUseProgram(down_);
      glUniform4f(0, b.prefilter_threshold, b.prefilter_threshold_softness, i == 0 ? 1.0f : 0.0f, 0.0f);
      r_.fullscreen();
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glUseProgram(up_);
    for (std::size_t i = t.bloom.size(); i-- > 1;) {
      glBindFramebuffer(GL_FRAMEBUFFER, t.bloom_fbo[i - 1].id());
      glViewport(0, 0, t.bloom_size[i - 1].x, t.bloom_size[i - 1].y);
      glBindTextureUnit(0, t.bloom[i].id());
      glBindSampler(0, r_.post_sampler.id());
      glUniform2f(1, b.scale.x, b.scale.y);
      // Lower levels carry the wide, low-frequency glow.
      const float boost = 1.0f + b.low_frequency_boost *
                                     std::pow(static_cast<float>(i) / static_cast<float>(t.bloom.size()),
                                              1.0f - b.low_frequency_boost_curvature);
      if (b.additive) {
        glUniform1f(0, boost);
      } else {
        // Each level blends the wider glow in instead of adding it, so the
        // chain keeps the brightness it started with.
        const float w = std::clamp(b.intensity * boost, 0.0f, 1.0f);
        glUniform1f(0, 1.0f);
        glBlendFunc(GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR);
        glBlendColor(w, w, w, w);
      }
      r_.fullscreen();
    }
    if (counted) glEndConditionalRender();
    glDisable(GL_BLEND);
    view.data.bloom_texture = t.bloom[0].id();
  }

 private:
  Renderer::Impl& r_;
  GLuint down_ = 0, first_ = 0, up_ = 0;
  // Whether the first step found anything above the threshold.
  GlQuery above_;
};

}  // namespace

std::shared_ptr<RenderPass> make_bloom_pass(Renderer::Impl& r) { return std::make_shared<BloomPass>(r); }

}  // namespace engine::render
