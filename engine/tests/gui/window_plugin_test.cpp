// The window plugin under SDL's offscreen driver (no display) and in headless
// mode.

#include <gtest/gtest.h>


#include <cstdlib>
#include <cstring>
#include <optional>

#include <SDL.h>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/gl_render.hpp"

#include <unistd.h>

#include <filesystem>
#include <glm/gtc/matrix_transform.hpp>

namespace engine::window {
namespace {

// Checks the window plugin at app level, then the renderer drawing into an offscreen window. Tests
// act through SDL's queue or by changing components, and read results from resources, from SDL
// itself or from a saved PNG. A change to the Window component is applied at the end of the next
// update, so what it did to the component is read one update later. The render tests ask for a
// screenshot, update, flush, and read the file once the app is destroyed.
TEST(WindowPlugin, HeadlessModeHasTheSnapshotAndNoWindow) {
  App app;
  app.add_plugins(WindowPlugin::headless_mode());
  app.update(std::chrono::milliseconds(16));
  EXPECT_NE(app.world().resource<input::InputSnapshot>(), nullptr);
  EXPECT_EQ(app.world().resource<WindowBackend>(), nullptr);
  // Having no window is no reason to exit here.
  EXPECT_FALSE(app.take_exit());
}

TEST(WindowPlugin, OffscreenWindowFillsSnapshotAndExitsOnClose) {
  {
    App app;
    WindowPlugin p = kelvo::testing::offscreen_window({160, 96});
    p.primary_window.title = "test";
    app.add_plugins(p);
    ASSERT_NE(app.world().resource<WindowBackend>(), nullptr);
    // Kept across the updates below, where the title is read through it.
    const auto* backend = app.world().resource<WindowBackend>();
    EXPECT_EQ(backend->context->drawable_size(), (std::pair<int, int>{160, 96}));
    // A key typed through SDL's queue reaches the snapshot in PreUpdate.
    SDL_Event e;
    // Zeroing also clears the repeat flag, so this counts as a fresh press.
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_W;
    SDL_PushEvent(&e);
    app.update(std::chrono::milliseconds(16));
    const auto* snap = app.world().resource<input::InputSnapshot>();
    EXPECT_TRUE(snap->keys.just_pressed(input::key("KeyW")));
    EXPECT_FALSE(app.take_exit());
    // Changing the component retitles the window at the end of the frame.
    for (Entity w : app.world().entities()) {
      if (app.world().has<PrimaryWindow>(w)) app.world().get_mut<Window>(w)->title = "renamed";
    }
    app.update(std::chrono::milliseconds(16));
    // Asks SDL for the title, since the component would only give back what was just written to
    // it.
    EXPECT_STREQ(SDL_GetWindowTitle(backend->context->window()), "renamed");
    std::memset(&e, 0, sizeof e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    app.update(std::chrono::milliseconds(16));
    app.update(std::chrono::milliseconds(16));
    auto exit = app.take_exit();
    ASSERT_TRUE(exit);
    // Closing the window ends the app with success, not with an error.
    EXPECT_TRUE(exit->is_success());
  }
}

// The offscreen driver's one display is 1024 x 768: a window of 1280 x 720
// taken to a fullscreen mode there changes both its width and its height.
TEST(WindowPlugin, TheResolutionFollowsTheWindowInEveryModeAndComesBackWindowed) {
  App app;
  WindowPlugin p = kelvo::testing::offscreen_window({1280, 720});
  p.primary_window.visible = true;  // a hidden window keeps its size in every mode
  app.add_plugins(p);
  ASSERT_NE(app.world().resource<WindowBackend>(), nullptr);
  // The expected fullscreen size comes from the driver instead of being written into the cases.
  SDL_DisplayMode desktop{};
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0) << SDL_GetError();
  const glm::uvec2 screen{static_cast<unsigned>(desktop.w), static_cast<unsigned>(desktop.h)};
  // Were the screen the same size as the window, the fullscreen cases would pass without any
  // resize.
  ASSERT_NE(screen, glm::uvec2(1280, 720));
  // Looks the window up anew on each call, so no reference has to survive an update. It must
  // return a reference, so with no primary window the run is aborted.
  auto window = [&]() -> Window& {
    for (Entity e : app.world().entities())
      if (app.world().has<PrimaryWindow>(e)) return *app.world().get_mut<Window>(e);
    std::abort();
  };
  // One frame applies the change (Last), the next one reads what it gave.
  auto frames = [&] {
    for (int i = 0; i < 2; ++i) app.update(std::chrono::milliseconds(16));
  };
  // Sets the starting point: 1280 x 720 is the windowed size that the second case has to come back
  // to.
  frames();
  EXPECT_EQ(window().resolution, glm::uvec2(1280, 720));

  // The cases share one window and run in order, so moving one changes what the later ones should
  // see.
  struct Case {
    const char* what;
    WindowMode mode;
    std::optional<glm::uvec2> ask;  // a windowed size asked for with the mode
    glm::uvec2 want;
  };
  // With no size asked for, going back to windowed must restore the remembered size, not the one
  // the component holds. In the last case the component holds the screen size from the borderless
  // case before it, yet 800 x 600 is expected, as asked for two cases earlier.
  const Case cases[] = {
      {"borderless", WindowMode::BorderlessFullscreen, {}, screen},
      {"back to windowed: the size it had", WindowMode::Windowed, {}, {1280, 720}},
      {"exclusive fullscreen", WindowMode::Fullscreen, {}, screen},
      {"windowed at a size asked for", WindowMode::Windowed, glm::uvec2(800, 600), {800, 600}},
      {"borderless again", WindowMode::BorderlessFullscreen, {}, screen},
      {"windowed again: the size asked for last", WindowMode::Windowed, {}, {800, 600}},
  };
  for (const Case& c : cases) {
    // Mode and size are both set before the frames run, so they are applied as one change.
    window().mode = c.mode;
    if (c.ask) window().resolution = *c.ask;
    frames();
    const Window& w = window();
    EXPECT_EQ(w.resolution, c.want) << c.what;
    // The drawable is the window's (no high-density display here).
    EXPECT_EQ(w.physical_size, c.want) << c.what;
    // SDL's own answer is compared too, so the component cannot agree with the case while the real
    // window differs.
    int lw = 0, lh = 0;
    SDL_GetWindowSize(app.world().resource<WindowBackend>()->context->window(), &lw, &lh);
    EXPECT_EQ(glm::uvec2(lw, lh), c.want) << c.what;
  }
}

}  // namespace
}  // namespace engine::window

namespace engine::render {
namespace {

TEST(RenderPlugin, DrawsTheFrameAndSavesAScreenshot) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("kelvo-shot-{}", getpid());
  std::filesystem::create_directories(dir);
  {
    App app;
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {96, 64}});
    World& world = app.world();
    StandardMaterial m;
    m.base_color = {0.0f, 1.0f, 0.0f, 1.0f};
    // There is no light in this scene; an unlit material shows its base colour all the same.
    m.unlit = true;
    world.spawn(Transform{}, GlobalTransform{}, Camera3d{.clear_color = {1.0f, 0.0f, 0.0f, 1.0f}}, Hdr{},
                Tonemapping::None);
    // Left half covered by the green quad, right half the red clear colour.
    const Entity quad =
        world.spawn(Transform::from_xyz(-100.0f, 0.0f, -5.0f), GlobalTransform{},
                    Mesh3d{world.resource_mut<Assets<Mesh>>()->add(Mesh::quad({100.0f, 100.0f}))},
                    MeshMaterial3d{world.resource_mut<Assets<Material>>()->add(Material::from_standard(m))});
    world.resource_mut<ScreenshotRequests>()->save_primary_window_to(dir / "shot.png");
    // Runs from the middle of the view to the right along its middle row, away from both pixels
    // sampled below.
    world.resource_mut<Gizmos>()->line({0, 0, -5}, {1, 0, -5}, {1, 1, 1, 1});
    app.update(std::chrono::milliseconds(16));
    // Has to come before the count is checked and the file is read.
    flush_screenshots(world);
    const auto* diag = world.resource<RenderDiagnostics>();
    EXPECT_EQ(diag->screenshots_written, 1u);
    // One call for the quad: the gizmo line is not counted here.
    EXPECT_EQ(diag->last.views.at(0).draw_calls, 1u);
    // Nothing lingers from one frame to the next: a despawned entity is not drawn.
    world.despawn(quad);
    app.update(std::chrono::milliseconds(16));
    // The camera is still there, so view 0 exists and reports no draws.
    EXPECT_EQ(world.resource<RenderDiagnostics>()->last.views.at(0).draw_calls, 0u);
  }
  auto img = read_png(dir / "shot.png");
  ASSERT_TRUE(img) << img.error().chain();
  EXPECT_EQ(img->width, 96u);
  EXPECT_EQ(img->height, 64u);
  // The picture is 96 wide, so the halves meet at x = 48; columns 10 and 86 lie well clear of that
  // edge.
  const auto left = img->pixel_rgba8(10, 10);
  const auto right = img->pixel_rgba8(86, 54);
  // The limits leave room around the pure values of 255 and 0.
  EXPECT_GT(left[1], 200);
  EXPECT_LT(left[0], 40);
  EXPECT_GT(right[0], 200);
  EXPECT_LT(right[1], 40);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine::render

namespace engine::render {
namespace {

// Compares two sides of one lit sphere instead of exact colours, so the test depends on the
// direction of the light and not on the precise shading.
TEST(RenderPlugin, EntitiesWithCameraSunAndMeshAreDrawn) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("kelvo-ecs-shot-{}", getpid());
  std::filesystem::create_directories(dir);
  {
    App app;
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {128, 128}});
    World& world = app.world();
    StandardMaterial m;
    m.base_color = {0.8f, 0.8f, 0.8f, 1.0f};
    m.perceptual_roughness = 0.9f;
    // Kept very low so that the side turned away from the sun stays dark; more ambient light would
    // narrow the difference measured at the end.
    world.insert_resource(AmbientLight{glm::vec3(1.0f), 0.02f});
    // From +Z looking at the origin with +Y up, +X is on the right of the picture.
    world.spawn(Transform::from_xyz(0, 0, 4).looking_at({0, 0, 0}, {0, 1, 0}), GlobalTransform{}, Camera3d{},
                Hdr{}, Tonemapping::None, FxaaSettings{});
    // Sun shining towards -X: the sphere's +X side is lit.
    world.spawn(Transform::from_xyz(0, 0, 0).looking_at({-1, 0, 0}, {0, 1, 0}), GlobalTransform{},
                DirectionalLight{});
    const Entity ball = world.spawn(Transform{}, GlobalTransform{}, Visibility::Inherited, InheritedVisibility{},
                                    Mesh3d{world.resource_mut<Assets<Mesh>>()->add(Mesh::uv_sphere(1.0f, 24, 12))},
                                    MeshMaterial3d{world.resource_mut<Assets<Material>>()->add(Material::from_standard(m))});
    world.resource_mut<ScreenshotRequests>()->save_primary_window_to(dir / "ecs.png");
    app.update(std::chrono::milliseconds(16));
    flush_screenshots(world);
    // ViewVisibility is not among the components given at spawn; the engine supplies it and marks
    // the ball as seen.
    EXPECT_TRUE(world.get<ViewVisibility>(ball)->visible);
    EXPECT_EQ(world.resource<RenderDiagnostics>()->last.views.at(0).draw_calls, 1u);
  }
  auto img = read_png(dir / "ecs.png");
  ASSERT_TRUE(img) << img.error().chain();
  // Weighs the 8-bit channels by the Rec. 709 luminance factors, which add up to 1, so the result
  // runs from 0 to 255.
  auto l = [&](int x, int y) {
    auto p = img->pixel_rgba8(std::uint32_t(x), std::uint32_t(y));
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
  };
  // Columns 86 and 42 mirror each other about the centre, 64. The right one is on the lit +X side
  // and must be brighter by more than 60 of 255.
  EXPECT_GT(l(64 + 22, 64), l(64 - 22, 64) + 60.0f);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine::render
