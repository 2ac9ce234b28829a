#pragma once
// Small pure routines that client and server must compute alike: a seeded
// lattice value noise, a golden-angle spiral of sample directions, and the
// heading of a vector in the tangent plane of a point.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace noise {

// Value noise with smoothstep blending, in [-1, 1). Each face has its own field.
double value_noise_2d(std::uint64_t seed, std::uint8_t face, double x, double y, double cell);

// 64 unit directions filling a disc of angular radius radius / 12,742 around
// the direction, the first nearest the centre.
std::vector<glm::dvec3> spiral_samples_around(const glm::dvec3& dir, double radius);

// The angle of v's tangential part at p, from local east toward local north,
// in [-pi, pi]; 0 when v has no tangential part.
float heading_toward(const glm::dvec3& v, const glm::dvec3& p);

}  // namespace noise
