/*
 * Checks how composite definitions become collision shapes, footprint radii and work spots. The
 * first tests parse small inline JSON texts and compare exact numbers, so the rules for halving
 * scales, subtracting the origin and choosing parts can be read off the values. The later ones run
 * the directory loaders on a temporary root, once with no composites in it and once with the
 * sample files that worldgen writes. There the messages count as much as the returned maps, so log
 * or stderr capture starts before the loaders run.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "kelvo/core/composite.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/protocol/footprint.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "worldgen/composites.hpp"

using protocol::BuildingKind;

namespace {

using kelvo::testing::TempDir;

// A text that does not parse is recorded with EXPECT, since ASSERT cannot be used in a function
// that returns a value. The empty definition then lets the caller go on to its own size checks.
composite::CompositeDef parse(std::string_view text) {
  auto d = composite::parse(text);
  EXPECT_TRUE(d) << (d ? "" : d.error().message());
  return d ? *d : composite::CompositeDef{};
}

TEST(Footprint, ShapesFromColliders) {
  auto d = parse(R"({"name": "x", "origin": [0, 0, 0], "parts": [
    {"type": "socket", "translation": [100, 0, 100]},
    {"type": "collider", "shape": "box", "scale": [4, 1, 2], "translation": [3, 0, 4]},
    {"type": "collider", "shape": "cylinder", "scale": [2, 5, 6], "parent": 0},
    {"type": "collider", "shape": "sphere", "rotation": [0, 0.7071068, 0, 0.7071068], "scale": [1, 1, 1]}]})");
  auto shapes = footprint::shapes_of(d);
  // The socket gives no shape, and the three colliders keep the order of the parts.
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_TRUE(shapes[0].is_box);
  // Half of the x and z scale: 4 / 2 = 2 and 2 / 2 = 1. The y scale is left out, as the footprint
  // is flat.
  EXPECT_EQ(shapes[0].half_extents, std::make_pair(2.0, 1.0));
  EXPECT_EQ(shapes[0].offset, std::make_pair(3.0, 4.0));
  EXPECT_FALSE(shapes[1].is_box);
  // A round shape has one radius on both axes, here half of the larger horizontal scale: 6 / 2 =
  // 3, not 2 / 2.
  EXPECT_EQ(shapes[1].half_extents, std::make_pair(3.0, 3.0));
  EXPECT_EQ(shapes[1].offset, std::make_pair(0.0, 0.0));  // the moved parent does not count
  // The quaternion is in x, y, z, w order: 0.7071068 is the sine and cosine of 45 degrees, half
  // the angle, so the turn about y is 90 degrees.
  EXPECT_NEAR(shapes[2].yaw, 1.5707964f, 1e-6);
  // The radius is the distance to the shape's centre plus its own reach: hypot(3, 4) = 5, and half
  // the box's diagonal, about 2.24.
  EXPECT_DOUBLE_EQ(footprint::footprint_radius({shapes[0]}), 5.0 + std::hypot(2.0, 1.0));
  // The two shapes at the origin reach less far than the box, so adding them changes nothing.
  EXPECT_DOUBLE_EQ(footprint::footprint_radius(shapes), 5.0 + std::hypot(2.0, 1.0));
  EXPECT_EQ(footprint::footprint_radius({}), 0.0);
  footprint::FootprintShape nan{true, {std::nan(""), 1.0}, {0.0, 0.0}, 0.0f};
  // The NaN shape comes first, so a maximum that simply started from it would stay NaN. The 3 also
  // shows that a round shape reaches by its radius, not by the diagonal hypot(3, 3).
  EXPECT_EQ(footprint::footprint_radius({nan, shapes[1]}), 3.0);
  // Offsets are measured from the origin.
  d.origin = {1, 5, 2};
  // 3 - 1 = 2 and 4 - 2 = 2; the origin's height of 5 plays no part.
  EXPECT_EQ(footprint::shapes_of(d)[0].offset, std::make_pair(2.0, 2.0));
}

TEST(Footprint, WorkSpotsByName) {
  auto d = parse(R"({"name": "x", "origin": [1, 0, 1], "parts": [
    {"name": "work2", "type": "socket", "translation": [2, 0, 2]},
    {"name": "work10", "type": "socket", "translation": [10, 0, 10]},
    {"name": "gate", "type": "socket", "translation": [5, 0, 5]},
    {"name": "Work3", "type": "socket", "translation": [3, 0, 3]},
    {"name": "work", "type": "collider", "shape": "box"},
    {"name": "work1", "type": "socket", "translation": [1, 7, 1]}]})");
  auto spots = footprint::work_spots_of(d);
  // "gate" lacks the prefix, "Work3" differs in case and the part named "work" is a collider, so
  // three sockets remain.
  ASSERT_EQ(spots.size(), 3u);
  // The order is that of the names as strings, neither file order nor numeric: "work1", "work10",
  // "work2". The origin (1, 1) is taken off, so 10 becomes 9.
  EXPECT_EQ(spots[0], std::make_pair(0.0, 0.0));  // work1
  EXPECT_EQ(spots[1], std::make_pair(9.0, 9.0));  // work10
  EXPECT_EQ(spots[2], std::make_pair(1.0, 1.0));  // work2
}

TEST(Footprint, NoCompositesDirectory) {
  TempDir root;
  kelvo::testing::LogCapture log("kelvo_protocol::footprint");
  auto fps = footprint::load_all(root.path());
  const std::string err = log.text();
  ASSERT_EQ(fps.size(), 12u);
  for (const auto& [kind, shapes] : fps) EXPECT_TRUE(shapes.empty());
  // The texts without their level.
  std::vector<std::string> lines;
  // Without a space, find gives npos, and npos + 1 wraps to 0, which keeps the whole line.
  for (const std::string& l : log.lines()) lines.push_back(l.substr(l.find(' ') + 1));
  // Two lines for each of the twelve kinds: the file that could not be loaded, then the composite
  // left without colliders.
  ASSERT_EQ(lines.size(), 24u) << err;
  const std::string wh = (root.path() / "composites" / "warehouse.json").string();
  // The middle of the line is the load error, so just its start and end are compared.
  EXPECT_TRUE(lines[0].starts_with("[footprint] " + wh + ": ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" — edificio senza collisione")) << lines[0];
  EXPECT_EQ(lines[1], "[footprint] " + wh + ": nessun collider nel composite 'warehouse'");
  EXPECT_EQ(lines[23], "[footprint] " + (root.path() / "composites" / "fishing_pier.json").string() +
                           ": nessun collider nel composite 'fishing_pier'");
  // Work spots: entries for the kinds with worker slots only, all empty.
  auto spots = footprint::load_work_spots(root.path(), [](BuildingKind k) {
    return k == BuildingKind::CerealField || k == BuildingKind::Warehouse ? 2u : 0u;
  });
  // A missing file still leaves an entry with an empty list; what decides on the entry is the slot
  // count.
  ASSERT_EQ(spots.size(), 2u);
  EXPECT_TRUE(spots.at(BuildingKind::CerealField).empty());
  EXPECT_TRUE(spots.at(BuildingKind::Warehouse).empty());
}

TEST(Footprint, SampleWorldComposites) {
  TempDir root;
  auto made = worldgen::write_composites(root.path());
  ASSERT_TRUE(made) << made.error().chain();
  EXPECT_EQ(*made, 12u);
  testing::internal::CaptureStderr();
  auto fps = footprint::load_all(root.path());
  // Reading the captured text also ends the capture. A complete directory must load without a
  // word.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (const auto& [kind, shapes] : fps) EXPECT_FALSE(shapes.empty()) << protocol::building_file_name(kind);
  EXPECT_DOUBLE_EQ(footprint::footprint_radius(fps.at(BuildingKind::House)), std::hypot(3.0, 3.0));
  EXPECT_DOUBLE_EQ(footprint::footprint_radius(fps.at(BuildingKind::WatchTower)), 2.0);
  ASSERT_EQ(fps.at(BuildingKind::TownHall).size(), 2u);
  EXPECT_FALSE(fps.at(BuildingKind::TownHall)[1].is_box);

  // Every kind has slots here: the seven farm kinds have "work" sockets, the others none.
  auto spots = footprint::load_work_spots(root.path(), [](BuildingKind) { return 1u; });
  ASSERT_EQ(spots.size(), 12u);
  std::size_t with_spots = 0;
  // Adds 1 for a list with spots and 0 for an empty one.
  for (const auto& [kind, list] : spots) with_spots += !list.empty();
  EXPECT_EQ(with_spots, 7u);
  EXPECT_EQ(spots.at(BuildingKind::CerealField).size(), 4u);
  EXPECT_EQ(spots.at(BuildingKind::CerealField)[0], std::make_pair(-4.0, -3.0));
  // With the current balance record: exactly the kinds that have worker slots there.
  auto current = footprint::load_work_spots(root.path());
  for (BuildingKind k : protocol::ALL_BUILDING_KINDS) {
    EXPECT_EQ(current.count(k), protocol::building_worker_slots(k) > 0 ? 1u : 0u) << protocol::building_file_name(k);
  }
  // A kind without worker slots has no entry even with "work" sockets.
  auto some = footprint::load_work_spots(root.path(), [](BuildingKind k) { return k == BuildingKind::Pasture ? 3u : 0u; });
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some.count(BuildingKind::CerealField), 0u);
}

}  // namespace
