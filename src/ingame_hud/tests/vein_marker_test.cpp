// The way to the ore a selected site lacks: which ores its villagers must
// mine, the nearest vein of each inside the player's territory, and where
// its marker stands on the picture or at its edge; then the marker in the
// HUD, following the selection.

#include <gtest/gtest.h>

#include <cmath>

#include "ingame_hud/vein_marker.hpp"
#include "hud/selection.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "planet/heights.hpp"
#include "support.hpp"

namespace hud_test {
namespace {

using game::veins::VeinId;
using game::veins::VeinKind;
using protocol::Resource;

TEST(VeinMarker, TheOresASiteMustHaveMinedAreWhatTheStoresLack) {
  protocol::BuildingRecord site;
  site.missing = {{Resource::Wood, 40}, {Resource::Stone, 10}, {Resource::Clay, 5}, {Resource::IronOre, 0}};
  EXPECT_EQ(hud::ores_to_mine(site, {}), (std::vector<VeinKind>{VeinKind::Stone, VeinKind::Clay}));
  EXPECT_EQ(hud::ores_to_mine(site, {0, {{Resource::Stone, 4}, {Resource::Clay, 5}}}),
            std::vector<VeinKind>{VeinKind::Stone})
      << "four stone in store are not ten; the clay is all there";
  site.missing = {{Resource::Wood, 40}};
  EXPECT_TRUE(hud::ores_to_mine(site, {}).empty()) << "wood is felled, not mined";
}

glm::dvec3 at(double east_units) {
  return glm::normalize(glm::dvec3(std::sin(east_units / 12742.0), 0.0, std::cos(east_units / 12742.0)));
}

TEST(VeinMarker, TheNearestVeinOfTheOreThatStillHoldsOreInsideTheTerritory) {
  game::veins::VeinRegistry veins;
  auto add = [&](std::uint64_t id, VeinKind kind, double east, std::uint32_t amount = 100) {
    veins.veins[VeinId{id}] = ::veins::Vein{.id = id, .kind = kind, .pos = at(east), .amount = amount, .size = 6};
  };
  add(1, VeinKind::Clay, 10.0);
  add(2, VeinKind::Stone, 20.0);  // exhausted
  veins.depleted.insert(VeinId{2});
  add(3, VeinKind::Stone, 30.0, 0);  // mined out by the server's word below
  veins.server_amounts.erase(VeinId{3});
  add(4, VeinKind::Stone, -65.0);
  add(5, VeinKind::Stone, 150.0);  // nearer to the site at 100, but beyond the territory's edge at 140
  game::Session session;
  session.my_id = protocol::PlayerId{};
  session.territory = protocol::Territory{at(0.0), 140.0};
  EXPECT_EQ(hud::nearest_vein(veins, VeinKind::Stone, at(0.0), session), VeinId{4});
  EXPECT_EQ(hud::nearest_vein(veins, VeinKind::Stone, at(100.0), session), VeinId{4});
  EXPECT_EQ(hud::nearest_vein(veins, VeinKind::Clay, at(100.0), session), VeinId{1});
  EXPECT_FALSE(hud::nearest_vein(veins, VeinKind::Iron, at(0.0), session));
  session.territory.reset();
  EXPECT_EQ(hud::nearest_vein(veins, VeinKind::Stone, at(100.0), session), VeinId{5}) << "no territory known";
}

TEST(VeinMarker, OverTheVeinOnThePictureElseAtTheEdgePointingItsWay) {
  // Looking down -z from 100 units with +y up, in 800 x 600 pixels.
  engine::render::CameraView view;
  view.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 100));
  view.clip_from_view = engine::render::perspective_reversed_z({.aspect = 800.0f / 600.0f});
  view.viewport_size = {800.0f, 600.0f};
  const glm::vec2 window{800.0f, 600.0f};
  struct Case {
    const char* what;
    glm::vec3 point;
    hud::MarkerPlace place;
  };
  const Case cases[] = {
      {"in the middle", {0, 0, 0}, {{400, 300}, true, "\u25bc"}},
      {"far right", {1000, 0, 0}, {{776, 300}, false, "\u2192"}},
      {"far up the picture", {0, 1000, 0}, {{400, 24}, false, "\u2191"}},
      {"down and left", {-1000, -1000, 0}, {{124, 576}, false, "\u2199"}},
      {"behind the camera, to the left", {-50, 0, 150}, {{24, 300}, false, "\u2190"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const hud::MarkerPlace got = hud::marker_place(view, c.point, window, 24.0f);
    EXPECT_EQ(got.on_picture, c.place.on_picture);
    EXPECT_EQ(got.arrow, c.place.arrow);
    EXPECT_NEAR(got.at.x, c.place.at.x, 0.5f);
    EXPECT_NEAR(got.at.y, c.place.at.y, 0.5f);
  }
}

// The house of a new player, selected, lacking stone: the marker stands over
// the stone vein; selecting nothing, or a site whose stone lies in store,
// takes it away.
TEST_F(HudApp, TheSelectedSiteMarksTheStoneVeinItsVillagersMustMine) {
  kelvo::testing::LogCapture log("kelvo_game::hud::veins");
  start_game();
  app.insert_resource(game::units::UnitRegistry{});
  app.insert_resource(planet::TerrainHeights{});
  game::veins::VeinRegistry veins;
  veins.veins[VeinId{4}] = ::veins::Vein{.id = 4, .kind = VeinKind::Stone, .pos = at(65.0), .amount = 90, .size = 6};
  app.insert_resource(std::move(veins));
  // The camera 300 units over the site, looking down.
  engine::window::Window win;
  win.resolution = {1280, 720};
  app.world().spawn(win);
  const engine::Transform t = engine::Transform::from_translation(glm::vec3(at(0.0) * 13042.0))
                                  .looking_at({0, 0, 0}, {0, 1, 0});
  app.world().spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{}, engine::render::PerspectiveProjection{});
  protocol::BuildingRecord house;
  house.id = 30;
  house.kind = protocol::BuildingKind::House;
  house.position = at(0.0);
  house.missing = {{Resource::Wood, 40}, {Resource::Stone, 10}};
  own_building(30, house);
  res<hud::SelectedBuilding>().building = protocol::BuildingId{30};
  step();
  step();
  auto marker = [&]() -> std::optional<glm::vec2> {
    for (auto [m, node, visibility] :
         app.world().query<const hud::VeinMarker&, const ui::Node&, const engine::Visibility&>()) {
      if (m.kind == VeinKind::Stone && visibility != engine::Visibility::Hidden)
        return glm::vec2(node.left.value, node.top.value);
    }
    return std::nullopt;
  };
  const auto shown = marker();
  ASSERT_TRUE(shown) << "no marker";
  // 65 units east of the middle, a little over 200 pixels at this height.
  EXPECT_GT(shown->x + 80.0f, 640.0f + 150.0f);
  EXPECT_NEAR(shown->y + 40.0f, 360.0f, 20.0f);
  EXPECT_TRUE(log.text().contains("segnata la vena di Stone più vicina al cantiere: 4 a 65 unità")) << log.text();

  protocol::BuildingRecord hall;
  hall.id = 1;
  hall.kind = protocol::BuildingKind::TownHall;
  hall.completed = true;
  hall.position = at(0.0);
  hall.stock = {{Resource::Stone, 10}};
  own_building(1, hall);
  step();
  EXPECT_FALSE(marker()) << "the stone is in store";
  res<game::buildings::BuildingRegistry>().records.erase(1);
  step();
  EXPECT_TRUE(marker());
  res<hud::SelectedBuilding>().building.reset();
  step();
  EXPECT_FALSE(marker());
  EXPECT_TRUE(log.text().contains("nessuna vena segnata")) << log.text();
}

}  // namespace
}  // namespace hud_test
