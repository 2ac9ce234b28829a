// The vein under the pointer, cast through the engine's mesh ray cast from a
// camera over a handful of meshes, and the popover beside the pointer.

#include <gtest/gtest.h>

#include "camera/tests/pointer_down_z.hpp"
#include "game_state/state.hpp"
#include "support.hpp"
#include "veins/hover.hpp"
#include "veins/patches.hpp"

namespace game::veins {
namespace {

using namespace testing;
namespace ui = engine::ui;

struct HoverApp : camera::test::PointerDownZ {
  HoverApp() {
    VeinRegistry reg;
    add_veins(reg, {vein(5, {0, 0, 1}, 1200, 12, VeinKind::Iron), vein(6, {0, 0, 1}, 300, 12, VeinKind::Clay)});
    app.insert_resource(std::move(reg));
    app.init_resource<HoveredVein>();
    spawn_popover<VeinPopover>();
    app.add_systems(engine::Update, engine::system<vein_hover>());
  }
  // A rock mesh of a vein's patch (patch, rock, mesh below it) at height z.
  engine::Entity rock(std::uint64_t vein_id, float z) {
    const engine::Entity patch = w.spawn(VeinPatch{VeinId{vein_id}}, engine::Transform{});
    const engine::Entity rock = w.spawn(VeinRock{}, engine::Transform{});
    w.set_parent(rock, patch);
    const engine::Entity m = mesh(z);
    w.set_parent(m, rock);
    return m;
  }
  std::optional<VeinId> hovered() { return w.resource<HoveredVein>()->id; }
};

TEST(VeinHover, TheNearestRockWinsAndNothingElseCounts) {
  HoverApp h;
  h.rock(5, 0.0f);
  h.rock(6, 10.0f);
  h.mesh(50.0f);  // the terrain between the camera and the rocks
  h.frame();
  EXPECT_EQ(h.hovered(), VeinId{6}) << "the nearer rock's vein, the ground in front not blocking";

  // Out of view (not visible this frame): not tested.
  for (auto [e, v] : h.w.query<engine::Entity, engine::Mut<engine::render::ViewVisibility>>()) {
    if (h.w.get<engine::Transform>(e)->translation.z == 10.0f) v->visible = false;
  }
  h.frame();
  EXPECT_EQ(h.hovered(), VeinId{5});
}

TEST(VeinHover, OnTheInterfaceOrUnderAMenuTheVeinCountsButIsNotNamed) {
  struct Case {
    const char* what;
    bool over_ui, modal, shown;
  };
  const Case cases[] = {
      {"on the world", false, false, true},
      {"on a panel", true, false, false},
      {"under the pause menu", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HoverApp h;
    h.app.insert_resource(ui::PointerOverUi{c.over_ui});
    h.app.insert_resource(UiModal{c.modal});
    h.rock(5, 0.0f);
    h.frame();
    EXPECT_EQ(h.hovered(), VeinId{5}) << "a right click there still mines it";
    EXPECT_EQ(h.shown(), c.shown ? engine::Visibility::Visible : engine::Visibility::Hidden);
  }
}

TEST(VeinHover, NoneWithoutVeinsPointerOrRock) {
  struct Case {
    const char* what;
    bool veins, pointer, rock;
  };
  const Case cases[] = {
      {"before the veins are generated: no ray at all", false, true, true},
      {"without a pointer", true, false, true},
      {"only the terrain under the pointer", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HoverApp h;
    if (c.rock) h.rock(5, 0.0f);
    h.mesh(50.0f);
    if (!c.veins) h.w.resource_mut<VeinRegistry>()->veins.clear();
    if (!c.pointer) h.w.resource_mut<input::InputState>()->pointer.reset();
    h.frame();
    EXPECT_FALSE(h.hovered());
    EXPECT_EQ(h.shown(), engine::Visibility::Hidden);
  }
}

// A vein as the game draws it: a patch on the planet with its twelve small
// rocks where their layout puts them, seen from 150 units straight above (a
// pixel is some 0.17 units there), in a 1280 x 720 window. No rock mesh lies
// under the pointer: what answers is the patch the rocks lie in.
struct PatchApp {
  engine::App app;
  engine::World& w = app.world();
  static constexpr double R = 12742.0;
  PatchApp() {
    app.init_asset<engine::render::Mesh>();
    app.init_resource<engine::render::MeshBounds>();
    w.spawn(engine::window::Window{});
    spawn_camera(w, {0.0f, 0.0f, static_cast<float>(R + 150.0)});
    VeinRegistry reg;
    add_veins(reg, {vein(5, {0, 0, 1}, 1200, 12, VeinKind::Stone), vein(6, {1, 0, 0})});
    const engine::Entity patch = w.spawn(VeinPatch{VeinId{5}}, engine::Transform{}, engine::GlobalTransform{});
    for (const RockPlacement& p : rock_layout(VeinId{5}, {0, 0, 1}, 12, 12, 1.0f, 1)) {
      const engine::Transform t = engine::Transform::from_translation(glm::vec3(p.dir * R));
      w.set_parent(w.spawn(VeinRock{p.dir, p.scale, p.yaw, VeinKind::Stone}, t, engine::GlobalTransform(t)), patch);
    }
    reg.spawned.emplace(VeinId{5}, patch);
    app.insert_resource(std::move(reg));
    app.init_resource<HoveredVein>();
    app.insert_resource(input::InputState{});
    app.add_systems(engine::Update, engine::system<vein_hover>());
  }
  std::optional<VeinId> at(glm::vec2 pointer) {
    w.resource_mut<input::InputState>()->pointer = pointer;
    app.update(std::chrono::milliseconds(16));
    return w.resource<HoveredVein>()->id;
  }
};

TEST(VeinHover, AVeinAnswersOverAllOfItsRocksAndAFewPixelsAround) {
  // The rocks' disc is 2.5 units (about 15 pixels) across its middle, and
  // the pointer may miss it by 8 pixels.
  struct Case {
    const char* what;
    glm::vec2 pointer;
    bool hovered;
  };
  const Case cases[] = {
      {"between the rocks, in the middle", {640, 360}, true},
      {"among the rocks to the right", {652, 360}, true},
      {"among the rocks above", {640, 349}, true},
      {"just beside the rocks", {660, 365}, true},
      {"well beside them", {672, 360}, false},
      {"far off", {900, 200}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchApp a;
    EXPECT_EQ(a.at(c.pointer), c.hovered ? std::optional(VeinId{5}) : std::nullopt);
  }
}

TEST(VeinHover, ThePopoverNamesTheOreAndFollowsThePointer) {
  HoverApp h;
  const engine::Entity m = h.rock(5, 0.0f);
  h.frame();
  EXPECT_EQ(h.shown(), engine::Visibility::Visible);
  EXPECT_EQ(h.w.get<ui::Text>(h.popover)->value, "Iron\n1200 units");
  EXPECT_EQ(h.w.get<ui::Node>(h.popover)->left, ui::px(654));
  EXPECT_EQ(h.w.get<ui::Node>(h.popover)->top, ui::px(374));

  // The server's amount wins; the popover keeps its offset as the pointer moves.
  h.w.resource_mut<VeinRegistry>()->server_amounts[VeinId{5}] = 800;
  h.w.resource_mut<input::InputState>()->pointer = glm::vec2(642, 361);
  h.frame();
  EXPECT_EQ(h.w.get<ui::Text>(h.popover)->value, "Iron\n800 units");
  EXPECT_EQ(h.w.get<ui::Node>(h.popover)->left, ui::px(656));
  EXPECT_EQ(h.w.get<ui::Node>(h.popover)->top, ui::px(375));

  // Leaving the rock hides it at once; the text stays until the next vein.
  h.w.despawn(*h.w.parent_of(*h.w.parent_of(m)));
  h.frame();
  EXPECT_EQ(h.shown(), engine::Visibility::Hidden);
  EXPECT_EQ(h.w.get<ui::Text>(h.popover)->value, "Iron\n800 units");

  // A hovered vein the client never generated: no name, the server's amount.
  VeinRegistry r;
  add_veins(r, {vein(7, {0, 0, 1})});
  r.server_amounts[VeinId{9}] = 12;
  EXPECT_EQ(popover_text(r, VeinId{9}), "\n12 units");
  EXPECT_EQ(popover_text(r, VeinId{7}), "Stone\n1000 units");
}

}  // namespace
}  // namespace game::veins
