#include <cmath>

#include <gtest/gtest.h>

#include "kelvo/base/file.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/rivers.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/core/tile_format.hpp"
#include "kelvo/core/veins.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace {

// The same ground everywhere on face 4, nothing elsewhere.
class FlatGround final : public veins::GroundSampler {
 public:
  veins::GroundSample coarse{100.0f, 3};
  veins::GroundSample fine{100.0f, 3};
  std::optional<veins::GroundSample> sample_fine(const glm::dvec3& d) const override {
    if (cube::dir_to_face_uv(d).face != 4) return std::nullopt;
    return fine;
  }
  std::optional<veins::GroundSample> sample_coarse(const glm::dvec3& d) const override {
    if (cube::dir_to_face_uv(d).face != 4) return std::nullopt;
    return coarse;
  }
};

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

TEST(Veins, SizesFromAmounts) {
  const std::pair<std::uint32_t, int> cases[] = {{50, 2},    {300, 5},    {1000, 6},  {5000, 9},
                                                 {15000, 10}, {50000, 12}, {0, 2},     {UINT32_MAX, 12}};
  for (auto [amount, size] : cases) EXPECT_EQ(veins::size_for_amount(amount), size) << amount;
}

// The generation's sampler takes the nearest of a tile's 65 x 65 samples,
// the far row and column included (the atlas samplers truncate instead), at
// the level asked for, and never reads a tile twice.
TEST(Veins, SamplerTakesTheNearestSampleAtItsLevel) {
  kelvo::testing::TempDir tmp;
  auto put = [&](atlas::Layer layer, const cube::ChunkKey& key, const std::vector<std::uint8_t>& bytes) {
    const auto path = atlas::tile_path(tmp.path(), layer, key);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(kelvo::write_file_atomic(path, bytes));
  };
  // Face 4, level 3, tile (4, 4): sample k holds k; no biome tile at level 3.
  atlas::HeightTile h;
  for (std::size_t k = 0; k < atlas::TILE_SAMPLES; ++k) h.samples.push_back(static_cast<std::int16_t>(k));
  put(atlas::Layer::Height, {4, 4, 4, 3}, tile_format::to_envelope(h));
  // Level 6, tile (32, 32): heights and classes.
  atlas::BiomeTile b;
  b.classes.assign(atlas::TILE_SAMPLES, 7);
  b.weight.assign(atlas::TILE_SAMPLES, 100);
  b.classes[65 + 2] = 9;
  put(atlas::Layer::Height, {32, 32, 4, 6}, tile_format::to_envelope(h));
  put(atlas::Layer::Biome, {32, 32, 4, 6}, tile_format::to_envelope(b));
  veins::VeinSampler s(tmp.path());

  // (u, v) as tile + fraction of the tile at level 3 (8 tiles per face edge).
  auto at3 = [](double fu, double fv) { return cube::face_uv_dir(4, (4.0 + fu) / 8.0, (4.0 + fv) / 8.0); };
  struct Case {
    double fu, fv;
    std::size_t index;
  };
  for (const Case& c : {Case{0.0, 0.0, 0},                        // the face centre: the tile's first sample
                        Case{10.6 / 64, 20.4 / 64, 11 + 65 * 20},  // rounded, not truncated
                        Case{10.5001 / 64, 0.4999 / 64, 11},       // a half and more goes up
                        Case{63.7 / 64, 63.7 / 64, 64 + 65 * 64}}) {  // the far edge is a sample too
    auto g = s.sample(at3(c.fu, c.fv), 3);
    ASSERT_TRUE(g) << c.fu << ", " << c.fv;
    EXPECT_EQ(g->height, static_cast<float>(c.index)) << c.fu << ", " << c.fv;
    EXPECT_EQ(g->biome, atlas::NO_BIOME);
  }
  // Level 6 reads its own tiles: 2.1 and 0.9 samples into tile (32, 32) is sample (2, 1).
  auto fine = s.sample_fine(cube::face_uv_dir(4, 2050.1 / 4096.0, 2048.9 / 4096.0));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->height, static_cast<float>(2 + 65 * 1));
  EXPECT_EQ(fine->biome, 9);
  EXPECT_EQ(s.sample_coarse(cube::face_uv_dir(4, 0.5, 0.5))->height, 0.0f);

  // A missing height tile gives nothing, and is not read again once it appears.
  const glm::dvec3 elsewhere = cube::face_uv_dir(4, 0.1, 0.1);
  EXPECT_FALSE(s.sample(elsewhere, 3));
  put(atlas::Layer::Height, {0, 0, 4, 3}, tile_format::to_envelope(h));
  EXPECT_FALSE(s.sample(elsewhere, 3));
  EXPECT_TRUE(veins::VeinSampler(tmp.path()).sample(elsewhere, 3));
}

TEST(Veins, TestsAndDrawsOnFlatGround) {
  FlatGround g;
  auto list = veins::generate(7, g, nullptr);
  const double cands = 512.0 * 512.0;
  // Without a mask every candidate keeps with 0.1425.
  EXPECT_NEAR(static_cast<double>(list.size()) / cands, 0.1425, 0.004);
  std::uint64_t prev = 0;
  bool first = true;
  for (const auto& v : list) {
    EXPECT_EQ(v.id >> 48, 4u);
    const auto cell = cube::unpack_key(v.id);
    EXPECT_LT(cell.iu, 512u);
    EXPECT_LT(cell.iv, 512u);
    // Ordered by row, then column.
    const std::uint64_t order = (std::uint64_t{cell.iv} << 32) | cell.iu;
    if (!first) {
      EXPECT_LT(prev, order);
    }
    prev = order;
    first = false;
    // The jittered point stays within 0.35 of a cell of its centre.
    const auto f = cube::dir_to_face_uv(v.pos);
    EXPECT_EQ(f.face, 4);
    EXPECT_LE(std::fabs(f.u * 512.0 - (cell.iu + 0.5)), 0.35 + 1e-9);
    EXPECT_LE(std::fabs(f.v * 512.0 - (cell.iv + 0.5)), 0.35 + 1e-9);
    EXPECT_EQ(v.size, veins::size_for_amount(v.amount));
  }
  // Another seed: other cells.
  auto other = veins::generate(8, g, nullptr);
  ASSERT_FALSE(other.empty());
  EXPECT_NE(other.front().id, list.front().id);

  // Classes 6 and 11 halve the chance.
  g.coarse.biome = 6;
  EXPECT_NEAR(static_cast<double>(veins::generate(7, g, nullptr).size()) / cands, 0.07125, 0.003);
  g.coarse.biome = 3;

  // Coarse water at exactly -200 m is refused, at -199 m it goes on.
  g.coarse = {-200.0f, 12};
  EXPECT_TRUE(veins::generate(7, g, nullptr).empty());
  g.coarse = {-199.0f, 12};
  EXPECT_FALSE(veins::generate(7, g, nullptr).empty());
  g.coarse = {100.0f, 3};

  // Fine height 15 passes, 14.9 does not; fine water or no biome never holds a vein.
  g.fine = {15.0f, 3};
  EXPECT_EQ(veins::generate(7, g, nullptr).size(), list.size());
  for (veins::GroundSample bad : {veins::GroundSample{14.9f, 3}, veins::GroundSample{100.0f, 12},
                                  veins::GroundSample{100.0f, 255}}) {
    g.fine = bad;
    EXPECT_TRUE(veins::generate(7, g, nullptr).empty());
  }
}

TEST(Veins, KindsFollowHeightBands) {
  FlatGround g;
  for (float h : {100.0f, 500.0f, 1200.0f}) {
    g.fine.height = h;
    auto list = veins::generate(3, g, nullptr);
    std::size_t by_kind[3] = {};
    for (const auto& v : list) {
      ++by_kind[static_cast<int>(v.kind)];
      if (v.kind == veins::VeinKind::Clay) {
        EXPECT_GE(v.amount, 5000u);
      } else if (h < 300) {
        EXPECT_LE(v.amount, 1000u);
      }
    }
    const double n = static_cast<double>(list.size());
    const double clay = h < 300 ? 0.72 : (h < 800 ? 0.28 : 0.12);
    EXPECT_NEAR(by_kind[2] / n, clay, 0.02) << h;
  }
}

TEST(Veins, RiverMask) {
  rivers::River r;
  const glm::dvec3 a = sphere::normalise({0.001, 0.0003, 1}), b = sphere::normalise({0.004, 0.0003, 1});
  auto ll = [](const glm::dvec3& p) {
    return std::pair{static_cast<float>(std::asin(p.y)), static_cast<float>(std::atan2(p.x, p.z))};
  };
  r.points = {ll(a), ll(b)};
  r.width = 3.9f;
  auto none = veins::mask_from_rivers({r});
  EXPECT_TRUE(none.fine.empty());
  EXPECT_TRUE(none.coarse.empty());
  EXPECT_FALSE(none.on_fine(a));
  r.width = 4.0f;
  auto m = veins::mask_from_rivers({r});
  EXPECT_FALSE(m.fine.empty());
  EXPECT_TRUE(m.on_fine(rivers::point_dir(r.points[0])));
  EXPECT_TRUE(m.near_coarse(rivers::point_dir(r.points[1])));
  // One coarse cell off the line is still near; far away is not.
  EXPECT_FALSE(m.near_coarse({0, 0.05, 1}));
  EXPECT_FALSE(m.on_fine({0, 0.05, 1}));
  // A single-point river leaves nothing.
  r.points.resize(1);
  EXPECT_TRUE(veins::mask_from_rivers({r}).fine.empty());
  // Absurd widths are bounded rather than looping for ever.
  r.points = {ll(a), ll(b)};
  r.width = 1e30f;
  EXPECT_FALSE(veins::mask_from_rivers({r}).fine.empty());

  // A mask raises the chance near rivers: candidates near the line keep more often.
  FlatGround g;
  auto plain = veins::generate(5, g, nullptr);
  auto masked = veins::generate(5, g, &m);
  EXPECT_NE(plain.size(), masked.size());
  for (const auto& v : masked) EXPECT_FALSE(m.on_fine(v.pos));
}

TEST(Veins, ListCodecRefusesBadKinds) {
  std::vector<veins::Vein> list{{cube::pack_key(2, 3, 4), veins::VeinKind::Iron, {0, 1, 0}, 777, 7}};
  auto bytes = veins::encode_list(list);
  auto back = veins::decode_list(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
  // count 1, id varint (7 bytes for 2 << 48 | ...), then the kind byte.
  const std::size_t kind_at = bytes.size() - 24 - 2 - 1 - 1;
  ASSERT_EQ(bytes[kind_at], 1);
  bytes[kind_at] = 3;
  auto bad = veins::decode_list(bytes);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), codec::ErrorKind::BadValue);
}

// The sample world, generated into a temporary directory: the same seed and
// data give the same list twice, and the list hash is pinned so a change of
// arithmetic anywhere on the way (projection, sampling, draws, or the sample
// world generator itself) is caught.
TEST(Veins, DeterministicOnTheSampleWorld) {
  kelvo::testing::SampleWorld world(kelvo::testing::vein_world_options());
  const auto& made = world.made();
  ASSERT_TRUE(made) << made.error().chain();
  ASSERT_GT(made->rivers, 0u);
  const auto dir = world.atlas();
  auto mask = veins::RiverMask::load(dir);
  ASSERT_TRUE(mask);
  veins::VeinSampler s1(dir), s2(dir);
  auto a = veins::generate(0xC0FFEE, s1, &*mask);
  auto b = veins::generate(0xC0FFEE, s2, &*mask);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  const std::uint64_t hash = fnv1a(veins::encode_list(a));
  EXPECT_EQ(hash, 0x39247d4082e23127ull) << std::hex << hash << " (" << std::dec << a.size() << " veins)";
  // A cell's draws tell where its vein stands and, with the ground's height,
  // its kind: what the sample world generator lays its knoll out by.
  const std::uint64_t stream = veins::world_stream(0xC0FFEE);
  for (const veins::Vein& v : a) {
    const veins::Candidate c = veins::candidate(stream, static_cast<std::uint8_t>(v.id >> 48),
                                                static_cast<std::uint32_t>((v.id >> 24) & 0xFFFFFF),
                                                static_cast<std::uint32_t>(v.id & 0xFFFFFF));
    EXPECT_EQ(c.id, v.id);
    EXPECT_EQ(c.pos, v.pos);
    EXPECT_EQ(veins::kind_at(c.kind_draw, s1.sample_fine(v.pos)->height), v.kind);
  }

  // Through the cache: the second call is served from the file.
  kelvo::testing::ScopedEnv cdir("KELVO_CACHE_DIR", (world.root() / "cache").string());
  kelvo::testing::ScopedEnv nc("KELVO_NO_CACHE", std::nullopt);
  auto c1 = veins::generate_cached(0xC0FFEE, 99, [&] { return veins::Generated(a); });
  EXPECT_EQ(c1.veins, a);
  EXPECT_TRUE(cache::load("veins", 0xC0FFEE, 99));
  auto c2 = veins::generate_cached(0xC0FFEE, 99, [] { return veins::Generated(); });
  EXPECT_EQ(c2.veins, a);
}

}  // namespace
