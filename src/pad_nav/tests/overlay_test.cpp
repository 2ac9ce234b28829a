// The pad's overlay: shown only in the world, under the controller scheme
// with the crosshair and no modal; the ring around the target giving way to
// an active circle; the circle following its radius; and the crosshair at
// (-9, -9) without a pointer.

#include <gtest/gtest.h>

#include <chrono>

#include "pad_nav/plugin.hpp"

namespace input::pad_nav {
namespace {

using namespace std::chrono_literals;
namespace ui = engine::ui;

struct OverlayApp {
  engine::App app;
  engine::World& w = app.world();
  // The overlay alone, drawn from the resources the test sets: the plugin's
  // snapping and circle would recompute them (navigation_test.cpp).
  OverlayApp() {
    app.insert_resource(InputState{});
    app.init_resource<PadFocus>();
    app.init_resource<PadRadius>();
    app.init_resource<PadTarget>();
    app.add_systems(engine::Startup, engine::system<spawn_overlay>());
    app.add_systems(engine::Update, engine::system<update_overlay>());
    app.init_state(game::AppState::InGame);
    app.update(16ms);
  }
  InputState& input() { return *w.resource_mut<InputState>(); }
  template <class M>
  std::pair<const ui::Node*, bool> node() {
    for (auto [e, n, v, m] : w.query<engine::Entity, const ui::Node&, const engine::Visibility&, const M&>())
      return {&n, v == engine::Visibility::Visible};
    return {nullptr, false};
  }
  void pad(glm::vec2 at) {
    input().gamepad = true;
    input().crosshair = true;
    input().pointer = at;
  }
};

TEST(PadOverlay, ShowsOnlyInTheWorldUnderThePadsCrosshairAndNoModal) {
  struct Case {
    const char* what;
    game::AppState state;
    bool gamepad, crosshair, modal, want;
  };
  const Case cases[] = {
      {"in the game with the pad", game::AppState::InGame, true, true, false, true},
      {"placing the town hall", game::AppState::TownHallPlacement, true, true, false, true},
      {"the main menu", game::AppState::MainMenu, true, true, false, false},
      {"loading", game::AppState::Loading, true, true, false, false},
      {"keyboard and mouse", game::AppState::InGame, false, false, false, false},
      {"the pad with the pointer shown", game::AppState::InGame, true, false, false, false},
      {"a modal window", game::AppState::InGame, true, true, true, false},
  };
  for (const Case& c : cases) {
    OverlayApp o;
    o.w.resource_mut<engine::NextState<game::AppState>>()->set(c.state);
    o.app.insert_resource(game::UiModal{c.modal});
    o.input().gamepad = c.gamepad;
    o.input().crosshair = c.crosshair;
    o.input().pointer = glm::vec2(300, 200);
    o.app.update(16ms);
    o.app.update(16ms);
    EXPECT_EQ(o.node<Crosshair>().second, c.want) << c.what;
  }
}

TEST(PadOverlay, PlacesTheCrosshairTheRingAndTheCircle) {
  OverlayApp o;
  o.pad({300, 200});
  o.w.insert_resource(PadTarget{engine::Entity{}, glm::vec2(310, 190)});
  o.app.update(16ms);
  auto [cross, cross_shown] = o.node<Crosshair>();
  ASSERT_TRUE(cross && cross_shown);
  EXPECT_EQ(cross->left, ui::px(291));
  EXPECT_EQ(cross->top, ui::px(191));
  EXPECT_EQ(cross->width, ui::px(18));
  auto [ring, ring_shown] = o.node<TargetRing>();
  EXPECT_TRUE(ring_shown);
  EXPECT_EQ(ring->left, ui::px(288));
  EXPECT_EQ(ring->top, ui::px(168));
  EXPECT_EQ(ring->width, ui::px(44));
  EXPECT_FALSE(o.node<RadiusCircle>().second);

  // 25.9 px is not yet a selecting circle; 26 px is, and the ring gives way.
  struct Case {
    float radius;
    bool active;
  };
  for (const Case& c : {Case{25.9f, false}, Case{26.0f, true}}) {
    o.w.insert_resource(PadRadius{c.active, c.radius, true});
    o.app.update(16ms);
    auto [circle, circle_shown] = o.node<RadiusCircle>();
    EXPECT_EQ(circle_shown, c.active) << c.radius;
    EXPECT_EQ(o.node<TargetRing>().second, !c.active) << c.radius;
    EXPECT_EQ(circle->left, ui::px(300 - c.radius));
    EXPECT_EQ(circle->width, ui::px(2 * c.radius));
  }
  // The gesture ends: the ring comes back.
  o.w.insert_resource(PadRadius{});
  o.app.update(16ms);
  EXPECT_TRUE(o.node<TargetRing>().second);
  EXPECT_FALSE(o.node<RadiusCircle>().second);
}

TEST(PadOverlay, WithoutAPointerTheCrosshairSitsAtMinusNine) {
  OverlayApp o;
  o.pad({0, 0});
  o.input().pointer.reset();
  o.app.update(16ms);
  EXPECT_EQ(o.node<Crosshair>().first->left, ui::px(-9));
  EXPECT_EQ(o.node<Crosshair>().first->top, ui::px(-9));
  // The ring without a target stays hidden; the circle without a radius too.
  EXPECT_FALSE(o.node<TargetRing>().second);
  EXPECT_FALSE(o.node<RadiusCircle>().second);
}

TEST(PadOverlay, TheNodesAreRoundAndNeverPicked) {
  OverlayApp o;
  int n = 0;
  for (auto [radius, pick] : o.w.query<const ui::BorderRadius&, const ui::Pickable&>()) {
    ++n;
    EXPECT_EQ(radius, ui::BorderRadius::all(ui::percent(50)));
    EXPECT_FALSE(pick.should_block_lower);
    EXPECT_FALSE(pick.is_hoverable);
  }
  EXPECT_EQ(n, 3);
}

}  // namespace
}  // namespace input::pad_nav
