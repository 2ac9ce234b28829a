// A plugin adds its own render passes, one into the HDR scene before the
// transparent items and one over the tonemapped picture, without anything of
// the renderer's changed for it.

#include <gtest/gtest.h>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/gl_render.hpp"

namespace engine::render {
namespace {

// A flat-coloured rectangle (clip-space x and y from `rect.xy` to `rect.zw`).
class QuadPass final : public RenderPass {
 public:
  QuadPass(glm::vec4 color, glm::vec4 rect, bool into_scene) : color_(color), rect_(rect), into_scene_(into_scene) {}

  kelvo::Result<void> init(Renderer&) override {
    auto p = link_program(R"(#version 450 core
layout(location = 0) uniform vec4 u_rect;
void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(mix(u_rect.xy, u_rect.zw, corner), 0.5, 1.0);
})",
                          R"(#version 450 core
layout(location = 1) uniform vec4 u_color;
layout(location = 0) out vec4 out_color;
void main() { out_color = u_color; })",
                          "test quad");
    if (!p) return std::unexpected(p.error());
    program_ = std::move(*p);
    vao_ = make_vertex_array();
    return {};
  }

  void run(ViewContext& view) override {
    if (into_scene_) {
      view.bind_scene();
    } else {
      view.bind_output();
    }
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glUseProgram(program_.id());
    glUniform4f(0, rect_.x, rect_.y, rect_.z, rect_.w);
    glUniform4f(1, color_.x, color_.y, color_.z, color_.w);
    glBindVertexArray(vao_.id());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    ++runs;
  }

  int runs = 0;

 private:
  glm::vec4 color_, rect_;
  bool into_scene_;
  GlProgram program_;
  GlVertexArray vao_;
};

struct QuadPassesPlugin {
  // Left half: a red quad in the scene, tonemapped with it.
  std::shared_ptr<QuadPass> in_scene =
      std::make_shared<QuadPass>(glm::vec4(1, 0, 0, 1), glm::vec4(-1, -1, 0, 1), true);
  // Centre: a green quad over the display picture, never tonemapped.
  std::shared_ptr<QuadPass> overlay =
      std::make_shared<QuadPass>(glm::vec4(0, 1, 0, 1), glm::vec4(-0.25f, -0.25f, 0.25f, 0.25f), false);
  void build(App& app) {
    add_render_pass(app, "test_scene_quad", in_scene).after(CorePass::Opaque).before(CorePass::Transparent);
    add_render_pass(app, "test_overlay_quad", overlay).after(CorePass::Tonemap);
  }
};

TEST(RenderPassPlugin, PassesAfterTonemappingAndInTheSceneDrawWhereTheyArePlaced) {
  Image shot;
  int overlay_runs = 0, scene_runs = 0;
  {
    QuadPassesPlugin quads;
    App app;
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {64, 64}});
    app.add_plugins(quads);
    // ACES turns the red quad's 1.0 into something darker; the overlay after
    // it stays pure.
    app.world().spawn(Transform{}, GlobalTransform{}, Camera3d{.clear_color = {0.0f, 0.0f, 0.2f, 1.0f}}, Hdr{},
                      Tonemapping::AcesFitted);
    auto grab = kelvo::testing::grab_after(app, CorePass::Tonemap);
    app.update(std::chrono::milliseconds(16));
    shot = grab->picture;
    overlay_runs = quads.overlay->runs;
    scene_runs = quads.in_scene->runs;
    // The passes' GL objects go with the renderer, while its context lives.
    quads.overlay.reset();
    quads.in_scene.reset();
  }
  ASSERT_EQ(shot.width, 64u);
  const auto centre = shot.pixel_rgba8(32, 32);
  const auto left = shot.pixel_rgba8(8, 8);
  const auto right = shot.pixel_rgba8(56, 56);
  EXPECT_EQ(centre[0], 0);
  EXPECT_EQ(centre[1], 255);
  EXPECT_EQ(centre[2], 0);
  // ACES(1.0) is about 0.80, 231 once sRGB-encoded.
  EXPECT_NEAR(left[0], 231, 6);
  EXPECT_LT(left[2], 5);
  EXPECT_LT(right[0], 5);
  EXPECT_GT(right[2], 40);
  EXPECT_EQ(overlay_runs, 1);
  EXPECT_EQ(scene_runs, 1);
}

}  // namespace
}  // namespace engine::render
