// Standing models on the globe: the heading toward a point in the site's
// tangent frame, and the site transform level on one point or tilted along
// a long model's span.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

#include "composite/site.hpp"

namespace game::composite {
namespace {

// The frame at (0, 0, 1): +Y crossed with the vertical gives the first axis
// (1, 0, 0), the vertical crossed with that the second, (0, 1, 0).
const glm::dvec3 SITE(0.0, 0.0, 1.0);
const glm::vec3 E1(1.0f, 0.0f, 0.0f);
const glm::vec3 E2(0.0f, 1.0f, 0.0f);
const glm::vec3 GROUND(0.0f, 0.0f, 12742.0f);

TEST(Heading, TurnsTheFirstAxisTowardTheTarget) {
  struct Row {
    const char* name;
    glm::vec3 target;
    float yaw;
  };
  const Row rows[] = {
      {"straight above the site", GROUND * 2.0f, 0.0f},
      {"along the first axis", GROUND + 50.0f * E1, 0.0f},
      {"along the second axis", GROUND + 50.0f * E2, std::numbers::pi_v<float> / 2.0f},
      {"against the second axis, lifted", GROUND - 50.0f * E2 + glm::vec3(0, 0, 300.0f),
       -std::numbers::pi_v<float> / 2.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_NEAR(heading_to(SITE * 3.0, r.target), r.yaw, 1e-5f);
  }
}

TEST(SiteTransform, StandsOnThePointAndFacesTheYaw) {
  const HeightQuery under_sea = [](const glm::dvec3&) { return std::optional<float>(-40.0f); };
  const HeightQuery unknown = [](const glm::dvec3&) { return std::optional<float>(); };
  const HeightQuery hill = [](const glm::dvec3&) { return std::optional<float>(25.0f); };
  EXPECT_NEAR(glm::length(site_transform(SITE, 0.0f, under_sea, 0.0f).translation), 12742.0f, 1e-3f);
  EXPECT_NEAR(glm::length(site_transform(SITE, 0.0f, unknown, 0.0f).translation), 12742.0f, 1e-3f);
  const engine::Transform t = site_transform(SITE * 7.0, std::numbers::pi_v<float> / 2.0f, hill, 0.0f);
  EXPECT_NEAR(glm::length(t.translation), 12767.0f, 1e-3f);
  // +Y up from the centre, +Z along the yaw's facing (the second axis).
  EXPECT_NEAR(glm::distance(t.rotation * glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::distance(t.rotation * glm::vec3(0, 0, 1), E2), 0.0f, 1e-5f);
  EXPECT_EQ(t.scale, glm::vec3(1.0f));
}

TEST(SiteTransform, ALongModelRestsOnBothEndsAndTiltsAtMostTheLimit) {
  // Facing the first axis, the span runs along u x facing: the second axis,
  // the model's +X.
  const glm::vec3 side = glm::normalize(glm::cross(glm::vec3(SITE), E1));
  ASSERT_NEAR(glm::distance(side, E2), 0.0f, 1e-6f);
  const HeightQuery slope = [&](const glm::dvec3& d) {
    return std::optional<float>(glm::dot(glm::vec3(d), side) > 0.0f ? 10.0f : 0.0f);
  };
  const engine::Transform t = site_transform(SITE, 0.0f, slope, 2.0f);
  EXPECT_NEAR(glm::length(t.translation), 12747.0f, 1e-3f);
  // atan(10 / 4) is beyond the limit: clamped to 0.3.
  const glm::vec3 model_side = t.rotation * glm::vec3(1.0f, 0.0f, 0.0f);
  const glm::vec3 model_up = t.rotation * glm::vec3(0, 1, 0);
  // The end over the higher ground rises.
  EXPECT_NEAR(glm::dot(model_side, glm::vec3(SITE)), std::sin(MAX_SITE_TILT), 1e-5f);
  EXPECT_NEAR(glm::dot(model_up, glm::vec3(SITE)), std::cos(MAX_SITE_TILT), 1e-5f);
  // A gentle slope tilts by its own angle.
  const HeightQuery gentle = [&](const glm::dvec3& d) {
    return std::optional<float>(glm::dot(glm::vec3(d), side) > 0.0f ? 1.0f : 0.0f);
  };
  const engine::Transform g = site_transform(SITE, 0.0f, gentle, 2.0f);
  EXPECT_NEAR(glm::dot(g.rotation * glm::vec3(0, 1, 0), glm::vec3(SITE)), std::cos(std::atan(0.25f)), 1e-5f);
}

}  // namespace
}  // namespace game::composite
