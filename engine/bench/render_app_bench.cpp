// The whole engine frame of 10,000 cube entities at 1280x720 (transform
// propagation, extraction, uploads, the pass list, presenting) against the
// hand-written GL loop drawing the same image in the same window.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "hand_written_frame.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace engine;
using namespace engine::render;

// Describes one scene twice, as entities and as a HandWrittenScene, taking shared values from
// `scene` so that the two pictures can be compared.
void BM_TenThousandCubeEntitiesAgainstHandWrittenGl(benchmark::State& state) {
  // The last argument, 0, keeps a driver already chosen in the environment. This has to come
  // before the window is created.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  App app;
  window::WindowPlugin wp;
  wp.primary_window.resolution = {1280, 720};
  wp.primary_window.visible = false;
  // With vsync the engine's frame time would include waiting for the display.
  wp.primary_window.present_mode = window::PresentMode::AutoNoVsync;
  app.add_plugins(TransformPlugin{}, VisibilityPlugin{}, wp, AssetPlugin{KELVO_SOURCE_DIR "/assets"}, RenderPlugin{});
  World& w = app.world();
  bench::HandWrittenScene scene;
  scene.cascades.maximum_distance = 150.0f;
  scene.cascades.first_cascade_far_bound = 40.0f;
  scene.sun_direction = glm::normalize(glm::vec3(0.4f, -1.0f, 0.3f));
  scene.projection.fov_y = glm::radians(50.0f);
  const Transform eye = Transform::from_xyz(0, 40, 70).looking_at({0, 0, 0}, {0, 1, 0});
  scene.world_from_view = eye.compute_matrix();
  w.spawn(eye, GlobalTransform{}, Camera3d{}, Hdr{}, Tonemapping::AcesFitted, scene.projection);
  w.spawn(Transform{}.looking_at(scene.sun_direction, {0, 1, 0}), GlobalTransform{},
          DirectionalLight{.shadows_enabled = true}, scene.cascades);
  w.insert_resource(DirectionalLightShadowMap{scene.shadow_map_size});
  StandardMaterial green;
  green.base_color = glm::vec4(scene.base_color, 1.0f);
  const MeshMaterial3d material{w.resource_mut<Assets<Material>>()->add(Material::from_standard(green))};
  const Mesh3d cube{w.resource_mut<Assets<Mesh>>()->add(Mesh::cube(scene.cube_half_size))};
  // The 120 has to match ground_half_size in HandWrittenScene, which the hand-written loop uses.
  w.spawn(Transform{}, GlobalTransform{}, Mesh3d{w.resource_mut<Assets<Mesh>>()->add(Mesh::plane(120.0f))}, material);
  for (int i = 0; i < 10000; ++i) {
    // A grid of 100 by 100, one unit apart: i = 250 gives x = 0 and z = -48. The height equals the
    // cube's half size.
    const Transform t = Transform::from_xyz(static_cast<float>(i % 100) - 50.0f, 0.4f, static_cast<float>(i / 100) - 50.0f);
    scene.cubes.push_back(t.compute_matrix());
    w.spawn(t, GlobalTransform{}, cube, material);
  }
  app.update();  // uploads and programs
  bench::HandWrittenFrame hand(scene);
  auto* backend = w.resource<window::WindowBackend>();
  // The request is queued before the update that renders it, and flushed before the file is read.
  // The process id keeps simultaneous runs from sharing a file. A failed read returns no pixels,
  // which the comparison reports as infinite difference.
  auto picture = [&] {
    const auto path = std::filesystem::temp_directory_path() / fmt::format("kelvo-bench-{}.png", getpid());
    w.resource_mut<ScreenshotRequests>()->save_primary_window_to(path);
    app.update();
    flush_screenshots(w);
    auto img = read_png(path);
    std::filesystem::remove(path);
    return img ? img->data : std::vector<std::uint8_t>{};
  };
  // The engine presents in its frame; the hand-written loop then presents its own.
  bench::compare_with_hand_written(
      state, [&] { app.update(); }, picture, hand, [&] { backend->context->swap(); });
}

// Real time is used because rendering work may run outside the benchmark's own thread, where its
// CPU time would miss it.
BENCHMARK(BM_TenThousandCubeEntitiesAgainstHandWrittenGl)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(5.0))->UseRealTime();

}  // namespace
