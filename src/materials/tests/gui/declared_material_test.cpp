// A material that exists only as one declaration (a record, a table, a
// shader) drawn on a quad with Mesa's software rasteriser: what it writes
// reaches its shader, and GL lays its blocks out as the declaration does.

#include <gtest/gtest.h>

#include <filesystem>
#include <glm/gtc/matrix_transform.hpp>

#include "../swatch_material.hpp"
#include "gl_blocks.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/engine/render/shader.hpp"
#include "kelvo/testing/gl_render_test.hpp"
#include "materials/material.hpp"

namespace materials::fixture {
namespace {

using namespace engine::render;

constexpr int kSize = 32;

class DeclaredMaterial : public kelvo::testing::GlRenderTest<kSize> {
 protected:
  static void SetUpTestSuite() {
    RendererOptions o;
    // The game's shaders, and the one of the material under test.
    o.shaders = [assets = directory_resolver(kelvo::testing::source_shaders())](
                    std::string_view name) -> kelvo::Result<std::string> {
      if (name == SwatchMaterial::type.fragment) return std::string(SWATCH_SHADER);
      return assets(name);
    };
    set_up_suite(std::move(o));
  }

  // The centre pixel of a quad filling the view.
  static std::array<std::uint8_t, 4> draw(const Material& material) {
    static AssetKey next = 2u << 30;
    const AssetKey mk = ++next, tk = ++next;
    Mesh quad;
    quad.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    quad.normals.assign(4, {0, 0, 1});
    quad.indices = std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3};
    renderer_->set_mesh(mk, quad);
    auto set = renderer_->set_material(tk, material);
    EXPECT_TRUE(set) << (set ? "" : set.error().chain());
    Frame f;
    ViewDesc v;
    v.camera.world_from_view = glm::inverse(glm::lookAt(glm::vec3(0, 0, 2), glm::vec3(0), {0, 1, 0}));
    v.projection.fov_y = glm::radians(45.0f);
    v.projection.near = 0.1f;
    v.target_image = kTarget;
    v.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
    v.tonemapping = Tonemapping::None;
    f.views.push_back(v);
    DrawItem item;
    item.mesh = mk;
    item.material = tk;
    f.items.push_back(item);
    renderer_->render(f, {kSize, kSize});
    auto img = renderer_->read_image(kTarget);
    EXPECT_TRUE(img);
    renderer_->remove_mesh(mk);
    renderer_->remove_material(tk);
    return img ? img->pixel_rgba8(kSize / 2, kSize / 2) : std::array<std::uint8_t, 4>{};
  }

  // A handle of the image, uploaded under its id.
  static engine::Handle<Image> add_image(Image img) {
    static engine::Assets<Image> store;
    auto h = store.add(std::move(img));
    EXPECT_TRUE(renderer_->set_image(h.id().value, *store.get(h)));
    return h;
  }
};

TEST_F(DeclaredMaterial, DrawsWithItsUniformsAtGlsOffsets) {
  SwatchMaterial s;
  s.tint = {0.5f, 1.5f, -2.0f, 3.0f};
  s.quality = {0.5f, 0.0f, 0.0f, 0.0f};
  s.palette.pick = 2;
  s.palette.gain = 2.0f;
  s.palette.shade = {-1.0f, 0.5f, 4.0f};
  s.palette.swatches[2] = {{0.25f, 0.5f, 0.75f}, 0.125f};
  s.palette.swatches[3] = {{8.0f, 9.0f, 10.0f}, 11.0f};
  s.pattern = add_image(Image::solid(2, 2, 255, 0, 255, 255));
  Material m = material(s, StandardMaterial{});
  using Pixel = std::array<std::uint8_t, 4>;
  EXPECT_EQ(draw(m), (Pixel{255, 255, 255, 255}));

  auto prog = renderer_->program(SwatchMaterial::type.vertex, SwatchMaterial::type.fragment, {"VARYING_ALL"});
  ASSERT_TRUE(prog) << prog.error().chain();
  expect_program_matches_declaration<SwatchMaterial>(*prog);

  // Typed writes reach the same blocks: another swatch picked fails the
  // record's check alone; quality 0 takes the cheap variant.
  Palette other = s.palette;
  other.pick = 1;
  set<&SwatchMaterial::palette>(m, other);
  EXPECT_EQ(draw(m), (Pixel{0, 255, 255, 255}));
  set<&SwatchMaterial::palette>(m, s.palette);
  set<&SwatchMaterial::quality>(m, glm::vec4(0.0f));
  EXPECT_EQ(draw(m), (Pixel{0, 0, 0, 255}));
}

}  // namespace
}  // namespace materials::fixture
