// The editor's scene as its user sees it, drawn by the editor plugin on
// Mesa's software rasteriser: a fixture composite (a crate model, a light, a
// box collider and a ground patch) on the ground disc, under the grid and the
// parts' markers; and a child crate turned by R and the pointer. The
// pictures are kept in the build's test-pictures folder.

#include <gtest/gtest.h>

#include <SDL.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "composite/components.hpp"
#include "editor/plugin.hpp"
#include "editor/scene.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/gizmo_config.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/standins.hpp"

namespace composite_editor {
namespace {

using namespace std::chrono_literals;
constexpr unsigned W = 640, H = 400;

composite::PartDef part(composite::PartKind kind, composite::Vec3 at, composite::Vec3 scale = {1, 1, 1}) {
  composite::PartDef p;
  p.kind = std::move(kind);
  p.translation = at;
  p.scale = scale;
  return p;
}

// The largest difference of one channel between two pictures within a few
// pixels of a point: thin lines land within a pixel of their projection.
int difference_near(const engine::render::Image& a, const engine::render::Image& b, glm::vec2 at) {
  int most = 0;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      const int x = std::clamp(int(at.x) + dx, 0, int(W) - 1), y = std::clamp(int(at.y) + dy, 0, int(H) - 1);
      const auto p = a.pixel_rgba8(x, y), q = b.pixel_rgba8(x, y);
      for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(int(p[k]) - int(q[k])));
    }
  }
  return most;
}

// The editor plugin on a hidden window over the stand-in art, with the
// composite given to `open` as the file it opened at start.
struct EditorScene {
  kelvo::testing::TempDir dir{"kelvo-editor-gui"};
  engine::App app;
  std::shared_ptr<kelvo::testing::Grab> grab;
  engine::World& w() { return app.world(); }

  kelvo::Result<void> open(const composite::CompositeDef& def, std::optional<EditCam> cam = std::nullopt) {
    const std::filesystem::path assets = dir.path() / "assets";
    if (auto made = standins::write_all(assets); !made) return made;
    std::filesystem::create_directory_symlink(kelvo::testing::source_shaders(), assets / "shaders");
    const std::filesystem::path file = dir.path() / "fixture.json";
    if (auto saved = composite::save(file, def); !saved) return saved;
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {W, H}, .assets = assets,
                                                       .task_pools = engine::TaskPoolPlugin{1, 2}});
    CompositeEditorPlugin editor;
    editor.open = file;
    editor.assets = assets;
    app.add_plugins(std::move(editor));
    if (cam) app.insert_resource(*cam);
    grab = kelvo::testing::grab_after(app, engine::render::CorePass::Tonemap);
    return {};
  }
  // The meshes of the scene of part `index` (not those of parts below it).
  std::size_t meshes_below(std::size_t index) {
    std::size_t n = 0;
    for (auto [e, p] : w().query<engine::Entity, const game::composite::CompositePart&>()) {
      if (p.index != index) continue;
      std::vector<engine::Entity> open{e};
      while (!open.empty()) {
        const engine::Entity at = open.back();
        open.pop_back();
        if (w().get<engine::render::Mesh3d>(at) && !w().get<game::composite::CompositePart>(at)) ++n;
        for (const engine::Entity c : w().children_of(at)) open.push_back(c);
      }
    }
    return n;
  }
  // Frames until each of `parts` shows its model (they load in the
  // background), then ten more; false when two minutes were not enough.
  bool wait_for_models(std::initializer_list<std::size_t> parts) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    auto shown = [&] { return std::all_of(parts.begin(), parts.end(), [&](std::size_t i) { return meshes_below(i) > 0; }); };
    while (!shown() && std::chrono::steady_clock::now() < deadline) {
      app.update(16ms);
      std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < 10; ++i) app.update(16ms);
    return shown();
  }
  // The scene camera's view of the whole window.
  std::optional<engine::render::CameraView> view() {
    auto cams = w().query<const engine::GlobalTransform&, const engine::render::PerspectiveProjection&,
                          engine::With<SceneCam>>();
    if (cams.count() != 1) return std::nullopt;
    const auto [transform, projection] = *cams.begin();
    engine::render::PerspectiveProjection p = projection;
    p.aspect = float(W) / float(H);
    return engine::render::CameraView{transform.matrix, engine::render::perspective_reversed_z(p), glm::vec2(W, H)};
  }
};

TEST(EditorRender, TheCompositeOnTheGroundDiscUnderTheGridAndItsMarkers) {
  composite::CompositeDef def = composite::CompositeDef::new_document();
  def.name = "fixture";
  def.parts = {part(composite::ModelPart{"models/items/misc/SM_Item_Crate_01.glb", {}, std::nullopt}, {0, 0, 0},
                    {2, 2, 2}),
               part(composite::LightPart{{1.0f, 0.8f, 0.5f}, 20000.0f, 6.0f, false}, {0.0f, 2.5f, 0.0f}),
               part(composite::ColliderPart{composite::ColliderShape::Box}, {2.0f, 0.5f, 1.5f}),
               part(composite::GroundPart{"dirt", 0.4f}, {0.0f, 0.0f, -2.5f}, {3, 1, 2})};
  EditorScene s;
  auto opened = s.open(def);
  ASSERT_TRUE(opened) << opened.error().chain();
  engine::App& app = s.app;
  engine::World& w = s.w();
  ASSERT_TRUE(s.wait_for_models({0})) << "the crate's scene never arrived";
  const engine::render::Image scene = s.grab->picture;
  ASSERT_TRUE(kelvo::testing::keep_picture(scene, "composite-editor-scene"));

  // Where world points land in the picture, through the scene camera.
  const auto view = s.view();
  ASSERT_TRUE(view);
  auto pixel = [&](glm::vec3 world) {
    const auto at = engine::render::world_to_viewport(*view, world);
    EXPECT_TRUE(at && at->x >= 0 && at->y >= 0 && at->x < W && at->y < H) << world.x << "," << world.z;
    return at.value_or(glm::vec2(0.0f));
  };

  // The same frame without the overlay lines, then without the composite.
  w.insert_resource(engine::render::GizmoConfig{false});
  for (int i = 0; i < 3; ++i) app.update(16ms);
  const engine::render::Image bare = s.grab->picture;
  ASSERT_TRUE(kelvo::testing::keep_picture(bare, "composite-editor-no-gizmos"));
  w.resource_mut<Doc>()->def.parts.clear();
  w.resource_mut<Doc>()->needs_rebuild = true;
  for (int i = 0; i < 3; ++i) app.update(16ms);
  const engine::render::Image empty = s.grab->picture;

  // The ground disc between the grid lines: its lit slate, lighter than the
  // clear colour (the tools' slate, 26, 28, 33) beyond its rim.
  const glm::vec2 ground = pixel({-3.5f, 0.0f, -4.5f});
  const auto g = bare.pixel_rgba8(int(ground.x), int(ground.y));
  EXPECT_GT(int(g[0]) + g[1] + g[2], 115) << ground.x << "," << ground.y;
  EXPECT_GE(g[2], g[0]) << "the disc is a cool grey";
  const auto beyond = bare.pixel_rgba8(int(W) / 2, 4);
  const int slate[3] = {26, 28, 33};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(beyond[i], slate[i], 3) << "clear colour, channel " << i;

  // A grid line over the disc, faint white.
  const glm::vec2 grid = pixel({-3.0f, 0.0f, -4.5f});
  EXPECT_GE(difference_near(scene, bare, grid), 2) << grid.x << "," << grid.y;
  // Box edges: the middles of the collider's top edges and one upright.
  for (const glm::vec3 edge : {glm::vec3(2.0f, 1.0f, 1.0f), glm::vec3(2.5f, 1.0f, 1.5f), glm::vec3(1.5f, 0.5f, 2.0f)}) {
    const glm::vec2 at = pixel(edge);
    EXPECT_GE(difference_near(scene, bare, at), 12) << "box edge at " << at.x << "," << at.y;
  }
  // The ground patch's outline.
  const glm::vec2 patch = pixel({1.5f, 0.0f, -2.5f});
  EXPECT_GE(difference_near(scene, bare, patch), 12) << patch.x << "," << patch.y;
  // The crate itself stands at the origin, gone with the parts.
  const glm::vec2 crate = pixel({0.0f, 0.5f, 0.0f});
  EXPECT_GE(difference_near(bare, empty, crate), 30) << crate.x << "," << crate.y;
}

void push_key(SDL_Scancode code, bool down) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = code;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

// R on a child crate standing on its parent, the parent turned an eighth
// about Y and scaled, in a composite whose origin is off its root: the
// pointer, as the window system reports it, goes a quarter round the child's
// own point on the screen, and the child turns there a quarter about the
// line of sight, its place unchanged. Before and after are kept as pictures.
TEST(EditorRender, RotatingAChildTurnsItWhereItStandsUnderItsTurnedParent) {
  const std::string crate = "models/items/misc/SM_Item_Crate_01.glb";
  composite::CompositeDef def = composite::CompositeDef::new_document();
  def.name = "stack";
  def.origin = {0.5f, 0.0f, -0.5f};
  // The crate is a half-unit cube about its centre: the parent stands on the
  // ground, the child, taller than wide, on the parent's lid.
  composite::PartDef parent = part(composite::ModelPart{crate, {}, std::nullopt}, {0.5f, 0.4f, -0.5f}, {1.6f, 1.6f, 1.6f});
  const glm::quat eighth = glm::angleAxis(glm::quarter_pi<float>(), glm::vec3(0, 1, 0));
  parent.rotation = {eighth.x, eighth.y, eighth.z, eighth.w};
  composite::PartDef child = part(composite::ModelPart{crate, {}, std::nullopt}, {0.0f, 0.5f, 0.0f}, {0.6f, 1.0f, 0.8f});
  child.parent = 0;
  def.parts = {parent, child};
  EditorScene s;
  // Nearer than the start view, so the two crates fill the picture.
  auto opened = s.open(def, EditCam{.yaw = 0.7f, .pitch = 0.45f, .distance = 4.0f, .focus = {0.0f, 0.8f, 0.0f}});
  ASSERT_TRUE(opened) << opened.error().chain();
  engine::App& app = s.app;
  engine::World& w = s.w();
  // No interface in this run: the Viewport is the whole window, the pointer over it.
  EditorUi& ui = *w.resource_mut<EditorUi>();
  ui.viewport_rect = {0.0f, 0.0f, float(W), float(H)};
  ui.pointer_over_viewport = true;
  w.resource_mut<Doc>()->selected = 1;
  w.resource_mut<Doc>()->show_ref = false;
  auto child_world = [&] {
    for (auto [p, g] : w.query<const game::composite::CompositePart&, const engine::GlobalTransform&>())
      if (p.index == 1) return g;
    return engine::GlobalTransform{};
  };
  ASSERT_TRUE(s.wait_for_models({0, 1})) << "the crates' scenes never arrived";
  const engine::render::Image before = s.grab->picture;
  ASSERT_TRUE(kelvo::testing::keep_picture(before, "composite-editor-rotate-child-before"));
  const auto view = s.view();
  ASSERT_TRUE(view);
  const glm::vec3 eye = view->position();
  const engine::GlobalTransform start = child_world();
  // On the parent's lid, not at its document place (0, 0.5, 0) off the origin.
  const glm::vec3 at = start.translation();
  EXPECT_NEAR(glm::length(at - glm::vec3(0.0f, 1.2f, 0.0f)), 0.0f, 1e-4f);
  const auto ps = engine::render::world_to_viewport(*view, at);
  ASSERT_TRUE(ps);

  // A hand's pace: the pointer to the child's right, R down and up, then the
  // pointer round to above the child in steps, and a left click.
  const glm::ivec2 centre(*ps);
  kelvo::testing::push_mouse_motion(centre.x + 90, centre.y);
  app.update(16ms);
  push_key(SDL_SCANCODE_R, true);
  app.update(16ms);
  push_key(SDL_SCANCODE_R, false);
  app.update(16ms);
  ASSERT_TRUE(w.resource<Doc>()->modal);
  for (int step = 1; step <= 6; ++step) {
    const float a = glm::half_pi<float>() * float(step) / 6.0f;
    kelvo::testing::push_mouse_motion(centre.x + int(std::lround(90.0f * std::cos(a))),
                                      centre.y - int(std::lround(90.0f * std::sin(a))));
    app.update(16ms);
  }
  for (int i = 0; i < 4; ++i) app.update(16ms);
  const engine::render::Image during = s.grab->picture;
  ASSERT_TRUE(kelvo::testing::keep_picture(during, "composite-editor-rotate-child"));
  kelvo::testing::push_mouse_button(centre.x, centre.y - 90, true);
  app.update(16ms);
  kelvo::testing::push_mouse_button(centre.x, centre.y - 90, false);
  app.update(16ms);
  ASSERT_FALSE(w.resource<Doc>()->modal) << "the left click keeps the turn";

  const engine::GlobalTransform end = child_world();
  EXPECT_NEAR(glm::length(end.translation() - at), 0.0f, 1e-4f) << "it turns where it stands";
  // The angle round the child's point on the screen (y down), from where R
  // was pressed to where the pointer ended: about a quarter turn.
  const glm::vec2 first = glm::vec2(centre.x + 90, centre.y) - *ps, last = glm::vec2(centre.x, centre.y - 90) - *ps;
  const float angle = std::atan2(last.y, last.x) - std::atan2(first.y, first.x);
  EXPECT_NEAR(angle, -glm::half_pi<float>(), 0.03f);
  const glm::vec3 axis = glm::normalize(eye - at);
  const glm::mat3 want = glm::mat3_cast(glm::angleAxis(angle, axis)) * glm::mat3(start.matrix);
  const glm::mat3 got(end.matrix);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(got[c][r], want[c][r], 1e-3f) << c << "," << r;
  // The picture changed over the child and stayed as it was far from it.
  EXPECT_GE(difference_near(before, during, *ps + glm::vec2(0.0f, -40.0f)), 10);
  EXPECT_LE(difference_near(before, during, glm::vec2(8.0f, float(H) - 8.0f)), 2);
}

}  // namespace
}  // namespace composite_editor
