// The order a view draws its opaque items in: nearest first at every level
// (groups of one program and material, the meshes within a group, the items
// of one mesh), without splitting a mesh's items, which are one instanced
// call; and the distances to an item's box that the order is taken from.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "kelvo/engine/render/draw_order.hpp"

namespace engine::render {
namespace {

// Stand-ins for materials and meshes: only their addresses count.
const char kMaterials[3] = {};
const char kMeshes[4] = {};

struct Draw {
  std::string name;
  std::int32_t rank = 0;
  std::uint32_t program = 1;
  int material = 0;
  int mesh = 0;
  float nearest = 0.0f;
  float centre = 0.0f;
};

std::vector<std::string> ordered(std::vector<Draw> draws) {
  order_opaque(draws, [](const Draw& d) {
    return OpaqueOrder{d.rank, d.program, &kMaterials[d.material], &kMeshes[d.mesh], {d.nearest, d.centre}};
  });
  std::vector<std::string> names;
  for (const Draw& d : draws) names.push_back(d.name);
  return names;
}

TEST(OpaqueOrder, NearestFirstAtEveryLevelWithoutSplittingAMesh) {
  struct Case {
    const char* what;
    std::vector<Draw> draws;
    std::vector<std::string> want;
  } cases[] = {
      // The planet's chunks: one material, a mesh each, all at the origin.
      {"one material's meshes by their distance, not their addresses",
       {{.name = "far", .mesh = 0, .nearest = 50}, {.name = "near", .mesh = 1, .nearest = 5},
        {.name = "mid", .mesh = 2, .nearest = 20}},
       {"near", "mid", "far"}},
      {"a mesh's items stay one run, placed by its nearest",
       {{.name = "x40", .mesh = 0, .nearest = 40}, {.name = "y20", .mesh = 1, .nearest = 20},
        {.name = "x10", .mesh = 0, .nearest = 10}},
       {"x10", "x40", "y20"}},
      // Three twins of the terrain's material, far ones first by program.
      {"groups of a program and material by their nearest item",
       {{.name = "far1", .program = 1, .mesh = 0, .nearest = 200}, {.name = "far2", .program = 1, .mesh = 1, .nearest = 100},
        {.name = "mid", .program = 2, .mesh = 2, .nearest = 30}, {.name = "near", .program = 3, .mesh = 3, .nearest = 5}},
       {"near", "mid", "far2", "far1"}},
      {"a group stays whole though its far items lie beyond another group",
       {{.name = "a-near", .program = 1, .mesh = 0, .nearest = 1}, {.name = "a-far", .program = 1, .mesh = 1, .nearest = 90},
        {.name = "b", .program = 2, .mesh = 2, .nearest = 10}},
       {"a-near", "a-far", "b"}},
      {"materials of one program are groups too",
       {{.name = "far", .material = 0, .mesh = 0, .nearest = 80}, {.name = "near", .material = 1, .mesh = 0, .nearest = 8}},
       {"near", "far"}},
      {"rank before distance",
       {{.name = "sky", .rank = 1, .program = 1, .nearest = 0}, {.name = "ground", .rank = 0, .program = 2, .nearest = 70}},
       {"ground", "sky"}},
      {"the camera inside two boxes: the nearer centre first",
       {{.name = "wide", .mesh = 0, .nearest = 0, .centre = 30}, {.name = "close", .mesh = 1, .nearest = 0, .centre = 10}},
       {"close", "wide"}},
      {"groups as near as each other keep the program order",
       {{.name = "p2", .program = 2, .mesh = 0, .nearest = 5}, {.name = "p1", .program = 1, .mesh = 1, .nearest = 5}},
       {"p1", "p2"}},
      {"items equal in every part keep their order",
       {{.name = "first", .nearest = 5}, {.name = "second", .nearest = 5}, {.name = "third", .nearest = 5}},
       {"first", "second", "third"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ordered(c.draws), c.want) << c.what;
}

TEST(OpaqueOrder, AMeshsItemsInARowStayOneRunWhateverTheirDistances) {
  // Two meshes whose items interleave in distance: each mesh must come out
  // in one piece, or an instanced call would split into many.
  std::vector<Draw> draws;
  for (int i = 0; i < 20; ++i)
    draws.push_back({.name = std::to_string(i), .mesh = i % 2, .nearest = static_cast<float>(40 - i)});
  const std::vector<std::string> names = ordered(draws);
  int runs = 1;
  for (std::size_t i = 1; i < names.size(); ++i) runs += (std::stoi(names[i]) % 2) != (std::stoi(names[i - 1]) % 2);
  EXPECT_EQ(runs, 2);
  // Each run nearest first.
  EXPECT_EQ(names.front(), "19");
  EXPECT_EQ(names[10], "18");
}

// The nearest and the farthest point of the box, and its centre.
TEST(BoxDistance, FromTheEyeToTheBoxAroundAPlacedItem) {
  const Aabb unit{{0, 0, 0}, {1, 1, 1}};
  const Aabb offset{{0, 100, 0}, {1, 1, 1}};  // a chunk placed by its vertices
  const glm::mat4 turned = glm::rotate(glm::mat4(1), glm::radians(45.0f), glm::vec3(0, 0, 1));
  const glm::mat4 moved_scaled = glm::scale(glm::translate(glm::mat4(1), {10, 0, 0}), glm::vec3(2.0f));
  struct Case {
    const char* what;
    Aabb box;
    glm::mat4 world_from_local;
    glm::vec3 eye;
    float nearest, centre, farthest;
  } cases[] = {
      {"inside", unit, glm::mat4(1), {0.5f, 0, 0}, 0.0f, 0.5f, std::sqrt(4.25f)},
      {"beside a face", unit, glm::mat4(1), {4, 0, 0}, 3.0f, 4.0f, std::sqrt(27.0f)},
      {"beyond a corner", unit, glm::mat4(1), {4, 5, 1}, 5.0f, std::sqrt(42.0f), std::sqrt(65.0f)},
      {"a box off its origin", offset, glm::mat4(1), {0, 0, 0}, 99.0f, 100.0f, std::sqrt(10203.0f)},
      // Turned 45 degrees the box reaches sqrt(2) along x and y.
      {"turned", unit, turned, {4, 0, 0}, 4.0f - std::sqrt(2.0f), 4.0f,
       std::sqrt((4.0f + std::sqrt(2.0f)) * (4.0f + std::sqrt(2.0f)) + 3.0f)},
      {"moved and scaled", unit, moved_scaled, {0, 0, 0}, 8.0f, 10.0f, std::sqrt(152.0f)},
  };
  for (const Case& c : cases) {
    const BoxDistance d = box_distance(c.box, c.world_from_local, c.eye);
    EXPECT_NEAR(d.nearest, c.nearest, 1e-4f) << c.what;
    EXPECT_NEAR(d.centre, c.centre, 1e-4f) << c.what;
    EXPECT_NEAR(farthest_box_distance(c.box, c.world_from_local, c.eye), c.farthest, 1e-3f) << c.what;
  }
}

}  // namespace
}  // namespace engine::render
