// The tree material drawing the stand-in trees with Mesa's software
// rasteriser: a full model (green crown over a brown trunk), the impostor
// cards (each layer the picture of its own model, cut out around it), and a
// deciduous crown in winter. The pictures are kept for a look.

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "kelvo/engine/asset.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/gl_render_test.hpp"
#include "kelvo/vfs/vfs.hpp"
#include "materials/material.hpp"
#include "standins/trees.hpp"
#include "../support.hpp"
#include "trees/catalogue.hpp"
#include "trees/lighting.hpp"
#include "trees/meshes.hpp"

namespace trees {
namespace {

using namespace engine::render;

constexpr int kSize = 160;
constexpr float R = 12742.0f;

// The stand-in trees imported and baked once for the suite.
const tree_models::TreeModelCatalogue& catalogue() {
  static const tree_models::TreeModelCatalogue c = [] {
    trees_test::Installation inst;
    kelvo::testing::CwdGuard cwd;
    std::filesystem::current_path(inst.root());
    return tree_models::load_catalogue(vfs::Vfs{}, tree_models::TREE_MODEL_SPECS, [](std::string_view line) {
      if (line.find("ERRORE") != std::string_view::npos) ADD_FAILURE() << line;
    });
  }();
  return c;
}

class TreeRender : public kelvo::testing::GlRenderTest<kSize> {
 protected:
  static engine::Handle<Image> add_image(Image img) {
    static engine::Assets<Image> store;
    auto h = store.add(std::move(img));
    EXPECT_TRUE(renderer_->set_image(h.id().value, *store.get(h)));
    return h;
  }
  static Image atlas_image() {
    const std::vector<std::uint8_t> rgb = standins::trees::atlas_pixels();
    Image img = Image::blank(standins::trees::ATLAS_SIZE, standins::trees::ATLAS_SIZE);
    for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
      img.data[4 * i] = rgb[3 * i];
      img.data[4 * i + 1] = rgb[3 * i + 1];
      img.data[4 * i + 2] = rgb[3 * i + 2];
      img.data[4 * i + 3] = 255;
    }
    img.sampler.mag_filter = img.sampler.min_filter = FilterMode::Nearest;
    return img;
  }
  // The tree material with the stand-in atlas and pictures, the sun over the
  // camera's shoulder, no fading, in summer (or in the north's winter).
  static Material tree_material(bool winter, bool night = false, glm::vec2 fade = {1e5f, 2e5f}) {
    static const engine::Handle<Image> atlas = add_image(atlas_image());
    static const engine::Handle<Image> pictures = add_image(impostor_image(catalogue()));
    materials::TreeMaterial m = initial_tree_material();
    m.atlas = atlas;
    m.impostor = pictures;
    // By night the sun stands below the other side of the planet.
    m.sun = glm::vec4(glm::normalize(night ? glm::vec3(-0.3f, 0.6f, -1.0f) : glm::vec3(0.3f, -0.6f, 1.0f)), 0.4f);
    m.lod = {fade.x, fade.y, 0.5f, 0.0f};
    m.season = {winter ? 1.0f : -1.0f, 0.0f, 0.0f, 0.0f};
    return materials::material(m);
  }

  // A tree of 2 units standing on the planet at (0, 100, R), in the northern
  // hemisphere, its up along +z, seen from the side (from -y).
  static glm::mat4 standing() {
    glm::mat4 t = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 100.0f, R));
    t = glm::rotate(t, glm::radians(90.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    return glm::scale(t, glm::vec3(2.0f));
  }
  static ViewDesc side_view() {
    return gl_->view_from({0.0f, 100.0f - 4.2f, R + 1.0f}, {0.0f, 100.0f, R + 1.0f}, {0, 0, 1});
  }
  // The same tree seen from its other side (from +y).
  static ViewDesc back_view() {
    return gl_->view_from({0.0f, 100.0f + 4.2f, R + 1.0f}, {0.0f, 100.0f, R + 1.0f}, {0, 0, 1});
  }

  static Image draw(const Mesh& mesh, const Material& material, const ViewDesc& view = side_view()) {
    static AssetKey next = 3u << 30;
    const AssetKey mk = ++next, tk = ++next;
    renderer_->set_mesh(mk, mesh);
    auto set = renderer_->set_material(tk, material);
    EXPECT_TRUE(set) << (set ? "" : set.error().chain());
    Frame f;
    f.views.push_back(view);
    DrawItem item;
    item.mesh = mk;
    item.material = tk;
    item.world_from_local = standing();
    f.items.push_back(item);
    const Image img = gl_->draw(f);
    renderer_->remove_mesh(mk);
    renderer_->remove_material(tk);
    return img;
  }
  // The picture's pixel where a point of the model (unit height) lands.
  static std::array<std::uint8_t, 4> at(const Image& img, glm::vec3 local, const ViewDesc& view = side_view()) {
    const glm::vec2 p = gl_->project(view, glm::vec3(standing() * glm::vec4(local, 1.0f)));
    return img.pixel_rgba8(static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y));
  }
};

bool green(const std::array<std::uint8_t, 4>& p) { return p[1] > p[0] + 10 && p[1] > p[2] + 10; }
bool brown(const std::array<std::uint8_t, 4>& p) { return p[0] > p[1] + 5 && p[1] > p[2] + 5; }
bool background(const std::array<std::uint8_t, 4>& p) { return p[0] + p[1] + p[2] < 8; }

TEST_F(TreeRender, AModelShowsItsGreenCrownOverItsBrownTrunk) {
  const tree_models::TreeModel& round = catalogue().models[3];
  const Image summer = draw(model_mesh(round), tree_material(false));
  (void)kelvo::testing::keep_picture(summer, "trees_model_summer");
  // Crown in the upper part, trunk at the foot, the sky beside the trunk.
  const auto crown = at(summer, {0.0f, 0.75f, 0.0f});
  const auto trunk = at(summer, {0.0f, 0.1f, 0.0f});
  EXPECT_TRUE(green(crown)) << int(crown[0]) << " " << int(crown[1]) << " " << int(crown[2]);
  EXPECT_TRUE(brown(trunk)) << int(trunk[0]) << " " << int(trunk[1]) << " " << int(trunk[2]);
  EXPECT_TRUE(background(at(summer, {0.35f, 0.05f, 0.0f})));

  // In the north's winter the deciduous crown turns; the trunk does not.
  const Image winter = draw(model_mesh(round), tree_material(true));
  (void)kelvo::testing::keep_picture(winter, "trees_model_winter");
  const auto bare = at(winter, {0.0f, 0.75f, 0.0f});
  EXPECT_GT(bare[0] - bare[1], crown[0] - crown[1] + 20) << int(bare[0]) << " " << int(bare[1]);
  const auto trunk_w = at(winter, {0.0f, 0.1f, 0.0f});
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(trunk_w[k], trunk[k], 2);
  // By night the crown is dark as the ground around it, not lit by its
  // ambient term alone.
  const Image night = draw(model_mesh(round), tree_material(false, true));
  (void)kelvo::testing::keep_picture(night, "trees_model_night");
  const auto dark = at(night, {0.0f, 0.75f, 0.0f});
  auto luma = [](const std::array<std::uint8_t, 4>& p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; };
  EXPECT_LT(luma(dark), luma(crown) * 0.35) << int(dark[0]) << " " << int(dark[1]) << " " << int(dark[2]);
  EXPECT_FALSE(background(dark));
  // An evergreen keeps its green.
  const tree_models::TreeModel& fir = catalogue().models[9];
  const auto fir_summer = at(draw(model_mesh(fir), tree_material(false)), {0.0f, 0.6f, 0.0f});
  const auto fir_winter = at(draw(model_mesh(fir), tree_material(true)), {0.0f, 0.6f, 0.0f});
  EXPECT_TRUE(green(fir_winter));
  EXPECT_NEAR(fir_winter[0] - fir_winter[1], fir_summer[0] - fir_summer[1], 12);
}

TEST_F(TreeRender, EachCardShowsItsOwnModelsPictureCutOutAroundIt) {
  const tree_models::TreeModelCatalogue& c = catalogue();
  for (std::uint16_t i : {0, 7, 9, 15, 20}) {
    SCOPED_TRACE(tree_models::TREE_MODEL_SPECS[i].file);
    const tree_models::TreeModel& m = c.models[i];
    const Image card = draw(card_mesh(m, i), tree_material(false));
    (void)kelvo::testing::keep_picture(card, fmt::format("trees_card_{}", i));
    // Over a grid of the layer's texels: opaque ones drawn in their own
    // hue, see-through ones cut out.
    const std::uint8_t* layer = c.impostor_pixels.data() + tree_models::IMPOSTOR_LAYER_BYTES * i;
    const float span = std::max(std::max(m.bounds_max.x - m.bounds_min.x, m.bounds_max.z - m.bounds_min.z), 0.0001f);
    const float cx = (m.bounds_min.x + m.bounds_max.x) / 2.0f, cz = (m.bounds_min.z + m.bounds_max.z) / 2.0f;
    int checked = 0, agree = 0, opaque = 0;
    for (int ty = 2; ty < 64; ty += 4) {
      for (int tx = 2; tx < 64; tx += 4) {
        const std::uint8_t* texel = layer + 4 * (tx + 64 * ty);
        if (texel[3] > 100 && texel[3] < 240) continue;  // the rim: either may be right
        const glm::vec3 local(cx + ((tx + 0.5f) / 64.0f - 0.5f) * span,
                              m.bounds_min.y + (1.0f - (ty + 0.5f) / 64.0f) * (m.bounds_max.y - m.bounds_min.y), cz);
        const auto px = at(card, local);
        ++checked;
        if (texel[3] < 100) {
          agree += background(px) ? 1 : 0;
        } else {
          ++opaque;
          const std::array<std::uint8_t, 4> baked{texel[0], texel[1], texel[2], 255};
          agree += !background(px) && green(px) == green(baked) && brown(px) == brown(baked) ? 1 : 0;
        }
      }
    }
    EXPECT_GT(opaque, 4);
    EXPECT_GE(agree, checked * 9 / 10) << agree << " of " << checked;
  }
}

// A card's crossed quads are lit as the ground they stand on, from whichever
// side the camera sees them: a far forest shows no crowns split into a light
// and a dark half.
TEST_F(TreeRender, ACardIsLitAlikeFromEitherSide) {
  const tree_models::TreeModel& m = catalogue().models[3];
  // Beside the middle, off the quad seen edge-on.
  const glm::vec3 crown(0.35f * m.bounds_min.x + 0.65f * m.bounds_max.x, m.bounds_min.y + 0.7f * (m.bounds_max.y - m.bounds_min.y),
                        (m.bounds_min.z + m.bounds_max.z) / 2.0f);
  const Image front = draw(card_mesh(m, 3), tree_material(false));
  const Image back = draw(card_mesh(m, 3), tree_material(false), back_view());
  (void)kelvo::testing::keep_picture(back, "trees_card_3_back");
  const auto f = at(front, crown), b = at(back, crown, back_view());
  ASSERT_TRUE(green(f)) << int(f[0]) << " " << int(f[1]) << " " << int(f[2]);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], f[k], 4) << k;
}

// Between the fade's two distances a tree is dithered away, pixel by pixel:
// the pixels it keeps are those it has without the fade, byte for byte (but
// the few where the fade leaves out a near surface of the tree and a farther
// one shows), and beyond the far one it leaves no pixel at all. The camera
// stands 4.2 units from the tree.
TEST_F(TreeRender, TheFadeOnlyLeavesOutPixels) {
  const tree_models::TreeModel& round = catalogue().models[3];
  for (const auto& [name, mesh] : {std::pair{"model", model_mesh(round)}, std::pair{"card", card_mesh(round, 3)}}) {
    SCOPED_TRACE(name);
    const Image whole = draw(mesh, tree_material(false));
    const Image half = draw(mesh, tree_material(false, false, {2.0f, 6.4f}));
    const Image gone = draw(mesh, tree_material(false, false, {1.0f, 2.0f}));
    (void)kelvo::testing::keep_picture(half, fmt::format("trees_{}_fading", name));
    ASSERT_EQ(whole.data.size(), half.data.size());
    std::size_t drawn = 0, kept = 0, changed = 0, left = 0;
    for (std::uint32_t y = 0; y < whole.height; ++y) {
      for (std::uint32_t x = 0; x < whole.width; ++x) {
        const auto w = whole.pixel_rgba8(x, y), h = half.pixel_rgba8(x, y), g = gone.pixel_rgba8(x, y);
        left += g != gone.pixel_rgba8(0, 0);
        if (w == whole.pixel_rgba8(0, 0)) continue;  // the background
        ++drawn;
        if (h == w) ++kept;
        else if (h != half.pixel_rgba8(0, 0)) ++changed;
      }
    }
    EXPECT_GT(drawn, 200u);
    EXPECT_LE(changed, drawn / 50) << "pixels the fade kept in another colour";
    EXPECT_GT(kept, drawn / 4) << kept << " of " << drawn;
    EXPECT_LT(kept, drawn * 3 / 4) << kept << " of " << drawn;
    EXPECT_EQ(left, 0u) << "pixels of a tree beyond the fade";
  }
}

// Drawn by the programs fitted to them (a model's or a card's side of the
// shader alone, and no fade for a tree wholly nearer than its start), the
// trees give the pictures the full program gives, byte for byte: near and
// fading, by day, by night and in winter, models and cards.
TEST_F(TreeRender, TheFittedProgramsDrawTheFullProgramsPictures) {
  const tree_models::TreeModel& round = catalogue().models[3];
  const struct {
    const char* what;
    bool winter, night;
    glm::vec2 fade;
  } looks[] = {
      {"near, by day", false, false, {1e5f, 2e5f}},
      {"near, in winter", true, false, {1e5f, 2e5f}},
      {"near, by night", false, true, {1e5f, 2e5f}},
      {"fading", false, false, {2.0f, 6.4f}},
      {"the fade starting just beyond it", false, false, {6.0f, 12.0f}},
  };
  // Programs the fitted draws built that the full ones did not.
  std::size_t own_programs = 0;
  for (const auto& [name, mesh] : {std::pair{"model", model_mesh(round)}, std::pair{"card", card_mesh(round, 3)}}) {
    for (const auto& l : looks) {
      SCOPED_TRACE(fmt::format("{}, {}", name, l.what));
      Material fitted = tree_material(l.winter, l.night, l.fade);
      fit_render_forms(fitted, glm::vec4(0.0f), {l.fade.x, l.fade.y, 0.5f, 0.0f});
      renderer_->keep_full_programs(true);
      const Image full = draw(mesh, fitted);
      renderer_->keep_full_programs(false);
      const std::size_t before = renderer_->program_count();
      const Image own = draw(mesh, fitted);
      own_programs += renderer_->program_count() - before;
      ASSERT_EQ(full.data.size(), own.data.size());
      EXPECT_TRUE(full.data == own.data);
    }
  }
  // A model's and a card's, each with the fade and without.
  EXPECT_EQ(own_programs, 4u);
}

}  // namespace
}  // namespace trees
