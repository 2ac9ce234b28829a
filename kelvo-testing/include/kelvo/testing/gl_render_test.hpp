#pragma once
// The GoogleTest fixture over `OffscreenRenderer` (gl_render.hpp): one
// context and renderer per test suite, a black target of W x H before each
// test.
//
//   class OutlineRender : public kelvo::testing::GlRenderTest<96> {};
//   TEST_F(OutlineRender, ...) {
//     renderer_->set_mesh(1, Mesh::cube(0.5f));
//     Frame f;
//     f.views.push_back(gl_->view_from({0, 0, 4}, {0, 0, 0}));
//     const Image picture = gl_->draw(f);
//   }

#include <gtest/gtest.h>

#include <memory>

#include "kelvo/testing/gl_render.hpp"

namespace kelvo::testing {

template <int W, int H = W>
class GlRenderTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = W;
  static constexpr int kHeight = H;
  static constexpr engine::render::AssetKey kTarget = OffscreenRenderer::kTarget;

  static void SetUpTestSuite() { set_up_suite(); }
  // For a suite's own SetUpTestSuite: the renderer reading `options`' shaders.
  static void set_up_suite(engine::render::RendererOptions options = {}) {
    auto gl = OffscreenRenderer::create({W, H}, std::move(options));
    ASSERT_TRUE(gl) << gl.error().chain();
    gl_ = gl->release();
    renderer_ = &gl_->renderer();
  }
  static void TearDownTestSuite() {
    delete gl_;
    gl_ = nullptr;
    renderer_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(gl_, nullptr);
    auto ok = gl_->reset_target();
    ASSERT_TRUE(ok) << ok.error().chain();
  }

  static inline OffscreenRenderer* gl_ = nullptr;
  static inline engine::render::Renderer* renderer_ = nullptr;
};

}  // namespace kelvo::testing
