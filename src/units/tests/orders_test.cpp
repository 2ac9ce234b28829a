// Move and work orders: one table of what is selected and what lies under
// the pointer against the one message sent (its ids in selection order), its
// log line and the bark; then what makes a click of `command`: the travel
// summed along the pointer's way, and presses that were never tracked.

#include <gtest/gtest.h>

#include "game/building_registry.hpp"
#include "game_state/placement_mode.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "planet/tree_layer.hpp"
#include "pointer_fixture.hpp"
#include "units/orders.hpp"
#include "veins/registry.hpp"

namespace game::units {
namespace {

using namespace testing;
using input::InputAction;
using protocol::ClientMsg;
using protocol::JobTarget;
using protocol::UnitKind;

constexpr float G = 12742.0f;
constexpr std::uint64_t VEIN = 77, TREE = 55;
// Buildings the registry knows.
constexpr std::uint64_t FIELD = 1;      // own, complete, with worker slots
constexpr std::uint64_t WAREHOUSE = 2;  // own, complete, no worker slots
constexpr std::uint64_t SITE = 3;       // own construction site
constexpr std::uint64_t THEIR_SITE = 4;
// Hovered in one case but never entered in the registry.
constexpr std::uint64_t UNKNOWN = 9;

protocol::BuildingRecord building(std::uint64_t id, protocol::BuildingKind kind, bool completed,
                                  const protocol::PlayerId& owner) {
  protocol::BuildingRecord b;
  b.id = id;
  b.kind = kind;
  b.completed = completed;
  b.owner = owner;
  return b;
}

// Runs order_move on top of PointerApp, with the buildings above except UNKNOWN in a registry and
// a second system that keeps the text of each notice. That system captures `this`, so an OrderApp
// must stay where it was built.
struct OrderApp : PointerApp {
  OrderApp() {
    app.init_resource<RightClick>();
    buildings::BuildingRegistry reg;
    for (const auto& b : {building(FIELD, protocol::BuildingKind::CerealField, true, ME),
                          building(WAREHOUSE, protocol::BuildingKind::Warehouse, true, ME),
                          building(SITE, protocol::BuildingKind::House, false, ME),
                          building(THEIR_SITE, protocol::BuildingKind::House, false, THEM)})
      reg.records.emplace(b.id, b);
    app.insert_resource(std::move(reg));
    app.insert_resource(engine::Assets<engine::render::Mesh>{});
    app.insert_resource(engine::render::MeshBounds{});
    app.add_message<OrderNotice>();
    add(engine::system<order_move>(), engine::system([this](engine::MessageReader<OrderNotice> r) {
          for (const OrderNotice& n : r.read()) notices.push_back(n.text);
        }));
  }
  std::vector<std::string> notices;
  // A tree mesh a unit wide, just above the ground under the window's centre.
  void tree(glm::vec3 at = {0, 0, G + 1}) {
    // cube() takes half the side, so by default the tree spans 0.5 to 1.5 units above the ground
    // and the pointer's ray meets it first. Transform, global transform and visibility are given
    // ready-made, so the tree counts as in view without a propagation or visibility pass.
    const auto mesh = w.resource_mut<engine::Assets<engine::render::Mesh>>()->add(engine::render::Mesh::cube(0.5f));
    const engine::Transform t = engine::Transform::from_translation(at);
    w.spawn(t, engine::GlobalTransform(t), engine::render::Mesh3d{mesh}, engine::render::ViewVisibility{true},
            planet::Tree{TREE});
  }
  // Press and release at one point make zero travel, well under the 6 px at which a press stops
  // being a click.
  void click(glm::vec2 at = CENTRE) {
    press(InputAction::command, at);
    release(InputAction::command, at);
  }
};

// The rows together fix the precedence: an own building with work to give, then the vein, then the
// tree, then the ground. One villager in the selection is enough to send all of it to the job,
// soldiers included; without one the same target is a walk.
TEST(UnitOrders, WhatIsUnderThePointerChoosesTheOneOrderAsOneTable) {
  // The values index `hovered` below, so the two lists must keep the same order: OWN_SITE is 3 and
  // hovered[3] is SITE.
  enum Hover { NOTHING, OWN_FIELD, OWN_WAREHOUSE, OWN_SITE, FOREIGN_SITE, UNLISTED };
  struct Case {
    const char* what;
    std::vector<UnitKind> selected;  // spawned and selected in this order, ids 30, 10, 20
    Hover building = NOTHING;
    bool vein = false;
    bool tree = false;
    bool sky = false;
    bool no_player = false;
    std::optional<JobTarget> job;  // none: a move to the ground under the pointer
    // When false no message goes out at all, and an empty `job` then does not stand for a move.
    bool sends = true;
    const char* log = "";
    const char* notice = "";  // none for a move: the units walk where it was
  };
  const auto V = UnitKind::Villager, S = UnitKind::Soldier, X = UnitKind::Scout;
  const JobTarget staff{JobTarget::Staff{FIELD, 0}}, build{JobTarget::Construction{SITE}},
      mine{JobTarget::Mining{VEIN}}, cut{JobTarget::WoodCutting{TREE}};
  // The log counts the units sent, the notice just the villagers: S, V, S gives "3 unità" but "1
  // villager". Rows with several targets at once tell which one wins, as OWN_WAREHOUSE with a vein
  // and a tree does for the vein.
  const Case cases[] = {
      {"nothing selected", {}, OWN_SITE, true, true, false, false, {}, false, "nessun ordine: nessuna unità selezionata",
       "Select villagers first: drag over them, then right-click"},
      {"a villager on open ground walks", {V}, NOTHING, false, false, false, false, {}, true,
       "ordine di movimento: 1 unità"},
      {"a villager works an own field", {V}, OWN_FIELD, true, true, false, false, staff, true,
       "assegno 1 addetti a CerealField", "Work at the Cereal Field \u00b7 1 villager"},
      {"a villager builds an own site", {V}, OWN_SITE, true, true, false, false, build, true,
       "assegno Building a 1 unità (cantiere cliccato)", "Building the House \u00b7 1 villager"},
      {"a villager and two soldiers build together", {S, V, S}, OWN_SITE, false, false, false, false, build, true,
       "assegno Building a 3 unità (cantiere cliccato)", "Building the House \u00b7 1 villager"},
      {"soldiers and scouts walk onto a site", {S, X}, OWN_SITE, false, false, false, false, {}, true,
       "ordine di movimento: 2 unità"},
      {"... onto a vein and a tree", {S, X}, NOTHING, true, true, false, false, {}, true,
       "ordine di movimento: 2 unità"},
      {"a building without worker slots gives way to the vein", {V}, OWN_WAREHOUSE, true, true, false, false, mine,
       true, "assegno Mining a 1 unità", "Mining \u00b7 1 villager"},
      {"... and to the ground", {V}, OWN_WAREHOUSE, false, false, false, false, {}, true,
       "ordine di movimento: 1 unità"},
      {"another player's site gives way to the tree", {V}, FOREIGN_SITE, false, true, false, false, cut, true,
       "assegno Wood Cutting a 1 unità (albero cliccato)", "Wood Cutting \u00b7 1 villager"},
      {"a building the registry does not know gives way", {V}, UNLISTED, true, false, false, false, mine, true,
       "assegno Mining a 1 unità", "Mining \u00b7 1 villager"},
      {"no building is own before the server names the player", {V}, OWN_SITE, true, false, false, true, mine, true,
       "assegno Mining a 1 unità", "Mining \u00b7 1 villager"},
      {"a tree alone", {V, V}, NOTHING, false, true, false, false, cut, true,
       "assegno Wood Cutting a 2 unità (albero cliccato)", "Wood Cutting \u00b7 2 villagers"},
      {"the sky takes no orders", {V}, NOTHING, false, false, true, false, {}, false,
       "nessun ordine: niente sotto il puntatore", "Nothing there to work at or walk to"},
  };
  const std::optional<std::uint64_t> hovered[] = {std::nullopt, FIELD, WAREHOUSE, SITE, THEIR_SITE, UNKNOWN};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Made anew for each case and before the click, so comparing lines() as a whole shows that one
    // line was logged and no more.
    kelvo::testing::LogCapture log("kelvo_game::game::units");
    OrderApp o;
    // Not ascending, so ids sent in sorted order would fail wherever more than one unit is
    // selected: 30, 10, 20 would arrive as 10, 20, 30.
    const std::uint64_t ids[] = {30, 10, 20};
    std::vector<std::uint64_t> want_ids;
    for (std::size_t i = 0; i < k.selected.size(); ++i) {
      o.w.insert(o.unit(ids[i], {0, 0, G}, ME, k.selected[i]), Selected{});
      want_ids.push_back(ids[i]);
    }
    o.unit(40, {0, 0, G});  // not selected: never in an order
    o.app.insert_resource(buildings::HoveredBuilding{hovered[k.building]});
    o.app.insert_resource(veins::HoveredVein{k.vein ? std::optional(protocol::VeinId{VEIN}) : std::nullopt});
    if (k.tree) o.tree();
    // Without my_id no building counts as own. The villager stays Selected, so the click falls
    // through to the vein.
    if (k.no_player) o.w.resource_mut<Session>()->my_id.reset();
    // The camera at 12842 is 100 units above the ground and looks at a right angle to the planet's
    // radius, so its central ray comes no nearer to the planet's centre than 12842 and misses the
    // sphere of 12742.
    if (k.sky) {
      // Looking along the horizon: the ray through the centre passes the planet by.
      const engine::Transform t =
          engine::Transform::from_translation({0, 0, 12842}).looking_at({1e5f, 0, 12842}, {0, 0, 1});
      *o.w.get_mut<engine::Transform>(o.camera) = t;
      *o.w.get_mut<engine::GlobalTransform>(o.camera) = engine::GlobalTransform(t);
    }
    o.click();
    const std::vector<ClientMsg> sent = o.sent();
    // Every click is told: an order in its notice, a click that finds
    // nothing to do in one of its own; a walk shows itself.
    EXPECT_EQ(o.notices, *k.notice ? std::vector<std::string>{k.notice} : std::vector<std::string>{});
    // A refused click still leaves its log line and its notice, but neither a message nor a bark.
    if (!k.sends) {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(o.barks.empty());
      EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("info ") + k.log});
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    if (k.job) {
      const auto* assign = std::get_if<ClientMsg::AssignUnits>(&sent[0].msg);
      ASSERT_NE(assign, nullptr);
      EXPECT_EQ(assign->units, want_ids);
      EXPECT_EQ(assign->target, *k.job);
    } else {
      const auto* move = std::get_if<ClientMsg::MoveUnits>(&sent[0].msg);
      ASSERT_NE(move, nullptr);
      EXPECT_EQ(move->units, want_ids);
      // The target is a direction from the planet's centre, not a position on the ground: 1e-6 of
      // it is about 0.013 units there.
      EXPECT_NEAR(glm::distance(move->target, glm::dvec3(0, 0, 1)), 0.0, 1e-6);
    }
    ASSERT_EQ(o.barks.size(), 1u);
    // Counts all the units sent, soldiers too. A job is barked with the same voice as a walk.
    EXPECT_EQ(o.barks[0].count, want_ids.size());
    EXPECT_EQ(o.barks[0].voice, ambient_audio::sfx::VoiceSfx::Moving);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("info ") + k.log});
  }
}

// A tree a few pixels beside the pointer (from 100 units above, a pixel is
// some 0.14 units) is the tree the player points at. A tree or a vein
// beyond the territory the villagers keep to gives no order, and the click
// says why.
TEST(UnitOrders, ATreeBesideThePointerIsFelledAndWhatLiesBeyondTheTerritoryIsRefused) {
  struct Case {
    const char* what;
    // What counts is the gap to the cube's edge, half a unit nearer: 0.9 leaves 0.4 units or about
    // 3 pixels, 1.18 leaves 0.68 or 5, 1.72 leaves 1.22 or 9. The reach thus ends somewhere
    // between 5 and 9 pixels.
    float beside;  // units from the pointer's ray to the tree's middle; it is a unit wide
    bool far_territory = false;
    bool vein = false;
    std::optional<JobTarget> job;
    const char* log;
    const char* notice;
  };
  const JobTarget cut{JobTarget::WoodCutting{TREE}};
  const char* cutting = "assegno Wood Cutting a 1 unità (albero cliccato)";
  // In the vein row the tree stands 9 units aside, far out of reach, so the refusal is the vein's.
  const Case cases[] = {
      {"on it", 0.3f, false, false, cut, cutting, "Wood Cutting \u00b7 1 villager"},
      {"3 pixels beside it", 0.9f, false, false, cut, cutting, "Wood Cutting \u00b7 1 villager"},
      {"5 pixels beside it", 1.18f, false, false, cut, cutting, "Wood Cutting \u00b7 1 villager"},
      {"9 pixels beside it: a walk", 1.72f, false, false, std::nullopt, "ordine di movimento: 1 unità", ""},
      {"a tree beyond the territory", 0.3f, true, false, std::nullopt, "nessun ordine: albero fuori dal territorio",
       "That tree lies outside your territory: villagers do not go there"},
      {"a vein beyond the territory", 9.0f, true, true, std::nullopt, "nessun ordine: vena fuori dal territorio",
       "That vein lies outside your territory: villagers do not go there"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    kelvo::testing::LogCapture log("kelvo_game::game::units");
    OrderApp o;
    o.w.insert(o.unit(10, {0, 0, G}), Selected{});
    o.tree({k.beside, 0.0f, G + 1.0f});
    Session& session = *o.w.resource_mut<Session>();
    // The direction (1, 0, 0) is a quarter turn from the +z axis, some 20,000 units along the
    // ground, so tree and vein lie far outside that territory. The other centre is right under the
    // pointer.
    session.territory = protocol::Territory{k.far_territory ? glm::dvec3(1, 0, 0) : glm::dvec3(0, 0, 1), 140.0};
    if (k.vein) {
      veins::VeinRegistry veins;
      // HoveredVein holds an id alone; this entry is what gives the vein its place on the planet.
      // The leading `::` takes Vein from the global namespace `veins`, not from the one found
      // first from inside game::units.
      veins.veins.emplace(protocol::VeinId{VEIN}, ::veins::Vein{.id = VEIN, .pos = {0, 0, 1}, .amount = 9, .size = 4});
      o.app.insert_resource(std::move(veins));
      o.app.insert_resource(veins::HoveredVein{protocol::VeinId{VEIN}});
    }
    o.click();
    const std::vector<ClientMsg> sent = o.sent();
    if (k.job) {
      ASSERT_EQ(sent.size(), 1u);
      const auto* assign = std::get_if<ClientMsg::AssignUnits>(&sent[0].msg);
      ASSERT_NE(assign, nullptr);
      EXPECT_EQ(assign->target, *k.job);
    } else if (k.far_territory) {
      // Refused outright: the click does not fall back to a walk to the ground there, as the miss
      // by 9 pixels does.
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(o.barks.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_TRUE(std::holds_alternative<ClientMsg::MoveUnits>(sent[0].msg));
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("info ") + k.log});
    EXPECT_EQ(o.notices, *k.notice ? std::vector<std::string>{k.notice} : std::vector<std::string>{});
  }
}

TEST(UnitOrders, OnlyAShortTrackedPressIsAClick) {
  struct Case {
    const char* what;
    glm::vec2 press;
    std::vector<glm::vec2> path;  // held frames
    bool over_ui = false;
    bool placing_at_press = false;
    bool orders;
  };
  // Travel is the sum of the steps, not the distance between the ends: 10 px out and 10 back make
  // 20, though press and release share one point. The limit is strict, so 5.9 is a click and 6.0
  // is not.
  const Case cases[] = {
      {"5.9 px of travel", CENTRE - glm::vec2(5.9f, 0), {CENTRE}, false, false, true},
      {"6.0 px of travel", CENTRE - glm::vec2(6, 0), {CENTRE}, false, false, false},
      {"10 px out and back", CENTRE, {CENTRE + glm::vec2(10, 0), CENTRE}, false, false, false},
      {"a press over the UI, released over the world", CENTRE, {}, true, false, false},
      {"a press while placing, released after the placement ended", CENTRE, {}, false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    OrderApp o;
    o.w.insert(o.unit(1, {0, 0, G}), Selected{});
    o.w.resource_mut<engine::ui::PointerOverUi>()->value = k.over_ui;
    if (k.placing_at_press) o.w.insert_resource(buildings::PlacementMode{});
    o.press(InputAction::command, k.press);
    // Both hindrances are gone before the release, so what stops the order is that the press was
    // not tracked.
    o.w.resource_mut<engine::ui::PointerOverUi>()->value = false;
    o.w.remove_resource<buildings::PlacementMode>();
    for (glm::vec2 p : k.path) o.hold(InputAction::command, p);
    o.release(InputAction::command, CENTRE);
    EXPECT_EQ(o.sent().size(), k.orders ? 1u : 0u);
    EXPECT_EQ(o.barks.size(), k.orders ? 1u : 0u);
    // Holds for presses that were never tracked too, so nothing is carried over into the next
    // click.
    EXPECT_EQ(*o.w.resource<RightClick>(), RightClick{}) << "the release ends the tracking";
  }
}

TEST(UnitOrders, WhilePlacingNothingIsTrackedOrSent) {
  OrderApp o;
  o.w.insert(o.unit(1, {0, 0, G}), Selected{});
  // Stays in place through press and release, unlike in the case above, where the placement ends
  // between the two.
  o.w.insert_resource(buildings::PlacementMode{});
  o.click();
  EXPECT_TRUE(o.sent().empty());
  EXPECT_EQ(*o.w.resource<RightClick>(), RightClick{});
}

}  // namespace
}  // namespace game::units
