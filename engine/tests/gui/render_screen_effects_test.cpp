// Temporal anti-aliasing and screen-space ambient occlusion on Mesa's
// software rasteriser: what each does to a picture, what it leaves alone,
// and that a view without them draws as it did before they were on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <vector>

#include <fmt/format.h>
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/testing/copy_pass.hpp"
#include "kelvo/testing/gl_render_test.hpp"

namespace engine::render {
namespace {

constexpr int kSize = 96;

DrawItem item(AssetKey mesh, AssetKey material, glm::mat4 transform = glm::mat4(1.0f)) {
  DrawItem d;
  d.mesh = mesh;
  d.material = material;
  d.world_from_local = transform;
  return d;
}


class ScreenEffects : public kelvo::testing::GlRenderTest<kSize> {
 protected:
  static void SetUpTestSuite() {
    set_up_suite();
    renderer_->set_mesh(kQuad, Mesh::quad({0.5f, 0.5f}));
    renderer_->set_mesh(kCube, Mesh::cube(0.5f));
    renderer_->set_mesh(kPlane, Mesh::plane(10.0f));
    unlit(kWhite, {1.0f, 1.0f, 1.0f});
    unlit(kRed, {1.0f, 0.0f, 0.0f});
    StandardMaterial grey;
    grey.base_color = {0.7f, 0.7f, 0.7f, 1.0f};
    grey.perceptual_roughness = 1.0f;
    ASSERT_TRUE(renderer_->set_material(kGrey, Material::from_standard(grey)));
  }

  static void unlit(AssetKey key, glm::vec3 color) {
    StandardMaterial m;
    m.base_color = glm::vec4(color, 1.0f);
    m.unlit = true;
    ASSERT_TRUE(renderer_->set_material(key, Material::from_standard(m)));
  }

  static ViewDesc view_from(glm::vec3 eye, glm::vec3 at) { return gl_->view_from(eye, at); }
  static Image draw(const Frame& f) { return gl_->draw(f); }

  // The frame's first view with temporal anti-aliasing at jitter step `n`.
  static void temporal(Frame& f, std::uint32_t n, bool reset = false) {
    f.views[0].fxaa.reset();
    f.views[0].taa = TemporalAntiAliasing{reset};
    f.views[0].jitter = temporal_jitter_offset(n);
    f.views[0].mip_bias = -1.0f;
    f.views[0].motion_vector_prepass = true;
  }

  // Two walls standing at a right angle on a ground plane, lit by the ambient
  // light alone.
  static Frame walls_in_a_corner(const ViewDesc& view) {
    Frame f;
    f.views.push_back(view);
    f.views[0].tonemapping = Tonemapping::None;
    f.items.push_back(item(kPlane, kGrey));
    f.items.push_back(item(kCube, kGrey,
                           glm::translate(glm::mat4(1.0f), {0.0f, 0.5f, -1.15f}) *
                               glm::scale(glm::mat4(1.0f), {2.6f, 1.0f, 0.3f})));
    f.items.push_back(item(kCube, kGrey,
                           glm::translate(glm::mat4(1.0f), {-1.15f, 0.5f, 0.0f}) *
                               glm::scale(glm::mat4(1.0f), {0.3f, 1.0f, 2.6f})));
    f.lights.ambient_brightness = 1.0f;
    return f;
  }

  static inline Assets<Image> images_;  // keys of the test's own images
  static constexpr AssetKey kQuad = 1, kCube = 2, kPlane = 3;
  static constexpr AssetKey kWhite = 1, kRed = 2, kGrey = 3;
};

TEST(TemporalJitter, HaltonPointsFillThePixelOverAPeriodAndRepeat) {
  glm::vec2 sum(0.0f);
  std::vector<glm::vec2> seen;
  for (std::uint32_t i = 0; i < kTemporalJitterPeriod; ++i) {
    const glm::vec2 j = temporal_jitter_offset(i);
    EXPECT_GE(j.x, -0.5f);
    EXPECT_LT(j.x, 0.5f);
    EXPECT_GE(j.y, -0.5f);
    EXPECT_LT(j.y, 0.5f);
    for (const glm::vec2& s : seen) EXPECT_GT(glm::length(s - j), 0.1f) << "points " << seen.size() << " and " << i;
    seen.push_back(j);
    sum += j;
    EXPECT_EQ(temporal_jitter_offset(i + kTemporalJitterPeriod), j);
  }
  // Centred on the pixel: a still picture does not drift.
  EXPECT_LT(std::abs(sum.x / kTemporalJitterPeriod), 0.1f);
  EXPECT_LT(std::abs(sum.y / kTemporalJitterPeriod), 0.1f);
  EXPECT_GE(kTemporalJitterPeriod, 8u);
}

// Root mean square step (0-255 over the three colour channels) between two
// pictures over the pixels `inside` accepts.
template <class Inside>
double rms_difference(const Image& a, const Image& b, Inside&& inside) {
  double sum = 0.0;
  std::size_t n = 0;
  for (int y = 0; y < static_cast<int>(a.height); ++y) {
    for (int x = 0; x < static_cast<int>(a.width); ++x) {
      if (!inside(x, y)) continue;
      const auto pa = a.pixel_rgba8(x, y), pb = b.pixel_rgba8(x, y);
      for (int c = 0; c < 3; ++c) sum += (int(pa[c]) - int(pb[c])) * (int(pa[c]) - int(pb[c]));
      n += 3;
    }
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

float linear_luma(const Image& picture, int x, int y) {
  const float c = kelvo::testing::luma(picture, x, y) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The largest change of any pixel's light (linear luminance, 0-1) between
// two pictures over the pixels `inside` accepts: a staircase that moves pops
// whole steps, a smooth edge changes every pixel along it a little.
template <class Inside>
float largest_step(const Image& a, const Image& b, Inside&& inside) {
  float most = 0.0f;
  for (int y = 0; y < static_cast<int>(a.height); ++y) {
    for (int x = 0; x < static_cast<int>(a.width); ++x) {
      if (inside(x, y)) most = std::max(most, std::abs(linear_luma(a, x, y) - linear_luma(b, x, y)));
    }
  }
  return most;
}

// `frame` drawn 4 x 4 times larger and averaged down in linear light: what
// each pixel would show if it saw all of its area.
Image supersampled(Renderer& r, Frame f, int size) {
  constexpr AssetKey kBig = (AssetKey{1} << 40) + 7;
  constexpr int k = 4;
  EXPECT_TRUE(r.set_image(kBig, Image::blank(size * k, size * k)));
  f.views[0].target_image = kBig;
  r.render(f, {size, size});
  auto big = r.read_image(kBig);
  r.remove_image(kBig);
  Image out = Image::blank(size, size);
  if (!big) {
    ADD_FAILURE() << big.error().chain();
    return out;
  }
  auto linear = [](std::uint8_t v) {
    const float c = v / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  };
  auto encode = [](float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    const float e = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(e * 255.0f));
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      for (int c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (int j = 0; j < k; ++j) {
          for (int i = 0; i < k; ++i) sum += linear(big->pixel_rgba8(x * k + i, y * k + j)[c]);
        }
        out.data[(static_cast<std::size_t>(y) * size + x) * 4 + c] = encode(sum / (k * k));
      }
      out.data[(static_cast<std::size_t>(y) * size + x) * 4 + 3] = 255;
    }
  }
  return out;
}

// The slanted edge of a white quad moving a tenth of a pixel each frame:
// under FXAA its staircase pops a step at a time, the history moves it
// smoothly. Once it stands still the picture settles on the supersampled
// one, which FXAA's stays far from.
TEST_F(ScreenEffects, ASubPixelMovingEdgeChangesSmoothlyWithTemporalAntiAliasingAndSettles) {
  auto quad_at = [](float x) {
    return glm::translate(glm::mat4(1.0f), {x, 0.0f, 0.0f}) *
           glm::rotate(glm::mat4(1.0f), 0.2f, glm::vec3(0.0f, 0.0f, 1.0f)) *
           glm::translate(glm::mat4(1.0f), {-1.5f, 0.0f, 0.0f}) * glm::scale(glm::mat4(1.0f), {3.0f, 3.0f, 1.0f});
  };
  // Pixels per world unit at the quad's depth: the view spans 2 tan(22.5°) · 4 units.
  const float unit_px = kSize / (2.0f * std::tan(glm::radians(22.5f)) * 4.0f);
  const float step = 0.1f / unit_px;
  constexpr std::uint32_t kMoving = 40, kStill = 24;
  auto near_edge = [](int x, int y) { return x > kSize / 2 - 24 && x < kSize / 2 + 24 && y > 8 && y < kSize - 8; };
  auto frame_at = [&](std::uint32_t n, bool taa) {
    Frame f;
    f.views.push_back(view_from({0, 0, 4}, {0, 0, 0}));
    f.views[0].fxaa = FxaaSettings{};
    if (taa) temporal(f, n, n == 0);
    const float x = static_cast<float>(std::min(n, kMoving)) * step - 0.5f;
    f.items.push_back(item(kQuad, kWhite, quad_at(x)));
    if (n > 0 && n <= kMoving) f.moved.push_back({0, quad_at(x - step), 0, 0});
    return f;
  };
  const Image truth = supersampled(*renderer_, frame_at(kMoving, false), kSize);
  struct Run {
    float steps = 0.0f;         // the largest step, averaged over the moving frames after the first 16
    std::vector<double> error;  // of each still frame against the supersampled picture
    float still_step = 0.0f;    // between the last two still frames
    Image last;
  };
  auto run = [&](bool taa) {
    Run r;
    for (std::uint32_t n = 0; n <= kMoving + kStill; ++n) {
      Image img = draw(frame_at(n, taa));
      if (n > 16 && n <= kMoving) r.steps += largest_step(r.last, img, near_edge) / (kMoving - 16);
      if (n > kMoving) r.error.push_back(rms_difference(truth, img, near_edge));
      if (n == kMoving + kStill) r.still_step = largest_step(r.last, img, near_edge);
      r.last = std::move(img);
    }
    return r;
  };
  const Run fxaa = run(false);
  const Run taa = run(true);
  ASSERT_TRUE(kelvo::testing::keep_picture(taa.last, "taa-edge-settled"));
  ASSERT_TRUE(kelvo::testing::keep_picture(fxaa.last, "fxaa-edge"));
  ASSERT_TRUE(kelvo::testing::keep_picture(truth, "edge-supersampled"));
  // The motion itself changes an edge pixel's light by a tenth of the
  // contrast each frame.
  EXPECT_GT(fxaa.steps, 0.18f) << "FXAA's staircase pops while the edge moves";
  EXPECT_LT(taa.steps, 0.15f) << "the history moves the edge as the motion does";
  EXPECT_LT(taa.steps, 0.7f * fxaa.steps) << taa.steps << " vs " << fxaa.steps;
  EXPECT_LT(taa.error.back(), 0.5 * fxaa.error.back()) << taa.error.back() << " vs " << fxaa.error.back();
  // Settled within the still frames: no worse at the end than two jitter
  // periods in, and changing by no more than a still pixel's share of one
  // jittered sample (a thirtieth of the contrast).
  EXPECT_LE(taa.error.back(), taa.error[2 * kTemporalJitterPeriod - 1] + 0.5);
  EXPECT_LE(taa.still_step, 1.0f / 30.0f);
}

}  // namespace
}  // namespace engine::render
namespace engine::render {
namespace {

// Reads what the view's prepasses made, right after they ran.
struct PrepassProbe final : RenderPass {
  std::vector<float> motion, occlusion;
  glm::ivec2 occlusion_size{0};
  void run(ViewContext& view) override {
    const ViewContext::Prepasses p = view.prepasses();
    read(p.motion, motion, nullptr);
    read(p.occlusion, occlusion, &occlusion_size);
  }
  // Two channels of a float texture, bottom row first; empty when there is none.
  static void read(GLuint texture, std::vector<float>& out, glm::ivec2* size) {
    out.clear();
    if (!texture) return;
    glm::ivec2 s{0};
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_WIDTH, &s.x);
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_HEIGHT, &s.y);
    out.resize(static_cast<std::size_t>(s.x) * static_cast<std::size_t>(s.y) * 2);
    glGetTextureImage(texture, 0, GL_RG, GL_FLOAT, static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
    if (size) *size = s;
  }
  // The motion at a pixel given top-left first, in pixels.
  glm::vec2 motion_at(glm::vec2 px) const {
    const int x = static_cast<int>(px.x), y = kSize - 1 - static_cast<int>(px.y);
    const std::size_t i = (static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x)) * 2;
    return glm::vec2(motion[i], motion[i + 1]) * static_cast<float>(kSize);
  }
};

// A skinned quad whose every corner follows joint 0.
Mesh skinned_quad() {
  Mesh m = Mesh::quad({0.5f, 0.5f});
  m.joints.assign(m.positions.size(), glm::u16vec4(0));
  m.weights.assign(m.positions.size(), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
  return m;
}

// An item moved three pixels to the right since the last frame, by its
// transform or by its joint, writes that motion where it shows and in the
// pixels its edge partly covers; where a still item hides it, and where
// nothing moved, there is none.
TEST_F(ScreenEffects, AMovedItemWritesHowFarItMovedOnScreenWhereItShows) {
  constexpr AssetKey kSkinnedQuad = 10;
  renderer_->set_mesh(kSkinnedQuad, skinned_quad());
  auto probe = std::make_shared<PrepassProbe>();
  renderer_->passes().add("probe", probe).after(CorePass::MotionVectors).before(CorePass::Transparent);
  const float unit_px = kSize / (2.0f * std::tan(glm::radians(22.5f)) * 4.0f);
  const glm::mat4 moved_by = glm::translate(glm::mat4(1.0f), {3.0f / unit_px, 0.0f, 0.0f});
  for (bool by_joint : {false, true}) {
    SCOPED_TRACE(by_joint ? "moved by its joint" : "moved by its transform");
    Frame f;
    f.views.push_back(view_from({0, 0, 4}, {0, 0, 0}));
    temporal(f, 0, true);
    (void)draw(f);  // a last frame for the view
    temporal(f, 1);
    f.items.push_back(item(by_joint ? kSkinnedQuad : kQuad, kWhite, by_joint ? glm::mat4(1.0f) : moved_by));
    // A still quad in front of the lower part.
    f.items.push_back(item(kQuad, kRed, glm::translate(glm::mat4(1.0f), {0.0f, -0.5f, 1.0f})));
    if (by_joint) {
      f.set_joints(f.items[0], std::vector<glm::mat4>{moved_by});
      const std::vector<glm::mat4> before{glm::mat4(1.0f)};
      f.moved.push_back({0, glm::mat4(1.0f), static_cast<std::uint32_t>(f.joints.size()), 1});
      f.joints.insert(f.joints.end(), before.begin(), before.end());
    } else {
      f.moved.push_back({0, glm::mat4(1.0f), 0, 0});
    }
    (void)draw(f);
    ASSERT_FALSE(probe->motion.empty());
    const glm::vec2 shown = probe->motion_at(gl_->project(f.views[0], glm::vec3(3.0f / unit_px, 0.3f, 0.0f)));
    EXPECT_NEAR(shown.x, 3.0f, 0.05f);
    EXPECT_NEAR(shown.y, 0.0f, 0.05f);
    EXPECT_GE(probe->motion_at(gl_->project(f.views[0], glm::vec3(0.0f, -0.3f, 1.0f))).x, 16.0f * kSize)
        << "the still quad in front keeps no motion";
    EXPECT_GE(probe->motion_at({2.0f, 2.0f}).x, 16.0f * kSize) << "nothing moved in the corner";
    // Right of the silhouette the pixel whose centre lies within a pixel of
    // the edge, which the edge partly covers, moves with the item.
    const glm::vec2 edge = gl_->project(f.views[0], glm::vec3(3.0f / unit_px + 0.5f, 0.3f, 0.0f));
    EXPECT_NEAR(probe->motion_at({std::floor(edge.x + 0.5f) + 0.5f, edge.y}).x, 3.0f, 0.05f);
  }
}

// Items drawn together (one mesh and material) each move by their own last
// transform, and a change of material between them starts another draw
// without mixing them up.
TEST_F(ScreenEffects, ItemsOfOneMeshEachWriteTheirOwnMotion) {
  auto probe = std::make_shared<PrepassProbe>();
  renderer_->passes().add("probe", probe).after(CorePass::MotionVectors).before(CorePass::Transparent);
  const float unit_px = kSize / (2.0f * std::tan(glm::radians(22.5f)) * 4.0f);
  struct Moved {
    float x;
    AssetKey material;
    glm::vec2 px;  // how far it moved on screen, right and up
  };
  const Moved moved[] = {{-1.2f, kWhite, {1.0f, 0.0f}},
                         {-0.4f, kWhite, {0.0f, 2.0f}},
                         {0.4f, kRed, {3.0f, 0.0f}},
                         {1.2f, kWhite, {-2.0f, -1.0f}}};
  const auto at = [&](float x, glm::vec2 px) {
    return glm::translate(glm::mat4(1.0f), glm::vec3(x + px.x / unit_px, px.y / unit_px, 0.0f)) *
           glm::scale(glm::mat4(1.0f), {0.5f, 0.5f, 1.0f});
  };
  Frame f;
  f.views.push_back(view_from({0, 0, 4}, {0, 0, 0}));
  temporal(f, 0, true);
  (void)draw(f);  // a last frame for the view
  temporal(f, 1);
  for (const Moved& m : moved) {
    f.moved.push_back({f.items.size(), at(m.x, {0.0f, 0.0f}), 0, 0});
    f.items.push_back(item(kQuad, m.material, at(m.x, m.px)));
  }
  (void)draw(f);
  ASSERT_FALSE(probe->motion.empty());
  for (const Moved& m : moved) {
    SCOPED_TRACE(m.x);
    const glm::vec2 shown = probe->motion_at(gl_->project(f.views[0], glm::vec3(m.x, 0.0f, 0.0f)));
    EXPECT_NEAR(shown.x, m.px.x, 0.05f);
    EXPECT_NEAR(shown.y, m.px.y, 0.05f);
  }
}

// Frames of one picture, then a cut to another: with a reset (asked for, or
// a turn no camera makes in one frame) the first frame after the cut is
// what a fresh history would draw, without any of the picture before; a
// small step without one blends the old picture in.
TEST_F(ScreenEffects, ACameraCutStartsTheHistoryAfresh) {
  // What the camera sees after the cut: a quad of pixel-sized squares, whose
  // neighbourhood spans black and white so the old picture is not clamped away.
  constexpr AssetKey kCheckerMaterial = 20;
  Image checker = Image::blank(64, 64);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint8_t v = ((x + y) & 1) ? 255 : 0;
      for (int c = 0; c < 3; ++c) checker.data[(y * 64 + x) * 4 + c] = v;
    }
  }
  checker.sampler.mag_filter = checker.sampler.min_filter = FilterMode::Nearest;
  const Handle<Image> texture = images_.add(checker);
  ASSERT_TRUE(renderer_->set_image(texture.id().value, checker));
  StandardMaterial m;
  m.unlit = true;
  m.base_color_texture = texture;
  ASSERT_TRUE(renderer_->set_material(kCheckerMaterial, Material::from_standard(m)));
  auto before_cut = [&](std::uint32_t n) {
    Frame f;
    f.views.push_back(view_from({0, 0, 4}, {0, 0, 0}));
    temporal(f, n, n == 0);
    f.items.push_back(item(kQuad, kRed, glm::scale(glm::mat4(1.0f), {3.0f, 3.0f, 1.0f})));
    return f;
  };
  struct Case {
    const char* name;
    glm::vec3 eye, at;
    bool reset;
    bool fresh;  // the picture after the cut is a fresh one
  } cases[] = {{"reset asked for", {20, 0, 4}, {20, 0, 0}, true, true},
               {"a half turn", {0, 0, 4}, {0, 0, 8}, false, true},
               {"a small step", {0.2f, 0, 4}, {0.2f, 0, 0}, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame after;
    after.views.push_back(view_from(c.eye, c.at));
    temporal(after, 12, c.reset);
    // The checker fills the view after the cut, whichever way it looks.
    const glm::vec3 forward = glm::normalize(c.at - c.eye);
    after.items.push_back(item(kQuad, kCheckerMaterial,
                               glm::inverse(glm::lookAt(c.eye + forward * 3.0f, c.eye + forward * 4.0f, glm::vec3(0, 1, 0))) *
                                   glm::scale(glm::mat4(1.0f), {4.0f, 4.0f, 1.0f})));
    // A fresh history: a frame without the effect forgets the last one.
    Frame forget = after;
    forget.views[0].taa.reset();
    (void)draw(forget);
    const Image fresh = draw(after);
    for (std::uint32_t n = 0; n < 12; ++n) (void)draw(before_cut(n));
    const Image cut = draw(after);
    ASSERT_TRUE(kelvo::testing::keep_picture(cut, fmt::format("taa-cut-{}", c.reset ? "reset" : c.fresh ? "turn" : "step")));
    const double apart = rms_difference(cut, fresh, [](int, int) { return true; });
    if (c.fresh) {
      EXPECT_LT(apart, 0.5) << "no ghost of the picture before the cut";
    } else {
      EXPECT_GT(apart, 5.0) << "the history of a small step is blended in";
    }
  }
}

// A still camera's settled picture, then a change without motion vectors
// (an item taken away, another put down): the very next frame shows the
// change, with no ghost of what was there, and the picture settles on the
// new one.
TEST_F(ScreenEffects, ASettledPictureTakesAChangeAtOnce) {
  const glm::mat4 left = glm::translate(glm::mat4(1.0f), {-0.6f, 0.0f, 0.0f});
  const glm::mat4 right = glm::translate(glm::mat4(1.0f), {0.6f, 0.0f, 0.0f}) *
                          glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0, 0, 1));
  auto frame_at = [&](std::uint32_t n, const glm::mat4& where, bool reset) {
    Frame f;
    f.views.push_back(view_from({0, 0, 4}, {0, 0, 0}));
    temporal(f, n, reset);
    f.items.push_back(item(kQuad, kWhite, where));
    return f;
  };
  constexpr std::uint32_t kSettle = 3 * kTemporalJitterPeriod;
  Image settled_right;
  for (std::uint32_t n = 0; n < kSettle; ++n) settled_right = draw(frame_at(n, right, n == 0));
  for (std::uint32_t n = 0; n < kSettle; ++n) (void)draw(frame_at(n, left, n == 0));
  const Image next = draw(frame_at(kSettle, right, false));
  ASSERT_TRUE(kelvo::testing::keep_picture(next, "taa-settled-change"));
  // Where the old quad stood and inside the new one, away from the edges:
  // what the settled picture of the new one shows there.
  const Frame probe = frame_at(0, left, true);
  const ViewDesc& view = probe.views[0];
  for (const glm::vec3 at : {glm::vec3(-0.6f, 0.0f, 0.0f), glm::vec3(0.6f, 0.0f, 0.0f)}) {
    const glm::vec2 c = gl_->project(view, at);
    for (int y = int(c.y) - 3; y <= int(c.y) + 3; ++y) {
      for (int x = int(c.x) - 3; x <= int(c.x) + 3; ++x) {
        EXPECT_EQ(kelvo::testing::luma(next, x, y), kelvo::testing::luma(settled_right, x, y)) << x << ", " << y;
      }
    }
  }
  // The new edges then settle towards the new picture, a still pixel's
  // share at a time.
  const double at_first = rms_difference(next, settled_right, [](int, int) { return true; });
  Image last = next;
  for (std::uint32_t n = kSettle + 1; n < 2 * kSettle; ++n) last = draw(frame_at(n, right, false));
  EXPECT_LT(rms_difference(last, settled_right, [](int, int) { return true; }), 0.8 * at_first);
}

// A pass drawing into the scene after the resolve: a red square in the
// bottom-left corner of the scene colour, while `on` is set.
class RedCornerPass final : public RenderPass {
 public:
  explicit RedCornerPass(std::shared_ptr<bool> on) : on_(std::move(on)) {}
  void run(ViewContext& view) override {
    if (!*on_) return;
    view.bind_scene();
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 16, 16);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }

 private:
  std::shared_ptr<bool> on_;
};

// The resolve leaves its picture in the history it blends into next frame.
// A pass after it that makes the next picture (two copies) or draws into the
// scene sees that picture, and the frames after are as if it had not run:
// the history stays as resolved.
TEST_F(ScreenEffects, PassesAfterTheResolveWorkOnItsPictureAndLeaveTheHistory) {
  auto copy = std::make_shared<bool>(false), red = std::make_shared<bool>(false);
  renderer_->passes().add("test-copy-after-taa", std::make_shared<kelvo::testing::CopyPass>(copy, 2))
      .after(CorePass::TemporalAntiAliasing)
      .before(CorePass::Bloom);
  renderer_->passes().add("test-red-after-taa", std::make_shared<RedCornerPass>(red))
      .after(CorePass::TemporalAntiAliasing)
      .before(CorePass::Bloom);
  auto frame_at = [&](std::uint32_t n) {
    Frame f;
    f.views.push_back(view_from({0, 0, 4}, {0, 0, 0}));
    f.views[0].tonemapping = Tonemapping::None;
    temporal(f, n, n == 0);
    f.items.push_back(item(kQuad, kWhite, glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 0, 1)) *
                                              glm::scale(glm::mat4(1.0f), {2.0f, 2.0f, 1.0f})));
    return f;
  };
  constexpr std::uint32_t kFrames = 6, kWith = 2;
  std::vector<Image> plain;
  for (std::uint32_t n = 0; n < kFrames; ++n) plain.push_back(draw(frame_at(n)));
  struct Case {
    const char* name;
    std::shared_ptr<bool> on;
    int changed;  // pixels the pass changes in its frame (by more than a copy's rounding)
  } cases[] = {{"copies", copy, 0}, {"a draw into the scene", red, 16 * 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t n = 0; n < kFrames; ++n) {
      *c.on = n == kWith;
      const Image with = draw(frame_at(n));
      *c.on = false;
      int changed = 0, red_ones = 0;
      for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
          const auto a = with.pixel_rgba8(x, y), b = plain[n].pixel_rgba8(x, y);
          // A copy's filtered read may round an edge's pixel a level off.
          if (std::abs(a[0] - b[0]) <= 2 && std::abs(a[1] - b[1]) <= 2 && std::abs(a[2] - b[2]) <= 2) continue;
          ++changed;
          red_ones += a[0] == 255 && a[1] == 0 && a[2] == 0;
        }
      }
      EXPECT_EQ(changed, n == kWith ? c.changed : 0) << "frame " << n;
      EXPECT_EQ(red_ones, changed) << "frame " << n;
    }
  }
}

// The crease within two pixels of the corner's foot (at `corner`) darker
// than without the occlusion, the open ground (at `open`) as it was, and no
// pixel of the `size` view brighter.
void expect_crease_darkened_and_open_ground_kept(const Image& plain, const Image& occluded, glm::vec2 corner,
                                                 glm::vec2 open, glm::ivec2 size) {
  float dark = 255.0f, lit = 0.0f;
  for (int y = int(corner.y) - 2; y <= int(corner.y) + 2; ++y) {
    for (int x = int(corner.x) - 2; x <= int(corner.x) + 2; ++x) {
      dark = std::min(dark, kelvo::testing::luma(occluded, x, y));
      lit = std::max(lit, kelvo::testing::luma(plain, x, y));
    }
  }
  EXPECT_LT(dark, 0.85f * lit) << dark << " vs " << lit;
  EXPECT_NEAR(kelvo::testing::luma(occluded, int(open.x), int(open.y)),
              kelvo::testing::luma(plain, int(open.x), int(open.y)), 1.0f);
  float brighter = 0.0f;
  for (int y = 0; y < size.y; ++y) {
    for (int x = 0; x < size.x; ++x) brighter = std::max(brighter, kelvo::testing::luma(occluded, x, y) - kelvo::testing::luma(plain, x, y));
  }
  EXPECT_LE(brighter, 1.0f);
}

// The occlusion darkens the ground in the inside corner and the walls' feet
// there, at every level, and leaves the open ground as it was.
TEST_F(ScreenEffects, AmbientOcclusionDarkensTheInsideCornerAndLeavesTheOpenPlane) {
  Frame f = walls_in_a_corner(view_from({3.0f, 3.5f, 3.0f}, {-0.3f, 0.0f, -0.3f}));
  const Image plain = draw(f);
  ASSERT_TRUE(kelvo::testing::keep_picture(plain, "ssao-off"));
  const glm::vec2 corner = gl_->project(f.views[0], {-1.0f, 0.0f, -1.0f});
  const glm::vec2 open = gl_->project(f.views[0], {1.6f, 0.0f, 1.2f});
  for (AmbientOcclusionQuality q : {AmbientOcclusionQuality::Low, AmbientOcclusionQuality::Medium,
                                    AmbientOcclusionQuality::High, AmbientOcclusionQuality::Ultra}) {
    SCOPED_TRACE(static_cast<int>(q));
    f.views[0].ssao = ScreenSpaceAmbientOcclusion{q, 0.6f};
    const Image occluded = draw(f);
    ASSERT_TRUE(kelvo::testing::keep_picture(occluded, fmt::format("ssao-{}", static_cast<int>(q))));
    expect_crease_darkened_and_open_ground_kept(plain, occluded, corner, open, {kSize, kSize});
  }
}

// The materials find the occlusion by the fragment's place in its own view:
// in views of other shapes than the square (wide, tall, of odd sizes, whose
// occlusion is a texel wider than half) the crease is still darkened where
// it is and the open ground still left as it was.
TEST_F(ScreenEffects, AmbientOcclusionIsReadWhereItWasMeasuredInViewsOfAnyShape) {
  const glm::uvec2 shapes[] = {{96, 64}, {48, 96}, {95, 57}, {61, 96}};
  for (const glm::uvec2 shape : shapes) {
    SCOPED_TRACE(fmt::format("{} x {}", shape.x, shape.y));
    ViewDesc view = view_from({3.0f, 3.5f, 3.0f}, {-0.3f, 0.0f, -0.3f});
    view.viewport = Viewport{{0, 0}, shape};
    Frame f = walls_in_a_corner(view);
    const Image plain = draw(f);
    f.views[0].ssao = ScreenSpaceAmbientOcclusion{AmbientOcclusionQuality::Medium, 0.6f};
    const Image occluded = draw(f);
    const glm::vec2 corner = gl_->project(f.views[0], {-1.0f, 0.0f, -1.0f});
    const glm::vec2 open = gl_->project(f.views[0], {1.6f, 0.0f, 1.2f});
    ASSERT_TRUE(corner.x >= 2.0f && corner.y >= 2.0f && corner.x < shape.x - 2.0f && corner.y < shape.y - 2.0f);
    ASSERT_TRUE(open.x >= 0.0f && open.y >= 0.0f && open.x < shape.x && open.y < shape.y);
    expect_crease_darkened_and_open_ground_kept(plain, occluded, corner, open, glm::ivec2(shape));
  }
}

// A view without the effects draws the picture it drew before they were
// ever on, after frames with them: the mip bias, the steady projection and
// the occlusion's texture unit are not left behind.
TEST_F(ScreenEffects, AViewWithoutTheEffectsDrawsAsBeforeTheyWereOn) {
  // A striped ground seen at a slant, so its far part samples small mips.
  Image stripes = Image::blank(64, 64);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint8_t v = (x / 2) % 2 ? 230 : 30;
      for (int c = 0; c < 3; ++c) stripes.data[(y * 64 + x) * 4 + c] = v;
    }
  }
  stripes.generate_mips = true;
  const Handle<Image> texture = images_.add(stripes);
  ASSERT_TRUE(renderer_->set_image(texture.id().value, stripes));
  StandardMaterial ground;
  ground.base_color_texture = texture;
  ground.perceptual_roughness = 1.0f;
  constexpr AssetKey kStriped = 30;
  ASSERT_TRUE(renderer_->set_material(kStriped, Material::from_standard(ground)));
  Frame f;
  f.views.push_back(view_from({0.0f, 1.5f, 6.0f}, {0.0f, 0.0f, -4.0f}));
  f.views[0].fxaa = FxaaSettings{};
  f.items.push_back(item(kPlane, kStriped));
  f.items.push_back(item(kCube, kGrey, glm::translate(glm::mat4(1.0f), {0.5f, 0.5f, 0.0f})));
  SunLight sun;
  sun.direction = glm::normalize(glm::vec3(-1.0f, -2.0f, -0.5f));
  f.lights.sun = sun;
  f.lights.ambient_brightness = 0.3f;
  const Image before = draw(f);
  Frame on = f;
  on.views[0].ssao = ScreenSpaceAmbientOcclusion{AmbientOcclusionQuality::High, 0.6f};
  on.views[0].normal_prepass = true;
  for (std::uint32_t n = 0; n < 4; ++n) {
    temporal(on, n, n == 0);
    const Image with = draw(on);
    if (n == 3) {
      ASSERT_TRUE(kelvo::testing::keep_picture(with, "effects-on"));
      EXPECT_GT(rms_difference(with, before, [](int, int) { return true; }), 0.5) << "the effects change the picture";
    }
  }
  const Image after = draw(f);
  ASSERT_TRUE(kelvo::testing::keep_picture(after, "effects-off-again"));
  EXPECT_EQ(after.data, before.data);
}

}  // namespace
}  // namespace engine::render
