#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "kelvo/core/sphere.hpp"

namespace {

using sphere::Vec3;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool all_nan(const Vec3& v) { return std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z); }

TEST(Sphere, NormalisingDividesByTheLength) {
  // Dividing by the length and multiplying by its reciprocal differ in the
  // last bit here; the other side of the wire divides.
  const Vec3 v{-0.9797238970423132, -0.018259651632236196, -0.2020357408450475};
  const Vec3 n = sphere::normalise(v);
  EXPECT_EQ(n.x, -0x1.f55d8566d21a6p-1);
  EXPECT_EQ(n.y, -0x1.2b03da802187ap-6);
  EXPECT_EQ(n.z, -0x1.9d8f6c1470166p-3);
  EXPECT_EQ(sphere::normalise_or_zero(v), n);

  struct Case {
    const char* name;
    Vec3 in;
    bool plain_nan;  // normalise gives components that are no number
    Vec3 floored;    // what normalise_or_zero gives
  };
  const Case cases[] = {
      {"zero", {0, 0, 0}, true, {0, 0, 0}},
      {"shorter than the floor", {1e-14, 0, 0}, false, {0.01, 0, 0}},
      {"long", {0, 0, -5}, false, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_nan(sphere::normalise(c.in)), c.plain_nan) << c.name;
    EXPECT_EQ(sphere::normalise_or_zero(c.in), c.floored) << c.name;
  }
  EXPECT_TRUE(all_nan(sphere::normalise({NaN, 0, 1})));
  EXPECT_TRUE(all_nan(sphere::normalise_or_zero({NaN, 0, 1})));
}

TEST(Sphere, AnglesAndDistances) {
  // A normalised vector whose dot product with itself rounds above 1: the
  // clamp keeps acos defined.
  const Vec3 u = sphere::normalise({1.9792782517989709, 1.7975818923729743, 0.1767081897172833});
  ASSERT_GT(sphere::dot(u, u), 1.0);
  EXPECT_EQ(sphere::angle(u, u), 0.0);
  EXPECT_EQ(sphere::angle(u, -u), std::numbers::pi);
  EXPECT_TRUE(std::isnan(sphere::angle({NaN, 0, 0}, {1, 0, 0})));

  // angle takes unit directions as they are; angle_between normalises first.
  EXPECT_EQ(sphere::angle({1, 1, 0}, {1, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(sphere::angle_between({1, 1, 0}, {1, 0, 0}), std::numbers::pi / 4);
  EXPECT_DOUBLE_EQ(sphere::angle_between({0, 0, 3}, {0, 2, 0}), std::numbers::pi / 2);

  EXPECT_DOUBLE_EQ(sphere::distance({0, 0, 1}, {1, 0, 0}), std::numbers::pi / 2 * 12742.0);
}

// The angle from the chords tells apart directions an arc cosine cannot: a
// tenth of a millionth of a game unit apart on the planet, and down to the
// last bits of a unit vector; it agrees with `angle` where both are exact.
TEST(Sphere, ThePreciseAngleHoldsAlsoWhereItIsTiny) {
  for (const double a : {0.0, 1e-15, 1e-12, 1e-9, 1e-7, 1e-4, 0.3, 1.0, 2.0, 3.0}) {
    const Vec3 p{0, 0, 1};
    const Vec3 q{std::sin(a), 0, std::cos(a)};
    EXPECT_NEAR(sphere::precise_angle(p, q), a, 2e-15 * std::max(a, 1e-15)) << a;
    if (a >= 1e-4) EXPECT_NEAR(sphere::precise_angle(p, q), sphere::angle(p, q), 1e-12) << a;
  }
  EXPECT_EQ(sphere::precise_angle({1, 0, 0}, {1, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(sphere::precise_angle({1, 0, 0}, {-1, 0, 0}), std::numbers::pi);
}

TEST(Sphere, LocalFramesStepsAndChords) {
  struct Case {
    const char* name;
    Vec3 p, east, north;
  };
  const double y9 = 0.9, r9 = std::sqrt(1 - 0.81);
  const Case cases[] = {
      {"face centre", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {"pole: x axis instead", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {"|y| = 0.9 already counts as a pole", {0, y9, r9}, {0, -r9, y9}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    const sphere::LocalFrame f = sphere::local_frame(c.p);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(f.east[i], c.east[i], 1e-15) << c.name;
      EXPECT_NEAR(f.north[i], c.north[i], 1e-15) << c.name;
    }
    EXPECT_NEAR(sphere::dot(f.east, c.p), 0.0, 1e-15) << c.name;
    EXPECT_NEAR(sphere::dot(f.north, c.p), 0.0, 1e-15) << c.name;
  }

  // A step of s along east from the face centre lies atan(s) away.
  const Vec3 p{0, 0, 1};
  const Vec3 q = sphere::step_from(p, sphere::local_frame(p), 1.0, 0.0, 0.25);
  EXPECT_EQ(q, sphere::normalise({0.25, 0, 1}));
  EXPECT_DOUBLE_EQ(sphere::angle(p, q), std::atan(0.25));

  // Chord samples: both ends exact, the middle on the bisector.
  const Vec3 a{1, 0, 0}, b{0, 1, 0};
  EXPECT_EQ(sphere::along_chord(a, b, 0.0), a);
  EXPECT_EQ(sphere::along_chord(a, b, 1.0), b);
  const Vec3 m = sphere::along_chord(a, b, 0.5);
  EXPECT_DOUBLE_EQ(sphere::angle(m, a), std::numbers::pi / 4);
  EXPECT_DOUBLE_EQ(sphere::angle(m, b), std::numbers::pi / 4);
}

}  // namespace
