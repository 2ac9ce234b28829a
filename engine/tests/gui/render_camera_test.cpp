// Cameras as a game sets them up through components: exposure for lights in
// lux, viewports, render layers, orthographic projection, overlays that
// neither clear nor draw gizmos, passes of plugins that post-process a view,
// and materials whose images are still on their way. Each picture is kept in
// the build's test-pictures folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/gizmo_config.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/testing/gl_render.hpp"

namespace engine::render {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::luma;

std::array<int, 3> rgb(const Image& img, int x, int y) {
  const auto p = img.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return {p[0], p[1], p[2]};
}

void expect_rgb(const Image& img, int x, int y, std::array<int, 3> want, int tolerance, const std::string& what) {
  const auto got = rgb(img, x, y);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(got[k], want[k], tolerance) << what << " at (" << x << ", " << y << ") channel " << k;
  }
}

// An app drawing into a hidden window, its picture taken after every view.
struct Scene {
  explicit Scene(glm::uvec2 size) {
    kelvo::testing::add_offscreen_render_plugins(app, {.size = size});
    grab = kelvo::testing::grab_after(app, CorePass::Tonemap);
  }
  World& world() { return app.world(); }
  Handle<Mesh> mesh(Mesh m) { return world().resource_mut<Assets<Mesh>>()->add(std::move(m)); }
  Handle<Material> material(const StandardMaterial& s) {
    return world().resource_mut<Assets<Material>>()->add(Material::from_standard(s));
  }
  static StandardMaterial unlit(glm::vec4 color) {
    StandardMaterial s;
    s.base_color = color;
    s.unlit = true;
    return s;
  }
  Image frame(const std::string& name) {
    app.update(16ms);
    if (auto kept = kelvo::testing::keep_picture(grab->picture, name); !kept) ADD_FAILURE() << kept.error().chain();
    return grab->picture;
  }

  App app;
  std::shared_ptr<kelvo::testing::Grab> grab;
};

Transform looking_from(glm::vec3 eye, glm::vec3 at) { return Transform::from_xyz(eye.x, eye.y, eye.z).looking_at(at, {0, 1, 0}); }

TEST(CameraExposure, ASunInLuxOverAWhitePlaneIsNeitherBlackNorClipped) {
  struct Case {
    float lux;
    std::optional<Exposure> exposure;
    float min_luma, max_luma;
  };
  const Case cases[] = {
      // What the picture was before cameras had an exposure: all white.
      {10000.0f, std::nullopt, 254.0f, 255.0f},
      // A stormy sky's sun and a bright summer one stay in the picture too.
      {1800.0f, Exposure{}, 30.0f, 120.0f},
      {10000.0f, Exposure{}, 100.0f, 220.0f},
      {30000.0f, Exposure{}, 170.0f, 250.0f},
      // A longer exposure brightens the same light.
      {1800.0f, Exposure{.ev100 = 10.0f}, 70.0f, 200.0f},
  };
  float last_default = 0.0f;
  for (const Case& c : cases) {
    const std::string name = fmt::format("exposure-{}lux-{}", c.lux, c.exposure ? c.exposure->ev100 : 0.0f);
    SCOPED_TRACE(name);
    Scene s({64, 64});
    StandardMaterial white;
    white.base_color = glm::vec4(1.0f);
    white.perceptual_roughness = 1.0f;
    s.world().insert_resource(AmbientLight{glm::vec3(1.0f), 0.0f});
    s.world().spawn(Transform{}, GlobalTransform{}, Mesh3d{s.mesh(Mesh::plane(10.0f))}, MeshMaterial3d{s.material(white)});
    const Entity camera = s.world().spawn(looking_from({0, 6, 0.001f}, {0, 0, 0}), GlobalTransform{}, Camera3d{}, Hdr{});
    if (c.exposure) s.world().insert(camera, *c.exposure);
    // Straight down onto the plane.
    s.world().spawn(looking_from({0, 0, 0}, {0, -1, 0.001f}), GlobalTransform{}, DirectionalLight{.illuminance = c.lux});
    const Image img = s.frame(name);
    const float l = luma(img, 32, 32);
    EXPECT_GE(l, c.min_luma);
    EXPECT_LE(l, c.max_luma);
    if (c.exposure && c.exposure->ev100 == Exposure{}.ev100) {
      EXPECT_GT(l, last_default) << "more light, brighter picture";
      last_default = l;
    }
  }
}

// Two cubes in one place, each on its own layer; two cameras side by side,
// each drawing one layer into its half of the window.
TEST(CameraViewports, TwoCamerasOnDifferentLayersShareOneWindow) {
  Scene s({128, 64});
  const Handle<Mesh> cube = s.mesh(Mesh::cube(0.5f));
  s.world().spawn(Transform{}, GlobalTransform{}, Mesh3d{cube}, MeshMaterial3d{s.material(Scene::unlit({1, 0, 0, 1}))},
                  RenderLayers::layer(1));
  s.world().spawn(Transform{}, GlobalTransform{}, Mesh3d{cube}, MeshMaterial3d{s.material(Scene::unlit({0, 1, 0, 1}))},
                  RenderLayers::layer(2));
  // On layer 0 (no component): drawn by neither camera.
  s.world().spawn(Transform::from_xyz(0, 0, -3), GlobalTransform{}, Mesh3d{s.mesh(Mesh::quad({50.0f, 50.0f}))},
                  MeshMaterial3d{s.material(Scene::unlit({1, 1, 1, 1}))});
  // Left: perspective, 4 units away. Right: orthographic, 4 units of height
  // seen from 60 units away, where a perspective camera would show a speck.
  s.world().spawn(looking_from({0, 0, 4}, {0, 0, 0}), GlobalTransform{}, RenderLayers::layer(1), Tonemapping::None,
                  Camera3d{.viewport = Viewport{{0, 0}, {64, 64}}, .clear_color = {0, 0, 0.2f, 1}});
  s.world().spawn(looking_from({0, 0, 60}, {0, 0, 0}), GlobalTransform{}, RenderLayers::layer(2), Tonemapping::None,
                  OrthographicProjection{.height = 4.0f, .near = 0.1f, .far = 100.0f},
                  Camera3d{.order = 1, .viewport = Viewport{{64, 0}, {64, 64}}, .clear_color = {0.2f, 0, 0.2f, 1}});
  const Image img = s.frame("viewports-layers");
  ASSERT_EQ(img.width, 128u);
  expect_rgb(img, 32, 32, {255, 0, 0}, 4, "left camera's cube");
  expect_rgb(img, 4, 4, {0, 0, 124}, 4, "left camera's clear colour");
  expect_rgb(img, 96, 32, {0, 255, 0}, 4, "right camera's cube");
  expect_rgb(img, 124, 60, {124, 0, 124}, 4, "right camera's clear colour");
  // The orthographic cube is a quarter of the view's height: 16 pixels.
  int green = 0;
  for (int x = 64; x < 128; ++x) green += rgb(img, x, 32)[1] > 128 ? 1 : 0;
  EXPECT_NEAR(green, 16, 2);
  // The cube is on neither camera's layers where they meet.
  int red_right = 0, green_left = 0;
  for (int x = 0; x < 64; ++x) green_left += rgb(img, x, 32)[1] > 128 ? 1 : 0;
  for (int x = 64; x < 128; ++x) red_right += rgb(img, x, 32)[0] > 128 ? 1 : 0;
  EXPECT_EQ(green_left, 0);
  EXPECT_EQ(red_right, 0);
}

// One white ground on two layers, a sun for each layer and a point light on
// the second: each camera is lit by the lights of its own layer.
TEST(CameraViewports, EachCameraIsLitByTheLightsOfItsLayers) {
  Scene s({128, 64});
  StandardMaterial white;
  white.perceptual_roughness = 1.0f;
  s.world().insert_resource(AmbientLight{glm::vec3(1.0f), 0.0f});
  s.world().spawn(Transform{}, GlobalTransform{}, Mesh3d{s.mesh(Mesh::plane(10.0f))}, MeshMaterial3d{s.material(white)},
                  RenderLayers::layer(1).with(2));
  const Transform down = looking_from({0, 0, 0}, {0, -1, 0.001f});
  s.world().spawn(down, GlobalTransform{}, DirectionalLight{.color = {1, 0, 0}}, RenderLayers::layer(1));
  s.world().spawn(down, GlobalTransform{}, DirectionalLight{.color = {0, 1, 0}}, RenderLayers::layer(2));
  s.world().spawn(Transform::from_xyz(0, 1, 0), GlobalTransform{},
                  PointLight{.color = {0, 0, 1}, .intensity = 20.0f, .range = 4.0f}, RenderLayers::layer(2));
  const Transform eye = looking_from({0, 6, 0.001f}, {0, 0, 0});
  s.world().spawn(eye, GlobalTransform{}, RenderLayers::layer(1), Tonemapping::None,
                  Camera3d{.viewport = Viewport{{0, 0}, {64, 64}}});
  s.world().spawn(eye, GlobalTransform{}, RenderLayers::layer(2), Tonemapping::None,
                  Camera3d{.order = 1, .viewport = Viewport{{64, 0}, {64, 64}}});
  const Image img = s.frame("lights-on-layers");
  const auto left = rgb(img, 32, 32), right = rgb(img, 96, 32);
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[1], 10);
  EXPECT_LT(left[2], 10);
  EXPECT_LT(right[0], 10);
  EXPECT_GT(right[1], 200);
  EXPECT_GT(right[2], 100);  // under the point light
}

// A camera over another one: it keeps the picture below where it draws
// nothing, and draws gizmo lines only when it is asked to.
TEST(CameraViewports, AnOverlayCameraNeitherClearsNorDrawsGizmos) {
  struct Case {
    bool base_gizmos, overlay_gizmos, line;
  };
  for (const Case c : {Case{false, false, false}, Case{false, true, true}, Case{true, false, true}}) {
    const std::string name = fmt::format("overlay-gizmos-{}-{}", c.base_gizmos, c.overlay_gizmos);
    SCOPED_TRACE(name);
    Scene s({64, 64});
    // The base camera's quad fills the left half, the overlay's the right.
    const Handle<Mesh> quad = s.mesh(Mesh::quad({0.5f, 1.0f}));
    s.world().spawn(Transform::from_xyz(-0.5f, 0, 0), GlobalTransform{}, Mesh3d{quad},
                    MeshMaterial3d{s.material(Scene::unlit({1, 0, 0, 1}))});
    s.world().spawn(Transform::from_xyz(0.5f, 0.5f, 0), GlobalTransform{}, Mesh3d{quad},
                    MeshMaterial3d{s.material(Scene::unlit({0, 1, 0, 1}))}, RenderLayers::layer(1));
    const Transform eye = looking_from({0, 0, 2.414f}, {0, 0, 0});  // 45°: the view spans -1..1
    s.world().spawn(eye, GlobalTransform{}, Tonemapping::None,
                    Camera3d{.clear_color = {0, 0, 0.2f, 1}, .gizmos = c.base_gizmos});
    s.world().spawn(eye, GlobalTransform{}, Tonemapping::None, RenderLayers::layer(1),
                    Camera3d{.order = 1, .clear_color = {1, 1, 1, 1}, .clear = false, .gizmos = c.overlay_gizmos});
    // A white line across the lower part of the picture.
    s.world().resource_mut<Gizmos>()->line({-1, -0.6f, 0.1f}, {1, -0.6f, 0.1f}, {1, 1, 1, 1});
    const Image img = s.frame(name);
    expect_rgb(img, 16, 24, {255, 0, 0}, 4, "the base camera's quad");
    expect_rgb(img, 48, 24, {0, 255, 0}, 4, "the overlay's quad");
    // Where the overlay draws nothing, the base camera's clear colour shows.
    expect_rgb(img, 48, 60, {0, 0, 124}, 4, "the base camera's clear colour");
    int white = 0;
    for (int y = 40; y < 56; ++y) white += rgb(img, 16, y)[1] > 200 ? 1 : 0;
    EXPECT_EQ(white > 0, c.line);
  }
}

// The gizmo lines switched off as a whole: a frame's lines are dropped, and
// they show again once switched back on.
TEST(CameraViewports, SwitchedOffGizmosDrawNoLine) {
  for (const bool enabled : {false, true}) {
    const std::string name = fmt::format("gizmos-enabled-{}", enabled);
    SCOPED_TRACE(name);
    Scene s({64, 64});
    s.world().spawn(looking_from({0, 0, 2.414f}, {0, 0, 0}), GlobalTransform{}, Tonemapping::None,
                    Camera3d{.clear_color = {0, 0, 0.2f, 1}});
    s.world().insert_resource(GizmoConfig{enabled});
    s.world().resource_mut<Gizmos>()->line({-1, -0.6f, 0.1f}, {1, -0.6f, 0.1f}, {1, 1, 1, 1});
    const Image img = s.frame(name);
    int white = 0;
    for (int y = 40; y < 56; ++y) white += rgb(img, 32, y)[1] > 200 ? 1 : 0;
    EXPECT_EQ(white > 0, enabled);
  }
}

// A plugin's pass that inverts the colours of views whose camera is marked,
// reading the view's picture (and depth) and writing the next one.
struct Inverted {
  bool skip_background = false;  // keep pixels where nothing was drawn (depth 0)
};

class InvertPass final : public RenderPass {
 public:
  kelvo::Result<void> init(Renderer& r) override {
    auto p = link_program(R"(#version 450 core
layout(location = 0) out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
  v_uv = p * 0.5 + 0.5;
  gl_Position = vec4(p, 0.0, 1.0);
})",
                          R"(#version 450 core
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(binding = 0) uniform sampler2D picture;
layout(binding = 1) uniform sampler2D depth;
layout(location = 0) uniform int u_skip_background;
void main() {
  vec4 c = texture(picture, v_uv);
  bool background = texture(depth, v_uv).r == 0.0;
  out_color = (u_skip_background != 0 && background) ? c : vec4(vec3(1.0) - c.rgb, c.a);
})",
                          "test invert");
    if (!p) return std::unexpected(p.error());
    program_ = std::move(*p);
    renderer_ = &r;
    return {};
  }
  void run(ViewContext& view) override {
    const World* world = view.frame.world;
    const Inverted* marked = world && view.desc.camera_entity ? world->get<Inverted>(*view.desc.camera_entity) : nullptr;
    if (!marked) return;
    const ViewContext::PostProcess pp = view.post_process();
    glUseProgram(program_.id());
    glBindTextureUnit(0, pp.source);
    glBindSampler(0, 0);
    glBindTextureUnit(1, pp.depth);
    glBindSampler(1, 0);
    glUniform1i(0, marked->skip_background ? 1 : 0);
    renderer_->draw_fullscreen_triangle();
    ++runs;
  }
  int runs = 0;

 private:
  GlProgram program_;
  Renderer* renderer_ = nullptr;
};

TEST(PluginPasses, APassPlacedAfterTheSceneOrTheToneCurveInvertsItsCamerasPicture) {
  enum class Place { AfterTonemap, BeforeBloom };
  struct Case {
    Place place;
    bool skip_background;
    std::array<int, 3> quad, background;  // in the marked camera's half
  };
  // The red quad is 1.0 red; the clear colour 0.2 blue (124 encoded). After
  // the tone curve the encoded picture is inverted, before it the linear one.
  const Case cases[] = {
      {Place::AfterTonemap, false, {0, 255, 255}, {255, 255, 131}},
      {Place::BeforeBloom, false, {0, 255, 255}, {255, 255, 231}},
      {Place::BeforeBloom, true, {0, 255, 255}, {0, 0, 124}},
  };
  for (const Case& c : cases) {
    const std::string name = fmt::format("invert-{}-{}", c.place == Place::AfterTonemap ? "display" : "scene",
                                         c.skip_background ? "quad" : "all");
    SCOPED_TRACE(name);
    int runs = 0;
    {
      Scene s({128, 64});
      auto pass = std::make_shared<InvertPass>();
      PassConfig& config = add_render_pass(s.app, "test_invert", pass);
      if (c.place == Place::AfterTonemap) {
        config.after(CorePass::Tonemap);
      } else {
        config.after(CorePass::Transparent).before(CorePass::Bloom);
      }
      s.world().spawn(Transform{}, GlobalTransform{}, Mesh3d{s.mesh(Mesh::quad({0.5f, 0.5f}))},
                      MeshMaterial3d{s.material(Scene::unlit({1, 0, 0, 1}))});
      const Transform eye = looking_from({0, 0, 2.414f}, {0, 0, 0});
      // Only the left camera is marked.
      s.world().spawn(eye, GlobalTransform{}, Hdr{}, Tonemapping::None, Inverted{c.skip_background},
                      Camera3d{.viewport = Viewport{{0, 0}, {64, 64}}, .clear_color = {0, 0, 0.2f, 1}});
      s.world().spawn(eye, GlobalTransform{}, Hdr{}, Tonemapping::None,
                      Camera3d{.order = 1, .viewport = Viewport{{64, 0}, {64, 64}}, .clear_color = {0, 0, 0.2f, 1}});
      const Image img = s.frame(name);
      expect_rgb(img, 32, 32, c.quad, 4, "marked camera's quad");
      expect_rgb(img, 4, 4, c.background, 4, "marked camera's background");
      expect_rgb(img, 96, 32, {255, 0, 0}, 4, "other camera's quad");
      expect_rgb(img, 68, 4, {0, 0, 124}, 4, "other camera's background");
      runs = pass->runs;
    }
    EXPECT_EQ(runs, 1);
  }
}

// A plugin's pass that draws a flat square over the output of views whose
// camera is marked, after the display picture is made.
struct Stamped {};

class StampPass final : public RenderPass {
 public:
  void run(ViewContext& view) override {
    const World* world = view.frame.world;
    if (!world || !view.desc.camera_entity || !world->get<Stamped>(*view.desc.camera_entity)) return;
    view.bind_output();
    glEnable(GL_SCISSOR_TEST);
    glScissor(view.output_offset.x + 4, view.output_offset.y + 4, 8, 8);
    glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }
};

// Pixels of two pictures that differ, and by how much at most.
std::string picture_difference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size()) return "sizes differ";
  int pixels = 0, most = 0;
  for (std::size_t i = 0; i < a.data.size(); i += 4) {
    int d = 0;
    for (std::size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(int(a.data[i + k]) - int(b.data[i + k])));
    pixels += d > 0 ? 1 : 0;
    most = std::max(most, d);
  }
  return pixels == 0 ? std::string() : fmt::format("{} pixels differ, by up to {}", pixels, most);
}

// The tone curve leaves the display picture where a pass after it reads it
// when such a pass read it the frame before. Frame by frame, as that pass
// comes and goes and another one draws over the output, each picture is the
// one the same passes give after a frame without a reader (the tone curve
// into the output): with FXAA and without, in a viewport away from the
// window's corner beside a camera that has no such pass, and for a camera
// laid over another one.
TEST(PluginPasses, APassAfterTheToneCurveSeesTheSamePictureAsItComesAndGoes) {
  struct Case {
    const char* name;
    bool fxaa;
    bool overlay;  // the marked camera draws over the one beside it without clearing
  };
  struct Step {
    bool invert, stamp;
  };
  // Each kind of frame first after a frame without a reader (the pictures
  // to match), then after one with it.
  const Step steps[] = {{false, false}, {false, true}, {true, false}, {true, false}, {false, false},
                        {true, true},   {true, true},  {false, true}, {true, false}};
  for (const Case& c : {Case{"plain", false, false}, Case{"fxaa", true, false}, Case{"overlay-fxaa", true, true}}) {
    SCOPED_TRACE(c.name);
    Scene s({128, 64});
    add_render_pass(s.app, "test_invert", std::make_shared<InvertPass>()).after(CorePass::Tonemap);
    add_render_pass(s.app, "test_stamp", std::make_shared<StampPass>())
        .after(CorePass::Tonemap)
        .before(CorePass::Screenshot);
    // A tilted quad: edges for FXAA to smooth.
    s.world().spawn(Transform::from_rotation(glm::angleAxis(0.5f, glm::vec3(0, 0, 1))), GlobalTransform{},
                    Mesh3d{s.mesh(Mesh::quad({0.5f, 0.5f}))}, MeshMaterial3d{s.material(Scene::unlit({1, 0, 0, 1}))});
    const Transform eye = looking_from({0, 0, 2.414f}, {0, 0, 0});
    s.world().spawn(eye, GlobalTransform{}, Hdr{}, Tonemapping::None,
                    Camera3d{.viewport = Viewport{{0, 0}, {c.overlay ? 128u : 64u, 64}}, .clear_color = {0, 0, 0.2f, 1}});
    const Entity marked = s.world().spawn(
        eye, GlobalTransform{}, Hdr{}, Tonemapping::None,
        Camera3d{.order = 1, .viewport = Viewport{{64, 0}, {64, 64}}, .clear_color = {0, 0.02f, 0, 1}, .clear = !c.overlay});
    if (c.fxaa) s.world().insert(marked, FxaaSettings{});
    std::map<std::pair<bool, bool>, std::pair<std::size_t, Image>> first;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const Step& step = steps[i];
      SCOPED_TRACE(fmt::format("frame {}: invert {}, stamp {}", i, step.invert, step.stamp));
      if (step.invert) {
        s.world().insert(marked, Inverted{});
      } else {
        s.world().remove<Inverted>(marked);
      }
      if (step.stamp) {
        s.world().insert(marked, Stamped{});
      } else {
        s.world().remove<Stamped>(marked);
      }
      const Image img = s.frame(fmt::format("display-held-{}-{}", c.name, i));
      const auto [at, fresh] = first.try_emplace({step.invert, step.stamp}, i, img);
      if (fresh) {
        // What the passes make, on a frame the tone curve wrote into the output.
        expect_rgb(img, 4, 4, {0, 0, 124}, 4, "the camera beside the marked one");
        if (!c.overlay) {
          const std::array<int, 3> green = step.invert ? std::array{255, 216, 255} : std::array{0, 39, 0};
          expect_rgb(img, 124, 60, green, 4, "the marked camera's clear colour");
        }
        const std::array<int, 3> quad = step.invert ? std::array{0, 255, 255} : std::array{255, 0, 0};
        expect_rgb(img, 96, 32, quad, 4, "the marked camera's quad");
        if (step.stamp) expect_rgb(img, 72, 56, {255, 255, 0}, 0, "the stamp");
        continue;
      }
      EXPECT_EQ(picture_difference(img, at->second.second), "") << "against frame " << at->second.first;
    }
  }
}

// A camera without HDR keeps its scene in 8 bits a channel, encoded: every
// level the scene holds reaches the window as it is, each channel on its own.
TEST(CameraImages, AViewWithoutHdrShowsEveryLevelOfItsSceneAsItIs) {
  Scene s({256, 8});
  Image strip = Image::blank(256, 1);
  const auto channels = [](int x) { return std::array<int, 3>{x, 255 - x, (x * 7 + 100) % 256}; };
  for (int x = 0; x < 256; ++x) {
    const auto c = channels(x);
    for (int k = 0; k < 3; ++k) strip.data[std::size_t(x) * 4 + std::size_t(k)] = static_cast<std::uint8_t>(c[k]);
    strip.data[std::size_t(x) * 4 + 3] = 255;
  }
  strip.sampler.mag_filter = strip.sampler.min_filter = FilterMode::Nearest;
  StandardMaterial m = Scene::unlit({1, 1, 1, 1});
  m.base_color_texture = s.world().resource_mut<Assets<Image>>()->add(std::move(strip));
  // The strip fills the view exactly, a texel a pixel.
  s.world().spawn(Transform{}, GlobalTransform{}, Mesh3d{s.mesh(Mesh::quad({32.0f, 1.0f}))},
                  MeshMaterial3d{s.material(m)});
  s.world().spawn(looking_from({0, 0, 10}, {0, 0, 0}), GlobalTransform{}, Tonemapping::None,
                  OrthographicProjection{.height = 2.0f, .near = 0.0f, .far = 100.0f}, Camera3d{});
  s.frame("levels-without-hdr");
  const Image img = s.frame("levels-without-hdr");
  int wrong = 0;
  for (int x = 0; x < 256; ++x) {
    const auto got = rgb(img, x, 4);
    if (got != channels(x) && ++wrong <= 8)
      ADD_FAILURE() << "level at x " << x << ": " << got[0] << " " << got[1] << " " << got[2];
  }
  EXPECT_EQ(wrong, 0);
}

// A material whose texture has not arrived samples white until it does, not
// the texture another material left bound.
TEST(SlowImages, AMaterialWaitingForItsImageDrawsItsBaseColour) {
  Scene s({64, 64});
  auto& images = *s.world().resource_mut<Assets<Image>>();
  StandardMaterial red = Scene::unlit({1, 1, 1, 1});
  red.base_color_texture = images.add(Image::solid(2, 2, 255, 0, 0, 255));
  StandardMaterial waiting = Scene::unlit({1, 1, 0, 1});  // yellow × the texture
  const Handle<Image> slow = images.reserve_handle();
  waiting.base_color_texture = slow;
  const Handle<Mesh> quad = s.mesh(Mesh::quad({0.5f, 1.0f}));
  s.world().spawn(Transform::from_xyz(-0.5f, 0, 0), GlobalTransform{}, Mesh3d{quad}, MeshMaterial3d{s.material(red)});
  s.world().spawn(Transform::from_xyz(0.5f, 0, 0), GlobalTransform{}, Mesh3d{quad}, MeshMaterial3d{s.material(waiting)});
  s.world().spawn(looking_from({0, 0, 2.414f}, {0, 0, 0}), GlobalTransform{}, Tonemapping::None, Camera3d{});
  // Twice: the second frame starts with whatever the first left bound.
  s.frame("slow-image-waiting");
  const Image waiting_img = s.frame("slow-image-waiting");
  expect_rgb(waiting_img, 16, 32, {255, 0, 0}, 4, "the textured quad");
  expect_rgb(waiting_img, 48, 32, {255, 255, 0}, 4, "the quad waiting for its texture");
  // The image arrives: the quad shows it.
  s.world().resource_mut<Assets<Image>>()->insert(slow.id(), Image::solid(2, 2, 0, 255, 255, 255));
  const Image arrived = s.frame("slow-image-arrived");
  expect_rgb(arrived, 48, 32, {0, 255, 0}, 4, "the quad with its texture");
}

}  // namespace
}  // namespace engine::render

namespace engine::render {
namespace {

// A camera drawing into an image: cleared to a see-through colour, the image
// keeps the alpha of what the scene covered, with the colour itself (not
// multiplied by it); cleared opaque, it stays opaque everywhere.
TEST(CameraImages, AnImageClearedSeeThroughKeepsTheSceneCoverageAsAlpha) {
  struct Case {
    const char* name;
    glm::vec4 clear;
    int corner_alpha;
  };
  for (const Case& c : {Case{"image-see-through", {0, 0, 0, 0}, 0}, Case{"image-opaque", {0, 0, 0.2f, 1}, 255}}) {
    SCOPED_TRACE(c.name);
    Scene s({32, 32});
    const Handle<Image> target = s.world().resource_mut<Assets<Image>>()->add(Image::blank(64, 64));
    s.world().spawn(Transform{}, GlobalTransform{}, Mesh3d{s.mesh(Mesh::cube(0.5f))},
                    MeshMaterial3d{s.material(Scene::unlit({1, 0, 0, 1}))});
    s.world().spawn(looking_from({0, 0, 10}, {0, 0, 0}), GlobalTransform{}, Tonemapping::None,
                    OrthographicProjection{.height = 2.0f, .near = 0.0f, .far = 100.0f},
                    Camera3d{.target_image = target, .clear_color = c.clear});
    const auto path = kelvo::testing::picture_path(c.name);
    std::filesystem::remove(path);
    s.world().resource_mut<ScreenshotRequests>()->save_image_to(target, path);
    s.app.update(16ms);
    flush_screenshots(s.world());
    auto img = read_png(path);
    ASSERT_TRUE(img) << img.error().chain();
    EXPECT_EQ(img->pixel_rgba8(1, 1)[3], c.corner_alpha);
    EXPECT_EQ(img->pixel_rgba8(62, 62)[3], c.corner_alpha);
    const auto mid = img->pixel_rgba8(32, 32);
    EXPECT_EQ(mid[3], 255);
    EXPECT_GT(mid[0], 250);
    EXPECT_LT(mid[1], 5);
  }
}

// A picture handed to code rather than to a file: the same read-back pixels,
// once, and no file or count of the renderer's own.
TEST(CameraImages, APictureGoesToItsSinkOnce) {
  Scene s({32, 32});
  const Handle<Image> target = s.world().resource_mut<Assets<Image>>()->add(Image::blank(64, 64));
  s.world().spawn(Transform{}, GlobalTransform{}, Mesh3d{s.mesh(Mesh::cube(0.5f))},
                  MeshMaterial3d{s.material(Scene::unlit({0, 1, 0, 1}))});
  s.world().spawn(looking_from({0, 0, 10}, {0, 0, 0}), GlobalTransform{}, Tonemapping::None,
                  OrthographicProjection{.height = 2.0f, .near = 0.0f, .far = 100.0f},
                  Camera3d{.target_image = target, .clear_color = {0, 0, 0, 0}});
  auto got = std::make_shared<std::vector<Image>>();
  s.world().resource_mut<ScreenshotRequests>()->deliver_image_to(target, [got](Image picture) {
    got->push_back(std::move(picture));
  });
  s.app.update(16ms);
  s.app.update(16ms);
  flush_screenshots(s.world());
  ASSERT_EQ(got->size(), 1u);
  const Image& picture = got->front();
  EXPECT_EQ(picture.width, 64u);
  EXPECT_EQ(picture.height, 64u);
  EXPECT_EQ(picture.format, ImageFormat::Rgba8UnormSrgb);
  EXPECT_EQ(picture.pixel_rgba8(1, 1)[3], 0);
  const auto mid = picture.pixel_rgba8(32, 32);
  EXPECT_EQ(mid[3], 255);
  EXPECT_GT(mid[1], 250);
  EXPECT_LT(mid[0], 5);
  const auto* diag = s.world().resource<RenderDiagnostics>();
  ASSERT_TRUE(diag);
  EXPECT_EQ(diag->screenshots_written + diag->screenshots_failed, 0u);
}

}  // namespace
}  // namespace engine::render
