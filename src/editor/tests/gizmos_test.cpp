// The overlay as line lists: the grid, the origin cross, every part kind's
// marker with its colours, and the selected part's axes.

#include <chrono>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include "editor/gizmos.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/ui/color.hpp"

namespace composite_editor {
namespace {

using engine::render::Gizmos;

// Checks the editor's overlay by drawing into a Gizmos list and inspecting its lines, with no
// window or renderer. The tests call draw_grid, draw_origin_cross and draw_part directly, then
// count lines, match colours and compare end points. The last test runs draw_gizmos as a system in
// an App, where the part index links an entity to its description in the Doc. Expected colours go
// through this helper because lines hold linear colour, while the alpha passes unchanged.
glm::vec4 srgb(float r, float g, float b, float a) {
  return {engine::ui::srgb_to_linear(r), engine::ui::srgb_to_linear(g), engine::ui::srgb_to_linear(b), a};
}
bool near(glm::vec4 a, glm::vec4 b) { return glm::length(a - b) < 1e-4f; }
bool near(glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-4f; }

// Alpha takes part in the match, so two markers of one hue but different opacity are counted
// apart.
std::size_t count_color(const Gizmos& g, glm::vec4 c) {
  std::size_t n = 0;
  for (const auto& l : g.lines) n += near(l.color, c) ? 1 : 0;
  return n;
}

composite::PartDef of_kind(composite::PartKind kind) {
  composite::PartDef p;
  p.kind = std::move(kind);
  return p;
}

TEST(EditorGizmos, TheGridAndTheOriginCross) {
  Gizmos g;
  draw_grid(g);
  // 42 lines are 21 each way, one per unit from -10 to 10. The first runs along Z at x = -10 and
  // the last along X at z = 10.
  ASSERT_EQ(g.lines.size(), 42u);
  EXPECT_EQ(count_color(g, srgb(1, 1, 1, 0.05f)), 42u);
  EXPECT_TRUE(near(g.lines.front().a, {-10, 0, -10}));
  EXPECT_TRUE(near(g.lines.front().b, {-10, 0, 10}));
  EXPECT_TRUE(near(g.lines.back().a, {-10, 0, 10}));
  EXPECT_TRUE(near(g.lines.back().b, {10, 0, 10}));
  for (const auto& l : g.lines) EXPECT_EQ(l.a.y, 0.0f);

  Gizmos o;
  draw_origin_cross(o, {1, 2, 3});
  ASSERT_EQ(o.lines.size(), 3u);
  EXPECT_EQ(count_color(o, srgb(1.0f, 0.85f, 0.2f, 1.0f)), 3u);
  // The second line is the vertical arm: 0.4 either side of the centre's y of 2, so from 1.6 to
  // 2.4.
  EXPECT_TRUE(near(o.lines[1].a, {1, 1.6f, 3}));
  EXPECT_TRUE(near(o.lines[1].b, {1, 2.4f, 3}));
}

TEST(EditorGizmos, EachKindDrawsItsMarker) {
  const glm::vec4 selected = srgb(0.42f, 0.74f, 0.98f, 1.0f);
  const glm::vec4 other = srgb(0.6f, 0.6f, 0.6f, 0.4f);
  composite::LightPart light;
  light.color = {1.0f, 0.5f, 0.25f};
  light.range = 7.0f;
  composite::EmitterPart emitter;
  // The alpha of 0.5 is there to be dropped: the marker is expected with the same red, green and
  // blue, unconverted, and an alpha of 1.
  emitter.color = {0.2f, 0.4f, 0.6f, 0.5f};
  struct Case {
    const char* what;
    composite::PartKind kind;
    bool selected;
    std::size_t lines;
    glm::vec4 color;  // a colour the marker must use
    std::size_t with_color;
  };
  // The totals add up from the pieces: a wire sphere is 96 lines and the axes are 3, so a selected
  // light is 2 * 96 + 3 = 195 and a socket 96 + 3 = 99. A selected ground patch is 4 for the
  // square, 3 for the arrow and 3 for the axes. The selected model has no line in the selection
  // colour, as its axes bring their own colours.
  const Case cases[] = {
      {"model, other", composite::ModelPart{}, false, 0, other, 0},
      {"model, selected: its axes", composite::ModelPart{}, true, 3, selected, 0},
      {"light, other: one sphere", light, false, 96, srgb(1.0f, 0.5f, 0.25f, 1.0f), 96},
      {"light, selected: two spheres and the axes", light, true, 195, srgb(1.0f, 0.5f, 0.25f, 0.15f), 96},
      {"emitter in linear colour", emitter, false, 96, glm::vec4(0.2f, 0.4f, 0.6f, 1.0f), 96},
      {"socket: axes and a small sphere", composite::SocketPart{}, false, 99, other, 96},
      {"box collider: 12 edges", composite::ColliderPart{composite::ColliderShape::Box}, false, 12, other, 12},
      {"cylinder: two rings of 20 and four sides", composite::ColliderPart{composite::ColliderShape::Cylinder}, false,
       44, other, 44},
      {"sphere: three rings of 24", composite::ColliderPart{composite::ColliderShape::Sphere}, false, 72, other, 72},
      {"ground, other: its square", composite::GroundPart{}, false, 4, other, 4},
      {"ground, selected: square, arrow and axes", composite::GroundPart{}, true, 10,
       srgb(0.95f, 0.75f, 0.35f, 1.0f), 3},
      {"scatter, selected", composite::ScatterPart{}, true, 10, selected, 4},
  };
  for (const Case& c : cases) {
    Gizmos g;
    // The identity matrix keeps shapes at unit size. The last argument is the camera's position,
    // which sets the length of the axes, and nullopt means that no transform is under way.
    draw_part(g, of_kind(c.kind), glm::mat4(1.0f), c.selected, std::nullopt, {0, 0, 10});
    EXPECT_EQ(g.lines.size(), c.lines) << c.what;
    EXPECT_EQ(count_color(g, c.color), c.with_color) << c.what;
  }
}

TEST(EditorGizmos, ShapesAreMappedByThePartsWorldTransform) {
  // A box scaled (2, 4, 6), turned 90 degrees about Y and moved to (1, 0, 0).
  const glm::mat4 world = glm::scale(
      glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)), glm::half_pi<float>(), glm::vec3(0, 1, 0)),
      glm::vec3(2, 4, 6));
  Gizmos g;
  draw_part(g, of_kind(composite::ColliderPart{}), world, false, std::nullopt, {0, 0, 10});
  ASSERT_EQ(g.lines.size(), 12u);
  for (const auto& l : g.lines) {
    for (const glm::vec3 p : {l.a, l.b}) {
      // Turned: x spans the part's z (±3), z spans its x (±1).
      EXPECT_NEAR(std::fabs(p.x - 1.0f), 3.0f, 1e-4f);
      EXPECT_NEAR(std::fabs(p.y), 2.0f, 1e-4f);
      EXPECT_NEAR(std::fabs(p.z), 1.0f, 1e-4f);
    }
  }
  // A mirrored ground patch keeps its square and a forward arrow of half its size.
  Gizmos m;
  draw_part(m, of_kind(composite::GroundPart{}), glm::scale(glm::mat4(1.0f), glm::vec3(-10, 1, 8)), true,
            std::nullopt, {0, 0, 10});
  ASSERT_EQ(m.lines.size(), 10u);
  EXPECT_TRUE(near(m.lines[4].b, {5, 0, 0})) << "the arrow's shaft";
}

TEST(EditorGizmos, TheSelectedAxesShowTheConstraint) {
  ModalTransform modal;
  // The constraint is an axis index, so 1 stands for Y.
  modal.constraint = 1;
  // A part turned 90 degrees about Y: its own X axis lies along world −Z.
  const glm::mat4 world = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0, 1, 0));
  Gizmos g;
  draw_part(g, of_kind(composite::ModelPart{}), world, true, modal, {0, 0, 10});
  ASSERT_EQ(g.lines.size(), 3u);
  // The length grows with the camera's distance: 0.12 * 10 = 1.2, and the constrained axis is 1.4
  // times that, 1.68. The other two axes fade to an alpha of 0.35.
  const float L = 0.12f * 10.0f;
  EXPECT_TRUE(near(g.lines[0].b, {0, 0, -L})) << "X axis along world -Z";
  EXPECT_TRUE(near(g.lines[1].b, {0, 1.4f * L, 0})) << "the constrained axis is longer";
  EXPECT_FLOAT_EQ(g.lines[0].color.w, 0.35f);
  EXPECT_FLOAT_EQ(g.lines[1].color.w, 1.0f);
  EXPECT_FLOAT_EQ(g.lines[2].color.w, 0.35f);

  // The camera on the part: the axes keep a length from the 0.1 floor.
  Gizmos close;
  draw_part(close, of_kind(composite::ModelPart{}), glm::mat4(1.0f), true, std::nullopt, {0, 0, 0});
  // At distance 0 the floor of 0.1 applies, giving 0.12 * 0.1 = 0.012, so the axes do not shrink
  // to nothing. With no transform under way the three axes stay opaque.
  EXPECT_NEAR(glm::length(close.lines[0].b - close.lines[0].a), 0.012f, 1e-6f);
  for (const auto& l : close.lines) EXPECT_FLOAT_EQ(l.color.w, 1.0f);
}

// The system over live entities: markers drawn where the part entities stand
// in the world, an entity of a part past the description skipped, and the
// origin cross only while exactly one composite origin exists.
TEST(EditorGizmos, TheSystemDrawsAtTheEntitiesWorldTransforms) {
  engine::App app;
  engine::World& w = app.world();
  Doc doc;
  // Two parts make indices 0 and 1 valid. The entity spawned below with index 5 has no description
  // to draw from.
  doc.def.parts = {of_kind(composite::ColliderPart{}), of_kind(composite::ColliderPart{})};
  app.insert_resource(std::move(doc));
  app.init_resource<Gizmos>();
  app.add_systems(engine::Update, engine::system<draw_gizmos>());
  const glm::vec4 marker = srgb(0.6f, 0.6f, 0.6f, 0.4f);
  const glm::vec4 cross = srgb(1.0f, 0.85f, 0.2f, 1.0f);
  w.spawn(game::composite::CompositePart{0}, engine::GlobalTransform(glm::translate(glm::mat4(1.0f), {3, 0, 0})));
  w.spawn(game::composite::CompositePart{5}, engine::GlobalTransform{});
  w.spawn(game::composite::CompositeOrigin{}, engine::GlobalTransform(glm::translate(glm::mat4(1.0f), {0, 1, 0})));

  app.update(std::chrono::milliseconds(16));
  const Gizmos& g = *w.resource<Gizmos>();
  ASSERT_EQ(count_color(g, marker), 12u) << "one box, the stale part skipped";
  for (const auto& l : g.lines) {
    // The unit collider stands at x = 3, so its corners lie 0.5 to either side. This shows that
    // the place comes from the entity's GlobalTransform, as the description was left at its
    // default place.
    if (near(l.color, marker)) EXPECT_NEAR(std::fabs(l.a.x - 3.0f), 0.5f, 1e-5f);
  }
  ASSERT_EQ(count_color(g, cross), 3u);
  for (const auto& l : g.lines) {
    // Each arm is centred on the origin entity, so the midpoint of each line must be its position.
    if (near(l.color, cross)) EXPECT_TRUE(near(0.5f * (l.a + l.b), glm::vec3(0, 1, 0)));
  }

  // A second origin makes the place ambiguous, and the cross is then left out rather than drawn at
  // one of the two.
  w.spawn(game::composite::CompositeOrigin{}, engine::GlobalTransform{});
  // Emptied by hand so that the counts below belong to the second update alone.
  w.resource_mut<Gizmos>()->lines.clear();
  app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(count_color(*w.resource<Gizmos>(), cross), 0u);
  // 42 grid lines and the 12 edges of one box, which leaves no room for a cross or a stale marker.
  EXPECT_EQ(w.resource<Gizmos>()->lines.size(), 42u + 12u);
}

}  // namespace
}  // namespace composite_editor
