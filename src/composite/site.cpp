#include "composite/site.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

namespace game::composite {

namespace {

constexpr float RADIUS = 12742.0f;

struct Frame {
  glm::vec3 e1;
  glm::vec3 e2;
};

// The tangent frame every placement shares: the first axis from the world
// +Y (or +X near the poles, where +Y is nearly the vertical) crossed with it.
Frame tangent_frame(glm::vec3 u) {
  const glm::vec3 r = std::abs(u.y) < 0.9f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
  const glm::vec3 e1 = glm::normalize(glm::cross(r, u));
  return Frame{e1, glm::cross(u, e1)};
}

glm::vec3 normalise_or_zero(glm::vec3 v) {
  const float len = glm::length(v);
  if (!(len > 0.0f) || !std::isfinite(len)) return glm::vec3(0.0f);
  return v / len;
}

float ground(const HeightQuery& height_at, const glm::dvec3& dir) {
  const std::optional<float> h = height_at ? height_at(dir) : std::nullopt;
  return h ? std::max(*h, 0.0f) : 0.0f;
}

}  // namespace

float heading_to(const glm::dvec3& dir, glm::vec3 target) {
  const glm::vec3 u = glm::normalize(glm::vec3(dir));
  const glm::vec3 v = target - RADIUS * u;
  const glm::vec3 n = normalise_or_zero(v - glm::dot(v, u) * u);
  if (glm::dot(n, n) < 1e-6f) return 0.0f;
  const Frame f = tangent_frame(u);
  return std::atan2(glm::dot(n, f.e2), glm::dot(n, f.e1));
}

engine::Transform site_transform(const glm::dvec3& dir, float yaw, const HeightQuery& height_at, float half_length) {
  const glm::vec3 u = glm::normalize(glm::vec3(dir));
  const Frame f = tangent_frame(u);
  const glm::vec3 facing = std::cos(yaw) * f.e1 + std::sin(yaw) * f.e2;
  engine::Transform t;
  // The model's -Z looks along -facing, so its +Z points along the facing.
  t = t.looking_to(-facing, u);
  if (!(half_length > 0.0f)) {
    t.translation = (RADIUS + ground(height_at, dir)) * u;
    return t;
  }
  const glm::vec3 side = normalise_or_zero(glm::cross(u, facing));
  const glm::vec3 centre = RADIUS * u;
  const float g1 = ground(height_at, glm::dvec3(glm::normalize(centre - half_length * side)));
  const float g2 = ground(height_at, glm::dvec3(glm::normalize(centre + half_length * side)));
  t.translation = (RADIUS + (g1 + g2) / 2.0f) * u;
  const float tilt = std::clamp(std::atan((g2 - g1) / (2.0f * half_length)), -MAX_SITE_TILT, MAX_SITE_TILT);
  // About the facing, after the look-to turn: a positive turn takes `side`
  // (u x facing) toward u, so the end over the higher ground rises.
  t.rotation = glm::angleAxis(tilt, facing) * t.rotation;
  return t;
}

}  // namespace game::composite
