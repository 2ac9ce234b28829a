// The unit selection: clicks and drag rectangles picking own units (one
// table of gestures and what each leaves selected and asks to bark), the
// rectangle node while dragging, turning the camera to the selection, and
// leaving the game with a drag in progress.

#include <gtest/gtest.h>

#include <cmath>

#include "camera/orbit.hpp"
#include "game_state/placement_mode.hpp"
#include "input/pad_nav.hpp"
#include "pointer_fixture.hpp"
#include "units/selection.hpp"

namespace game::units {
namespace {

using namespace testing;
using input::InputAction;

// Distance of level ground from the planet's centre. Putting it in z with small x or y offsets
// keeps units practically on the surface: 5 units sideways raises one by only about 0.001.
constexpr float G = 12742.0f;

// Own units a, b, c and another player's f on the ground around the north
// point, a straight under the window's centre.
struct SelectionApp : PointerApp {
  engine::Entity a, b, c, f;
  SelectionApp() {
    add(engine::system<rect_select>());
    a = unit(1, {0, 0, G});
    b = unit(2, {5, 0, G});
    c = unit(3, {0, 5, G});
    f = unit(4, {-5, 0, G}, THEM);
  }
  // Counts entities rather than testing for one, so a second rectangle left beside the first would
  // be noticed.
  std::size_t rects() { return w.query<engine::Entity, engine::With<SelectRectUi>>().count(); }
};

TEST(UnitSelection, GesturesAsOneTable) {
  // The first four values index the `of` array below and must keep its order. NONE lies past its
  // end and is never used as an index.
  enum Unit { A, B, C, F, NONE };
  struct Case {
    const char* what;
    std::vector<Unit> before;
    // Window points relative to the window's centre, where a stands (or, for
    // `exact`, to a's projection itself): the press, the held frames, the release.
    glm::vec2 press, release;
    // With no held frames the release follows the press directly, so the gesture has to be judged
    // from those two points alone.
    std::vector<glm::vec2> path = {};
    bool additive = false;
    bool over_ui = false;     // the press begins over a UI node
    bool placing = false;     // a building is being placed
    bool pad_circle = false;  // the gamepad's selection circle is selecting
    bool gamepad = false;
    Unit pad_target = NONE;
    std::vector<Unit> after;
    // Tells a replacing selection from an adding one: a rectangle over a and b barks for 2 when it
    // replaces, but for 1 when a was already selected and b is added.
    std::optional<std::uint64_t> bark;  // the selection bark's count, none for no bark
    bool rect_while_held = false;
    // For the case where the rectangle's edge runs through a's own projection. The window's centre
    // may be off by up to 0.001 px, enough to leave a just outside.
    bool exact = false;
  };
  const glm::vec2 O{0, 0};
  // b lies about 36 px right of a, c about 36 px above, f about 36 px left.
  const Case cases[] = {
      {"a click on an own unit", {}, O, O, {}, false, false, false, false, false, NONE, {A}, 1},
      {"6.0 px is still a click", {}, {-6, 0}, O, {O}, false, false, false, false, false, NONE, {A}, 1, false},
      {"6.1 px is a rectangle, its edge included", {}, {-6.1f, 0}, O, {O}, false, false, false, false, false, NONE,
       {A}, 1, true, true},
      {"a rectangle takes own units only", {}, {-50, -50}, {50, 50}, {{50, 50}}, false, false, false, false, false,
       NONE, {A, B, C}, 3, true},
      {"a rectangle replaces the selection", {C}, {-10, -10}, {50, 10}, {}, false, false, false, false, false, NONE,
       {A, B}, 2},
      {"a click on empty ground clears it without a bark", {A, B}, {0, 100}, {0, 100}, {}, false, false, false,
       false, false, NONE, {}, std::nullopt},
      {"... and changes nothing when adding", {A, B}, {0, 100}, {0, 100}, {}, true, false, false, false, false, NONE,
       {A, B}, std::nullopt},
      {"the only selected unit clicked again barks once", {A}, O, O, {}, false, false, false, false, false, NONE,
       {A}, 1},
      {"... but not when adding", {A}, O, O, {}, true, false, false, false, false, NONE, {A}, std::nullopt},
      {"adding by rectangle counts the new ones", {A}, {-10, -10}, {50, 10}, {}, true, false, false, false, false,
       NONE, {A, B}, 1},
      {"another player's unit is never clicked", {A}, {-36.2f, 0}, {-36.2f, 0}, {}, false, false, false, false,
       false, NONE, {}, std::nullopt},
      {"the pad's click takes its snap target, whoever owns it", {A}, O, O, {}, false, false, false, false, true, F,
       {F}, 1},
      {"... and nothing without one", {A}, O, O, {}, false, false, false, false, true, NONE, {}, std::nullopt},
      {"a press over the UI keeps the selection", {A}, {0, 100}, {0, 100}, {}, false, true, false, false, false,
       NONE, {A}, std::nullopt},
      {"placing a building: no rectangle, no change", {A}, {-50, -50}, {50, 50}, {{50, 50}}, false, false, true,
       false, false, NONE, {A}, std::nullopt, false},
      {"the pad's circle selecting: no rectangle, no change", {A}, {-50, -50}, {50, 50}, {{50, 50}}, false, false,
       false, true, false, NONE, {A}, std::nullopt, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new app for each case, so no marker, drag or bark carries over from the one before.
    SelectionApp s;
    const engine::Entity of[] = {s.a, s.b, s.c, s.f};
    for (Unit u : k.before) s.w.insert(of[u], Selected{});
    // Inserted only when wanted, since the mere presence of this resource means a building is
    // being placed.
    if (k.placing) s.w.insert_resource(buildings::PlacementMode{});
    s.w.insert_resource(input::pad_nav::PadRadius{k.pad_circle});
    s.w.insert_resource(
        input::pad_nav::PadTarget{k.pad_target == NONE ? std::nullopt : std::optional(of[k.pad_target])});
    s.input().gamepad = k.gamepad;
    const glm::vec2 at = s.screen_of({0, 0, G});
    // The table's offsets are measured from the window's centre, so they hold only while a
    // projects there. If the camera setup changes, this stops the test before misleading failures
    // follow.
    ASSERT_NEAR(glm::distance(at, CENTRE), 0.0f, 1e-3f);
    const glm::vec2 base = k.exact ? at : CENTRE;
    const std::set<InputAction> held = k.additive ? std::set{InputAction::add_to_selection} : std::set<InputAction>{};
    // Set for the press alone and cleared before the pointer moves on. A gesture that begins over
    // the UI must therefore stay ignored even though its release is over open ground.
    s.w.resource_mut<engine::ui::PointerOverUi>()->value = k.over_ui;
    s.press(InputAction::select, base + k.press, held);
    s.w.resource_mut<engine::ui::PointerOverUi>()->value = false;
    for (glm::vec2 p : k.path) s.hold(InputAction::select, base + p, held);
    EXPECT_EQ(s.rects() > 0, k.rect_while_held);
    // Drops whatever came before, so the checks below see only what the release asked for.
    s.barks.clear();
    s.release(InputAction::select, base + k.release, held);
    std::set<engine::Entity> want;
    for (Unit u : k.after) want.insert(of[u]);
    EXPECT_EQ(s.selected(), want);
    if (k.bark) {
      ASSERT_EQ(s.barks.size(), 1u);
      EXPECT_EQ(s.barks[0].count, *k.bark);
      EXPECT_EQ(s.barks[0].voice, ambient_audio::sfx::VoiceSfx::Select);
    } else {
      EXPECT_TRUE(s.barks.empty());
    }
    // In the two excluded modes the check during the hold has already found no rectangle.
    if (!k.placing && !k.pad_circle) {
      EXPECT_EQ(s.rects(), 0u) << "the release takes the rectangle away";
    }
  }
}

// The rectangle goes by projected position only and does not ask whether the planet hides a unit.
// Both units lie on the line through the centre, while b, about 36 px away, stays outside the 10
// px reach.
TEST(UnitSelection, AUnitBehindThePlanetThatProjectsIntoTheRectangleIsTaken) {
  SelectionApp s;
  const engine::Entity far_side = s.unit(5, {0, 0, -G});
  s.press(InputAction::select, CENTRE - glm::vec2(10, 10));
  s.release(InputAction::select, CENTRE + glm::vec2(10, 10));
  EXPECT_EQ(s.selected(), (std::set{s.a, far_side}));
}

// Ownership is sorted out before distance. Were the nearest unit picked first and its owner
// checked afterwards, the other player's unit in front would keep the click from reaching the one
// behind it.
TEST(UnitSelection, TheUnitNearestTheCameraAlongTheRayWins) {
  SelectionApp s;
  // Between a and the camera, on the same line of sight.
  const engine::Entity near = s.unit(5, {0, 0, G + 30});
  s.unit(6, {0, 0, G + 60}, THEM);  // nearer still, but not the player's
  const glm::vec2 at = s.screen_of({0, 0, G});
  s.press(InputAction::select, at);
  s.release(InputAction::select, at);
  EXPECT_EQ(s.selected(), std::set{near});
}

TEST(UnitSelection, TheRectangleFollowsTheDragAndKeepsItsLastSizeBackWithinAClick) {
  SelectionApp s;
  const glm::vec2 at = s.screen_of({0, 0, G});
  s.press(InputAction::select, at);
  s.hold(InputAction::select, at + glm::vec2(40, 30));
  // `single()` yields nothing unless exactly one rectangle exists. The empty node returned then
  // lets the test report the failure and carry on without dereferencing nothing.
  auto node = [&] {
    const auto n = s.w.query<const engine::ui::Node&, engine::With<SelectRectUi>>().single();
    EXPECT_TRUE(n);
    return n ? *n : engine::ui::Node{};
  };
  EXPECT_EQ(node().left, engine::ui::px(at.x));
  EXPECT_EQ(node().width, engine::ui::px(40));
  EXPECT_EQ(node().height, engine::ui::px(30));
  EXPECT_EQ(node().border, engine::ui::UiRect::all(engine::ui::px(1.5f)));
  // Dragging up and left of the start: the corners swap.
  s.hold(InputAction::select, at + glm::vec2(-20, -10));
  // The node is placed by its top left corner, so when the pointer goes 20 px left of the start,
  // the corner moves to the pointer and the width stays positive.
  EXPECT_EQ(node().left, engine::ui::px(at.x - 20));
  EXPECT_EQ(node().top, engine::ui::px(at.y - 10));
  EXPECT_EQ(node().width, engine::ui::px(20));
  // The same rectangle is resized from frame to frame; no new one is spawned.
  EXPECT_EQ(s.rects(), 1u);
  // Back within 6 px: the rectangle stays as it was and the release is a click.
  s.hold(InputAction::select, at + glm::vec2(3, 0));
  // Still 20 and not 3. What counts is the distance from the press point now, not the farthest
  // reached: this drag went out 50 px, at (40, 30), and still ends as a click.
  EXPECT_EQ(node().width, engine::ui::px(20));
  s.release(InputAction::select, at + glm::vec2(3, 0));
  EXPECT_EQ(s.selected(), std::set{s.a});
  EXPECT_EQ(s.rects(), 0u);
}

// With no player id, a click that would otherwise replace b with a changes nothing. The old
// selection is not cleared either, and no bark is asked for.
TEST(UnitSelection, NothingIsOwnBeforeTheServerNamesThePlayer) {
  SelectionApp s;
  s.w.insert(s.b, Selected{});
  s.w.resource_mut<Session>()->my_id.reset();
  const glm::vec2 at = s.screen_of({0, 0, G});
  s.press(InputAction::select, at);
  s.release(InputAction::select, at);
  EXPECT_EQ(s.selected(), std::set{s.b});
  EXPECT_TRUE(s.barks.empty());
}

TEST(UnitSelection, FocusTurnsTheCameraToTheSelectionAndStopsAt85Degrees) {
  struct Case {
    const char* what;
    std::vector<glm::vec3> units;
    std::optional<camera::Focus> want;  // none: the camera stays
  };
  // A quarter turn: longitude is counted from +Z towards +X, so a unit on the X axis lies at pi/2.
  const double east = std::atan2(1.0, 0.0);
  const Case cases[] = {
      {"all at one point", {{G, 0, 0}, {G, 0, 0}}, camera::Focus{0.0, east}},
      {"nearer a pole than 5 degrees", {{0, G, 10}}, camera::Focus{camera::MAX_LAT, 0.0}},
      {"around the planet's centre", {{G, 0, 0}, {-G, 0, 0}}, std::nullopt},
      {"nothing selected", {}, std::nullopt},
  };
  // The pole case has its unit about 0.045 degrees from the Y axis, so its latitude of nearly 90
  // degrees is cut back to the limit. Two units on opposite sides cancel out and leave no
  // direction to turn to, so the camera stays.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PointerApp p;
    p.app.insert_resource(camera::OrbitCam{});
    p.add(engine::system<focus_camera_on_selection>());
    for (glm::vec3 at : k.units) p.w.spawn(engine::Transform::from_translation(at), Selected{});
    // It would be noticed if it were counted: added to the two units on +X it would pull the
    // longitude from 90 to about 63 degrees, and it would give the last two cases a direction.
    p.w.spawn(engine::Transform::from_translation({0, 0, G}));  // not selected: not counted
    // A copy, because the key press below changes the resource itself.
    const camera::OrbitCam before = *p.w.resource<camera::OrbitCam>();
    p.press(InputAction::focus_selection, std::nullopt);
    const camera::OrbitCam& after = *p.w.resource<camera::OrbitCam>();
    if (k.want) {
      EXPECT_NEAR(after.lat, k.want->lat, 1e-9);
      EXPECT_NEAR(after.lon, k.want->lon, 1e-9);
      // Focusing only turns the camera around the planet; zoom and heading stay as the player left
      // them.
      EXPECT_EQ(after.distance, before.distance);
      EXPECT_EQ(after.heading, before.heading);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST(UnitSelection, LeavingTheGameMidDragTakesTheRectangleAndEveryMarker) {
  PointerApp p;
  p.app.init_state(AppState::InGame);
  // The selection system runs only in the game, so once the state has changed it can no longer
  // remove its own rectangle. That is left to the exit system.
  p.add(engine::system<rect_select>().run_if(engine::in_state(AppState::InGame)));
  p.app.add_systems(engine::OnExit(AppState::InGame), engine::system<clear_selection_ui>());
  const engine::Entity a = p.unit(1, {0, 0, G});
  p.w.insert(a, Selected{});
  p.press(InputAction::select, CENTRE);
  p.hold(InputAction::select, CENTRE + glm::vec2(40, 40));
  auto rects = [&] { return p.w.query<engine::Entity, engine::With<SelectRectUi>>().count(); };
  ASSERT_EQ(rects(), 1u);
  // This only queues the change; the transition, and with it the exit system, runs in the next
  // update, which the held frame below provides.
  p.w.resource_mut<engine::NextState<AppState>>()->set(AppState::MainMenu);
  // The button is still down after the exit, so this also shows that the unfinished drag does not
  // bring the rectangle back.
  p.hold(InputAction::select, CENTRE + glm::vec2(40, 40));
  EXPECT_EQ(rects(), 0u);
  EXPECT_TRUE(p.selected().empty());
}

}  // namespace
}  // namespace game::units
