// Skinning on the CPU: joint matrices of a two-joint chain, the per-vertex
// blend the shaders do, the culling box of a deformed mesh, and extraction of
// skinned entities into the frame.

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/render/skinning.hpp"
#include "kelvo/engine/window/window.hpp"

namespace engine::render {
namespace {

// A chain along +Y: the root joint at the origin, the second one at (0, 1, 0).
struct Chain {
  std::vector<glm::mat4> inverse_binds{glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), {0, -1, 0})};
  // World transforms of the joints with the second one turned by `degrees` about +Z.
  std::vector<std::optional<glm::mat4>> posed(float degrees, glm::mat4 base = glm::mat4(1.0f)) const {
    const glm::mat4 second = glm::rotate(glm::translate(base, {0, 1, 0}), glm::radians(degrees), {0, 0, 1});
    return {base, second};
  }
};

glm::vec3 skin(std::span<const glm::mat4> joints, glm::u16vec4 j, glm::vec4 w, glm::vec3 p) {
  return glm::vec3(skin_matrix(joints, j, w) * glm::vec4(p, 1.0f));
}

void expect_near(glm::vec3 a, glm::vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f) << "x";
  EXPECT_NEAR(a.y, b.y, 1e-5f) << "y";
  EXPECT_NEAR(a.z, b.z, 1e-5f) << "z";
}

TEST(Skinning, TurningTheSecondJointMovesOnlyItsVerticesAndWeightsBlend) {
  const Chain chain;
  const auto bind = compute_joint_matrices(glm::mat4(1.0f), chain.posed(0.0f), chain.inverse_binds);
  ASSERT_EQ(bind.size(), 2u);
  // In bind pose every joint matrix is the identity: nothing moves.
  for (const auto& m : bind) expect_near(glm::vec3(m * glm::vec4(0.3f, 1.7f, 0.2f, 1.0f)), {0.3f, 1.7f, 0.2f});

  const auto bent = compute_joint_matrices(glm::mat4(1.0f), chain.posed(90.0f), chain.inverse_binds);
  struct Case {
    const char* what;
    glm::u16vec4 joints;
    glm::vec4 weights;
    glm::vec3 bind_position;
    glm::vec3 expected;
  };
  const Case cases[] = {
      {"on the root joint: stays", {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0.5f, 0}, {0, 0.5f, 0}},
      {"tip on the second joint: swings to -X", {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 2, 0}, {-1, 1, 0}},
      {"half and half: the mean of both", {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, {0, 1.5f, 0}, {-0.25f, 1.25f, 0}},
      {"weights summing to 2 are normalised", {0, 1, 0, 0}, {1, 1, 0, 0}, {0, 1.5f, 0}, {-0.25f, 1.25f, 0}},
      {"a quarter on the second joint", {1, 0, 0, 0}, {0.25f, 0.75f, 0, 0}, {0, 2, 0}, {-0.25f, 1.75f, 0}},
      {"no weight at all: bind pose", {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 2, 0}, {0, 2, 0}},
      {"joint index past the palette: the last joint", {7, 0, 0, 0}, {1, 0, 0, 0}, {0, 2, 0}, {-1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_near(skin(bent, c.joints, c.weights, c.bind_position), c.expected);
  }
}

TEST(Skinning, JointMatricesAreRelativeToTheSkinnedEntity) {
  const Chain chain;
  // The whole rig moved and turned in the world: relative to the skinned entity
  // (moved the same way) the palette is unchanged.
  const glm::mat4 placed = glm::rotate(glm::translate(glm::mat4(1.0f), {5, 2, -3}), 0.7f, glm::vec3(0, 1, 0));
  const auto here = compute_joint_matrices(glm::mat4(1.0f), chain.posed(90.0f), chain.inverse_binds);
  const auto there = compute_joint_matrices(placed, chain.posed(90.0f, placed), chain.inverse_binds);
  for (std::size_t i = 0; i < 2; ++i) {
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(here[i][c][r], there[i][c][r], 1e-5f);
    }
  }
  // Missing joints and missing inverse binds: identity and bind pose.
  std::vector<std::optional<glm::mat4>> partial{std::nullopt, glm::translate(glm::mat4(1.0f), {0, 3, 0})};
  const auto m = compute_joint_matrices(glm::mat4(1.0f), partial, {});
  expect_near(glm::vec3(m[0] * glm::vec4(1, 1, 1, 1)), {1, 1, 1});
  expect_near(glm::vec3(m[1] * glm::vec4(0, 0, 0, 1)), {0, 3, 0});
}

TEST(Skinning, BoundsHoldEveryDeformedVertex) {
  const Chain chain;
  const Aabb bind = Aabb::from_min_max({-0.1f, 0.0f, -0.1f}, {0.1f, 2.0f, 0.1f});
  for (float degrees : {0.0f, 45.0f, 90.0f, 180.0f}) {
    SCOPED_TRACE(degrees);
    const auto joints = compute_joint_matrices(glm::mat4(1.0f), chain.posed(degrees), chain.inverse_binds);
    const Aabb box = skinned_bounds(bind, joints);
    for (float y : {0.0f, 0.5f, 1.0f, 1.5f, 2.0f}) {
      for (float w : {0.0f, 0.3f, 1.0f}) {
        const glm::vec3 p = skin(joints, {0, 1, 0, 0}, {1.0f - w, w, 0, 0}, {0.1f, y, -0.1f});
        EXPECT_TRUE(glm::all(glm::greaterThanEqual(p, box.min() - 1e-5f)) &&
                    glm::all(glm::lessThanEqual(p, box.max() + 1e-5f)))
            << p.x << "," << p.y << "," << p.z;
      }
    }
  }
}

TEST(Skinning, ExtractionGivesPalettesAndKeepsDeformedMeshesThatLeftTheirBindBoxVisible) {
  App app;
  app.add_plugins(TransformPlugin{}, VisibilityPlugin{}, window::WindowPlugin::headless_mode(), RenderPlugin{});
  World& w = app.world();
  // A thin bar along +Y, its upper half bound to the second joint.
  Mesh bar = Mesh::cube(0.5f);
  for (auto& p : bar.positions) p = glm::vec3(p.x * 0.2f, p.y * 2.0f + 1.0f, p.z * 0.2f);
  for (const auto& p : bar.positions) bar.joints.push_back({p.y > 1.0f ? 1 : 0, 0, 0, 0});
  bar.weights.assign(bar.positions.size(), glm::vec4(1, 0, 0, 0));
  const Handle<Mesh> mesh = w.resource_mut<Assets<Mesh>>()->add(bar);
  const Handle<Material> material = w.resource_mut<Assets<Material>>()->add(Material{});
  // The camera looks at a spot 20 units along +X, far from the bind pose.
  w.spawn(Transform::from_xyz(20, 1, 10).looking_at({20, 1, 0}, {0, 1, 0}), GlobalTransform{}, Camera3d{});
  const Entity root = w.spawn(Transform{}, GlobalTransform{});
  const Entity second = w.spawn(Transform::from_xyz(0, 1, 0), GlobalTransform{});
  w.set_parent(second, root);
  auto ibp = std::make_shared<SkinnedMeshInverseBindposes>();
  ibp->matrices = Chain{}.inverse_binds;
  const Entity body = w.spawn(Transform{}, GlobalTransform{}, Visibility::Inherited, InheritedVisibility{},
                              Mesh3d{mesh}, MeshMaterial3d{material}, SkinnedMesh{ibp, {root, second}});
  const Frame& frame = w.resource<ExtractedFrame>()->frame;
  const std::vector<DrawItem>& items = frame.items;
  app.update(std::chrono::milliseconds(16));
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(frame.joints_of(items[0]).size(), 2u);
  EXPECT_FALSE(w.get<ViewVisibility>(body)->visible);
  // Pull the second joint 20 units along +X: the upper half is in view now,
  // the bind-pose box is not.
  w.get_mut<Transform>(second)->translation = {20, 1, 0};
  app.update(std::chrono::milliseconds(16));
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(frame.joints_of(items[0]).size(), 2u);
  expect_near(glm::vec3(frame.joints_of(items[0])[1] * glm::vec4(0, 2, 0, 1)), {20, 2, 0});
  ASSERT_TRUE(items[0].aabb);
  EXPECT_GE(items[0].aabb->max().x, 20.0f);
  EXPECT_TRUE(w.get<ViewVisibility>(body)->visible);
  // Ray casts hit the posed triangles: the bar's top corners moved 20 units,
  // its bottom ones stayed, so it now leans 10 units across per unit up.
  RayCastSettings all;
  all.visible_only = false;
  auto hits = ray_cast(w, Ray{{15, 1.5f, 10}, {0, 0, -1}}, all);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].entity, body);
  EXPECT_NEAR(hits[0].position.z, 0.1f, 1e-4f);
  EXPECT_TRUE(ray_cast(w, Ray{{0, 1.5f, 10}, {0, 0, -1}}, all).empty());  // where the bind pose was
  EXPECT_EQ(ray_cast(w, Ray{{0.2f, 0.02f, 10}, {0, 0, -1}}, all).size(), 1u);
}

}  // namespace
}  // namespace engine::render
