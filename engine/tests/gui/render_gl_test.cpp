// Renders small scenes with Mesa's software rasteriser through SDL's offscreen
// video driver (no display needed) and checks pixels with tolerances.

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <glm/gtc/matrix_transform.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/engine/render/skinning.hpp"
#include "kelvo/engine/render/std140.hpp"
#include "kelvo/testing/gl_render_test.hpp"

namespace engine::render {
namespace {

DrawItem item(AssetKey mesh, AssetKey material, glm::mat4 transform = glm::mat4(1.0f), std::uint64_t order = 0) {
  DrawItem d;
  d.mesh = mesh;
  d.material = material;
  d.world_from_local = transform;
  d.order = order;
  return d;
}

SunLight sun_light(glm::vec3 direction, float illuminance = 3.0f, bool shadows = false) {
  SunLight s;
  s.direction = glm::normalize(direction);
  s.illuminance = illuminance;
  s.shadows = shadows;
  return s;
}

constexpr int kSize = 128;

class RenderTest : public kelvo::testing::GlRenderTest<kSize> {
 protected:
  static ViewDesc view_from(glm::vec3 eye, glm::vec3 at) { return gl_->view_from(eye, at); }
  static Image draw(const Frame& f, FrameStats* stats = nullptr) { return gl_->draw(f, stats); }
  // Where a world point lands in the first view's image.
  static glm::vec2 project(const Frame& f, glm::vec3 p) { return gl_->project(f.views[0], p); }
  static float luma(const Image& img, int x, int y) { return kelvo::testing::luma(img, x, y); }

  // A small glowing quad in front of a camera at 3 units, for the bloom.
  static Frame glowing_quad(AssetKey key, float emissive) {
    renderer_->set_mesh(key, Mesh::quad({0.1f, 0.1f}));
    StandardMaterial bright;
    bright.base_color = {0.0f, 0.0f, 0.0f, 1.0f};
    bright.emissive = {emissive, emissive, emissive, 1.0f};
    EXPECT_TRUE(renderer_->set_material(key, Material::from_standard(bright)));
    Frame f;
    ViewDesc v = view_from({0, 0, 3}, {0, 0, 0});
    v.tonemapping = Tonemapping::ReinhardLuminance;
    f.views.push_back(v);
    f.items.push_back(item(key, key));
    return f;
  }

  // A rough grey material: shading differences show as plain brightness.
  static void set_matte(AssetKey material, float grey) {
    StandardMaterial m;
    m.base_color = {grey, grey, grey, 1.0f};
    m.perceptual_roughness = 1.0f;
    ASSERT_TRUE(renderer_->set_material(material, Material::from_standard(m)));
  }

  // A renderer reading the engine's shaders plus one file of the test's own,
  // from a private copy of the shader folder that the caller removes.
  static std::unique_ptr<Renderer> renderer_with_shader(const std::filesystem::path& root, const std::string& file,
                                                        const std::string& text) {
    auto r = gl_->renderer_with_shaders(root, {{file, text}});
    EXPECT_TRUE(r) << r.error().chain();
    return r ? std::move(*r) : nullptr;
  }

  // A vertex stage of a test's own that places vertices through the shared
  // helper (so it deforms skinned items too), then runs `shift` on `world`.
  static std::string own_vertex_stage(const std::string& shift = "") {
    return R"(#version 450 core
#define VERTEX_STAGE
#include "engine/view.glsl"
#include "engine/mesh_vertex.glsl"
#include "engine/mesh_io.glsl"
void main() {
  vec4 world = instance_world_from_local() * vec4(a_position, 1.0);
)" + shift + R"(
  v_world_position = world.xyz;
  v_world_normal = a_normal;
  v_world_tangent = vec4(0.0);
  v_uv0 = a_uv0;
  v_uv1 = a_uv1;
  v_color = a_color;
  v_view_depth = -(view.view_from_world * world).z;
  gl_Position = view.clip_from_world * world;
}
)";
  }

  // A shadowing sun whose cascades cover the small scenes of these tests.
  static void shadowing_sun(Frame& f, glm::vec3 direction) {
    SunLight sun = sun_light(direction, 3.0f, true);
    sun.cascades.maximum_distance = 30.0f;
    sun.cascades.first_cascade_far_bound = 10.0f;
    f.lights.sun = sun;
    f.lights.ambient_brightness = 0.1f;
    f.lights.shadow_map_size = 512;
  }
};

TEST_F(RenderTest, LitSphereIsBrighterOnTheSunsSide) {
  renderer_->set_mesh(1, Mesh::uv_sphere(1.0f, 32, 16));
  StandardMaterial m;
  m.base_color = {0.8f, 0.8f, 0.8f, 1.0f};
  m.perceptual_roughness = 0.9f;
  ASSERT_TRUE(renderer_->set_material(1, Material::from_standard(m)));
  Frame f;
  f.views.push_back(view_from({0, 0, 4}, {0, 0, 0}));
  f.items.push_back(item(1, 1));
  f.lights.sun = sun_light(glm::vec3(-1, 0, -0.3f));
  f.lights.ambient_brightness = 0.05f;
  const Image img = draw(f);
  // Sun comes from +X: the right half is lit, the left in the dark.
  const float right = luma(img, kSize / 2 + 25, kSize / 2);
  const float left = luma(img, kSize / 2 - 25, kSize / 2);
  const float background = luma(img, 2, 2);
  EXPECT_GT(right, left + 60.0f) << right << " vs " << left;
  EXPECT_GT(left, background - 1.0f);
  EXPECT_LT(background, 2.0f);
}

TEST_F(RenderTest, CubeShadowOnPlaneOnlyWithShadowsOn) {
  renderer_->set_mesh(2, Mesh::cube(0.5f));
  renderer_->set_mesh(3, Mesh::plane(5.0f));
  set_matte(2, 0.7f);
  // Each filter is a program of its own.
  for (ShadowFilter filter : {ShadowFilter::Hardware2x2, ShadowFilter::Gaussian}) {
    SCOPED_TRACE(filter == ShadowFilter::Gaussian ? "gaussian" : "hardware 2x2");
    Frame f;
    // Looking straight down on the plane, the sun slanted so the shadow falls
    // beside the cube where it is visible.
    f.views.push_back(view_from({0, 8, 0.001f}, {0, 0, 0}));
    f.views[0].shadow_filter = filter;
    f.items.push_back(item(3, 2));
    f.items.push_back(item(2, 2, glm::translate(glm::mat4(1), {0, 1.5f, 0})));
    shadowing_sun(f, glm::vec3(1.0f, -1.0f, 0.0f));
    // Shadow lands around x = +1.5 (cube at height 1.5 under a 45° sun).
    const glm::vec2 shadow_px = project(f, {1.5f, 0.0f, 0.0f});
    const glm::vec2 lit_px = project(f, {-2.5f, 0.0f, 0.0f});
    const Image with = draw(f);
    f.lights.sun->shadows = false;
    const Image without = draw(f);
    const float in_shadow = luma(with, int(shadow_px.x), int(shadow_px.y));
    const float same_spot_unshadowed = luma(without, int(shadow_px.x), int(shadow_px.y));
    const float lit_with = luma(with, int(lit_px.x), int(lit_px.y));
    EXPECT_LT(in_shadow, same_spot_unshadowed * 0.6f) << in_shadow << " vs " << same_spot_unshadowed;
    EXPECT_NEAR(lit_with, luma(without, int(lit_px.x), int(lit_px.y)), 3.0f);
    EXPECT_GT(lit_with, in_shadow * 1.6f);
  }
}

// A top view of a 40 x 40 ground as a box: its shadow cascades must cover
// the box out to its edges, where a perspective view's would not reach.
TEST_F(RenderTest, AnOrthographicViewIsShadowedToItsEdges) {
  renderer_->set_mesh(50, Mesh::cube(0.5f));
  renderer_->set_mesh(51, Mesh::plane(20.0f));
  set_matte(50, 0.7f);
  Frame f;
  f.views.push_back(view_from({0, 20, 0.001f}, {0, 0, 0}));
  f.views[0].orthographic = OrthographicProjection{.height = 40.0f, .near = 0.1f, .far = 100.0f};
  f.items.push_back(item(51, 50));
  f.items.push_back(item(50, 50, glm::translate(glm::mat4(1), {15.0f, 1.5f, 0.0f})));
  shadowing_sun(f, glm::vec3(1.0f, -1.0f, 0.0f));
  // The cube stands at 15 / 20 of the way to the right edge; its shadow falls
  // 1.5 further out.
  const glm::vec2 shadow_px = project(f, {16.5f, 0.0f, 0.0f});
  const glm::vec2 cube_px = project(f, {15.0f, 1.0f, 0.0f});
  EXPECT_NEAR(cube_px.x, kSize * (0.5f + 15.0f / 40.0f), 1.0f);  // the box, not a frustum
  const Image with = draw(f);
  f.lights.sun->shadows = false;
  const Image without = draw(f);
  const float in_shadow = luma(with, int(shadow_px.x), int(shadow_px.y));
  const float unshadowed = luma(without, int(shadow_px.x), int(shadow_px.y));
  EXPECT_LT(in_shadow, unshadowed * 0.6f) << in_shadow << " vs " << unshadowed;
  ASSERT_TRUE(kelvo::testing::keep_picture(with, "orthographic-shadow"));
}

TEST_F(RenderTest, AlphaBlendedQuadMixesWithWhatLiesBehind) {
  renderer_->set_mesh(4, Mesh::quad({1.0f, 1.0f}));
  StandardMaterial back;
  back.base_color = {0.0f, 0.0f, 1.0f, 1.0f};
  back.unlit = true;
  StandardMaterial front;
  front.base_color = {1.0f, 0.0f, 0.0f, 0.5f};
  front.unlit = true;
  front.alpha_mode = AlphaMode::Blend;
  ASSERT_TRUE(renderer_->set_material(4, Material::from_standard(back)));
  ASSERT_TRUE(renderer_->set_material(5, Material::from_standard(front)));
  Frame f;
  f.views.push_back(view_from({0, 0, 5}, {0, 0, 0}));
  // The transparent quad is listed first: the renderer must still draw it after
  // the opaque one.
  f.items.push_back(item(4, 5, glm::translate(glm::mat4(1), {0.5f, 0, 1})));
  f.items.push_back(item(4, 4, glm::translate(glm::mat4(1), {-0.5f, 0, 0})));
  const Image img = draw(f);
  const auto overlap = img.pixel_rgba8(kSize / 2, kSize / 2);
  // Half red over blue: both channels present, sRGB-encoded 0.5 ≈ 188.
  EXPECT_NEAR(overlap[0], 188, 8);
  EXPECT_NEAR(overlap[2], 188, 8);
  EXPECT_LT(overlap[1], 5);
}

// Blended layers sharing one origin (a shell about a planet over its ocean)
// are drawn in the order of their ranks, whatever their distances and entity
// order; without ranks the order of the items decides.
TEST_F(RenderTest, BlendedItemsOfAHigherRankDrawOverTheLowerOnes) {
  renderer_->set_mesh(7, Mesh::quad({1.0f, 1.0f}));
  StandardMaterial red, green;
  red.base_color = {1.0f, 0.0f, 0.0f, 0.5f};
  green.base_color = {0.0f, 1.0f, 0.0f, 0.5f};
  for (StandardMaterial* m : {&red, &green}) {
    m->unlit = true;
    m->alpha_mode = AlphaMode::Blend;
  }
  ASSERT_TRUE(renderer_->set_material(7, Material::from_standard(red)));
  ASSERT_TRUE(renderer_->set_material(8, Material::from_standard(green)));
  struct Case {
    std::int32_t red_rank;
    float red_z;  // nearer than green when above 0
    bool red_on_top;
  } cases[] = {{0, 0.0f, false}, {1, 0.0f, true}, {1, -1.0f, true}, {0, 0.5f, true}};
  for (const Case& c : cases) {
    Frame f;
    f.views.push_back(view_from({0, 0, 5}, {0, 0, 0}));
    DrawItem r = item(7, 7, glm::translate(glm::mat4(1), {0, 0, c.red_z}), 1);
    r.rank = c.red_rank;
    f.items.push_back(r);
    f.items.push_back(item(7, 8, glm::mat4(1), 2));
    const auto p = draw(f).pixel_rgba8(kSize / 2, kSize / 2);
    EXPECT_EQ(p[0] > p[1], c.red_on_top) << "red rank " << c.red_rank << " at z " << c.red_z;
  }
}

// Shaders animate by the frame's time, read from the view block.
TEST_F(RenderTest, ShadersReadTheFramesTime) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / fmt::format("kelvo-time-{}", getpid());
  auto r = renderer_with_shader(root, "clock.frag", R"(#version 450 core
#include "engine/view.glsl"
layout(location = 0) out vec4 out_color;
void main() { out_color = vec4(vec3(view.time.x / 10.0), 1.0); }
)");
  ASSERT_NE(r, nullptr);
  r->set_mesh(1, Mesh::quad({5.0f, 5.0f}));
  Material m;
  m.kind = MaterialKind::Extension;
  m.shaders.fragment = "clock.frag";
  ASSERT_TRUE(r->set_material(1, m));
  std::vector<int> grey;
  for (float t : {0.0f, 2.5f, 10.0f}) {
    Frame f;
    f.time = t;
    f.views.push_back(view_from({0, 0, 3}, {0, 0, 0}));
    f.items.push_back(item(1, 1));
    r->render(f, {kSize, kSize});
    auto img = r->read_image(kTarget);
    ASSERT_TRUE(img);
    grey.push_back(img->pixel_rgba8(kSize / 2, kSize / 2)[1]);
  }
  r.reset();
  fs::remove_all(root);
  EXPECT_LT(grey[0], 3);
  EXPECT_NEAR(grey[1], 137, 6);  // 0.25 linear, encoded
  EXPECT_GT(grey[2], 252);
}

TEST_F(RenderTest, InstancedCubesMatchCubesDrawnOneByOne) {
  renderer_->set_mesh(6, Mesh::cube(0.04f));
  StandardMaterial m;
  m.base_color = {0.9f, 0.5f, 0.2f, 1.0f};
  ASSERT_TRUE(renderer_->set_material(6, Material::from_standard(m)));
  Frame f;
  f.views.push_back(view_from({0, 0, 6}, {0, 0, 0}));
  f.lights.sun = sun_light(glm::vec3(-0.3f, -1.0f, -0.5f));
  for (int i = 0; i < 1000; ++i) {
    const float x = static_cast<float>(i % 32) / 31.0f * 4.0f - 2.0f;
    const float y = static_cast<float>(i / 32) / 31.0f * 4.0f - 2.0f;
    f.items.push_back(item(6, 6, glm::rotate(glm::translate(glm::mat4(1), {x, y, 0}), 0.01f * i, {0, 1, 1}),
                           static_cast<std::uint64_t>(i)));
  }
  FrameStats instanced_stats, single_stats;
  const Image instanced = draw(f, &instanced_stats);
  f.instancing = false;
  const Image single = draw(f, &single_stats);
  ASSERT_EQ(instanced_stats.views.size(), 1u);
  EXPECT_EQ(instanced_stats.views[0].visible_items, 1000u);
  EXPECT_EQ(instanced_stats.views[0].draw_calls, 1u);
  EXPECT_EQ(single_stats.views[0].draw_calls, 1000u);
  ASSERT_EQ(instanced.data.size(), single.data.size());
  int differing = 0;
  for (std::size_t i = 0; i < instanced.data.size(); ++i) {
    if (std::abs(int(instanced.data[i]) - int(single.data[i])) > 2) ++differing;
  }
  EXPECT_EQ(differing, 0);
  // Something was drawn.
  int lit = 0;
  for (std::size_t i = 0; i < instanced.data.size(); i += 4) lit += instanced.data[i] > 20;
  EXPECT_GT(lit, 500);
}

TEST_F(RenderTest, ReversedZResolvesQuadsCentimetresApartFarAway) {
  renderer_->set_mesh(7, Mesh::quad({12000.0f, 12000.0f}));
  StandardMaterial red, green;
  red.base_color = {1, 0, 0, 1};
  red.unlit = true;
  red.cull_mode = CullMode::None;
  green.base_color = {0, 1, 0, 1};
  green.unlit = true;
  green.cull_mode = CullMode::None;
  ASSERT_TRUE(renderer_->set_material(7, Material::from_standard(red)));
  ASSERT_TRUE(renderer_->set_material(8, Material::from_standard(green)));
  for (bool green_near : {true, false}) {
    Frame f;
    f.views.push_back(view_from({0, 0, 0}, {0, 0, -1}));
    const float zg = green_near ? -20000.0f : -20000.01f;
    const float zr = green_near ? -20000.01f : -20000.0f;
    f.items.push_back(item(7, 7, glm::translate(glm::mat4(1), {0, 0, zr})));
    f.items.push_back(item(7, 8, glm::translate(glm::mat4(1), {0, 0, zg})));
    const Image img = draw(f);
    int right = 0;
    for (int y = 16; y < kSize; y += 16) {
      for (int x = 16; x < kSize; x += 16) {
        const auto p = img.pixel_rgba8(std::uint32_t(x), std::uint32_t(y));
        right += green_near ? (p[1] > 200 && p[0] < 50) : (p[0] > 200 && p[1] < 50);
      }
    }
    EXPECT_EQ(right, 49) << (green_near ? "green" : "red") << " should be in front";
  }
}

// Three screen-filling quads one behind the other, each placed by its own
// vertices as the planet's chunks are (every transform the identity), in one
// material or in three. Whatever order their meshes and materials were made
// in, the nearest is drawn first: the two behind it then fail the depth test
// at every pixel, so the frame passes no more fragments than the nearest
// quad drawn alone, and shows the same picture.
TEST_F(RenderTest, OpaqueSurfacesGoNearestFirstSoThoseBehindAreNeverShaded) {
  const glm::vec3 colours[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int m = 0; m < 3; ++m) {
    StandardMaterial lit;
    lit.base_color = glm::vec4(colours[m], 1.0f);
    ASSERT_TRUE(renderer_->set_material(static_cast<AssetKey>(60 + m), Material::from_standard(lit)));
  }
  struct Case {
    const char* what;
    bool one_material;
    bool nearest_made_first;
  } cases[] = {{"one material, nearest mesh made first", true, true},
               {"one material, nearest mesh made last", true, false},
               {"three materials, nearest made first", false, true},
               {"three materials, nearest made last", false, false}};
  auto samples_of = [&](const Frame& f, Image* picture) {
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_SAMPLES_PASSED, query);
    *picture = draw(f);
    glEndQuery(GL_SAMPLES_PASSED);
    GLuint64 samples = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &samples);
    glDeleteQueries(1, &query);
    return samples;
  };
  for (const Case& c : cases) {
    // Depth 0 nearest; key 50 + i is made i-th.
    Frame all, nearest_only;
    for (Frame* f : {&all, &nearest_only}) {
      f->views.push_back(view_from({0, 0, 5}, {0, 0, 0}));
      f->lights.sun = sun_light({-0.3f, -0.5f, -1.0f});
    }
    for (int depth = 0; depth < 3; ++depth) {
      const int made = c.nearest_made_first ? depth : 2 - depth;
      Mesh quad = Mesh::quad({20.0f, 20.0f});
      for (glm::vec3& p : quad.positions) p.z = -1.5f * static_cast<float>(depth);
      const AssetKey mesh = static_cast<AssetKey>(50 + made);
      renderer_->set_mesh(mesh, quad);
      const AssetKey material = static_cast<AssetKey>(c.one_material ? 60 : 60 + made);
      all.items.push_back(item(mesh, material, glm::mat4(1.0f), static_cast<std::uint64_t>(made)));
      if (depth == 0) nearest_only.items.push_back(item(mesh, material));
    }
    // Items in the frame in the order they were made.
    std::sort(all.items.begin(), all.items.end(), [](const DrawItem& a, const DrawItem& b) { return a.order < b.order; });
    Image alone, together;
    const GLuint64 alone_samples = samples_of(nearest_only, &alone);
    const GLuint64 together_samples = samples_of(all, &together);
    EXPECT_EQ(together_samples, alone_samples) << c.what;
    EXPECT_EQ(together.data, alone.data) << c.what;
  }
}

TEST_F(RenderTest, BloomSpreadsBrightLightAndFxaaKeepsTheImage) {
  Frame f = glowing_quad(10, 40.0f);
  const Image plain = draw(f);
  BloomSettings b;
  b.intensity = 0.5f;
  f.views[0].bloom = b;
  f.views[0].fxaa = FxaaSettings{};
  const Image bloomed = draw(f);
  // Well outside the small quad: dark without bloom, lit with it.
  const int x = kSize / 2 + 20, y = kSize / 2;
  EXPECT_LT(luma(plain, x, y), 3.0f);
  EXPECT_GT(luma(bloomed, x, y), luma(plain, x, y) + 8.0f);
  EXPECT_GT(luma(bloomed, kSize / 2, kSize / 2), 200.0f);
}

TEST_F(RenderTest, EnergyConservingBloomTakesFromTheSourceWhatItSpreads) {
  renderer_->set_mesh(11, Mesh::quad({0.1f, 0.1f}));
  StandardMaterial glow;
  glow.base_color = {0.0f, 0.0f, 0.0f, 1.0f};
  glow.emissive = {0.8f, 0.8f, 0.8f, 1.0f};  // below 1: the target keeps it unclipped
  ASSERT_TRUE(renderer_->set_material(11, Material::from_standard(glow)));
  Frame f;
  f.views.push_back(view_from({0, 0, 3}, {0, 0, 0}));
  f.items.push_back(item(11, 11));
  const Image plain = draw(f);
  BloomSettings b;
  b.intensity = 0.5f;
  ASSERT_TRUE(b.additive);  // the default
  f.views[0].bloom = b;
  const Image added = draw(f);
  f.views[0].bloom->additive = false;
  const Image conserved = draw(f);
  const int cx = kSize / 2, cy = kSize / 2, fx = kSize / 2 + 12;
  // Both spread light beside the quad.
  EXPECT_GT(luma(added, fx, cy), luma(plain, fx, cy) + 2.0f);
  EXPECT_GT(luma(conserved, fx, cy), luma(plain, fx, cy) + 1.0f);
  // Only the additive one brightens the source; the conserving one dims it.
  EXPECT_GE(luma(added, cx, cy), luma(plain, cx, cy));
  EXPECT_LT(luma(conserved, cx, cy), luma(plain, cx, cy) - 5.0f);
}

// A glow with a threshold spreads only what lies above it; a scene with
// nothing above gets exactly the picture it has without bloom (additive) or
// the scene mixed with no glow at all (energy-conserving), whatever an
// earlier frame spread.
TEST_F(RenderTest, ThresholdedBloomOfASceneWithNothingAboveItIsExactlyNoGlow) {
  struct Case {
    const char* name;
    float emissive;
    bool additive;
    bool glows;
  };
  const Case cases[] = {
      {"additive, below the knee", 0.6f, true, false},
      {"additive, above it", 40.0f, true, true},
      {"energy-conserving, below the knee", 0.6f, false, false},
      {"energy-conserving, above it", 40.0f, false, true},
  };
  BloomSettings b;
  b.intensity = 0.5f;
  b.prefilter_threshold = 1.8f;
  b.prefilter_threshold_softness = 0.5f;
  const int x = kSize / 2 + 20, y = kSize / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.additive = c.additive;
    Frame bright = glowing_quad(13, 40.0f);
    bright.views[0].bloom = b;
    Frame f = glowing_quad(14, c.emissive);
    const Image plain = draw(f);
    f.views[0].bloom = b;
    // The bright frame first: what it spread must not linger.
    const Image glowing = draw(bright);
    const Image bloomed = draw(f);
    EXPECT_GT(luma(glowing, x, y), luma(plain, x, y) + 8.0f);
    if (c.glows) {
      EXPECT_GT(luma(bloomed, x, y), luma(plain, x, y) + 8.0f);
    } else if (c.additive) {
      EXPECT_EQ(bloomed.data, plain.data);
    } else {
      // Half the scene mixed with black: the quad dimmed, its surround as dark.
      EXPECT_LT(luma(bloomed, kSize / 2, kSize / 2), luma(plain, kSize / 2, kSize / 2) - 5.0f);
      EXPECT_LE(luma(bloomed, x, y), luma(plain, x, y));
    }
  }
}

TEST_F(RenderTest, BloomScaleDrawsTheGlowOutAlongItsAxis) {
  Frame f = glowing_quad(12, 10.0f);
  f.views[0].bloom = BloomSettings{};
  f.views[0].bloom->intensity = 0.5f;
  const int cx = kSize / 2, cy = kSize / 2, d = 32;
  const auto glow = [&](const Image& img) {
    return std::pair{luma(img, cx + d, cy), luma(img, cx, cy + d)};
  };
  // (1, 1), the default: as far along x as along y.
  ASSERT_EQ(f.views[0].bloom->scale, glm::vec2(1.0f, 1.0f));
  const auto [even_x, even_y] = glow(draw(f));
  EXPECT_GT(even_x, 20.0f);
  EXPECT_NEAR(even_x, even_y, 2.0f);
  // Drawn out sideways: more glow at the side, less above.
  f.views[0].bloom->scale = {3.0f, 1.0f};
  const auto [wide_x, wide_y] = glow(draw(f));
  EXPECT_GT(wide_x, even_x + 6.0f);
  EXPECT_GT(wide_x, wide_y + 12.0f);
}

TEST_F(RenderTest, CutOutPixelsBelowTheThresholdAreDiscarded) {
  // A quad whose vertex alpha runs from 0 on the left to 1 on the right.
  Mesh m = Mesh::quad({1.0f, 1.0f});
  m.colors = {{1, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 0}};
  renderer_->set_mesh(11, m);
  StandardMaterial cut;
  cut.base_color = {0.0f, 1.0f, 0.0f, 1.0f};
  cut.unlit = true;
  cut.alpha_mode = AlphaMode::Mask;
  cut.alpha_cutoff = 0.5f;
  ASSERT_TRUE(renderer_->set_material(11, Material::from_standard(cut)));
  Frame f;
  f.views.push_back(view_from({0, 0, 2.2f}, {0, 0, 0}));
  f.items.push_back(item(11, 11));
  const Image img = draw(f);
  const auto left = img.pixel_rgba8(kSize / 2 - 20, kSize / 2);
  const auto right = img.pixel_rgba8(kSize / 2 + 20, kSize / 2);
  EXPECT_LT(left[1], 5);
  EXPECT_GT(right[1], 250);  // cut-out pixels that stay are opaque
}

TEST_F(RenderTest, ExtensionMaterialReadsItsOwnBlockAtLogicalBinding) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / fmt::format("kelvo-ext-{}", getpid());
  auto r = renderer_with_shader(root, "tint.frag", R"(#version 450 core
#include "engine/pbr.glsl"
#include "engine/mesh_io.glsl"
layout(std140, binding = BINDING_100) uniform Tint { vec4 color; } tint;
layout(location = 0) out vec4 out_color;
void main() {
  PbrInput p = pbr_standard_input(v_world_position, v_world_normal, v_world_tangent, v_uv0, v_uv1, v_color,
                                  v_view_depth, gl_FrontFacing);
  out_color = pbr_finish(vec4(p.base_color.rgb * tint.color.rgb, 1.0), v_world_position);
}
)");
  ASSERT_NE(r, nullptr);
  r->set_mesh(1, Mesh::quad({5.0f, 5.0f}));
  Std140Layout layout;
  layout.field("color", Std140Type::Vec4);
  Std140Writer w(layout);
  w.set("color", glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
  Material ext;
  ext.kind = MaterialKind::Extension;
  ext.standard.base_color = {1.0f, 1.0f, 0.0f, 1.0f};
  ext.shaders.fragment = "tint.frag";
  ext.uniforms.push_back({100, w.bytes()});
  ASSERT_TRUE(r->set_material(1, ext));
  Frame f;
  f.views.push_back(view_from({0, 0, 3}, {0, 0, 0}));
  f.items.push_back(item(1, 1));
  r->render(f, {kSize, kSize});
  auto img = r->read_image(kTarget);
  ASSERT_TRUE(img);
  auto p = img->pixel_rgba8(kSize / 2, kSize / 2);
  EXPECT_LT(p[0], 5);  // yellow × green tint
  EXPECT_GT(p[1], 250);
  // Changing the block re-uploads it.
  w.set("color", glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
  ext.uniforms[0].bytes = w.bytes();
  ASSERT_TRUE(r->set_material(1, ext));
  r->render(f, {kSize, kSize});
  img = r->read_image(kTarget);
  ASSERT_TRUE(img);
  p = img->pixel_rgba8(kSize / 2, kSize / 2);
  EXPECT_GT(p[0], 250);
  EXPECT_LT(p[1], 5);
  // A binding outside the logical ranges is refused.
  ext.uniforms[0].binding = 50;
  EXPECT_FALSE(r->set_material(2, ext));
  // A shader that does not compile is an error, not a crash.
  ext.uniforms[0].binding = 100;
  ext.shaders.fragment = "missing.frag";
  EXPECT_FALSE(r->set_material(3, ext));
  r.reset();
  fs::remove_all(root);
}

TEST_F(RenderTest, PointLightLightsNearbySurface) {
  renderer_->set_mesh(12, Mesh::plane(5.0f));
  set_matte(12, 0.8f);
  Frame f;
  f.views.push_back(view_from({0, 6, 0.001f}, {0, 0, 0}));
  f.items.push_back(item(12, 12));
  f.lights.ambient_brightness = 0.0f;
  PointLightDesc pl;
  pl.position = {-2.0f, 1.0f, 0.0f};
  pl.intensity = 20.0f;
  pl.range = 4.0f;
  f.lights.points.push_back(pl);
  const Image img = draw(f);
  const glm::vec2 under = project(f, {-2.0f, 0.0f, 0.0f});
  const glm::vec2 far = project(f, {3.0f, 0.0f, 0.0f});
  EXPECT_GT(luma(img, int(under.x), int(under.y)), 100.0f);
  EXPECT_LT(luma(img, int(far.x), int(far.y)), 3.0f);
}

// A bar along +X at height 1, two segments of one unit: the first bound to a
// joint at (0, 1, 0), the second to a joint at (1, 1, 0).
Mesh two_segment_bar() {
  Mesh bar;
  bar.indices.emplace();
  const Mesh seg = Mesh::cube(0.5f);
  for (std::uint16_t k = 0; k < 2; ++k) {
    const auto base = static_cast<std::uint32_t>(bar.positions.size());
    for (std::size_t i = 0; i < seg.positions.size(); ++i) {
      const glm::vec3 p = seg.positions[i];
      bar.positions.push_back({p.x + 0.5f + k, p.y * 0.2f + 1.0f, p.z * 0.4f});
      bar.normals.push_back(seg.normals[i]);
      bar.joints.push_back({k, 0, 0, 0});
      bar.weights.push_back({1, 0, 0, 0});
    }
    for (std::uint32_t i : *seg.indices) bar.indices->push_back(base + i);
  }
  return bar;
}

TEST_F(RenderTest, SkinnedBarBendsWithItsJointAndSoDoesItsShadow) {
  renderer_->set_mesh(20, two_segment_bar());
  renderer_->set_mesh(21, Mesh::plane(5.0f));
  StandardMaterial red;
  red.base_color = {1.0f, 0.0f, 0.0f, 1.0f};
  red.unlit = true;
  ASSERT_TRUE(renderer_->set_material(20, Material::from_standard(red)));
  StandardMaterial ground;
  ground.base_color = {0.7f, 0.7f, 0.7f, 1.0f};
  ground.perceptual_roughness = 1.0f;
  ASSERT_TRUE(renderer_->set_material(21, Material::from_standard(ground)));

  const std::vector<glm::mat4> inverse_binds{glm::translate(glm::mat4(1), {0, -1, 0}),
                                             glm::translate(glm::mat4(1), {-1, -1, 0})};
  auto palette = [&](float degrees) {
    const glm::mat4 second = glm::rotate(glm::translate(glm::mat4(1), {1, 1, 0}), glm::radians(degrees), {0, 1, 0});
    const std::vector<std::optional<glm::mat4>> joints{glm::translate(glm::mat4(1), {0, 1, 0}), second};
    return compute_joint_matrices(glm::mat4(1.0f), joints, inverse_binds);
  };
  Frame f;
  f.views.push_back(view_from({1, 8, 0.001f}, {1, 0, 0}));
  f.items.push_back(item(21, 21));
  f.items.push_back(item(20, 20));
  // The sun slanted towards +Z: the bar's shadow falls half a unit beside it.
  shadowing_sun(f, glm::vec3(0.0f, -1.0f, 0.5f));
  auto px = [&](glm::vec3 p) { return glm::ivec2(project(f, p)); };
  auto is_red = [](const Image& img, glm::ivec2 at) {
    auto p = img.pixel_rgba8(static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y));
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
  };
  const glm::ivec2 old_tip = px({1.6f, 1.1f, 0.0f});
  const glm::ivec2 new_tip = px({1.0f, 1.1f, 0.7f});
  const glm::ivec2 old_shadow = px({1.6f, 0.0f, 0.55f});
  const glm::ivec2 new_shadow = px({1.0f, 0.0f, 1.35f});

  f.set_joints(f.items[1], palette(0.0f));
  FrameStats straight_stats;
  const Image straight = draw(f, &straight_stats);
  // Turn the second joint a quarter about +Y: the second segment swings to +Z.
  f.joints.clear();
  f.set_joints(f.items[1], palette(-90.0f));
  FrameStats bent_stats;
  const Image bent = draw(f, &bent_stats);

  EXPECT_TRUE(is_red(straight, old_tip));
  EXPECT_FALSE(is_red(straight, new_tip));
  EXPECT_FALSE(is_red(bent, old_tip));
  EXPECT_TRUE(is_red(bent, new_tip));
  // The ground under the old shadow is lit now, the new one is dark.
  EXPECT_LT(luma(straight, old_shadow.x, old_shadow.y), luma(bent, old_shadow.x, old_shadow.y) * 0.6f);
  EXPECT_LT(luma(bent, new_shadow.x, new_shadow.y), luma(straight, new_shadow.x, new_shadow.y) * 0.6f);
  ASSERT_EQ(bent_stats.views.size(), 1u);
  EXPECT_EQ(bent_stats.views[0].visible_items, 2u);

  // Moved far out of its bind-pose box, the bar is still drawn (its culling box
  // follows the joints).
  f.joints.clear();
  f.set_joints(f.items[1], std::vector<glm::mat4>{glm::translate(glm::mat4(1), {0, 0, 40}),
                                                  glm::translate(glm::mat4(1), {0.5f, 0, 0})});
  f.views[0] = view_from({1, 8, 40.001f}, {1, 0, 40});
  const Image moved = draw(f);
  EXPECT_TRUE(is_red(moved, px({0.5f, 1.1f, 40.0f})));
}

TEST_F(RenderTest, ExtensionVertexStagesDeformSkinnedItemsToo) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / fmt::format("kelvo-skin-ext-{}", getpid());
  // A replaced vertex stage that places vertices through the shared helper.
  auto r = renderer_with_shader(root, "own.vert", own_vertex_stage());
  ASSERT_NE(r, nullptr);
  r->set_mesh(1, two_segment_bar());
  Material ext;
  ext.kind = MaterialKind::Extension;
  ext.standard.base_color = {1.0f, 0.0f, 0.0f, 1.0f};
  ext.standard.unlit = true;
  ext.shaders.vertex = "own.vert";
  ASSERT_TRUE(r->set_material(1, ext));
  Frame f;
  f.views.push_back(view_from({1, 8, 0.001f}, {1, 0, 0}));
  f.items.push_back(item(1, 1));
  // The second joint swung a quarter turn about +Y around (1, 1, 0).
  const glm::mat4 swing = glm::translate(glm::mat4(1), {1, 1, 0}) *
                          glm::rotate(glm::mat4(1), glm::radians(-90.0f), {0, 1, 0}) *
                          glm::translate(glm::mat4(1), {-1, -1, 0});
  f.set_joints(f.items[0], std::vector<glm::mat4>{glm::mat4(1.0f), swing});
  r->render(f, {kSize, kSize});
  auto img = r->read_image(kTarget);
  ASSERT_TRUE(img);
  auto red_at = [&](glm::vec3 p) {
    const glm::vec2 v = project(f, p);
    return img->pixel_rgba8(static_cast<std::uint32_t>(v.x), static_cast<std::uint32_t>(v.y))[0] > 200;
  };
  EXPECT_TRUE(red_at({1.0f, 1.1f, 0.7f}));
  EXPECT_FALSE(red_at({1.6f, 1.1f, 0.0f}));
  r.reset();
  fs::remove_all(root);
}

TEST_F(RenderTest, CasterBeyondTheCascadeTowardsTheSunStillShadowsIt) {
  renderer_->set_mesh(30, Mesh::cube(1.0f));
  renderer_->set_mesh(31, Mesh::plane(5.0f));
  set_matte(30, 0.7f);
  Frame f;
  f.views.push_back(view_from({0, 8, 0.001f}, {0, 0, 0}));
  f.items.push_back(item(31, 30));
  shadowing_sun(f, glm::vec3(1.0f, -1.0f, 0.0f));
  const SunLight& sun = *f.lights.sun;
  const Image open_sky = draw(f);
  // A block 600 units up the sun's ray through the origin: far outside the
  // view and beyond every cascade's depth range, yet it hides the sun there.
  f.items.push_back(item(30, 30, glm::translate(glm::mat4(1), -glm::normalize(sun.direction) * 600.0f)));
  FrameStats stats;
  const Image shaded = draw(f, &stats);
  const float lit = luma(open_sky, kSize / 2, kSize / 2);
  EXPECT_LT(luma(shaded, kSize / 2, kSize / 2), lit * 0.6f) << lit;
  ASSERT_EQ(stats.views.size(), 1u);
  EXPECT_EQ(stats.views[0].visible_items, 1u);  // not in the view itself
  // Beside the ray it shades nothing near the origin.
  f.items.back().world_from_local = glm::translate(glm::mat4(1), glm::vec3(0, 424, 60));
  EXPECT_NEAR(luma(draw(f), kSize / 2, kSize / 2), lit, 3.0f);
}

TEST_F(RenderTest, TexturedMaterialsSampleTheirImages) {
  // Two texels: opaque red on the left, transparent blue on the right.
  Image two = Image::blank(2, 1);
  two.data = {255, 0, 0, 255, 0, 0, 255, 0};
  two.sampler.mag_filter = FilterMode::Nearest;
  two.sampler.min_filter = FilterMode::Nearest;
  Assets<Image> store;
  const Handle<Image> texture = store.add(two);
  ASSERT_TRUE(renderer_->set_image(texture.id().value, two));
  renderer_->set_mesh(40, Mesh::quad({1.0f, 1.0f}));
  StandardMaterial base;
  base.unlit = true;
  base.base_color_texture = texture;
  StandardMaterial emissive;
  emissive.unlit = true;
  emissive.base_color = {0.0f, 0.0f, 0.0f, 1.0f};
  emissive.emissive = {1.0f, 1.0f, 1.0f, 1.0f};
  emissive.emissive_texture = texture;
  StandardMaterial cut = base;
  cut.alpha_mode = AlphaMode::Mask;
  struct Case {
    const char* name;
    StandardMaterial material;
    std::array<std::uint8_t, 3> left, right;
  };
  const Case cases[] = {
      {"base colour", base, {255, 0, 0}, {0, 0, 255}},
      {"emissive", emissive, {255, 0, 0}, {0, 0, 255}},
      {"cut out by the texture's alpha", cut, {255, 0, 0}, {40, 40, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(renderer_->set_material(40, Material::from_standard(c.material)));
    Frame f;
    f.views.push_back(view_from({0, 0, 2.2f}, {0, 0, 0}));
    f.views[0].clear_color = {0.02f, 0.02f, 0.02f, 1.0f};
    f.items.push_back(item(40, 40));
    const Image img = draw(f);
    const auto left = img.pixel_rgba8(kSize / 2 - 20, kSize / 2);
    const auto right = img.pixel_rgba8(kSize / 2 + 20, kSize / 2);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(left[k], c.left[k], 12) << k;
      EXPECT_NEAR(right[k], c.right[k], 12) << k;
    }
  }
}

TEST_F(RenderTest, GivenMipLevelsAreSampledAsGiven) {
  // 64 x 64 with all seven levels: the two largest red, the others green,
  // none of it what a box filter would make of the red level.
  Image chain;
  chain.width = chain.height = 64;
  chain.mip_levels = 7;
  for (std::uint32_t level = 0, size = 64; level < 7; ++level, size = std::max(size / 2, 1u)) {
    const std::array<std::uint8_t, 4> px = level < 2 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                                                     : std::array<std::uint8_t, 4>{0, 255, 0, 255};
    for (std::uint32_t i = 0; i < size * size; ++i) chain.data.insert(chain.data.end(), px.begin(), px.end());
  }
  ASSERT_EQ(chain.data.size(), chain.expected_size());
  Assets<Image> store;
  const Handle<Image> texture = store.add(chain);
  ASSERT_TRUE(renderer_->set_image(texture.id().value, chain));
  renderer_->set_mesh(42, Mesh::quad({1.0f, 1.0f}));
  StandardMaterial m;
  m.unlit = true;
  m.base_color_texture = texture;
  ASSERT_TRUE(renderer_->set_material(42, Material::from_standard(m)));
  struct Case {
    const char* name;
    float distance;
    bool red;
  };
  // Near, the quad fills the view (level 0); at 60 units it is about four
  // pixels wide, sixteen texels a pixel (level 4).
  for (const Case& c : {Case{"near", 2.2f, true}, Case{"far", 60.0f, false}}) {
    SCOPED_TRACE(c.name);
    Frame f;
    f.views.push_back(view_from({0, 0, c.distance}, {0, 0, 0}));
    f.items.push_back(item(42, 42));
    const auto px = draw(f).pixel_rgba8(kSize / 2, kSize / 2);
    EXPECT_EQ(px[0] > 200, c.red) << int(px[0]) << " " << int(px[1]);
    EXPECT_EQ(px[1] > 200, !c.red) << int(px[0]) << " " << int(px[1]);
  }
  // More levels than the size allows is refused rather than half uploaded.
  Image too_many = chain;
  too_many.mip_levels = 8;
  too_many.data.resize(too_many.expected_size(), 0);
  EXPECT_FALSE(renderer_->set_image(texture.id().value + 1, too_many));
}

TEST_F(RenderTest, DistanceFogCoversFarSurfacesOfMaterialsThatTakeIt) {
  renderer_->set_mesh(41, Mesh::quad({1.0f, 2.0f}));
  StandardMaterial red;
  red.base_color = {1.0f, 0.0f, 0.0f, 1.0f};
  red.unlit = true;
  StandardMaterial clear_of_fog = red;
  clear_of_fog.fog_enabled = false;
  ASSERT_TRUE(renderer_->set_material(41, Material::from_standard(red)));
  ASSERT_TRUE(renderer_->set_material(42, Material::from_standard(clear_of_fog)));
  Frame f;
  f.views.push_back(view_from({0, 0, 0}, {0, 0, -1}));
  // Two quads side by side 30 units away, past where the fog is full.
  f.items.push_back(item(41, 41, glm::translate(glm::mat4(1), {-1.0f, 0, -30})));
  f.items.push_back(item(41, 42, glm::translate(glm::mat4(1), {1.0f, 0, -30})));
  const Image clear = draw(f);
  DistanceFog fog;
  fog.color = {0.0f, 0.0f, 1.0f, 1.0f};
  fog.start = 5.0f;
  fog.end = 20.0f;
  f.views[0].fog = fog;
  const Image fogged = draw(f);
  const glm::vec2 left = project(f, {-1.0f, 0, -30}), right = project(f, {1.0f, 0, -30});
  const auto at = [](const Image& img, glm::vec2 p) {
    return img.pixel_rgba8(static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y));
  };
  EXPECT_GT(at(clear, left)[0], 250);
  EXPECT_LT(at(fogged, left)[0], 5);
  EXPECT_GT(at(fogged, left)[2], 250);
  EXPECT_GT(at(fogged, right)[0], 250);
  EXPECT_LT(at(fogged, right)[2], 5);
}

// Items wholly nearer than a linear fog's start are drawn without the fog's
// shaders, and the picture keeps every byte it has with them; an item that
// may lie past the start keeps them.
TEST_F(RenderTest, DistanceFogIsLeftOutOfItemsItCannotReachAndThePictureKeepsEveryByte) {
  renderer_->set_mesh(51, Mesh::quad({1.0f, 2.0f}));
  StandardMaterial red;
  red.base_color = {1.0f, 0.0f, 0.0f, 1.0f};
  red.perceptual_roughness = 0.6f;
  StandardMaterial clear_of_fog = red;
  clear_of_fog.fog_enabled = false;
  ASSERT_TRUE(renderer_->set_material(51, Material::from_standard(red)));
  ASSERT_TRUE(renderer_->set_material(52, Material::from_standard(clear_of_fog)));
  const auto at = [](glm::vec3 p) { return glm::translate(glm::mat4(1), p); };
  DistanceFog linear;
  linear.color = {0.0f, 0.0f, 1.0f, 1.0f};
  linear.start = 10.0f;
  linear.end = 20.0f;
  DistanceFog exponential = linear;
  exponential.falloff = DistanceFog::Falloff::Exponential;
  exponential.density = 0.02f;
  struct Case {
    const char* scene;
    std::vector<DrawItem> items;
    DistanceFog fog;
    std::uint32_t fogged;
  };
  const Case cases[] = {
      {"a quad wholly nearer than the start", {item(51, 51, at({0, 0, -4}))}, linear, 0},
      {"a far quad of a material without the fog",
       {item(51, 51, at({-2.0f, 0, -4})), item(51, 52, at({3.0f, 0, -30}))},
       linear,
       0},
      // Its centre lies nearer than the start, its corners a little past it.
      {"a quad whose corners pass the start", {item(51, 51, at({0, 0, -9.99f}))}, linear, 1},
      {"a far quad that takes the fog", {item(51, 51, at({-2.0f, 0, -4})), item(51, 51, at({3.0f, 0, -30}))},
       linear,
       1},
      {"the exponential fall-off", {item(51, 51, at({0, 0, -4}))}, exponential, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    Frame f;
    f.views.push_back(view_from({0, 0, 0}, {0, 0, -1}));
    f.lights.sun = sun_light({-0.3f, -0.5f, -1.0f});
    f.items = c.items;
    const Image unfogged = draw(f);
    f.views[0].fog = c.fog;
    FrameStats kept_stats, free_stats;
    renderer_->keep_full_programs(true);
    const Image kept = draw(f, &kept_stats);
    renderer_->keep_full_programs(false);
    const Image free = draw(f, &free_stats);
    ASSERT_EQ(kept_stats.views.size(), 1u);
    ASSERT_EQ(free_stats.views.size(), 1u);
    // Kept, every item that takes the fog (those of material 51).
    const auto takers = std::count_if(c.items.begin(), c.items.end(), [](const DrawItem& d) { return d.material == 51; });
    EXPECT_EQ(kept_stats.views[0].fogged_items, static_cast<std::uint32_t>(takers));
    EXPECT_EQ(free_stats.views[0].fogged_items, c.fogged);
    EXPECT_TRUE(kept.data == free.data) << "the switch changed the picture";
    if (c.fogged == 0 && c.fog.falloff == DistanceFog::Falloff::Linear) EXPECT_TRUE(free.data == unfogged.data) << "a fog that reaches nothing tinted the picture";
  }
  // The far quad of the fourth scene is the fog's colour in the free picture.
  Frame f;
  f.views.push_back(view_from({0, 0, 0}, {0, 0, -1}));
  f.views[0].fog = linear;
  f.items = cases[3].items;
  FrameStats stats;
  const Image free = draw(f, &stats);
  ASSERT_EQ(stats.views.size(), 1u);
  EXPECT_EQ(stats.views[0].fogged_items, 1u) << "the far quad alone";
  const glm::vec2 far = project(f, {3.0f, 0, -30});
  const auto px = free.pixel_rgba8(static_cast<std::uint32_t>(far.x), static_cast<std::uint32_t>(far.y));
  EXPECT_LT(px[0], 5);
  EXPECT_GT(px[2], 250);
}

// A vertex stage of a material's own may move vertices out of the item's
// box: unless the material bounds how far, the item keeps the fog.
// An item's program takes each of its material's forms its entity or its
// mesh asks for, and the near form where every pixel lies nearer the eye
// than its distance; a bit past the material's forms, a material without
// forms and the full programs kept take none.
TEST_F(RenderTest, ItemsTakeTheFormsTheyAskForAndTheNearFormWhereTheyLieNear) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / fmt::format("kelvo-forms-{}", getpid());
  auto r = renderer_with_shader(root, "forms.frag", R"(#version 450 core
layout(location = 0) out vec4 out_color;
void main() {
  vec3 c = vec3(0.0);
#ifdef FORM_RED
  c.r = 1.0;
#endif
#ifdef FORM_GREEN
  c.g = 1.0;
#endif
#ifdef NEAR_BLUE
  c.b = 1.0;
#endif
  out_color = vec4(c, 1.0);
}
)");
  ASSERT_NE(r, nullptr);
  Mesh quad = Mesh::quad({0.5f, 0.5f});
  r->set_mesh(1, quad);
  quad.forms = 2u;  // the green form
  r->set_mesh(2, quad);
  Material m;
  m.kind = MaterialKind::Extension;
  m.shaders.fragment = "forms.frag";
  m.forms = {"FORM_RED", "FORM_GREEN"};
  m.near_form = Material::NearForm{10.0f, "NEAR_BLUE"};
  ASSERT_TRUE(r->set_material(1, m));
  Material bare = m;
  bare.forms.clear();
  bare.near_form.reset();
  ASSERT_TRUE(r->set_material(2, bare));
  // The eye at (0, 0, 3): a quad at z 0 lies 3 away, one scaled 16 at z -20 about 23.
  const glm::mat4 near = glm::mat4(1.0f);
  const glm::mat4 far = glm::scale(glm::translate(glm::mat4(1.0f), {0, 0, -20}), glm::vec3(16.0f));
  // Its middle 9.9 away, its corners 10.3.
  const glm::mat4 straddling = glm::scale(glm::translate(glm::mat4(1.0f), {0, 0, -6.9f}), glm::vec3(4.0f));
  const struct {
    const char* what;
    AssetKey mesh, material;
    std::uint32_t forms;
    glm::mat4 at;
    bool full;
    glm::u8vec3 colour;
  } cases[] = {
      {"near, no form", 1, 1, 0u, near, false, {0, 0, 255}},
      {"near, its entity's red", 1, 1, 1u, near, false, {255, 0, 255}},
      {"far, its mesh's green", 2, 1, 0u, far, false, {0, 255, 0}},
      {"far, both", 2, 1, 1u, far, false, {255, 255, 0}},
      {"far, a bit past the forms", 1, 1, 4u, far, false, {0, 0, 0}},
      {"its corners past the near distance", 1, 1, 0u, straddling, false, {0, 0, 0}},
      {"a material without forms", 2, 2, 3u, near, false, {0, 0, 0}},
      {"the full programs kept", 2, 1, 1u, near, true, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    Frame f;
    f.views.push_back(view_from({0, 0, 3}, {0, 0, 0}));
    DrawItem it = item(c.mesh, c.material, c.at);
    it.forms = c.forms;
    f.items.push_back(it);
    r->keep_full_programs(c.full);
    r->render(f, {kSize, kSize});
    auto img = r->read_image(kTarget);
    ASSERT_TRUE(img);
    const auto px = img->pixel_rgba8(kSize / 2, kSize / 2);
    EXPECT_EQ(glm::u8vec3(px[0], px[1], px[2]), c.colour) << c.what;
  }
  r.reset();
  fs::remove_all(root);
}

TEST_F(RenderTest, DistanceFogStaysOnOverWhatTheBoxesCannotBound) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / fmt::format("kelvo-fog-reach-{}", getpid());
  // Pushes every vertex 26 units away from the camera at the origin.
  auto r = renderer_with_shader(root, "pushed.vert", own_vertex_stage("  world.z -= 26.0;"));
  ASSERT_NE(r, nullptr);
  r->set_mesh(1, Mesh::quad({4.0f, 4.0f}));
  Material pushed;
  pushed.kind = MaterialKind::Extension;
  pushed.standard.base_color = {1.0f, 0.0f, 0.0f, 1.0f};
  pushed.standard.unlit = true;
  pushed.shaders.vertex = "pushed.vert";
  Material bounded = pushed;
  bounded.vertex_reach = 26.0f;
  Material plain = pushed;
  plain.shaders.vertex = MaterialShaders{}.vertex;
  ASSERT_TRUE(r->set_material(1, pushed));
  ASSERT_TRUE(r->set_material(2, bounded));
  ASSERT_TRUE(r->set_material(3, plain));
  DistanceFog fog;
  fog.color = {0.0f, 0.0f, 1.0f, 1.0f};
  fog.start = 10.0f;
  fog.end = 20.0f;
  // What the centre of the picture shows, and whether the view kept the fog.
  const auto centre = [&](AssetKey material) {
    Frame f;
    f.views.push_back(view_from({0, 0, 0}, {0, 0, -1}));
    f.views[0].fog = fog;
    f.items.push_back(item(1, material, glm::translate(glm::mat4(1), {0, 0, -4})));
    FrameStats stats;
    const Image img = gl_->draw(*r, f, &stats);
    EXPECT_EQ(stats.views.size(), 1u);
    return std::pair{img.pixel_rgba8(kSize / 2, kSize / 2), !stats.views.empty() && stats.views[0].fogged_items == 1};
  };
  const auto [unbounded_px, unbounded_on] = centre(1);
  EXPECT_TRUE(unbounded_on);
  EXPECT_LT(unbounded_px[0], 5) << "the pushed quad lies past the fog's end";
  EXPECT_GT(unbounded_px[2], 250);
  const auto [bounded_px, bounded_on] = centre(2);
  EXPECT_TRUE(bounded_on);
  EXPECT_EQ(bounded_px, unbounded_px);
  EXPECT_FALSE(centre(3).second) << "the standard vertex stage keeps to the box";
  r.reset();
  fs::remove_all(root);
}

// A program is built once for its set of definitions: callers that gather
// them in another order (a preset switch remaking the materials) get the
// program they had.
TEST_F(RenderTest, OneProgramPerSetOfDefinitionsWhateverTheirOrder) {
  const std::vector<std::string> orders[] = {
      {"COVERAGE", "TONEMAP_ACES_FITTED", "BLOOM_ADDITIVE"},
      {"BLOOM_ADDITIVE", "COVERAGE", "TONEMAP_ACES_FITTED"},
      {"TONEMAP_ACES_FITTED", "BLOOM_ADDITIVE", "COVERAGE"},
      {"COVERAGE", "BLOOM_ADDITIVE", "COVERAGE", "TONEMAP_ACES_FITTED"},  // one named twice
  };
  const std::size_t before = renderer_->program_count();
  std::optional<std::uint32_t> first;
  for (const auto& defines : orders) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(defines, " ")));
    auto p = renderer_->program("engine/fullscreen.vert", "engine/tonemap.frag", defines);
    ASSERT_TRUE(p) << p.error().chain();
    if (!first) first = *p;
    EXPECT_EQ(*p, *first);
  }
  EXPECT_EQ(renderer_->program_count(), before + 1);
  // A different set is a different program.
  auto other = renderer_->program("engine/fullscreen.vert", "engine/tonemap.frag", {"COVERAGE", "BLOOM_ADDITIVE"});
  ASSERT_TRUE(other) << other.error().chain();
  EXPECT_NE(*other, *first);

  // Switching a material back and forth between two orders of its
  // definitions, drawing after each switch as a preset change does,
  // compiles nothing after its first frame.
  renderer_->set_mesh(70, Mesh::quad({1.0f, 1.0f}));
  auto material = [](std::vector<std::string> defines) {
    StandardMaterial m;
    m.base_color = {0.6f, 0.5f, 0.4f, 1.0f};
    m.fog_enabled = true;
    Material out = Material::from_standard(m);
    out.shaders.defines = std::move(defines);
    return out;
  };
  const Material looks[] = {material({"KELVO_TEST_A", "KELVO_TEST_B"}), material({"KELVO_TEST_B", "KELVO_TEST_A"})};
  Frame f;
  f.views.push_back(view_from({0, 0, 3}, {0, 0, 0}));
  f.lights.sun = sun_light({-1, -1, -1}, 3.0f, true);
  f.items.push_back(item(70, 70));
  ASSERT_TRUE(renderer_->set_material(70, looks[0]));
  draw(f);
  const std::size_t built = renderer_->program_count();
  for (int round = 0; round < 2; ++round) {
    for (const Material& m : looks) {
      ASSERT_TRUE(renderer_->set_material(70, m));
      draw(f);
      EXPECT_EQ(renderer_->program_count(), built);
    }
  }
  renderer_->remove_material(70);
  renderer_->remove_mesh(70);
}

TEST_F(RenderTest, Std140OffsetsMatchTheDriver) {
  const char* vs = R"(#version 450 core
void main() { gl_Position = vec4(0.0); })";
  const char* fs = R"(#version 450 core
struct Disc { vec3 center; float cos_outer; float cos_inner; };
layout(std140, binding = 3) uniform Probe {
  float a;
  vec3 b;
  float c;
  vec2 d;
  mat4 e;
  float f[3];
  Disc discs[4];
  uint g;
  mat3 h;
  vec4 i;
} probe;
out vec4 o;
void main() {
  o = vec4(probe.a + probe.b.x + probe.c + probe.d.x + probe.e[0][0] + probe.f[2] + probe.discs[3].cos_inner
      + probe.discs[1].center.y + probe.discs[0].cos_outer + float(probe.g) + probe.h[0][0] + probe.i.x);
})";
  auto prog = link_program(vs, fs, "std140 probe");
  ASSERT_TRUE(prog) << prog.error().chain();
  Std140Layout disc;
  disc.field("center", Std140Type::Vec3);
  disc.field("cos_outer", Std140Type::Float);
  disc.field("cos_inner", Std140Type::Float);
  Std140Layout probe;
  probe.field("a", Std140Type::Float);
  probe.field("b", Std140Type::Vec3);
  probe.field("c", Std140Type::Float);
  probe.field("d", Std140Type::Vec2);
  probe.field("e", Std140Type::Mat4);
  probe.array("f", Std140Type::Float, 3);
  probe.array("discs", disc, 4);
  probe.field("g", Std140Type::UInt);
  probe.field("h", Std140Type::Mat3);
  probe.field("i", Std140Type::Vec4);
  const char* names[] = {"Probe.a", "Probe.b", "Probe.c", "Probe.d", "Probe.e", "Probe.f[0]",
                         "Probe.discs[0].center", "Probe.discs[0].cos_outer", "Probe.discs[1].center",
                         "Probe.discs[3].cos_inner", "Probe.g", "Probe.h", "Probe.i"};
  const char* paths[] = {"a", "b", "c", "d", "e", "f[0]", "discs[0].center", "discs[0].cos_outer",
                         "discs[1].center", "discs[3].cos_inner", "g", "h", "i"};
  constexpr int n = sizeof(names) / sizeof(names[0]);
  GLuint indices[n];
  glGetUniformIndices(prog->id(), n, names, indices);
  GLint offsets[n];
  glGetActiveUniformsiv(prog->id(), n, indices, GL_UNIFORM_OFFSET, offsets);
  for (int i = 0; i < n; ++i) {
    ASSERT_NE(indices[i], GL_INVALID_INDEX) << names[i];
    EXPECT_EQ(offsets[i], probe.offset_of(paths[i])) << names[i];
  }
  GLint strides[n];
  glGetActiveUniformsiv(prog->id(), n, indices, GL_UNIFORM_ARRAY_STRIDE, strides);
  EXPECT_EQ(strides[5], static_cast<GLint>(probe.find("f")->array_stride));
  const GLuint block = glGetUniformBlockIndex(prog->id(), "Probe");
  GLint block_size = 0;
  glGetActiveUniformBlockiv(prog->id(), block, GL_UNIFORM_BLOCK_DATA_SIZE, &block_size);
  EXPECT_EQ(block_size, static_cast<GLint>(probe.size()));
}

}  // namespace
}  // namespace engine::render
