// The plugin on its own (the composite runtime absent): its resources exist
// and the server's updates reach the mirror in the first frame.

#include <gtest/gtest.h>

#include <chrono>

#include "buildings/plugin.hpp"
#include "buildings/registry.hpp"

namespace game::buildings {
namespace {

TEST(BuildingsPlugin, AppliesTheServersUpdatesFromTheFirstFrame) {
  engine::App app;
  app.insert_resource(HoveredBuilding{42});
  app.add_plugins(BuildingsPlugin{});
  protocol::BuildingRecord r;
  r.id = 5;
  app.world().send(BuildingsMsg{BuildingsMsg::Upsert{{r}}});
  app.update(std::chrono::milliseconds(16));
  EXPECT_TRUE(app.world().resource<BuildingRegistry>()->records.contains(5));
  EXPECT_EQ(app.world().resource<HoveredBuilding>()->id, 42u) << "an existing resource is kept";
}

}  // namespace
}  // namespace game::buildings
