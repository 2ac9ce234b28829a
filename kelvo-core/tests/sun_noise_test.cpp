/*
 * Checks the sun's path over the year, then value noise and the spiral samples and headings built
 * on unit directions. The elevation test takes its expected zenith from the direction function, so
 * it checks that the two agree, while the direction test holds the absolute values. The noise test
 * rebuilds one lattice corner from the hash steps, which ties the noise to their exact order.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "kelvo/core/calendar.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/core/noise.hpp"
#include "kelvo/core/sun.hpp"
#include "kelvo/core/sphere.hpp"

namespace {

TEST(Sun, DirectionOverTheYear) {
  // 6'998'400 is 81 days of 86'400 s, a midnight with the sun on the equator; 14'774'400 is day
  // 171.
  auto d81 = sun::sun_direction(6'998'400.0);
  EXPECT_NEAR(d81.x, 0.0f, 1e-6);
  EXPECT_NEAR(d81.y, 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(d81.z, -1.0f);
  auto d171 = sun::sun_direction(14'774'400.0);
  EXPECT_NEAR(d171.x, 0.0f, 1e-6);
  EXPECT_EQ(d171.y, static_cast<float>(0.39778850739794974));
  EXPECT_EQ(d171.z, static_cast<float>(-0.9174771405229186));
  EXPECT_EQ(sun::sun_direction(calendar::YEAR_SECS), sun::sun_direction(0.0));
  // Times wrap around the year, negative ones included.
  EXPECT_EQ(sun::sun_direction(-1.0), sun::sun_direction(calendar::YEAR_SECS - 1.0));
  // Quarter days: -z, +x, +z.
  auto noon = sun::sun_direction(6'998'400.0 + 43'200.0);
  EXPECT_NEAR(noon.z, 1.0f, 1e-4);
  auto six = sun::sun_direction(6'998'400.0 + 21'600.0);
  EXPECT_NEAR(six.x, 1.0f, 1e-4);
}

TEST(Sun, Elevation) {
  EXPECT_EQ(sun::sun_elevation(123.0, glm::vec3(0.0f)), 0.0f);
  const double t = 5'000'000.0;
  auto s = sun::sun_direction(t);
  // The vector's length must not matter. The tolerance is wide because near the zenith a dot
  // product short by 6e-8 is already 3.5e-4 rad.
  EXPECT_NEAR(sun::sun_elevation(t, s * 7.0f), 1.5707963f, 2e-3);
  EXPECT_NEAR(sun::sun_elevation(t, -s), -1.5707963f, 2e-3);
}

TEST(Noise, LatticeContinuityAndRange) {
  const std::uint64_t seed = 42;
  // At a lattice point the value is the corner's own number.
  const std::uint64_t h = kelvo::splitmix(kelvo::splitmix(seed) ^ 3);
  // -20 / 10 and 50 / 10 give lattice point (-2, 5); the negative index is mixed in as its two's
  // complement.
  const std::uint64_t corner = kelvo::splitmix(kelvo::splitmix(h ^ static_cast<std::uint64_t>(std::int64_t{-2})) ^ 5);
  EXPECT_EQ(noise::value_noise_2d(seed, 3, -20.0, 50.0, 10.0), kelvo::unit_f64(corner) * 2.0 - 1.0);
  // Continuous across a cell border, deterministic, within [-1, 1).
  double left = noise::value_noise_2d(seed, 1, 30.0 - 1e-9, 7.3, 10.0);
  // 30 / 10 is a cell border, so the two samples fall in cells 2 and 3.
  double right = noise::value_noise_2d(seed, 1, 30.0 + 1e-9, 7.3, 10.0);
  EXPECT_NEAR(left, right, 1e-6);
  for (int i = 0; i < 1000; ++i) {
    double v = noise::value_noise_2d(seed, 0, i * 0.37 - 100, i * 1.91, 3.0);
    EXPECT_GE(v, -1.0);
    EXPECT_LT(v, 1.0);
    EXPECT_EQ(v, noise::value_noise_2d(seed, 0, i * 0.37 - 100, i * 1.91, 3.0));
  }
  EXPECT_NE(noise::value_noise_2d(1, 0, 0.5, 0.5, 1.0), noise::value_noise_2d(1, 1, 0.5, 0.5, 1.0));
  // A NaN coordinate does not crash (the cell index saturates to 0).
  (void)noise::value_noise_2d(seed, 0, std::nan(""), 0.0, 1.0);
}

TEST(Noise, SpiralAndHeading) {
  glm::dvec3 c(0.3, -0.2, 2.0);
  auto zero = noise::spiral_samples_around(c, 0.0);
  ASSERT_EQ(zero.size(), 64u);
  for (auto& s : zero) EXPECT_EQ(s, sphere::normalise(c));
  auto ring = noise::spiral_samples_around(c, 100.0);
  ASSERT_EQ(ring.size(), 64u);
  const glm::dvec3 n = sphere::normalise(c);
  // Below zero, so that a first sample right at the centre passes.
  double prev = -1;
  for (auto& s : ring) {
    EXPECT_NEAR(glm::length(s), 1.0, 1e-12);
    double ang = std::acos(std::min(1.0, glm::dot(s, n))) * 12742.0;
    EXPECT_LE(ang, 100.0 + 1e-9);
    EXPECT_GT(ang, prev);  // each sample lies farther out than the last
    prev = ang;
  }
  EXPECT_EQ(noise::heading_toward({0, 0, 5}, {0, 0, 1}), 0.0f);
  EXPECT_NEAR(noise::heading_toward({1, 0, 0}, {0, 0, 1}), 0.0f, 1e-7);
  EXPECT_NEAR(noise::heading_toward({0, 1, 0}, {0, 0, 1}), 1.5707964f, 1e-6);
  // West is pi or -pi, the same heading, so the sign is dropped.
  EXPECT_NEAR(std::fabs(noise::heading_toward({-1, 0, 0}, {0, 0, 1})), 3.1415927f, 1e-6);
}

}  // namespace
