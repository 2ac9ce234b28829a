/*
 * Computes repeatable value noise on a cube face, a fixed spiral of 64 directions around a point,
 * and the angle of a vector within the tangent plane. The noise mixes seed and face into one hash,
 * from which corner derives the four lattice values to blend. The other two work in the east/north
 * frame at the normalised point. No state is kept, so equal arguments give equal results.
 */
#include "kelvo/core/noise.hpp"

#include <cmath>

#include <glm/geometric.hpp>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/core/sphere.hpp"

namespace noise {

namespace {

double corner(std::uint64_t h, std::int64_t c, std::int64_t r) {
  // Column and row are mixed in separate steps, so swapping c and r gives a different corner.
  const std::uint64_t hc = kelvo::splitmix(h ^ static_cast<std::uint64_t>(c));
  const std::uint64_t z = kelvo::splitmix(hc ^ static_cast<std::uint64_t>(r));
  return kelvo::unit_f64(z) * 2.0 - 1.0;
}

}  // namespace

double value_noise_2d(std::uint64_t seed, std::uint8_t face, double x, double y, double cell) {
  const double fx = x / cell;
  const double fy = y / cell;
  const std::int64_t ix = kelvo::saturating_cast<std::int64_t>(std::floor(fx));
  const std::int64_t iy = kelvo::saturating_cast<std::int64_t>(std::floor(fy));
  const double tx = fx - static_cast<double>(ix);
  const double ty = fy - static_cast<double>(iy);
  // This curve has zero slope at 0 and 1, so neighbouring cells join without a crease; tx = 0.25
  // gives 0.15625.
  const double sx = tx * tx * (3.0 - 2.0 * tx);
  const double sy = ty * ty * (3.0 - 2.0 * ty);
  const std::uint64_t h = kelvo::splitmix(kelvo::splitmix(seed) ^ face);
  // Wrapping neighbours: the lattice is a ring of 2^64 columns and rows.
  const std::int64_t ix1 = static_cast<std::int64_t>(static_cast<std::uint64_t>(ix) + 1);
  const std::int64_t iy1 = static_cast<std::int64_t>(static_cast<std::uint64_t>(iy) + 1);
  const double a = (1.0 - sx) * corner(h, ix, iy) + sx * corner(h, ix1, iy);
  const double b = (1.0 - sx) * corner(h, ix, iy1) + sx * corner(h, ix1, iy1);
  return (1.0 - sy) * a + sy * b;
}

std::vector<glm::dvec3> spiral_samples_around(const glm::dvec3& dir, double radius) {
  const glm::dvec3 n = sphere::normalise(dir);
  const sphere::LocalFrame f = sphere::local_frame(n);
  std::vector<glm::dvec3> out;
  out.reserve(64);
  for (int k = 0; k < 64; ++k) {
    const double phi = static_cast<double>(k) * 2.399963229728653;
    // The square root spreads the samples evenly by area: k = 0 lies at 0.088 of the radius, k =
    // 63 at 0.996.
    const double theta = std::sqrt((static_cast<double>(k) + 0.5) / 64.0) * radius / 12742.0;
    out.push_back(sphere::normalise(n * std::cos(theta) + (f.east * std::cos(phi) + f.north * std::sin(phi)) * std::sin(theta)));
  }
  return out;
}

float heading_toward(const glm::dvec3& v, const glm::dvec3& p) {
  const glm::dvec3 n = sphere::normalise(p);
  const glm::dvec3 w = v - n * sphere::dot(v, n);
  const double len2 = sphere::dot(w, w);
  // A vector along p has no tangent part, and dividing by its length would fail.
  if (len2 <= 1e-18) return 0.0f;
  const sphere::LocalFrame f = sphere::local_frame(n);
  const glm::dvec3 wn = w / std::sqrt(len2);
  return std::atan2(static_cast<float>(sphere::dot(wn, f.north)), static_cast<float>(sphere::dot(wn, f.east)));
}

}  // namespace noise
