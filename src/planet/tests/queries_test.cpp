// Height queries, the baked noise volume, the probe and what the plugin
// sets up.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <glm/geometric.hpp>

#include "fixture.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/testing/env.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "planet/heights.hpp"
#include "planet/material.hpp"
#include "planet/plugin.hpp"
#include "planet/probe.hpp"

namespace planet {
namespace {

using namespace std::chrono_literals;

std::vector<float> grid(float (*f)(int i, int j)) {
  std::vector<float> g(SAMPLES);
  for (int j = 0; j < 65; ++j) {
    for (int i = 0; i < 65; ++i) g[static_cast<std::size_t>(i + 65 * j)] = f(i, j);
  }
  return g;
}

TEST(HeightQueries, ChunkGridValues) {
  const ChunkKey k = chunk_key(4, 3, 5, 2);
  const std::vector<float> g = grid([](int i, int j) { return static_cast<float>(i + 100 * j); });
  // Exactly at a sample: that sample.
  EXPECT_FLOAT_EQ(*chunk_height_at(g, k, grid_dir(k, 10, 20)), 2010.0f);
  // Halfway between samples: bilinear.
  EXPECT_NEAR(*chunk_height_at(g, k, grid_dir(k, 10.5, 20)), 2010.5f, 1e-2f);
  // Outside the chunk: its nearest edge.
  EXPECT_NEAR(*chunk_height_at(g, k, grid_dir(k, 80, 20)), 2064.0f, 1e-2f);
  EXPECT_NEAR(*chunk_height_at(g, k, grid_dir(k, -5, -5)), 0.0f, 1e-2f);
  // The far side of the face: nothing.
  EXPECT_FALSE(chunk_height_at(g, k, -cube::cell_center_dir(k)));
}

TEST(HeightQueries, FinestLoadedChunkAnswersAndNormals) {
  TerrainHeights h;
  const glm::dvec3 d = glm::normalize(glm::dvec3(0.3, 0.2, 1.0));
  EXPECT_FALSE(h.height_at(d));
  glm::vec3 n = h.ground_normal(d);
  EXPECT_NEAR(glm::length(n), 1.0f, 1e-6f);
  EXPECT_LT(sphere::angle(glm::dvec3(n), d), 0.001);

  const cube::FaceUv f = cube::dir_to_face_uv(d);
  auto key_at = [&](std::uint8_t level) {
    const double s = std::ldexp(1.0, level);
    return chunk_key(f.face, level, static_cast<std::uint32_t>(f.u * s), static_cast<std::uint32_t>(f.v * s));
  };
  h.grids[key_at(3)] = std::vector<float>(SAMPLES, 1.0f);
  EXPECT_FLOAT_EQ(*h.height_at(d), 1.0f);
  h.grids[key_at(10)] = std::vector<float>(SAMPLES, -30.0f);
  EXPECT_FLOAT_EQ(*h.height_at(d), -30.0f);
  h.grids[key_at(3)] = std::vector<float>(SAMPLES, -30.0f);
  // Under the sea the normal is that of the sea surface.
  EXPECT_LT(sphere::angle(glm::dvec3(h.ground_normal(d)), d), 0.001);
  // A slope rising towards +u tilts the normal back against it.
  h.grids[key_at(10)] = grid([](int i, int) { return static_cast<float>(i) * 0.2f; });
  n = h.ground_normal(d);
  const glm::dvec3 u_axis = cube::FACES[f.face].u;
  EXPECT_LT(glm::dot(glm::dvec3(n), u_axis), glm::dot(d, u_axis));

  // u = 1 exactly takes the last column and its last sample.
  TerrainHeights edge;
  edge.grids[chunk_key(4, 2, 3, 1)] = grid([](int i, int) { return static_cast<float>(i); });
  EXPECT_FLOAT_EQ(*edge.height_at(face_dir(4, 1.0, 0.3)), 64.0f);
}

TEST(HeightQueries, ACursorAlongAPathAnswersAsTheDirectQuery) {
  // A path in small steps over chunks of levels 0, 5 and 10 on one face,
  // across the edge onto a face with no chunk and back: every answer the
  // same, a finer chunk entered or left in the middle of a coarse one.
  TerrainHeights h;
  const glm::dvec3 d = glm::normalize(glm::dvec3(0.3, 0.2, 1.0));
  const cube::FaceUv f = cube::dir_to_face_uv(d);
  auto key_at = [&](std::uint8_t level) {
    const double s = std::ldexp(1.0, level);
    return chunk_key(f.face, level, static_cast<std::uint32_t>(f.u * s), static_cast<std::uint32_t>(f.v * s));
  };
  h.grids[key_at(0)] = grid([](int i, int j) { return static_cast<float>(i - j); });
  h.grids[key_at(5)] = grid([](int i, int j) { return 100.0f + static_cast<float>(i * j); });
  h.grids[key_at(10)] = grid([](int i, int) { return -5.0f - static_cast<float>(i); });
  const glm::dvec3 towards_edge = glm::normalize(glm::cross(glm::dvec3(0, 1, 0), d));
  HeightCursor cursor(h);
  int answered = 0, none = 0;
  for (int step = -400; step <= 12000; ++step) {
    const double a = step * 0.8 / RADIUS;
    const glm::dvec3 p = glm::normalize(d * std::cos(a) + towards_edge * std::sin(a));
    const std::optional<float> want = h.height_at(p);
    ASSERT_EQ(cursor.height_at(p), want) << step;
    (want ? answered : none) += 1;
  }
  EXPECT_GT(answered, 1000);
  EXPECT_GT(none, 1000) << "the path reaches the face without chunks";
  EXPECT_FALSE(HeightCursor(TerrainHeights{}).height_at(d));
}

TEST(NoiseVolume, TexelsAsBakedAndItsLayout) {
  const engine::render::Image img = noise_texture();
  ASSERT_EQ(img.data.size(), 2097152u);
  EXPECT_EQ(img.dimension, engine::render::ImageDimension::D3);
  EXPECT_EQ(img.format, engine::render::ImageFormat::R8Unorm);
  EXPECT_EQ(img.width, 128u);
  EXPECT_EQ(img.depth_or_layers, 128u);
  EXPECT_EQ(img.sampler.address_w, engine::render::AddressMode::Repeat);
  EXPECT_EQ(img.sampler.mipmap_filter, engine::render::FilterMode::Nearest);
  auto texel = [&](int x, int y, int z) { return img.data[static_cast<std::size_t>(z * 16384 + y * 128 + x)]; };
  EXPECT_EQ(texel(0, 0, 0), 225);
  EXPECT_EQ(texel(1, 0, 0), 167);
  EXPECT_EQ(texel(2, 0, 0), 110);
  EXPECT_EQ(texel(0, 1, 0), 226);
  EXPECT_EQ(texel(0, 0, 1), 205);
  // An odd coordinate halfway between its lattice neighbours; texel 127
  // blends lattice 63 with lattice 0, so the volume wraps.
  EXPECT_NEAR(texel(127, 0, 0), (texel(126, 0, 0) + texel(0, 0, 0)) / 2.0, 1.0);
  EXPECT_NEAR(texel(5, 8, 0), (texel(4, 8, 0) + texel(6, 8, 0)) / 2.0, 1.0);
  // The same bytes every time.
  EXPECT_EQ(noise_texture().data, img.data);
}

TEST(TerrainProbe, ParsesTwoNumbersAndPrintsWhereItIs) {
  for (const char* bad : {"45", "1,2,3", "north", "12,", ""}) EXPECT_FALSE(parse_probe(bad)) << bad;
  const auto p = parse_probe(" 42.5 , 12.5 ");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->lat_deg, 42.5);

  auto pole = probe_lines({90.0, 0.0}, nullptr);
  ASSERT_EQ(pole.size(), 2u);
  EXPECT_NE(pole[0].find("→ face 2 "), std::string::npos) << pole[0];
  EXPECT_EQ(pole[1], "[probe] niente indice fiumi\n");
  auto origin = probe_lines({0.0, 0.0}, nullptr);
  EXPECT_EQ(origin[0], "[probe] 0,0 → face 4 u 0.500000 v 0.500000\n");

  // With a river index (empty) and the face-0 plateau: one line per level,
  // a sample line from level 8 on.
  test::ensure_face0_pyramid();
  const rivers::ClientRiverIndex none;
  auto lines = probe_lines({test::FACE0_LAT, 90.0}, &none);
  ASSERT_EQ(lines.size(), 1u + 6u + 3u);
  EXPECT_EQ(lines[1].rfind("[probe] L5 (", 0), 0u);
  EXPECT_NE(lines[1].find("reaches 0  più vicino: None"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[7].rfind("[probe]   campione (", 0), 0u);
  EXPECT_NE(lines[7].find("wlevel inf"), std::string::npos) << lines[7];
  EXPECT_NE(lines[7].find("vs terreno 4.2"), std::string::npos) << lines[7];

  // The note names the nearest river within 50 units of the point, whatever
  // else reaches the chunk; with only a farther one it is None. (cos 90° in
  // doubles is not 0: u falls a hair short of 0.5, in column 15.)
  auto river_beside = [](std::initializer_list<double> offsets) {
    rivers::ClientRiverIndex index;
    for (double z : offsets) {
      rivers::ClientRiver r;
      r.points = {glm::normalize(glm::dvec3(RADIUS, -5.0, z)), glm::normalize(glm::dvec3(RADIUS, 5.0, z))};
      r.along.assign(2, 0.0f);
      r.widths.assign(2, 12.0f);
      r.width = 12.0f;
      r.order = 3;
      for (const glm::dvec3& d : r.points) {
        auto& ids = index.buckets[rivers::bucket_key(d)];
        if (std::find(ids.begin(), ids.end(), index.rivers.size()) == ids.end()) {
          ids.push_back(static_cast<std::uint32_t>(index.rivers.size()));
        }
      }
      index.rivers.push_back(std::move(r));
    }
    return index;
  };
  const auto both = river_beside({60.0, 30.0});
  EXPECT_EQ(probe_lines({test::FACE0_LAT, 90.0}, &both)[1],
            "[probe] L5 (15,16): reaches 2  più vicino: Some(\"dist 30.0 game, ord 3, largh 12 m\")\n");
  const auto far = river_beside({60.0});
  EXPECT_EQ(probe_lines({test::FACE0_LAT, 90.0}, &far)[1], "[probe] L5 (15,16): reaches 1  più vicino: None\n");

  // The start-up system prints nothing without the variable, or with one that
  // does not parse; with one it prints its lines on standard error (the
  // fixture has no river file: the probe stops after saying so).
  kelvo::testing::ScopedEnv env("KELVO_PROBE", std::nullopt);
  testing::internal::CaptureStderr();
  terrain_probe();
  env.set("12.5");
  terrain_probe();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  env.set("0, 90");
  testing::internal::CaptureStderr();
  terrain_probe();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[probe] 0,90 → face 0 u 0.500000 v 0.500000\n[probe] niente indice fiumi\n"), std::string::npos)
      << err;
}

TEST(PlanetPluginSetup, ResourcesKeptOrMadeAndTheTerrainMaterial) {
  kelvo::testing::ScopedEnv hide("KELVO_HIDE", "rivers,trees");
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::TransformPlugin{}, engine::VisibilityPlugin{},
                  engine::AssetPlugin{});
  PlanetConfig mine;
  mine.exaggeration = 3.0f;
  mine.lod_factor = 9.0;
  app.insert_resource(mine);
  net::Settings settings;
  settings.graphics.terrain = 0;
  app.insert_resource(settings);
  app.insert_resource(camera::OrbitCam{});
  app.add_plugins(PlanetPlugin{});
  EXPECT_EQ(*app.world().resource<LayerToggles>(), (LayerToggles{true, true, false, false}));
  EXPECT_EQ(app.world().resource<PlanetConfig>()->exaggeration, 3.0f);
  app.update(16ms);
  // The first frame's graphics sync sets the level of detail, not the scales.
  const PlanetConfig& c = *app.world().resource<PlanetConfig>();
  EXPECT_DOUBLE_EQ(c.lod_factor, 2.2);
  EXPECT_EQ(c.max_level, 9);
  EXPECT_EQ(c.min_level, 0);
  EXPECT_EQ(c.exaggeration, 3.0f);
  // The terrain material: the grass extension with its noise volume.
  const auto& handle = app.world().resource<TerrainMaterial>()->handle;
  const engine::render::Material* m = app.world().resource<engine::Assets<engine::render::Material>>()->get(handle);
  ASSERT_TRUE(m);
  EXPECT_TRUE(materials::is_instance<materials::GrassExtension>(*m));
  EXPECT_FLOAT_EQ(m->standard.perceptual_roughness, 1.0f);
  ASSERT_EQ(m->textures.size(), 1u);
  EXPECT_EQ(m->textures[0].binding, materials::binding<&materials::GrassExtension::noise>());
  const auto* noise = app.world().resource<engine::Assets<engine::render::Image>>()->get(m->textures[0].image);
  ASSERT_TRUE(noise);
  EXPECT_EQ(noise->data.size(), 2097152u);
  EXPECT_EQ(materials::vec4_at(*m, materials::binding<&materials::GrassExtension::sun_dir>()), glm::vec4(0, 1, 0, 0));
  EXPECT_EQ(materials::vec4_at(*m, materials::binding<&materials::GrassExtension::quality>()), glm::vec4(1, 0, 0, 0));
  EXPECT_EQ(materials::block(*m, materials::binding<&materials::GrassExtension::fields>()).size(), 6160u);
}

}  // namespace
}  // namespace planet
