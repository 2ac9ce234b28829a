#include <algorithm>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "kelvo/base/file.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/rivers.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/core/tile_format.hpp"
#include "kelvo/testing/temp_dir.hpp"

using rivers::River;
using rivers::RiverIndex;

namespace {

constexpr double R = 12742.0;

// A point `gu` game units from `base` along the unit tangent `dir`.
glm::dvec3 offset(const glm::dvec3& base, const glm::dvec3& dir, double gu) {
  return sphere::normalise(base + dir * (gu / R));
}

std::pair<float, float> lat_lon(const glm::dvec3& p) {
  return {static_cast<float>(std::asin(p.y)), static_cast<float>(std::atan2(p.x, p.z))};
}

// A river along +x through the centre of face 4, from -len to +len game units.
River straight(float width, double len = 300.0) {
  River r;
  r.width = width;
  for (double s = -len; s <= len; s += 50.0) r.points.push_back(lat_lon(offset({0, 0, 1}, {1, 0, 0}, s)));
  return r;
}

// The point at `gu` from the river's centre line, toward +y, at x offset `along`.
glm::dvec3 beside(double along, double gu) {
  // The stored points went through f32 latitudes and longitudes: measure from
  // the line the index really holds.
  const glm::dvec3 on = rivers::point_dir(lat_lon(offset({0, 0, 1}, {1, 0, 0}, along)));
  return offset(sphere::normalise(on), {0, 1, 0}, gu);
}

TEST(Rivers, DecodesAndRefusesAsAWhole) {
  River a = straight(100.0f);
  a.order = 6;
  a.profile = {1.0f, 2.0f};
  a.fade_end = true;
  a.profile_marks = {0.5f, 3.0f};
  std::vector<River> list{a, straight(20.0f)};
  auto bytes = codec::to_bytes(list);
  auto back = rivers::decode_rivers(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
  // Cut inside a record, a bad fade_end byte, a too-long count.
  auto cut = rivers::decode_rivers(std::span(bytes).first(bytes.size() - 3));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code(), codec::ErrorKind::UnexpectedEnd);
  River one;
  one.width = 1.0f;
  auto b1 = codec::to_bytes(std::vector<River>{one});
  // count, order, width (4), points count, profile count, widths count, fade_end
  b1[1 + 1 + 4 + 3] = 2;
  auto bad = rivers::decode_rivers(b1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), codec::ErrorKind::BadBool);
  const std::uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  auto h = rivers::decode_rivers(huge);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().code(), codec::ErrorKind::BadVarint);

  // Through a file: the envelope, and "read {}" for a missing one.
  kelvo::testing::TempDir tmp;
  ASSERT_TRUE(kelvo::write_file_atomic(tmp.path() / "rivers.riv", tile_format::to_envelope(list)));
  auto file = rivers::read_rivers_file(tmp.path() / "rivers.riv");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 2u);
  auto missing = rivers::read_rivers_file(tmp.path() / "none.riv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read " + (tmp.path() / "none.riv").string());
}

TEST(Rivers, KeptPointsAndEmptyIndexes) {
  auto empty = RiverIndex::build({});
  EXPECT_TRUE(empty.lines().empty());
  EXPECT_TRUE(empty.buckets().empty());
  EXPECT_EQ(empty.max_half_width(), 0.0);
  EXPECT_FALSE(empty.is_near({0, 0, 1}, 100.0, 40, 0));

  River dots;
  dots.width = 100.0f;
  for (int i = 0; i < 5; ++i) dots.points.push_back(lat_lon(offset({0, 0, 1}, {1, 0, 0}, 0.04 * i)));
  River single;
  single.width = 100.0f;
  single.points.push_back(lat_lon({0, 0, 1}));
  auto idx = RiverIndex::build({dots, single});
  ASSERT_EQ(idx.lines().size(), 2u);
  EXPECT_EQ(idx.lines()[0].points.size(), 1u);
  EXPECT_EQ(idx.lines()[1].points.size(), 1u);
  EXPECT_TRUE(idx.buckets().empty());
  EXPECT_FALSE(idx.is_near({0, 0, 1}, 0.5, 40, 0));
  EXPECT_EQ(idx.max_half_width(), 4.0);
}

TEST(Rivers, NearnessByWidthMarginAndFace) {
  // 100 m wide: half-width 4 game units at scale 40.
  auto idx = RiverIndex::build({straight(100.0f)});
  EXPECT_TRUE(idx.is_near(beside(0.0, 4.4), 0.5, 40, 0));
  EXPECT_FALSE(idx.is_near(beside(0.0, 4.6), 0.5, 40, 0));
  EXPECT_TRUE(idx.is_near(beside(0.0, -4.4), 0.5, 40, 0));
  // Strict comparison: exactly half-width + margin away is not near.
  {
    River r = straight(100.0f);
    auto one = RiverIndex::build({r});
    const glm::dvec3 a = rivers::point_dir(r.points[6]);
    const glm::dvec3 b = rivers::point_dir(r.points[7]);
    // Far past the river's end, along its line, distance measured to the end point.
    const glm::dvec3 last = rivers::point_dir(r.points.back());
    const glm::dvec3 dirv = sphere::normalise(b - a);
    for (double d : {4.49, 4.51}) {
      EXPECT_EQ(one.is_near(offset(last, dirv, d), 0.5, 40, 0), d < 4.5) << d;
    }
  }
  // At a bucket border: a point just across the border of the river's buckets is still found.
  const double bucket = rivers::BUCKET_GU;
  for (double along : {-bucket, 0.0, bucket * 0.999, bucket * 1.001, 2 * bucket}) {
    EXPECT_TRUE(idx.is_near(beside(along, 4.3), 0.5, 40, 0)) << along;
  }
  // A minimum half-width ignores narrow water even on the centre line.
  auto narrow = RiverIndex::build({straight(24.0f)});
  EXPECT_TRUE(narrow.is_near(beside(0.0, 0.0), 0.5, 40, 0));
  EXPECT_FALSE(narrow.is_near(beside(0.0, 0.0), 0.9162179624643206, 40, 1.0));
}

TEST(Rivers, WidthsInterpolateAlongASegment) {
  // A short segment: its chord sags only 0.016 game units below the surface.
  River r;
  r.width = 1.0f;
  const glm::dvec3 a = offset({0, 0, 1}, {1, 0, 0}, -20.0), b = offset({0, 0, 1}, {1, 0, 0}, 20.0);
  r.points = {lat_lon(a), lat_lon(b)};
  r.widths = {20.0f, 60.0f};
  auto idx = RiverIndex::build({r});
  // Mid-segment half-width: 40 m -> 1.6 game units.
  const glm::dvec3 mid = sphere::normalise(rivers::point_dir(r.points[0]) + rivers::point_dir(r.points[1]));
  EXPECT_TRUE(idx.is_near(offset(mid, {0, 1, 0}, 1.55), 0.0, 40, 0));
  EXPECT_FALSE(idx.is_near(offset(mid, {0, 1, 0}, 1.65), 0.0, 40, 0));
  // A point without a width entry takes the river's width: 20 m to 1 m, 0.42 at the middle.
  r.widths = {20.0f};
  auto idx2 = RiverIndex::build({r});
  EXPECT_EQ(idx2.lines()[0].widths, (std::vector<float>{20.0f, 1.0f}));
  EXPECT_TRUE(idx2.is_near(offset(mid, {0, 1, 0}, 0.38), 0.0, 40, 0));
  EXPECT_FALSE(idx2.is_near(offset(mid, {0, 1, 0}, 0.46), 0.0, 40, 0));
}

// is_near as a walk over every segment of every river, without buckets; with
// a face, over the segments with an end on that face alone.
bool near_by_every_segment(const RiverIndex& idx, const glm::dvec3& dir, double margin, double scale,
                           double min_half_width, std::optional<std::uint8_t> face = std::nullopt) {
  const glm::dvec3 P = R * sphere::normalise(dir);
  for (const rivers::RiverLine& line : idx.lines()) {
    for (std::size_t s = 0; s + 1 < line.points.size(); ++s) {
      if (face && cube::dir_to_face_uv(line.points[s]).face != *face &&
          cube::dir_to_face_uv(line.points[s + 1]).face != *face) {
        continue;
      }
      const glm::dvec3 A = R * line.points[s], d = R * line.points[s + 1] - A;
      const double t = std::clamp(glm::dot(P - A, d) / std::max(glm::dot(d, d), 1e-9), 0.0, 1.0);
      const double w0 = s < line.widths.size() ? line.widths[s] : line.width;
      const double w1 = s + 1 < line.widths.size() ? line.widths[s + 1] : w0;
      const double hw = static_cast<double>(static_cast<float>(w0 + (w1 - w0) * t)) / 500.0 * scale * 0.5;
      if (min_half_width > hw) continue;
      if (hw + margin > glm::length(P - (A + t * d))) return true;
    }
  }
  return false;
}

// By a seam of the cube and at a corner where three faces meet, rivers on one
// face are found from points on the others as a walk over every segment
// finds them, for both margins the server asks with; the candidates of a
// point's bucket answer the same. Rivers at most 100 m wide, whose reach the
// bucket rings cover whole.
TEST(Rivers, NearnessGoesOnAcrossTheSeamsAsAWalkOverEverySegmentFindsIt) {
  const glm::dvec3 edge = sphere::normalise({1, 0, 1});    // faces 0 and 4
  const glm::dvec3 corner = sphere::normalise({1, 1, 1});  // faces 0, 2 and 4
  const glm::dvec3 into0 = sphere::normalise({1, 0, -1}), into4 = sphere::normalise({-1, 0, 1});
  const sphere::LocalFrame at_corner = sphere::local_frame(corner);
  std::vector<River> list;
  // Along the seam, 0.6 game units inside face 0.
  {
    const glm::dvec3 on0 = offset(edge, into0, 0.6);
    River r;
    r.width = 100.0f;
    r.points = {lat_lon(offset(on0, {0, 1, 0}, -200)), lat_lon(offset(on0, {0, 1, 0}, 200))};
    list.push_back(r);
  }
  // Past the corner 2 game units south of it, from face 4 into face 0 and
  // away from face 2; and one on face 4 that ends just short of the corner,
  // widening from 40 m to 100 m.
  {
    River r;
    r.width = 60.0f;
    r.points = {lat_lon(offset(offset(corner, at_corner.east, -150), at_corner.north, -2)),
                lat_lon(offset(offset(corner, at_corner.east, 150), at_corner.north, -2))};
    list.push_back(r);
    River e;
    e.width = 30.0f;
    const glm::dvec3 into_face4 = sphere::normalise(glm::dvec3(-1, -1, 2));
    e.points = {lat_lon(offset(corner, into_face4, 120)), lat_lon(offset(corner, into_face4, 0.8))};
    e.widths = {40.0f, 100.0f};
    list.push_back(e);
  }
  const auto idx = RiverIndex::build(list);
  ASSERT_EQ(cube::dir_to_face_uv(rivers::point_dir(list[0].points[0])).face, 0);

  const struct {
    const char* what;
    glm::dvec3 base, across, along;
    double reach;  // the points lie within this of the base, game units
  } places[] = {
      {"the seam of faces 0 and 4", edge, into4, {0, 1, 0}, 12.0},
      {"the corner of faces 0, 2 and 4", corner, at_corner.east, at_corner.north, 12.0},
  };
  const struct {
    double margin, min_half_width;
  } asks[] = {{0.5, 0.0}, {0.9162179624643206, 1.0}};
  for (const auto& place : places) {
    int near = 0, far = 0, across = 0;
    for (double x = -place.reach; x <= place.reach; x += 0.7) {
      for (double y = -place.reach; y <= place.reach; y += 1.3) {
        const glm::dvec3 p = offset(offset(place.base, place.across, x), place.along, y);
        for (const auto& ask : asks) {
          const bool want = near_by_every_segment(idx, p, ask.margin, 40, ask.min_half_width);
          EXPECT_EQ(idx.is_near(p, ask.margin, 40, ask.min_half_width), want)
              << place.what << " at " << x << ", " << y << " margin " << ask.margin;
          const auto bucket = RiverIndex::bucket_of(p);
          EXPECT_EQ(idx.near_among(idx.candidates(bucket, p, 0.0, ask.margin, 40), p, ask.margin, 40,
                                   ask.min_half_width),
                    want)
              << place.what << " at " << x << ", " << y;
          ++(want ? near : far);
          // Near only to water of other faces.
          if (want && !near_by_every_segment(idx, p, ask.margin, 40, ask.min_half_width, bucket.face)) ++across;
        }
      }
    }
    EXPECT_GT(near, 20) << place.what;
    EXPECT_GT(far, 20) << place.what;
    EXPECT_GT(across, 5) << place.what;
  }
  // Successive samples in one bucket file one reference, not two.
  for (const auto& [key, refs] : idx.buckets()) {
    for (std::size_t i = 1; i < refs.size(); ++i) EXPECT_FALSE(refs[i] == refs[i - 1]);
  }
}

// The candidates of a disc in a bucket never leave out a segment is_near
// finds for a point of that bucket inside the disc, however the widths run,
// nor do those narrowed again for a smaller disc inside it: is_near over
// either list answers as is_near does. Far from the water the list is empty.
TEST(Rivers, CandidatesKeepEverySegmentIsNearFinds) {
  River r = straight(100.0f);
  for (std::size_t i = 0; i < r.points.size(); ++i) r.widths.push_back(i % 2 == 0 ? 30.0f : 180.0f);
  const auto idx = RiverIndex::build({r});
  int near = 0, far = 0;
  std::vector<rivers::SegmentRef> narrowed;
  std::vector<rivers::ReadySegment> ready;
  for (double along = -200.0; along <= 200.0; along += 13.7) {
    for (double side : {-30.0, -9.0, -4.0, 0.0, 3.0, 8.5, 25.0}) {
      const glm::dvec3 centre = beside(along, side);
      const auto bucket = RiverIndex::bucket_of(centre);
      const auto list = idx.candidates(bucket, centre, 6.0, 0.5, 40.0);
      const glm::dvec3 inner = offset(centre, {1, 0, 0}, 2.0);
      idx.ready(list, 0.5, 40.0, ready);
      RiverIndex::candidates_among(ready, inner, 3.0, narrowed);
      for (double dx : {-5.9, -2.0, 0.0, 2.5, 5.9}) {
        for (double dy : {-5.9, -1.0, 0.0, 4.0, 5.9}) {
          if (std::hypot(dx, dy) > 6.0) continue;
          const glm::dvec3 p = offset(offset(centre, {1, 0, 0}, dx), {0, 1, 0}, dy);
          if (!(RiverIndex::bucket_of(p) == bucket)) continue;
          const bool is_near = idx.is_near(p, 0.5, 40, 0);
          EXPECT_EQ(idx.near_among(list, p, 0.5, 40, 0), is_near) << along << " " << side << " " << dx << " " << dy;
          if (std::hypot(dx - 2.0, dy) <= 3.0) {
            EXPECT_EQ(idx.near_among(narrowed, p, 0.5, 40, 0), is_near) << along << " " << side << " " << dx;
          }
          ++(is_near ? near : far);
        }
      }
      if (std::fabs(side) >= 25.0) {
        EXPECT_TRUE(list.empty()) << along << " " << side;
      }
    }
  }
  EXPECT_GT(near, 100);
  EXPECT_GT(far, 100);
}

}  // namespace
