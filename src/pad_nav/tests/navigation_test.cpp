// The pad in menus and in the world: focus moves between buttons (the cone
// and its scores, reading order on ties, no wrap), back and accept with what
// they consume, a focus dropped when its node goes; the crosshair snapping
// to own units within its radius; the selection circle's growth, its
// selecting size and what a release selects.

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/window/window.hpp"
#include "pad_nav/navigation.hpp"

namespace input::pad_nav {
namespace {

using namespace std::chrono_literals;
using engine::Entity;
using engine::ui::Interaction;

TEST(PadFocusMove, TheConeAndTheScorePickTheNextNode) {
  const Entity ahead{1, 0}, side{2, 0}, diagonal{3, 0}, twin_a{4, 0}, twin_b{5, 0};
  struct Case {
    const char* what;
    std::vector<FocusCandidate> candidates;  // in reading order
    std::optional<Entity> want;
  };
  const glm::vec2 f{500.0f, 500.0f};
  const Case cases[] = {
      {"far ahead beats near but outside the cone",
       {{side, f + glm::vec2(40, -120)}, {ahead, f + glm::vec2(300, 0)}},
       ahead},
      {"a diagonal at 100, 100 is inside and scores 350, ahead scores 300",
       {{diagonal, f + glm::vec2(100, 100)}, {ahead, f + glm::vec2(300, 0)}},
       ahead},
      {"the diagonal alone", {{diagonal, f + glm::vec2(100, 100)}}, diagonal},
      {"equal scores: the earlier in reading order", {{twin_a, f + glm::vec2(100, -10)}, {twin_b, f + glm::vec2(100, 10)}},
       twin_a},
      {"the node itself and what lies on it are skipped", {{side, f}, {ahead, f + glm::vec2(0.5f, 0.5f)}}, std::nullopt},
      {"nothing to the right: no wrap", {{side, f - glm::vec2(200, 0)}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_focus(c.candidates, f, {1.0f, 0.0f}), c.want) << c.what;
  }
  std::vector<FocusCandidate> order = {{ahead, {50, 20}}, {side, {10, 20}}, {diagonal, {90, 5}}, {twin_a, {10, 20}}};
  reading_order(order);
  std::vector<Entity> got;
  for (const auto& c : order) got.push_back(c.entity);
  EXPECT_EQ(got, (std::vector<Entity>{diagonal, side, twin_a, ahead}));
}

struct MenuApp {
  engine::App app;
  engine::World& w = app.world();
  MenuApp() {
    InputState in;
    in.gamepad = true;
    app.insert_resource(in);
    app.init_resource<PadFocus>();
    app.init_resource<engine::ui::VirtualPointer>();
    app.add_systems(engine::Update, engine::system<ui_focus_nav>());
  }
  // A button whose box is `size` physical pixels at `at`, on a 2x display.
  Entity button(glm::vec2 at, glm::vec2 size = {100, 40}) {
    engine::ui::ComputedNode n;
    n.position = at;
    n.size = size;
    n.inverse_scale_factor = 0.5f;
    return w.spawn(n, Interaction::None, engine::InheritedVisibility{});
  }
  std::optional<Entity> focus() { return w.resource<PadFocus>()->entity; }
  Interaction state(Entity e) { return *w.get<Interaction>(e); }
  InputState& input() { return *w.resource_mut<InputState>(); }
  // One frame with these actions newly pressed; what the system left of them.
  std::set<InputAction> frame(std::set<InputAction> actions = {}) {
    InputState& in = input();
    in.just_pressed = actions;
    in.pressed = actions;
    app.update(16ms);
    return w.resource<InputState>()->just_pressed;
  }
};

// At a UI scale of 125 % the nodes' places are smaller numbers of UI px: the
// pad's pointer still comes to rest in the middle of the focused button, in
// the window's own pixels (here on a 2x display).
TEST(PadFocusNav, ThePointerRestsOnTheFocusedButtonAtAnyUiScale) {
  for (const float scale : {1.0f, 1.25f, 1.5f}) {
    MenuApp m;
    m.app.insert_resource(engine::ui::UiScale{scale});
    const Entity b = m.button({100, 100});
    *m.w.get_mut<engine::ui::ComputedNode>(b) = engine::ui::ComputedNode{
        .position = {100, 100}, .size = {100, 40}, .inverse_scale_factor = 0.5f / scale};
    m.frame({InputAction::ui_down});
    ASSERT_EQ(m.focus(), b) << scale;
    const auto at = m.w.resource<engine::ui::VirtualPointer>()->position;
    ASSERT_TRUE(at) << scale;
    EXPECT_NEAR(at->x, 75.0f, 1e-3f) << scale;
    EXPECT_NEAR(at->y, 60.0f, 1e-3f) << scale;
  }
}

TEST(PadFocusNav, DirectionsMoveTheFocusAndItsHoverWithoutWrapping) {
  MenuApp m;
  const Entity left = m.button({100, 100}), right = m.button({400, 100});
  m.w.spawn(engine::ui::ComputedNode{.size = {800, 800}}, Interaction::None, FocusSkip{});  // a backdrop
  m.w.spawn(engine::ui::ComputedNode{.position = {0, 0}, .size = {0, 40}}, Interaction::None);  // no size
  m.frame();
  EXPECT_FALSE(m.focus()) << "no direction, no focus";
  m.frame({InputAction::ui_down});
  EXPECT_EQ(m.focus(), left) << "the first in reading order";
  EXPECT_EQ(m.state(left), Interaction::Hovered);
  EXPECT_EQ(m.w.resource<engine::ui::VirtualPointer>()->position, glm::vec2(75, 60));
  for (const InputAction stay : {InputAction::ui_up, InputAction::ui_down, InputAction::ui_left}) {
    m.frame({stay});
    EXPECT_EQ(m.focus(), left);
  }
  m.frame({InputAction::ui_right});
  EXPECT_EQ(m.focus(), right);
  EXPECT_EQ(m.state(right), Interaction::Hovered);
  m.frame({InputAction::ui_right});
  EXPECT_EQ(m.focus(), right) << "the focus never wraps";

  // Hidden: dropped in the first frame it is no candidate, without a press.
  *m.w.get_mut<engine::InheritedVisibility>(right) = engine::InheritedVisibility{false};
  m.frame();
  EXPECT_FALSE(m.focus());
  EXPECT_FALSE(m.w.resource<engine::ui::VirtualPointer>()->position);

  // Under keyboard and mouse a left-over focus goes and nothing else is written.
  m.frame({InputAction::ui_down});
  ASSERT_EQ(m.focus(), left);
  m.input().gamepad = false;
  *m.w.get_mut<Interaction>(left) = Interaction::None;
  m.frame({InputAction::ui_right});
  EXPECT_FALSE(m.focus());
  EXPECT_EQ(m.state(left), Interaction::None);
}

TEST(PadFocusNav, BackAndAcceptConsumeOnlyWhenThereIsAFocus) {
  struct Case {
    const char* what;
    bool focused;
    std::set<InputAction> pressed, left_after;
    std::optional<Interaction> state;  // of the button afterwards
  };
  const Case cases[] = {
      {"back without a focus passes", false, {InputAction::ui_back, InputAction::cancel},
       {InputAction::ui_back, InputAction::cancel}, Interaction::None},
      {"back with a focus is taken", true, {InputAction::ui_back, InputAction::cancel}, {}, Interaction::Hovered},
      {"accept without a focus passes", false, {InputAction::ui_accept, InputAction::select},
       {InputAction::ui_accept, InputAction::select}, Interaction::None},
      {"accept presses the focused node", true, {InputAction::ui_accept, InputAction::select}, {}, Interaction::Pressed},
      {"a direction and accept together: moved, then pressed", true,
       {InputAction::ui_down, InputAction::ui_accept, InputAction::select}, {InputAction::ui_down}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuApp m;
    const Entity top = m.button({100, 100}), below = m.button({100, 300});
    m.frame();
    if (c.focused) m.frame({InputAction::ui_left});
    ASSERT_EQ(m.focus().has_value(), c.focused);
    EXPECT_EQ(m.frame(c.pressed), c.left_after);
    EXPECT_FALSE(m.focus()) << "back and accept both end the focus";
    if (c.state) {
      EXPECT_EQ(m.state(top), *c.state);
    } else {
      EXPECT_EQ(m.state(below), Interaction::Pressed);
    }
  }
}

// The world under the pad: an 800 x 600 window, a camera looking down at the
// planet's +z point, own and other units placed where the test wants them on
// the screen.
struct WorldApp {
  engine::App app;
  engine::World& w = app.world();
  std::vector<ambient_audio::sfx::PlayVoiceSfx> barks;
  game::Session session;
  protocol::PlayerId me{}, them{};

  explicit WorldApp(glm::uvec2 window = {800, 600}) {
    me.fill(7);
    them.fill(9);
    InputState in;
    in.gamepad = true;
    in.crosshair = true;
    in.pointer = glm::vec2(window) * 0.5f;
    app.insert_resource(in);
    game::Session s;
    s.my_id = me;
    app.insert_resource(std::move(s));
    app.insert_resource(net::Settings{});
    app.init_resource<PadTarget>();
    app.init_resource<PadRadius>();
    app.add_message<ambient_audio::sfx::PlayVoiceSfx>();
    engine::window::Window win;
    win.resolution = window;
    w.spawn(win);
    const engine::Transform t =
        engine::Transform::from_xyz(0, 0, 12842.0f).looking_at({0, 0, 0}, glm::vec3(0, 1, 0));
    w.spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{}, engine::render::PerspectiveProjection{});
    app.add_systems(engine::Update,
                    engine::chain(engine::system<snap_pointer>(), engine::system<radius_select>(),
                                  engine::system([this](engine::MessageReader<ambient_audio::sfx::PlayVoiceSfx> r) {
                                    for (const auto& b : r.read()) barks.push_back(b);
                                  })));
  }
  InputState& input() { return *w.resource_mut<InputState>(); }
  // A unit standing on the ground where the window shows `at`.
  Entity unit(glm::vec2 at, bool own = true) {
    const auto ray = camera::first_camera_ray(
        at, camera::window_size(w.query<const engine::window::Window&>()).value(),
        w.query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                const engine::render::PerspectiveProjection*>());
    const glm::vec3 p = ray->origin + ray->direction * 100.0f;
    game::units::Unit u;
    u.record.owner = own ? me : them;
    return w.spawn(u, engine::Transform::from_translation(p));
  }
  std::set<Entity> selected() {
    std::set<Entity> out;
    for (Entity e : w.query<Entity, engine::With<game::units::Selected>>()) out.insert(e);
    return out;
  }
  // A frame of the pad: the pointer back at the centre, `set` the frame's actions.
  void frame(std::set<InputAction> just = {}, std::set<InputAction> held = {}, std::set<InputAction> released = {},
             glm::vec2 pan = {0, 0}, std::chrono::microseconds dt = 16667us) {
    InputState& in = input();
    in.just_pressed = just;
    in.pressed = held;
    for (auto a : just) in.pressed.insert(a);
    in.just_released = released;
    in.pan = pan;
    in.pointer = glm::vec2((*w.query<const engine::window::Window&>().begin()).resolution) * 0.5f;
    app.update(std::chrono::duration_cast<std::chrono::nanoseconds>(dt));
  }
};

TEST(PadSnap, TheCrosshairTargetsTheNearestOwnUnitWithinItsRadius) {
  struct Case {
    const char* what;
    bool snap;
    std::vector<std::pair<glm::vec2, bool>> units;  // offset from the centre, own
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"69 px: targeted, the pointer stays", false, {{{69, 0}, true}}, 0},
      {"71 px: nothing", false, {{{0, 71}, true}}, std::nullopt},
      {"snapping: 150 px targeted", true, {{{-90, 120}, true}}, 0},
      {"the nearer of two", false, {{{50, 0}, true}, {{0, 20}, true}}, 1},
      {"equal distances: the one met first", false, {{{30, 0}, true}, {{30, 0}, true}}, 0},
      {"another player's unit never", false, {{{5, 0}, false}, {{60, 0}, true}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorldApp a;
    a.w.resource_mut<net::Settings>()->controls.snap_to_targets = c.snap;
    std::vector<Entity> units;
    for (const auto& [offset, own] : c.units) units.push_back(a.unit(glm::vec2(400, 300) + offset, own));
    a.frame();
    const PadTarget& t = *a.w.resource<PadTarget>();
    if (!c.want) {
      EXPECT_FALSE(t.entity);
      EXPECT_FALSE(t.screen);
      continue;
    }
    ASSERT_EQ(t.entity, units[*c.want]);
    const glm::vec2 s = glm::vec2(400, 300) + c.units[*c.want].first;
    EXPECT_LT(glm::distance(*t.screen, s), 0.05f);
    const glm::vec2 pointer = *a.w.resource<InputState>()->pointer;
    if (c.snap) {
      EXPECT_EQ(pointer, *t.screen) << "the pointer placed exactly on the unit";
    } else {
      EXPECT_EQ(pointer, glm::vec2(400, 300));
    }
  }
  // Leaving the crosshair clears the target.
  WorldApp a;
  a.unit({410, 300});
  a.frame();
  ASSERT_TRUE(a.w.resource<PadTarget>()->entity);
  a.input().crosshair = false;
  a.frame();
  EXPECT_FALSE(a.w.resource<PadTarget>()->entity);
}

TEST(PadRadiusSelect, TheCircleGrowsWithTheStickAndIsCappedByTheWindow) {
  WorldApp a;
  a.frame({InputAction::select});
  EXPECT_TRUE(a.w.resource<PadRadius>()->held);
  // Held without the stick: nothing grows, a release selects nothing.
  for (int i = 0; i < 5; ++i) a.frame({}, {InputAction::select});
  EXPECT_EQ(a.w.resource<PadRadius>()->radius, 0.0f);
  // A full stick at 60 frames a second: 7 px a frame, selecting on the 4th.
  std::vector<bool> active;
  for (int i = 1; i <= 4; ++i) {
    a.frame({}, {InputAction::select}, {}, {1.0f, 0.0f});
    EXPECT_NEAR(a.w.resource<PadRadius>()->radius, 7.0f * i, 0.01f);
    active.push_back(a.w.resource<PadRadius>()->active);
  }
  EXPECT_EQ(active, (std::vector<bool>{false, false, false, true}));
  a.frame({}, {}, {InputAction::select});
  EXPECT_EQ(a.w.resource<PadRadius>()->radius, 0.0f);
  EXPECT_FALSE(a.w.resource<PadRadius>()->held || a.w.resource<PadRadius>()->active);

  WorldApp wide({1920, 1080});
  wide.frame({InputAction::select});
  for (int i = 0; i < 120; ++i) wide.frame({}, {InputAction::select}, {}, {0.0f, -1.0f});
  EXPECT_FLOAT_EQ(wide.w.resource<PadRadius>()->radius, 486.0f);
  // Leaving the controller scheme ends the gesture.
  wide.input().gamepad = false;
  wide.frame({}, {InputAction::select});
  EXPECT_EQ(wide.w.resource<PadRadius>()->radius, 0.0f);
  EXPECT_FALSE(wide.w.resource<PadRadius>()->held);
}

TEST(PadRadiusSelect, AReleasedCircleSelectsTheOwnUnitsInsideIt) {
  struct Case {
    const char* what;
    bool additive;
    int grow_frames;  // at 7 px a frame
    bool own_inside;  // the two own units near the centre exist
    std::size_t want_count;
    bool old_kept;
  };
  const Case cases[] = {
      {"replaces the selection", false, 5, true, 2, false},
      {"add_to_selection keeps the old one", true, 5, true, 2, true},
      {"no own unit inside: the selection cleared, no voice", false, 5, false, 0, false},
      {"a circle under 26 px selects nothing", false, 3, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorldApp a;
    const Entity old = a.unit({50, 50});
    a.w.insert(old, game::units::Selected{});
    std::set<Entity> inside;
    if (c.own_inside) inside = {a.unit({430, 300}), a.unit({380, 280})};  // 30 and 28.3 px away
    a.unit({400, 330}, false);                                             // someone else's, inside
    a.unit({400, 340});                                                    // own, 40 px: outside 35
    std::set<InputAction> held = {InputAction::select};
    if (c.additive) held.insert(InputAction::add_to_selection);
    a.frame({InputAction::select}, held);
    for (int i = 0; i < c.grow_frames; ++i) a.frame({}, held, {}, {1.0f, 0.0f});
    std::set<InputAction> still = held;
    still.erase(InputAction::select);
    a.frame({}, still, {InputAction::select});
    std::set<Entity> want;
    if (c.old_kept) want.insert(old);
    if (c.want_count) want.insert(inside.begin(), inside.end());
    EXPECT_EQ(a.selected(), want);
    if (c.want_count) {
      ASSERT_EQ(a.barks.size(), 1u);
      EXPECT_EQ(a.barks[0].count, c.want_count);
      EXPECT_EQ(a.barks[0].voice, ambient_audio::sfx::VoiceSfx::Select);
    } else {
      EXPECT_TRUE(a.barks.empty());
    }
  }
}

}  // namespace
}  // namespace input::pad_nav
