// Screen-space ambient occlusion from the normal prepass, blurred, for the
// opaque pass: its lit materials take it into their ambient light
// (`engine/ambient_occlusion.glsl`). Low and medium work at half the view's
// resolution, which the materials read filtered.

#include <array>
#include <cmath>
#include <vector>

#include "renderer_impl.hpp"

namespace engine::render {

std::uint32_t ambient_occlusion_samples(AmbientOcclusionQuality quality) {
  switch (quality) {
    case AmbientOcclusionQuality::Low: return 4;
    case AmbientOcclusionQuality::Medium: return 8;
    case AmbientOcclusionQuality::High: return 12;
    case AmbientOcclusionQuality::Ultra: return 16;
  }
  return 8;
}

bool ambient_occlusion_half_resolution(AmbientOcclusionQuality quality) {
  return quality == AmbientOcclusionQuality::Low || quality == AmbientOcclusionQuality::Medium;
}

glm::ivec2 ambient_occlusion_size(AmbientOcclusionQuality quality, glm::ivec2 view) {
  return ambient_occlusion_half_resolution(quality) ? (view + 1) / 2 : view;
}

namespace {

// How far the occlusion reaches, as a share of the view's height at the
// surface: a crease darkens alike from near and from afar.
constexpr float kRadiusShare = 0.08f;
constexpr float kStrength = 3.0f;

void ensure_targets(AmbientOcclusionTargets& o, glm::ivec2 size) {
  if (o.raw && o.size == size) return;
  o.size = size;
  o.raw = view_texture(GL_RG16F, size.x, size.y, GL_LINEAR);
  o.blurred = view_texture(GL_RG16F, size.x, size.y, GL_LINEAR);
  o.raw_fbo = make_framebuffer();
  glNamedFramebufferTexture(o.raw_fbo.id(), GL_COLOR_ATTACHMENT0, o.raw.id(), 0);
  o.blurred_fbo = make_framebuffer();
  glNamedFramebufferTexture(o.blurred_fbo.id(), GL_COLOR_ATTACHMENT0, o.blurred.id(), 0);
}

// The sample offsets of a level on the unit circle, a golden-angle turn
// apart, with their reaches spread over the radius (each pixel offsets them).
std::vector<glm::vec4> kernel(std::uint32_t samples) {
  std::vector<glm::vec4> k;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const float phi = 6.2831853f * std::fmod(static_cast<float>(i) * 0.618034f, 1.0f);
    k.emplace_back(std::cos(phi), std::sin(phi), std::fmod(static_cast<float>(i) * 0.7548777f, 1.0f), 0.0f);
  }
  return k;
}

// The kernel's turn and reach offset at each pixel of a 4 x 4 tile:
// neighbours sample apart and the blur over the tile averages them.
std::array<glm::vec4, 16> turns() {
  static constexpr float bayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  std::array<glm::vec4, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    const float a = 6.2831853f * bayer[i] / 16.0f;
    out[i] = {std::cos(a), std::sin(a), 0.5f * bayer[i] / 16.0f, 0.0f};
  }
  return out;
}

// A texel's view-space position as the occlusion shader rebuilds it: one
// multiply-add per term and a division, where a full inverse projection
// would cost a matrix product for each of the pass's many samples. A
// perspective or box projection (jittered or not) leaves x, y and depth
// apart, so the inverse's other terms are zero and dropping them loses only
// rounding. The texel's centre and the clip range are folded in here.
struct Unprojection {
  glm::vec4 scale;
  glm::vec4 offset;
};

Unprojection unprojection(const glm::mat4& view_from_clip, glm::ivec2 size) {
  const glm::dvec4 x(view_from_clip[0]), y(view_from_clip[1]), z(view_from_clip[2]), w(view_from_clip[3]);
  const double sx = 2.0 / size.x, sy = 2.0 / size.y;
  // clip x = texel x * sx + (0.5 * sx - 1), and alike for y.
  return {glm::vec4(x[0] * sx, y[1] * sy, z[2], z[3]),
          glm::vec4(x[0] * (0.5 * sx - 1.0) + w[0], y[1] * (0.5 * sy - 1.0) + w[1], w[2], w[3])};
}

class AmbientOcclusionPass final : public RenderPass {
 public:
  explicit AmbientOcclusionPass(Renderer::Impl& r) : r_(r) {}

  kelvo::Result<void> init(Renderer&) override {
    for (AmbientOcclusionQuality q : {AmbientOcclusionQuality::Low, AmbientOcclusionQuality::Medium,
                                      AmbientOcclusionQuality::High, AmbientOcclusionQuality::Ultra}) {
      auto p = r_.program(ProgramKey{"engine/fullscreen.vert", "engine/ssao.frag",
                                     {fmt::format("SAMPLES {}", ambient_occlusion_samples(q))}});
      if (!p) return std::unexpected(p.error());
      occlusion_[static_cast<std::size_t>(q)] = *p;
      kernels_[static_cast<std::size_t>(q)] = kernel(ambient_occlusion_samples(q));
    }
    auto blur = r_.program(ProgramKey{"engine/fullscreen.vert", "engine/ssao_blur.frag", {}});
    if (!blur) return std::unexpected(blur.error());
    blur_ = *blur;
    return {};
  }

  void run(ViewContext& view) override {
    const ViewDesc& vd = view.desc;
    ViewData& data = view.data;
    if (!vd.ssao || !data.prepass_depth) return;
    const AmbientOcclusionQuality q = vd.ssao->quality;
    AmbientOcclusionTargets& o = data.targets->effects.occlusion;
    const glm::ivec2 size = ambient_occlusion_size(q, view.size);
    ensure_targets(o, size);

    const glm::mat4 clip_from_view = data.clip_from_world * view.camera.world_from_view;
    const glm::mat4 view_from_clip = glm::inverse(clip_from_view);
    const Unprojection unproject = unprojection(view_from_clip, size);
    glm::vec4 params(0.0f, 0.0f, vd.ssao->constant_object_thickness, kStrength);
    if (vd.orthographic) {
      params.x = kRadiusShare * vd.orthographic->height;
    } else {
      params.y = kRadiusShare * 2.0f * std::tan(0.5f * view.projection.fov_y);
    }
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glViewport(0, 0, size.x, size.y);
    glBindFramebuffer(GL_FRAMEBUFFER, o.raw_fbo.id());
    glUseProgram(occlusion_[static_cast<std::size_t>(q)]);
    glBindTextureUnit(0, data.prepass_depth);
    glBindSampler(0, r_.post_sampler.id());
    glBindTextureUnit(1, data.prepass_normal);
    glBindSampler(1, 0);
    // A texel's width in view units: constant for a box, growing with the
    // depth for a perspective view.
    const glm::vec2 texels = vd.orthographic ? glm::vec2(vd.orthographic->height / static_cast<float>(size.y), 0.0f)
                                             : glm::vec2(0.0f, 2.0f * std::tan(0.5f * view.projection.fov_y) /
                                                                   static_cast<float>(size.y));
    const std::vector<glm::vec4>& k = kernels_[static_cast<std::size_t>(q)];
    glUniform4fv(0, 1, &unproject.scale[0]);
    glUniform4fv(1, 1, &unproject.offset[0]);
    glUniform4fv(2, 1, &params[0]);
    glUniform2fv(4, 1, &texels[0]);
    glUniform4fv(5, static_cast<GLsizei>(k.size()), &k[0][0]);
    glUniform4fv(5 + static_cast<GLint>(k.size()), 16, &turns_[0][0]);
    r_.fullscreen();

    glBindFramebuffer(GL_FRAMEBUFFER, o.blurred_fbo.id());
    glUseProgram(blur_);
    glBindTextureUnit(0, o.raw.id());
    glBindSampler(0, 0);
    r_.fullscreen();
    glDepthMask(GL_TRUE);
    data.occlusion = o.blurred.id();
  }

 private:
  Renderer::Impl& r_;
  GLuint occlusion_[4] = {};
  std::vector<glm::vec4> kernels_[4];
  std::array<glm::vec4, 16> turns_ = turns();
  GLuint blur_ = 0;
};

}  // namespace

std::shared_ptr<RenderPass> make_ambient_occlusion_pass(Renderer::Impl& r) {
  return std::make_shared<AmbientOcclusionPass>(r);
}

}  // namespace engine::render
