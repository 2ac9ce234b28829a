#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "kelvo/base/file.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/core/tile_format.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "rivers/river_index.hpp"

namespace rivers {
namespace {

// What the index says about its loading goes to the module's log.
constexpr const char* LOGGER = "kelvo_game::rivers";

// A river along the equator from longitude lon0 to lon1 (radians), `n` points.
River equator_river(double lon0, double lon1, int n, float width) {
  River r;
  r.width = width;
  for (int i = 0; i < n; ++i) {
    const double t = n == 1 ? 0.0 : static_cast<double>(i) / (n - 1);
    r.points.emplace_back(0.0f, static_cast<float>(lon0 + (lon1 - lon0) * t));
  }
  return r;
}

// The unit direction `offset` game units north of the equator at longitude 0.
glm::dvec3 north_of_equator(double offset) {
  return glm::dvec3(0.0, std::sin(offset / PLANET_RADIUS_GU), std::cos(offset / PLANET_RADIUS_GU));
}

TEST(RiverIndex, BuildMergesClosePointsAndFillsMissingValues) {
  River r;
  r.width = 30.0f;
  r.order = 4;
  r.fade_end = true;
  // 0.2 units on the 12742 sphere is about 1.57e-5 rad; the second point lies
  // 0.15 units from the first and goes, the third 1 unit away stays.
  r.points = {{0.0f, 0.0f}, {0.0f, static_cast<float>(0.15 / 12742.0)}, {0.0f, static_cast<float>(1.0 / 12742.0)}};
  r.profile = {1000.0f, 900.0f};  // one short: the kept third point reads 0
  r.widths = {10.0f, 11.0f};      // one short: the third takes `width`
  r.profile_marks = {500.0f, 250.0f};
  River single;
  single.width = 5.0f;
  single.points = {{0.1f, 0.1f}};
  const ClientRiverIndex index = ClientRiverIndex::build({r, single});

  ASSERT_EQ(index.rivers.size(), 2u);
  const ClientRiver& c = index.rivers[0];
  ASSERT_EQ(c.points.size(), 2u);
  EXPECT_EQ(c.along, (std::vector<float>{2.0f, 0.0f}));
  EXPECT_EQ(c.widths, (std::vector<float>{10.0f, 30.0f}));
  EXPECT_EQ(c.marks, (std::vector<float>{1.0f, 0.5f}));  // file order kept
  EXPECT_TRUE(c.end_mark);
  EXPECT_EQ(c.order, 4);

  // The one-point river has its record, its bucket and its chunk listing, and
  // is never "on a river".
  EXPECT_EQ(index.rivers[1].points.size(), 1u);
  const glm::dvec3 p = index.rivers[1].points[0];
  const auto& ids = index.buckets.at(bucket_key(p));
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1}));
  const cube::FaceUv f = cube::dir_to_face_uv(p);
  const cube::ChunkKey level7{cube::cell_index(f.u, 128), cube::cell_index(f.v, 128), f.face, 7};
  EXPECT_EQ(rivers_near_chunk(index, level7), (std::vector<std::uint32_t>{1}));
  EXPECT_FALSE(nearest_river(index, p));
}

TEST(RiverIndex, NearestRiverUsesTheRiverWidthAsFirstBoundAndTheLocalWidthToDecide) {
  // 50 m wide: half-width bound 50 / 500 x 40 x 0.5 + 0.5 = 2.5 units.
  ClientRiverIndex narrow = ClientRiverIndex::build({equator_river(-0.002, 0.002, 5, 50.0f)});
  struct Case {
    double offset;
    bool on;
  } cases[] = {{0.0, true}, {2.4, true}, {-2.4, true}, {2.6, false}, {30.0, false}};
  for (const Case& c : cases) EXPECT_EQ(nearest_river(narrow, north_of_equator(c.offset)), c.on) << c.offset;

  // Exactly on the bound is off the river (the tests are strict). The river
  // starts at (0, 0, R); a point straight north of that end, 2.5 units up the
  // tangent plane and not past the start, lies exactly 2.5 units from it.
  ClientRiverIndex eastwards = ClientRiverIndex::build({equator_river(0.0, 0.002, 5, 50.0f)});
  const glm::dvec3 at_bound(0.0, 2.5 / PLANET_RADIUS_GU, 1.0);
  ASSERT_EQ(at_bound.y * PLANET_RADIUS_GU, 2.5);
  ASSERT_EQ(at_bound.z * PLANET_RADIUS_GU - eastwards.rivers[0].points[0].z * PLANET_RADIUS_GU, 0.0);
  EXPECT_FALSE(nearest_river(eastwards, at_bound));
  EXPECT_TRUE(nearest_river(eastwards, glm::dvec3(0.0, 2.49 / PLANET_RADIUS_GU, 1.0)));

  // Local widths of 200 m do not widen the search beyond the river's own 50 m.
  River wide_locally = equator_river(-0.002, 0.002, 5, 50.0f);
  wide_locally.widths.assign(5, 200.0f);
  ClientRiverIndex local = ClientRiverIndex::build({wide_locally});
  EXPECT_FALSE(nearest_river(local, north_of_equator(3.0)));
  EXPECT_TRUE(nearest_river(local, north_of_equator(2.4)));

  // Local widths of 10 m narrow it: 10 / 500 x 20 + 0.5 = 0.9 units.
  River narrow_locally = equator_river(-0.002, 0.002, 5, 50.0f);
  narrow_locally.widths.assign(5, 10.0f);
  ClientRiverIndex thin = ClientRiverIndex::build({narrow_locally});
  EXPECT_TRUE(nearest_river(thin, north_of_equator(0.8)));
  EXPECT_FALSE(nearest_river(thin, north_of_equator(1.0)));
}

// The distance in game units from a direction to the segment of a river's
// first two kept points, as the index measures it.
double to_segment(const ClientRiver& r, const glm::dvec3& dir) {
  const glm::dvec3 p = dir * PLANET_RADIUS_GU, a = r.points[0] * PLANET_RADIUS_GU;
  const glm::dvec3 d = r.points[1] * PLANET_RADIUS_GU - a;
  const double t = std::clamp(sphere::dot(p - a, d) / sphere::dot(d, d), 0.0, 1.0);
  return sphere::length(p - (a + t * d));
}

std::pair<float, float> lat_lon(const glm::dvec3& p) {
  return {static_cast<float>(std::asin(p.y)), static_cast<float>(std::atan2(p.x, p.z))};
}

TEST(RiverIndex, QueriesGoOnAcrossASeamAndACorner) {
  // A river just across the edge between face 4 (+z) and face 0 (+x), at
  // longitude slightly above pi/4: it lies on face 0 only. Half a unit on the
  // face-4 side of the edge is within its 20.5-unit reach.
  const double edge = M_PI / 4;
  ClientRiverIndex index = ClientRiverIndex::build({equator_river(edge + 0.0001, edge + 0.0005, 3, 500.0f)});
  ASSERT_EQ(index.buckets.size(), 1u);
  EXPECT_EQ(index.buckets.begin()->first.face, 0);
  for (double side : {-0.5, 0.5}) {
    const double lon = edge + side / PLANET_RADIUS_GU;
    const glm::dvec3 d(std::sin(lon), 0.0, std::cos(lon));
    ASSERT_EQ(cube::dir_to_face_uv(d).face, side < 0 ? 4 : 0);
    EXPECT_TRUE(nearest_river(index, d)) << side;
  }

  // A river 100 m wide (reach 4.5 units) leaving the corner of faces 0, 2 and
  // 4 into face 2, from 2 units off it; points around the corner on all three.
  const glm::dvec3 corner = sphere::normalise(glm::dvec3(1, 1, 1));
  auto toward = [&](const glm::dvec3& dir, double gu) {
    return sphere::normalise(corner + sphere::normalise(dir - sphere::dot(dir, corner) * corner) * (gu / PLANET_RADIUS_GU));
  };
  River r;
  r.width = 100.0f;
  r.points = {lat_lon(toward({-1, 2, -1}, 2.0)), lat_lon(toward({-1, 2, -1}, 300.0))};
  const ClientRiverIndex at_corner = ClientRiverIndex::build({r});
  ASSERT_EQ(at_corner.buckets.begin()->first.face, 2);
  int near_elsewhere = 0;
  for (const glm::dvec3& into : {glm::dvec3(2, -1, -1), glm::dvec3(-1, -1, 2), glm::dvec3(1, 0, -1), glm::dvec3(-1, 0, 1)}) {
    for (double gu : {0.0, 0.5, 1.5, 3.0, 5.0, 9.0}) {
      const glm::dvec3 p = toward(into, gu);
      const bool want = to_segment(at_corner.rivers[0], p) < 4.5;
      EXPECT_EQ(nearest_river(at_corner, p), want) << into.x << "," << into.y << "," << into.z << " at " << gu;
      near_elsewhere += want && cube::dir_to_face_uv(p).face != 2;
    }
  }
  EXPECT_GT(near_elsewhere, 4);
}

TEST(RiverIndex, RiversNearChunkLooksAtTheLevelFiveNeighbourhood) {
  // Three rivers on face 4: bucket (16, 16), bucket (31, 16) and bucket (29, 16).
  auto river_at = [](std::uint32_t col, std::uint32_t row) {
    const glm::dvec3 d = cube::face_uv_dir(4, (col + 0.5) / 32.0, (row + 0.5) / 32.0);
    River r;
    r.width = 10.0f;
    r.points = {{static_cast<float>(std::asin(d.y)), static_cast<float>(std::atan2(d.x, d.z))}};
    return r;
  };
  ClientRiverIndex index = ClientRiverIndex::build({river_at(31, 16), river_at(16, 16), river_at(29, 16)});
  struct Case {
    cube::ChunkKey key;
    std::vector<std::uint32_t> ids;
  } cases[] = {
      {{16, 16, 4, 4}, {}},                          // below level 5
      {{16, 16, 4, 5}, {1}},                         // its own bucket
      {{17, 15, 4, 5}, {1}},                         // a neighbour
      {{18, 16, 4, 5}, {}},                          // two buckets away
      {{1023, 16 * 32, 4, 10}, {0}},                 // column 31: 30 and 31, and column 0 of face 0
      {{30 * 32, 16 * 32 + 31, 4, 10}, {0, 2}},      // column 30 reaches 29 and 31, sorted
      {{16, 16, 2, 5}, {}},                          // another face
      {{0, 16, 0, 5}, {0}},                          // across the seam: face 4's column 31 borders face 0's column 0
      {{0, 16, 1, 5}, {}},                           // the far side of face 4
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rivers_near_chunk(index, c.key), c.ids) << int(c.key.level) << " " << c.key.x << "," << c.key.y;
  }
}

TEST(RiverIndex, MissingFileNamesThePathAndTheReadError) {
  kelvo::testing::TempDir dir("kelvo-rivers");
  auto r = load_river_index(dir / "rivers.riv");
  ASSERT_FALSE(r);
  const std::string chain = r.error().chain();
  EXPECT_NE(chain.find("rivers.riv"), std::string::npos) << chain;
  EXPECT_NE(chain.find(": "), std::string::npos) << chain;
}

TEST(RiverIndex, ProcessIndexLoadsOnceAndSaysSo) {
  kelvo::testing::TempDir dir("kelvo-rivers");
  kelvo::testing::CwdGuard cwd;
  std::filesystem::create_directories(dir / "assets/atlas");
  const std::vector<River> file = {equator_river(0.0, 0.01, 4, 20.0f), equator_river(0.5, 0.51, 3, 20.0f)};
  ASSERT_TRUE(kelvo::write_file_atomic(dir / "assets/atlas/rivers.riv", tile_format::to_envelope(file)));
  std::filesystem::current_path(dir.path());
  kelvo::testing::LogCapture log(LOGGER);
  auto first = river_index();
  auto second = river_index();
  const std::string err = log.text();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(err, fmt::format("info [fiumi] caricati 2 fiumi, {} bucket\n", first->buckets.size()));
}

TEST(RiverIndex, FailedReadIsReportedOnceAndNeverRetried) {
  kelvo::testing::TempDir dir("kelvo-rivers");
  const std::filesystem::path path = dir / "rivers.riv";
  RiverIndexOnce once;
  kelvo::testing::LogCapture log(LOGGER);
  const auto first = once.get(path);
  // The file appearing later does not change the answer.
  ASSERT_TRUE(kelvo::write_file_atomic(path, tile_format::to_envelope(std::vector<River>{equator_river(0.0, 0.01, 4, 20.0f)})));
  const auto second = once.get(path);
  const std::string err = log.text();
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(err.rfind("warning [fiumi] impossibile caricare ", 0), 0u) << err;
  EXPECT_NE(err.find("rivers.riv"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(RiverIndex, ThreadsAskingAtOnceShareOneRead) {
  kelvo::testing::TempDir dir("kelvo-rivers");
  const std::filesystem::path path = dir / "rivers.riv";
  ASSERT_TRUE(kelvo::write_file_atomic(path, tile_format::to_envelope(std::vector<River>{equator_river(0.0, 0.01, 4, 20.0f)})));
  RiverIndexOnce once;
  std::array<std::shared_ptr<const ClientRiverIndex>, 8> got;
  kelvo::testing::LogCapture log(LOGGER);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = once.get(path); });
  }
  const std::string err = log.text();
  ASSERT_TRUE(got[0]);
  for (const auto& g : got) EXPECT_EQ(g.get(), got[0].get());
  EXPECT_EQ(err, fmt::format("info [fiumi] caricati 1 fiumi, {} bucket\n", got[0]->buckets.size()));
}

}  // namespace
}  // namespace rivers
