// The building under the pointer, cast through the engine's mesh ray cast
// from a camera over a handful of meshes, and the popover beside it.

#include <gtest/gtest.h>

#include "buildings/hover.hpp"
#include "composite/components.hpp"
#include "game_state/state.hpp"
#include "camera/tests/pointer_down_z.hpp"
#include "support.hpp"

namespace game::buildings {
namespace {

using namespace testing;
namespace ui = engine::ui;
using protocol::BuildingKind;
using protocol::Resource;

struct HoverApp : camera::test::PointerDownZ {
  HoverApp() {
    app.init_resource<BuildingRegistry>();
    app.init_resource<HoveredBuilding>();
    spawn_popover<BuildingPopover>();
    app.add_systems(engine::Update, engine::system<hover_building>());
  }
  // A building's root, a composite part below it and a mesh below that, at height z.
  engine::Entity building(const protocol::BuildingRecord& r, float z) {
    w.resource_mut<BuildingRegistry>()->records.insert_or_assign(r.id, r);
    const engine::Entity root = w.spawn(Building{r}, engine::Transform{});
    const engine::Entity part = w.spawn(engine::Transform{}, composite::CompositePart{0});
    w.set_parent(part, root);
    const engine::Entity m = mesh(z);
    w.set_parent(m, part);
    return root;
  }
  // The plants sown on a building's ground, a mesh of the building's own
  // (not of a composite part), at height z.
  void sown(engine::Entity root, float z) { w.set_parent(mesh(z), root); }
  std::optional<std::uint64_t> hovered() { return w.resource<HoveredBuilding>()->id; }
};

protocol::BuildingRecord stocked(std::uint64_t id, BuildingKind kind, std::vector<protocol::StockEntry> stock) {
  protocol::BuildingRecord r = record(id, {0, 0, 1}, kind);
  r.stock.entries = std::move(stock);
  return r;
}

TEST(BuildingHover, TheNearestBuildingWinsAndAHillInFrontDoesNotBlock) {
  HoverApp h;
  h.building(record(5), 0.0f);
  h.building(record(6), 10.0f);
  h.mesh(50.0f);  // the hill between the camera and the buildings
  h.frame();
  EXPECT_EQ(h.hovered(), 6u);

  // Out of view this frame: not tested.
  for (auto [e, v] : h.w.query<engine::Entity, engine::Mut<engine::render::ViewVisibility>>()) {
    if (h.w.get<engine::Transform>(e)->translation.z == 10.0f) v->visible = false;
  }
  h.frame();
  EXPECT_EQ(h.hovered(), 5u);
}

// A yard's grass is ground: over it the pointer finds no building (before,
// the town hall's popover showed over the grass beside it, which a player
// reads as a field of its own), and the building behind the grass is found.
// A farm's plants are the farm.
TEST(BuildingHover, TheGrassOfAYardIsGroundAndTheCropsOfAFarmAreTheFarm) {
  struct Case {
    const char* what;
    BuildingKind kind;
    bool behind;  // a second building's model further down the ray
    std::optional<std::uint64_t> hovered;
  };
  const Case cases[] = {
      {"the town hall's yard", BuildingKind::TownHall, false, std::nullopt},
      {"a house behind the yard", BuildingKind::TownHall, true, 6},
      {"a cereal field's wheat", BuildingKind::CerealField, true, 5},
      {"a pasture's grass", BuildingKind::Pasture, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HoverApp h;
    // The building's model stands away from the ray; only its plants lie on it.
    const engine::Entity root = h.building(record(5, {0, 0, 1}, c.kind), 0.0f);
    for (auto [e, t] : h.w.query<engine::Entity, engine::Mut<engine::Transform>>())
      if (h.w.has<engine::render::Mesh3d>(e)) {
        t->translation.x = 40.0f;
        *h.w.get_mut<engine::GlobalTransform>(e) = engine::GlobalTransform(t.read());
      }
    h.sown(root, 20.0f);
    if (c.behind) h.building(record(6), 5.0f);
    h.frame();
    EXPECT_EQ(h.hovered(), c.hovered);
    EXPECT_EQ(h.shown(), c.hovered ? engine::Visibility::Visible : engine::Visibility::Hidden);
  }
}

protocol::BuildingRecord site(std::uint64_t id, BuildingKind kind, std::vector<protocol::StockEntry> missing) {
  protocol::BuildingRecord r = record(id, {0, 0, 1}, kind, false);
  r.missing.entries = std::move(missing);
  return r;
}

TEST(BuildingHover, ThePopoverNamesTheKindAndWhatItHoldsLacksOrYields) {
  struct Case {
    const char* what;
    protocol::BuildingRecord record;
    const char* text;
  };
  const Case cases[] = {
      {"an empty store", stocked(1, BuildingKind::Warehouse, {}), "Warehouse\n(empty)"},
      {"a house, which stores nothing", stocked(1, BuildingKind::House, {}), "House"},
      {"a watchtower", stocked(1, BuildingKind::WatchTower, {}), "Watchtower"},
      {"a finished field tells its crops", stocked(1, BuildingKind::CerealField, {}),
       "Cereal Field\nYields Wheat, Straw"},
      {"a site lacking its materials", site(1, BuildingKind::House, {{Resource::Wood, 20}, {Resource::Stone, 10}}),
       "House \u00b7 under construction\nMissing Wood: 20\nMissing Stone: 10"},
      {"a site with all delivered", site(1, BuildingKind::CerealField, {}),
       "Cereal Field \u00b7 under construction\nMaterials delivered"},
      {"two entries in stock order", stocked(1, BuildingKind::TownHall, {{Resource::Wood, 12}, {Resource::Stone, 3}}),
       "Town Hall\nWood: 12\nStone: 3"},
      {"a display name of two words", stocked(1, BuildingKind::Warehouse, {{Resource::IronOre, 7}}),
       "Warehouse\nIron Ore: 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HoverApp h;
    h.building(c.record, 0.0f);
    h.frame();
    EXPECT_EQ(h.shown(), engine::Visibility::Visible);
    EXPECT_EQ(h.text(), c.text);
    EXPECT_EQ(h.w.get<ui::Node>(h.popover)->left, ui::px(654));
    EXPECT_EQ(h.w.get<ui::Node>(h.popover)->top, ui::px(374));
  }
}

// The house of a new player who sent every villager to gather: its
// materials lie in the town hall and nobody fetches them.
TEST(BuildingHover, AnOwnSiteNobodyBuildsSaysSoWhenItsMaterialsAreInStore) {
  struct Case {
    const char* what;
    bool own, builder, in_store;
    bool told;
  };
  const Case cases[] = {
      {"nobody builds, the hall holds its wood", true, false, true, true},
      {"a builder on it", true, true, true, false},
      {"nothing in store yet: gathering comes first", true, false, false, false},
      {"a neighbour's site", false, false, true, false},
  };
  protocol::PlayerId me{};
  me.fill(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HoverApp h;
    protocol::BuildingRecord house = site(5, BuildingKind::House, {{Resource::Wood, 20}, {Resource::Stone, 10}});
    if (c.own) house.owner = me;
    h.building(house, 0.0f);
    protocol::BuildingRecord hall = record(1, {1, 0, 0}, BuildingKind::TownHall);
    hall.owner = me;
    if (c.in_store) hall.stock = {{Resource::Wood, 545}};
    h.w.resource_mut<BuildingRegistry>()->records.insert_or_assign(1, hall);
    Session session;
    session.my_id = me;
    h.app.insert_resource(std::move(session));
    units::UnitRegistry units;
    protocol::UnitRecord u;
    u.id = 9;
    u.owner = me;
    u.task = c.builder ? protocol::JobTarget{protocol::JobTarget::Construction{5}}
                       : protocol::JobTarget{protocol::JobTarget::WoodCutting{}};
    units.units.emplace(9, u);
    h.app.insert_resource(std::move(units));
    h.frame();
    const std::string lacks = "House \u00b7 under construction\nMissing Wood: 20\nMissing Stone: 10";
    EXPECT_EQ(h.text(), c.told ? lacks + "\nNo builders: select villagers and right-click the site" : lacks);
  }
}

TEST(BuildingHover, LeavingTheBuildingHidesThePopoverInTheSameFrame) {
  HoverApp h;
  const engine::Entity root = h.building(stocked(5, BuildingKind::House, {}), 0.0f);
  h.mesh(-20.0f);  // the terrain below
  h.frame();
  ASSERT_EQ(h.hovered(), 5u);

  // A record gone while its entity still stands: shown where it is, text kept.
  h.w.resource_mut<BuildingRegistry>()->records.erase(5);
  h.w.resource_mut<BuildingRegistry>()->records.emplace(9, record(9));
  h.w.resource_mut<input::InputState>()->pointer = glm::vec2(641, 360);
  h.frame();
  EXPECT_EQ(h.hovered(), 5u);
  EXPECT_EQ(h.text(), "House");
  EXPECT_EQ(h.w.get<ui::Node>(h.popover)->left, ui::px(655));

  h.w.despawn(root);
  h.frame();
  EXPECT_FALSE(h.hovered()) << "open terrain under the pointer";
  EXPECT_EQ(h.shown(), engine::Visibility::Hidden);
}

// A popover under the pointer while it rests on a build button, or left over
// the world under the pause menu, names a building the player is not looking
// at: the building still counts as hovered, its name is not shown.
TEST(BuildingHover, OnTheInterfaceOrUnderAMenuTheBuildingIsNotNamed) {
  struct Case {
    const char* what;
    bool over_ui, modal, shown;
  };
  const Case cases[] = {
      {"on the world", false, false, true},
      {"on a button of the HUD", true, false, false},
      {"under the pause menu", false, true, false},
      {"both", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HoverApp h;
    h.app.insert_resource(ui::PointerOverUi{c.over_ui});
    h.app.insert_resource(UiModal{c.modal});
    h.building(stocked(5, BuildingKind::WatchTower, {}), 0.0f);
    h.frame();
    EXPECT_EQ(h.hovered(), 5u);
    EXPECT_EQ(h.shown(), c.shown ? engine::Visibility::Visible : engine::Visibility::Hidden);
    // Back on the world, named again.
    h.app.insert_resource(ui::PointerOverUi{false});
    h.app.insert_resource(UiModal{false});
    h.frame();
    EXPECT_EQ(h.shown(), engine::Visibility::Visible);
    EXPECT_EQ(h.text(), "Watchtower");
  }
}

TEST(BuildingHover, NoneWithoutBuildingsOrPointer) {
  for (const bool pointer : {false, true}) {
    SCOPED_TRACE(pointer);
    HoverApp h;
    h.building(record(5), 0.0f);
    if (pointer) {
      // No record at all: no ray is cast, even with a model under the pointer.
      h.w.resource_mut<BuildingRegistry>()->records.clear();
    } else {
      h.w.resource_mut<input::InputState>()->pointer.reset();
    }
    h.frame();
    EXPECT_FALSE(h.hovered());
    EXPECT_EQ(h.shown(), engine::Visibility::Hidden);
  }
}

}  // namespace
}  // namespace game::buildings
