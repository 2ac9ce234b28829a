#pragma once
// The small maths on the planet that client, server and tools share. The
// planet is a sphere of 12742 game units; positions are directions from its
// centre. Both sides compute veins, paths and tree layouts from the same
// inputs and must reach the same bits, so every formula here is fixed: a
// vector is normalised by dividing it by its length (never by multiplying with
// a reciprocal) and a dot product sums x, y, z from the left. Rewriting one of
// them "equivalently" changes results that files and peers hold.

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

namespace sphere {

using Vec3 = glm::dvec3;

// Radius of the planet in game units: an angle in radians times this is a
// distance along the surface.
inline constexpr double PLANET_RADIUS = 12742.0;

inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length(const Vec3& v) { return std::sqrt(dot(v, v)); }
inline Vec3 cross(const Vec3& a, const Vec3& b) { return glm::cross(a, b); }

// The vector divided by its length. The zero vector, and any vector that is no
// number, gives components that are no number: callers that can meet one test
// the result.
inline Vec3 normalise(const Vec3& v) { return v / length(v); }

// The vector divided by its length taken as at least 1e-12: the zero vector
// stays the zero vector instead of becoming no number.
inline Vec3 normalise_or_zero(const Vec3& v) { return v / std::max(length(v), 1e-12); }

// The vector multiplied by the reciprocal of its length: the last bit may
// differ from normalise, so only where a formula asks for this form (the
// order of a settlement's trees).
inline Vec3 normalise_by_reciprocal(const Vec3& v) { return v * (1.0 / length(v)); }

// Great-circle angle in radians between two unit directions: acos of their dot
// product clamped to [-1, 1]. A component that is no number gives no number.
inline double angle(const Vec3& a, const Vec3& b) { return std::acos(std::clamp(dot(a, b), -1.0, 1.0)); }

// The same between any two vectors, each normalised first.
inline double angle_between(const Vec3& a, const Vec3& b) { return angle(normalise(a), normalise(b)); }

// The angle between two unit directions from the chords between them, exact
// to the last bits also where it is tiny (an arc cosine near 1 is not: it
// cannot tell two directions less than about 1e-8 radians apart). Not bit for
// bit the same as `angle`, so only for what no peer or file must reproduce
// (the client's bounds about its terrain chunks).
inline double precise_angle(const Vec3& a, const Vec3& b) { return 2.0 * std::atan2(length(a - b), length(a + b)); }

// Great-circle distance in game units between two unit directions.
inline double distance(const Vec3& a, const Vec3& b) { return angle(a, b) * PLANET_RADIUS; }

// The point a fraction t of the way along the chord from a to b, projected
// onto the sphere: how segments between two directions are sampled.
inline Vec3 along_chord(const Vec3& a, const Vec3& b, double t) { return normalise(a * (1.0 - t) + b * t); }

// The local frame at a unit direction p: east = normalise(axis x p) with the
// rotation axis (0, 1, 0), or (1, 0, 0) near the poles (|p.y| >= 0.9), where
// east and north are merely two perpendicular directions; north = p x east.
struct LocalFrame {
  Vec3 east;
  Vec3 north;
};

inline LocalFrame local_frame(const Vec3& p) {
  const Vec3 axis = std::fabs(p.y) < 0.9 ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
  const Vec3 east = normalise(cross(axis, p));
  return LocalFrame{east, cross(p, east)};
}

// The direction reached from p by a step of (a east + b north) x step in the
// tangent plane of the frame, projected back onto the sphere: how every ring,
// stencil and offset around a point is laid.
inline Vec3 step_from(const Vec3& p, const LocalFrame& frame, double a, double b, double step) {
  return normalise(p + (frame.east * a + frame.north * b) * step);
}

}  // namespace sphere
