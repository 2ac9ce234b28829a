// The scene colour to the display picture in the view's output: the bloom
// composite and the tone curve (the view's exposure is in its lights), then
// FXAA over the encoded image when the view asks for it (and has no temporal
// anti-aliasing), and the view's colour grading in the last of these draws
// (`ViewContext::grade_display`). The display picture goes into ldr[1]
// instead of the output when a pass after this one reads it
// (`ViewContext::post_process`).

#include <algorithm>

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

float sensitivity_value(Sensitivity s, bool minimum) {
  static const float edge[] = {0.25f, 0.166f, 0.125f, 0.063f, 0.031f};
  static const float edge_min[] = {0.0833f, 0.0625f, 0.0312f, 0.0156f, 0.0078f};
  const auto i = std::min<std::size_t>(static_cast<std::size_t>(s), 4);
  return minimum ? edge_min[i] : edge[i];
}

// The grading tables' units, after the source (0) and the glow (1).
constexpr GLuint kGradingUnit = 2;

class TonemapPass final : public RenderPass {
 public:
  explicit TonemapPass(Renderer::Impl& r) : r_(r) {}

  kelvo::Result<void> init(Renderer&) override {
    for (Tonemapping t : {Tonemapping::None, Tonemapping::ReinhardLuminance, Tonemapping::AcesFitted}) {
      if (auto p = tonemap_program(t, Bloom::None); !p) return std::unexpected(p.error());
    }
    if (auto p = fxaa_program(0); !p) return std::unexpected(p.error());
    grading_sampler_ = make_sampler();
    glSamplerParameteri(grading_sampler_.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(grading_sampler_.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
      glSamplerParameteri(grading_sampler_.id(), axis, GL_CLAMP_TO_EDGE);
    if (epoxy_has_gl_extension("GL_EXT_texture_sRGB_decode")) {
      auto copy = r_.program(ProgramKey{"engine/fullscreen.vert", "engine/tonemap.frag", {"ENCODED_SOURCE"}});
      if (!copy) return std::unexpected(copy.error());
      encoded_copy_ = *copy;
      encoded_sampler_ = make_sampler();
      glSamplerParameteri(encoded_sampler_.id(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glSamplerParameteri(encoded_sampler_.id(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glSamplerParameteri(encoded_sampler_.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glSamplerParameteri(encoded_sampler_.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glSamplerParameteri(encoded_sampler_.id(), GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
    }
    return {};
  }

  void run(ViewContext& view) override {
    const ViewDesc& vd = view.desc;
    ViewTargets& t = *view.data.targets;
    const GLuint bloom = view.data.bloom_texture;
    // Temporal anti-aliasing has smoothed the scene already.
    const bool fxaa = vd.fxaa.has_value() && !vd.taa;
    const Bloom glow = !bloom ? Bloom::None : vd.bloom->additive ? Bloom::Additive : Bloom::EnergyConserving;
    // A view that does not clear is laid over what the output shows, with
    // the coverage it drew.
    const bool over = !vd.clear;
    // An image cleared to a see-through colour keeps what the scene covered
    // as its alpha (an icon on a transparent ground).
    const bool straight = !over && vd.target_image && vd.clear_color.w < 1.0f;
    // The grading goes into the draw that writes the display picture: FXAA's,
    // or the tone curve's when there is no FXAA or the view is laid over the
    // output (FXAA's input then carries the coverage in its colour).
    const int tables = bind_grading(view.data.grading);
    const bool grade_after_fxaa = fxaa && !over;
    auto program = tonemap_program(vd.hdr ? vd.tonemapping : Tonemapping::None, glow, over, straight,
                                   grade_after_fxaa ? 0 : tables);
    if (!program) return;  // logged when it failed
    auto fxaa_grading = fxaa_program(grade_after_fxaa ? tables : 0);
    if (fxaa && !fxaa_grading) return;
    // Without HDR the scene colour is the display picture already, 8 bits a
    // channel and encoded: decoding it and encoding it again gives back every
    // level as it was, so it is copied as it is. Temporal anti-aliasing's
    // picture is linear, and a glow or an alpha changes the colour.
    const bool encoded = encoded_copy_ && !vd.hdr && glow == Bloom::None && !over && !straight &&
                         !view.data.held_picture && tables == 0;
    // When a pass read the display picture last frame, it most likely reads
    // it again: the last draw goes where that pass reads, which spares a copy
    // out of the output and a wait for it. A view laid over the output blends
    // into it, so it draws there.
    const bool hold = t.display_read && !over && view.data.output_8bit;
    // Into the output, or into an LDR buffer that FXAA reads.
    auto bind_ldr = [&](int i) {
      glBindFramebuffer(GL_FRAMEBUFFER, t.ldr_fbo[i].id());
      glViewport(0, 0, view.size.x, view.size.y);
      glDisable(GL_FRAMEBUFFER_SRGB);
      glDisable(GL_DEPTH_TEST);
    };
    if (fxaa) {
      bind_ldr(0);
    } else if (hold) {
      bind_ldr(1);
    } else {
      view.bind_output();
    }
    set_blend(over && !fxaa);
    glUseProgram(encoded ? encoded_copy_ : *program);
    glBindTextureUnit(0, view.data.picture());
    glBindSampler(0, encoded ? encoded_sampler_.id() : r_.post_sampler.id());
    if (bloom) {
      glBindTextureUnit(1, bloom);
      glBindSampler(1, r_.post_sampler.id());
      glUniform1f(2, vd.bloom->intensity);
    }
    const ViewContext::DisplayGrading& g = view.data.grading;
    if (tables && !grade_after_fxaa) glUniform3f(4, g.strength, g.weights[1], g.weights[2]);
    r_.fullscreen();
    if (fxaa) {
      if (hold) {
        bind_ldr(1);
      } else {
        view.bind_output();
      }
      set_blend(over);
      glUseProgram(*fxaa_grading);
      glBindTextureUnit(0, t.ldr[0].id());
      glBindSampler(0, r_.post_sampler.id());
      glUniform2f(0, sensitivity_value(vd.fxaa->edge_threshold, false),
                  sensitivity_value(vd.fxaa->edge_threshold_min, true));
      if (tables && grade_after_fxaa) glUniform3f(4, g.strength, g.weights[1], g.weights[2]);
      r_.fullscreen();
    }
    for (int i = 0; i < tables; ++i) glBindSampler(kGradingUnit + static_cast<GLuint>(i), 0);
    glDisable(GL_BLEND);
    view.data.tonemapped = true;
    view.data.display_held = hold;
  }

 private:
  enum class Bloom { None, Additive, EnergyConserving };

  // Premultiplied colour over the output.
  static void set_blend(bool on) {
    if (on) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glDisable(GL_BLEND);
    }
  }

  // The view's grading tables on their units with the pass's sampler: how
  // many (0 without grading, or when one of them is not on the GPU yet).
  int bind_grading(const ViewContext::DisplayGrading& g) {
    const int n = std::clamp(g.count, 0, 3);
    for (int i = 0; i < n; ++i) {
      const GLuint unit = kGradingUnit + static_cast<GLuint>(i);
      if (!r_.bind_image(g.tables[static_cast<std::size_t>(i)], unit)) {
        for (GLuint bound = kGradingUnit; bound < unit; ++bound) glBindSampler(bound, 0);
        return 0;
      }
      glBindSampler(unit, grading_sampler_.id());
    }
    return n;
  }

  static void add_grading(int tables, std::vector<std::string>& defines) {
    if (tables > 0) defines.push_back(fmt::format("GRADING_TABLES {}", tables));
  }

  kelvo::Result<GLuint> fxaa_program(int tables) {
    std::vector<std::string> defines;
    add_grading(tables, defines);
    return logged(r_.program(ProgramKey{"engine/fullscreen.vert", "engine/fxaa.frag", std::move(defines)}));
  }

  // A program that does not build is logged once.
  kelvo::Result<GLuint> logged(kelvo::Result<GLuint> p) {
    if (!p && !failed_) {
      failed_ = true;
      logger->error("tonemapping: {}", p.error().chain());
    }
    return p;
  }

  // One program per curve, glow composite and grading: no branch on any of
  // them per pixel.
  kelvo::Result<GLuint> tonemap_program(Tonemapping t, Bloom b, bool over = false, bool straight = false,
                                        int tables = 0) {
    std::vector<std::string> defines;
    add_grading(tables, defines);
    if (over) defines.emplace_back("COVERAGE");
    if (straight) defines.emplace_back("STRAIGHT_ALPHA");
    if (t == Tonemapping::ReinhardLuminance) defines.emplace_back("TONEMAP_REINHARD_LUMINANCE");
    if (t == Tonemapping::AcesFitted) defines.emplace_back("TONEMAP_ACES_FITTED");
    if (b == Bloom::Additive) defines.emplace_back("BLOOM_ADDITIVE");
    if (b == Bloom::EnergyConserving) defines.emplace_back("BLOOM_ENERGY_CONSERVING");
    return logged(r_.program(ProgramKey{"engine/fullscreen.vert", "engine/tonemap.frag", std::move(defines)}));
  }

  Renderer::Impl& r_;
  GlSampler grading_sampler_;
  // The scene colour as it is, read without decoding (0: the driver cannot
  // skip the decoding, and the tone curve's program does the work).
  GLuint encoded_copy_ = 0;
  GlSampler encoded_sampler_;
  bool failed_ = false;
};

}  // namespace

void ViewContext::grade_display(const DisplayGrading& grading) { data.grading = grading; }

std::shared_ptr<RenderPass> make_tonemap_pass(Renderer::Impl& r) { return std::make_shared<TonemapPass>(r); }

}  // namespace engine::render
