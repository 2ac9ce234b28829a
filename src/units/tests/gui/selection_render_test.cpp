// What the selection and orders put on screen, drawn by the whole app on
// Mesa's software rasteriser: the drag rectangle's green border and faint
// fill over the scene, a carried-goods label beside its unit, and the
// selected unit's route as a yellow line over grey ground. Pictures are kept
// in the build's test-pictures folder.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "../fixture.hpp"
#include "../pointer_fixture.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "units/labels.hpp"
#include "units/route.hpp"
#include "units/selection.hpp"

namespace game::units {
namespace {

using namespace testing;
using input::InputAction;
namespace render = engine::render;

constexpr unsigned W = 320, H = 200;
constexpr float G = 12742.0f;

struct Rgb {
  int r, g, b;
};
Rgb at(const render::Image& img, unsigned x, unsigned y) {
  const auto p = img.pixel_rgba8(x, y);
  return {p[0], p[1], p[2]};
}

// The app drawing into a hidden window, the UI over it, a camera 60 units
// above the north point over a dark grey clear colour; the frame is grabbed
// once everything, the UI included, is drawn.
struct Screen {
  engine::App app;
  engine::World& w = app.world();
  std::shared_ptr<kelvo::testing::Grab> grab;
  engine::Entity camera;

  Screen() {
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {W, H}});
    app.add_plugins(engine::ui::UiPlugin{});
    grab = kelvo::testing::grab_after(app, engine::ui::UiPass::Draw);
    app.insert_resource(input::InputState{});
    Session session;
    session.my_id = ME;
    app.insert_resource(std::move(session));
    const engine::Transform t = engine::Transform::from_xyz(0, 0, G + 60).looking_at({0, 0, 0}, {0, 1, 0});
    camera = w.spawn(t, engine::GlobalTransform(t), render::Tonemapping::None, render::PerspectiveProjection{},
                     render::Camera3d{.clear_color = {0.2f, 0.2f, 0.2f, 1.0f}});
  }
  render::Image shoot(const std::string& name) {
    app.update(std::chrono::milliseconds(16));
    EXPECT_TRUE(kelvo::testing::keep_picture(grab->picture, name));
    return grab->picture;
  }
  glm::vec2 screen_of(glm::vec3 p) {
    const auto view = camera::first_camera_view(
        {float(W), float(H)}, w.query<const render::Camera3d&, const engine::GlobalTransform&,
                                      const render::PerspectiveProjection*>());
    return view ? engine::render::world_to_viewport(*view, p).value_or(glm::vec2(-1)) : glm::vec2(-1);
  }
};

TEST(SelectionRender, TheDragRectangleHasAGreenBorderAndAFaintFill) {
  Screen s;
  s.app.init_resource<DragSelect>();
  s.app.add_message<ambient_audio::sfx::PlayVoiceSfx>();
  s.app.add_systems(engine::Update, engine::system<rect_select>());
  const render::Image before = s.shoot("selection-no-rectangle");
  press(s.app, InputAction::select, glm::vec2(40, 30));
  hold(s.app, InputAction::select, glm::vec2(200, 150));
  const render::Image drag = s.grab->picture;
  ASSERT_TRUE(kelvo::testing::keep_picture(drag, "selection-drag-rectangle"));
  const Rgb scene = at(before, 120, 90);
  // The border: bright green on the left edge and the top edge.
  for (const auto [x, y] : {std::pair{40u, 90u}, std::pair{120u, 30u}, std::pair{199u, 90u}, std::pair{120u, 149u}}) {
    const Rgb b = at(drag, x, y);
    EXPECT_GT(b.g, 180) << x << "," << y;
    EXPECT_GT(b.g, b.r + 60) << x << "," << y;
  }
  // The fill lets the scene through, a little greener.
  const Rgb fill = at(drag, 120, 90);
  EXPECT_GT(fill.g, scene.g + 3);
  EXPECT_LT(fill.g, scene.g + 40);
  EXPECT_NEAR(fill.r, scene.r, 8);
  // Outside it, the scene as it was.
  for (const auto [x, y] : {std::pair{20u, 20u}, std::pair{260u, 170u}, std::pair{120u, 180u}}) {
    EXPECT_EQ(at(drag, x, y).g, at(before, x, y).g) << x << "," << y;
  }
}

TEST(SelectionRender, ALabelShowsItsTextBesideTheProjectedPoint) {
  Screen s;
  s.app.add_systems(engine::Update, engine::chain<sync_carry_labels, update_carry_labels>());
  const glm::vec3 unit{-8, 0, G};
  protocol::UnitRecord r = standing(1, glm::dvec3(unit));
  r.carried = {{protocol::Resource::Wood, 12}};
  s.w.spawn(Unit{r, std::nullopt, true}, engine::Transform::from_translation(unit), engine::Visibility::Inherited);
  s.app.update(std::chrono::milliseconds(16));  // spawned, then laid out with its text
  const render::Image shot = s.shoot("selection-carry-label");
  const glm::vec2 p = s.screen_of(label_anchor(unit));
  ASSERT_GT(p.x, 0.0f);
  // Bright text pixels in the box right of and below the label's corner,
  // nothing bright left of the point.
  auto bright = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, int(H)); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, int(W)); ++x) {
        const Rgb c = at(shot, x, y);
        n += c.r > 150 && c.g > 140 && c.b < c.r ? 1 : 0;
      }
    return n;
  };
  const int cx = int(p.x + LABEL_OFFSET.x), cy = int(p.y + LABEL_OFFSET.y);
  EXPECT_GT(bright(cx, cy, cx + 70, cy + 20), 20) << "\"12 Wood\" at " << cx << "," << cy;
  EXPECT_EQ(bright(0, 0, int(p.x) - 2, int(H)), 0);
  // Its dark backing darkens the scene around the text (in its padding).
  EXPECT_LT(at(shot, cx + 2, cy + 2).r, at(shot, cx - 10, cy + 2).r - 10);
}

// At 125 % and 150 % the rectangle's corners stay under the drag's two ends
// and a label's corner beside its unit's projected point (its offset growing
// with the UI), as at 100 %.
TEST(SelectionRender, TheRectangleAndALabelKeepToTheirPointsAtEveryUiScale) {
  const glm::vec2 from{40, 30}, to{200, 150};
  const glm::vec3 unit{-8, 0, G};
  for (const float scale : {1.0f, 1.25f, 1.5f}) {
    SCOPED_TRACE(scale);
    Screen s;
    s.app.insert_resource(engine::ui::UiScale{scale});
    s.app.init_resource<DragSelect>();
    s.app.add_message<ambient_audio::sfx::PlayVoiceSfx>();
    s.app.add_systems(engine::Update, engine::system<rect_select>());
    s.app.add_systems(engine::Update, engine::chain<sync_carry_labels, update_carry_labels>());
    protocol::UnitRecord r = standing(1, glm::dvec3(unit));
    r.carried = {{protocol::Resource::Wood, 12}};
    const engine::Entity carrier =
        s.w.spawn(Unit{r, std::nullopt, true}, engine::Transform::from_translation(unit), engine::Visibility::Inherited);
    press(s.app, InputAction::select, from);
    hold(s.app, InputAction::select, to);
    hold(s.app, InputAction::select, to);
    ASSERT_TRUE(kelvo::testing::keep_picture(s.grab->picture, fmt::format("selection-ui-scale-{:.0f}", scale * 100)));
    const render::Image& img = s.grab->picture;
    std::optional<engine::ui::Rect> rect;
    for (auto [m, c] : s.w.query<const SelectRectUi&, const engine::ui::ComputedNode&>()) rect = c.rect();
    ASSERT_TRUE(rect);
    EXPECT_NEAR(rect->min.x, from.x, 1.0f);
    EXPECT_NEAR(rect->min.y, from.y, 1.0f);
    EXPECT_NEAR(rect->max.x, to.x, 1.0f);
    EXPECT_NEAR(rect->max.y, to.y, 1.0f);
    // Its green border on the left and right edges, where the drag was.
    for (const float x : {from.x, to.x - 1.0f}) {
      const Rgb b = at(img, static_cast<unsigned>(x), 90);
      EXPECT_GT(b.g, b.r + 60) << x;
    }
    std::optional<engine::ui::Rect> label;
    for (auto [l, c] : s.w.query<const CarryLabel&, const engine::ui::ComputedNode&>())
      if (l.unit == carrier) label = c.rect();
    ASSERT_TRUE(label);
    const glm::vec2 p = s.screen_of(label_anchor(unit));
    EXPECT_NEAR(label->min.x, p.x + LABEL_OFFSET.x * scale, 1.0f);
    EXPECT_NEAR(label->min.y, p.y + LABEL_OFFSET.y * scale, 1.0f);
  }
}

TEST(SelectionRender, TheSelectedRouteIsAYellowLineOverTheGround) {
  Screen s;
  s.app.insert_resource(GameClock{10.0, 1.0, false});
  s.app.insert_resource(flat_terrain(0.0f));
  s.app.add_systems(engine::Update, engine::system<draw_selected_route>());
  // Grey ground at sea level under the camera.
  render::StandardMaterial grey;
  grey.base_color = {0.35f, 0.35f, 0.35f, 1.0f};
  grey.unlit = true;
  auto& meshes = *s.w.resource_mut<engine::Assets<render::Mesh>>();
  auto& materials = *s.w.resource_mut<engine::Assets<render::Material>>();
  engine::Transform ground = engine::Transform::from_xyz(0, 0, G);
  ground.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(1, 0, 0));
  ground.scale = glm::vec3(20.0f);
  s.w.spawn(ground, engine::GlobalTransform{}, render::Mesh3d{meshes.add(render::Mesh::plane(5.0f))},
            render::MeshMaterial3d{materials.add(render::Material::from_standard(grey))});
  // Walking from 20 units west to 20 units east of the north point, on its way.
  const protocol::UnitRecord r = walking(1, beside({0, 0, 1}, -20.0), beside({0, 0, 1}, 20.0), 0.5, 0.0);
  s.w.spawn(Unit{r, std::nullopt, false}, Selected{});
  const render::Image shot = s.shoot("selection-route-line");
  // Across the middle row: yellow where the line runs, grey elsewhere.
  const glm::vec2 from = s.screen_of(glm::vec3(beside({0, 0, 1}, -15.0) * 12742.3));
  const glm::vec2 to = s.screen_of(glm::vec3(beside({0, 0, 1}, 20.0) * 12742.3));
  int yellow = 0, grey_left = 0;
  const unsigned y = unsigned(std::lround(to.y));
  for (unsigned x = 0; x < W; ++x) {
    for (unsigned dy : {0u, 1u}) {
      const Rgb c = at(shot, x, std::min(y + dy, H - 1));
      const bool is_yellow = c.r > 180 && c.g > 150 && c.b < 100;
      if (is_yellow && x > from.x && x < to.x) ++yellow;
      if (x + 4 < unsigned(std::max(from.x, 0.0f)) && std::abs(c.r - c.g) < 6 && c.r > 60) ++grey_left;
    }
  }
  EXPECT_GT(yellow, int((to.x - from.x) * 0.6f)) << "row " << y;
  EXPECT_GT(grey_left, 10) << "the walked part is not drawn";
}

}  // namespace
}  // namespace game::units
