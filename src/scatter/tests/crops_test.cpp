// The crop kinds, the painted growth-stage atlas, its cache and a new
// patch's material.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/tasks.hpp"
#include "materials/conventions.hpp"
#include "materials/crop.hpp"
#include "materials/material.hpp"
#include "scatter/crops.hpp"

namespace scatter {
namespace {

using engine::render::Image;

TEST(CropKinds, KeysSelectTheirRowAndAnythingElseIsWheat) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"wheat", "wheat"}, {"rice", "rice"},   {"maize", "maize"}, {"tall_grass", "tall_grass"},
      {"Rice", "wheat"},  {"Wheat", "wheat"}, {"", "wheat"},      {"olive_tree", "wheat"},
  };
  for (const auto& [key, row] : cases) EXPECT_EQ(crop_kind(key).key, row) << key;
}

// The columns of one pixel row of frame d covered at least `alpha`, as runs
// [first, last].
std::vector<std::pair<int, int>> runs(const Image& img, std::uint32_t d, std::uint32_t row, int alpha = 1) {
  std::vector<std::pair<int, int>> out;
  for (int x = 0; x < static_cast<int>(ATLAS_WIDTH); ++x) {
    const bool on = img.pixel_rgba8(x, d * ATLAS_FRAME_HEIGHT + row)[3] >= alpha;
    if (!on) continue;
    if (!out.empty() && out.back().second == x - 1) {
      out.back().second = x;
    } else {
      out.emplace_back(x, x);
    }
  }
  return out;
}

// The topmost covered row of frame d (0 at the frame's top), as a fraction
// of the frame height from the ground.
float plant_height(const Image& img, std::uint32_t d) {
  for (std::uint32_t row = 0; row < ATLAS_FRAME_HEIGHT; ++row) {
    if (!runs(img, d, row).empty()) return 1.0f - static_cast<float>(row) / ATLAS_FRAME_HEIGHT;
  }
  return 0.0f;
}

// The widest covered run in the top quarter of the plant: heads widen it.
int widest_near_top(const Image& img, std::uint32_t d) {
  const float h = plant_height(img, d);
  const auto top = static_cast<std::uint32_t>((1.0f - h) * ATLAS_FRAME_HEIGHT);
  int widest = 0;
  for (std::uint32_t row = top; row < top + static_cast<std::uint32_t>(h * ATLAS_FRAME_HEIGHT * 0.25f); ++row) {
    for (const auto& [a, b] : runs(img, d, row)) widest = std::max(widest, b - a + 1);
  }
  return widest;
}

TEST(CropAtlas, FramesPixelsAndBlades) {
  const Image wheat = paint_crop_atlas(crop_kind("wheat"));
  ASSERT_EQ(wheat.width, 96u);
  ASSERT_EQ(wheat.height, 480u);
  EXPECT_EQ(wheat.format, engine::render::ImageFormat::Rgba8UnormSrgb);
  EXPECT_EQ(wheat.data.size(), 3u * 61440u);
  // Grey where covered, (0, 0, 0, 0) elsewhere.
  for (std::size_t i = 0; i < wheat.data.size(); i += 4) {
    const std::uint8_t* p = &wheat.data[i];
    ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << i;
  }
  // Near the ground of the young frame the cores of the five blades (full
  // coverage, the inner 65 % of a blade) stand apart, blade 0 about 0.308
  // and blade 4 about 0.692 of the width across.
  const auto foot = runs(wheat, 0, ATLAS_FRAME_HEIGHT - 1, 255);
  ASSERT_EQ(foot.size(), 5u);
  const auto centre = [](std::pair<int, int> r) { return (r.first + r.second + 1) / 2.0f / 96.0f; };
  EXPECT_NEAR(centre(foot.front()), 0.308f, 0.03f + 1.0f / 96.0f);
  EXPECT_NEAR(centre(foot.back()), 0.692f, 0.03f + 1.0f / 96.0f);

  // The plant grows 0.3, 0.65 and 1.0 of the frame (the tallest blade of a
  // frame is 0.72 to 1 of that).
  const float heights[] = {0.3f, 0.65f, 1.0f};
  for (std::uint32_t d = 0; d < 3; ++d) {
    EXPECT_LE(plant_height(wheat, d), heights[d] + 1.0f / ATLAS_FRAME_HEIGHT) << d;
    EXPECT_GE(plant_height(wheat, d), heights[d] * 0.72f) << d;
  }
  // Ears only in the ripe frame: painted without a head, wheat differs in
  // that frame alone, and wider there near the top.
  CropSpec bare = crop_kind("wheat");
  bare.head = CropHead::None;
  const Image plain = paint_crop_atlas(bare);
  constexpr std::size_t FRAME = 61440;
  EXPECT_TRUE(std::equal(plain.data.begin(), plain.data.begin() + 2 * FRAME, wheat.data.begin()));
  EXPECT_FALSE(std::equal(plain.data.begin() + 2 * FRAME, plain.data.end(), wheat.data.begin() + 2 * FRAME));
  EXPECT_GT(widest_near_top(wheat, 2), widest_near_top(plain, 2));

  // Maize's three blades spread over 0.52 of the frame and are 1.6 times as
  // wide: blade 0 about 0.327, blade 2 about 0.673.
  const Image maize = paint_crop_atlas(crop_kind("maize"));
  const auto stalks = runs(maize, 0, ATLAS_FRAME_HEIGHT - 1, 255);
  ASSERT_EQ(stalks.size(), 3u);
  EXPECT_NEAR(centre(stalks.front()), 0.24f / 3.0f + 0.24f, 0.03f + 1.0f / 96.0f);
  EXPECT_NEAR(centre(stalks.back()), 2.5f * 0.52f / 3.0f + 0.24f, 0.03f + 1.0f / 96.0f);
  const auto width = [](std::pair<int, int> r) { return r.second - r.first + 1; };
  float maize_mean = 0.0f, wheat_mean = 0.0f;
  for (const auto& r : stalks) maize_mean += width(r) / 3.0f;
  for (const auto& r : foot) wheat_mean += width(r) / 5.0f;
  EXPECT_GT(maize_mean, 1.3f * wheat_mean);

  // One stage: one frame, ripe, heads painted, the plant up to the top.
  CropSpec single = crop_kind("wheat");
  single.stages = 1;
  const Image one = paint_crop_atlas(single);
  EXPECT_EQ(one.height, 160u);
  EXPECT_GE(plant_height(one, 0), 0.72f);
  EXPECT_GT(widest_near_top(one, 0), 2 * widest_near_top(wheat, 0));
}

TEST(CropAtlas, CachedPerKeyAndRiceIsPaintedOnce) {
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{}, engine::AssetPlugin{});
  app.init_asset<Image>();
  PropAtlases cache;
  auto& images = *app.world().resource_untracked<engine::Assets<Image>>();
  const auto& server = *app.world().resource<engine::AssetServer>();
  const auto rice = crop_atlas_image(cache, crop_kind("rice"), images, server);
  const std::size_t painted = images.len();
  const auto again = crop_atlas_image(cache, crop_kind("rice"), images, server);
  EXPECT_EQ(again, rice);
  EXPECT_EQ(images.len(), painted);
  // "Rice" is the wheat row, so it gets wheat's atlas, painted as wheat.
  const auto capital = crop_atlas_image(cache, crop_kind("Rice"), images, server);
  EXPECT_NE(capital, rice);
  EXPECT_EQ(images.get(capital)->data, paint_crop_atlas(crop_kind("wheat")).data);
  EXPECT_EQ(cache.atlases.size(), 2u);
}

TEST(CropMaterials, ANewPatchsValues) {
  const auto m = patch_material(crop_kind("rice"), 0.4f, {});
  using materials::CropMaterial;
  EXPECT_EQ(materials::vec4_at(m, materials::binding<&CropMaterial::wind>()), glm::vec4(1, 0, 0, 0.25f));
  EXPECT_EQ(materials::vec4_at(m, materials::binding<&CropMaterial::sun>()), glm::vec4(0, 1, 0, 0.35f));
  EXPECT_EQ(materials::vec4_at(m, materials::binding<&CropMaterial::crop>()), glm::vec4(0.4f, 1.0f, 3.0f, 0.80f));
  EXPECT_EQ(materials::vec4_at(m, materials::binding<&CropMaterial::tint_young>()), glm::vec4(0.30f, 0.55f, 0.20f, 0.9f));
  EXPECT_EQ(materials::vec4_at(m, materials::binding<&CropMaterial::tint_ripe>()), glm::vec4(0.72f, 0.70f, 0.30f, 60.0f));
  EXPECT_TRUE(materials::is_instance<CropMaterial>(m));
}

}  // namespace
}  // namespace scatter
