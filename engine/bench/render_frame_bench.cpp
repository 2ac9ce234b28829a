// Frames of 10,000 cubes with shadows at 1280x720 on whatever GL the machine
// has (Mesa's llvmpipe in CI): the engine's frame against a hand-written GL
// loop drawing the same image ("ratio" is engine time over hand-written time),
// and instanced against one draw call per cube. Runs without a display through
// SDL's offscreen driver.

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "hand_written_frame.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace engine::render;

// gl owns the context and the renderer; the other two members only point to them, so gl must live
// as long as they are used.
struct Scene {
  std::unique_ptr<kelvo::testing::OffscreenRenderer> gl;
  GlContext& context;
  Renderer* renderer;
  Frame frame;
};

// Built on the first call and then shared by the benchmarks in this program, never deleted. Since
// they also share `frame`, each benchmark has to set the instancing and shadow flags it wants.
Scene* scene() {
  static Scene* s = [] {
    auto gl = kelvo::testing::OffscreenRenderer::create({1280, 720});
    if (!gl) {
      fprintf(stderr, "%s\n", gl.error().chain().c_str());
      std::abort();
    }
    // Both are taken before gl is moved from. Moving the unique_ptr leaves the object it owns in
    // place, so they stay valid.
    GlContext& context = (*gl)->context();
    Renderer* renderer = &(*gl)->renderer();
    auto* sc = new Scene{std::move(*gl), context, renderer, {}};
    // The numbers 1 and 2 are picked here, and the draw items below refer to the meshes by them.
    sc->renderer->set_mesh(1, Mesh::cube(0.4f));
    sc->renderer->set_mesh(2, Mesh::plane(120.0f));
    StandardMaterial m;
    m.base_color = {0.3f, 0.6f, 0.3f, 1.0f};
    (void)sc->renderer->set_material(1, Material::from_standard(m));
    ViewDesc v;
    // lookAt gives the view-from-world matrix; the camera wants its inverse.
    v.camera.world_from_view = glm::inverse(glm::lookAt(glm::vec3(0, 40, 70), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0)));
    v.projection.fov_y = glm::radians(50.0f);
    v.tonemapping = Tonemapping::AcesFitted;
    sc->frame.views.push_back(v);
    SunLight sun;
    sun.direction = glm::normalize(glm::vec3(0.4f, -1.0f, 0.3f));
    sun.shadows = true;
    sun.cascades.maximum_distance = 150.0f;
    sun.cascades.first_cascade_far_bound = 40.0f;
    sc->frame.lights.sun = sun;
    sc->frame.lights.shadow_map_size = 2048;
    DrawItem ground;
    ground.mesh = 2;
    ground.material = 1;
    // The ground must stay the first item: hand_written_scene takes everything after index 0 as a
    // cube.
    sc->frame.items.push_back(ground);
    for (int i = 0; i < 10000; ++i) {
      DrawItem d;
      d.mesh = 1;
      d.material = 1;
      d.world_from_local = glm::translate(glm::mat4(1.0f), {static_cast<float>(i % 100) - 50.0f, 0.4f,
                                                          static_cast<float>(i / 100) - 50.0f});
      d.order = static_cast<std::uint64_t>(i);
      sc->frame.items.push_back(d);
    }
    return sc;
  }();
  // Other benchmarks may have made their own context current.
  s->context.make_current();
  return s;
}

// Times the engine's frame alone, swap included, with the given flags written into the shared
// scene first.
void frame(benchmark::State& state, bool instancing, bool shadows = true) {
  Scene* s = scene();
  s->frame.instancing = instancing;
  s->frame.lights.sun->shadows = shadows;
  for (auto _ : state) {
    s->renderer->render(s->frame, {1280, 720});
    glFinish();  // offscreen swaps do not force rendering
    s->context.swap();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // One more render after the loop fetches the draw counts without adding to the measured time.
  const FrameStats stats = s->renderer->render(s->frame, {1280, 720});
  state.counters["draws"] = stats.views.empty() ? 0.0 : stats.views[0].draw_calls;
  state.counters["shadow_draws"] = stats.views.empty() ? 0.0 : stats.views[0].shadow_draw_calls;
}

void BM_TenThousandCubesShadowsInstanced(benchmark::State& state) { frame(state, true); }
// Same image as the instanced run, so the difference in time is the cost of separate draws.
void BM_TenThousandCubesShadowsOneDrawEach(benchmark::State& state) { frame(state, false); }
// What the shadow cascades cost: the same frame without them.
void BM_TenThousandCubesNoShadows(benchmark::State& state) { frame(state, true, false); }

// Copies camera, sun, shadow and ambient settings from the engine's frame. Base colour, roughness,
// reflectance and the mesh sizes are not copied: they come from the defaults of HandWrittenScene,
// so changing the material or the meshes in scene() means changing those too.
bench::HandWrittenScene hand_written_scene(const Frame& f) {
  bench::HandWrittenScene h;
  h.world_from_view = f.views[0].camera.world_from_view;
  h.projection = f.views[0].projection;
  // Starts at 1 to skip the ground, which HandWrittenFrame makes itself.
  for (std::size_t i = 1; i < f.items.size(); ++i) h.cubes.push_back(f.items[i].world_from_local);
  const SunLight& sun = *f.lights.sun;
  h.sun_direction = sun.direction;
  h.sun_illuminance = sun.illuminance;
  h.depth_bias = sun.depth_bias;
  h.normal_bias = sun.normal_bias;
  h.cascades = sun.cascades;
  h.shadow_map_size = f.lights.shadow_map_size;
  h.ambient = f.lights.ambient_brightness;
  return h;
}

// The renderer's frame (the extraction's output drawn through the pass list)
// against the hand-written loop.
void BM_TenThousandCubesAgainstHandWrittenGl(benchmark::State& state) {
  Scene* s = scene();
  s->frame.instancing = true;
  // The hand-written loop draws its shadows unconditionally, so the engine must have them on,
  // whatever an earlier benchmark left set.
  s->frame.lights.sun->shadows = true;
  bench::HandWrittenFrame hand(hand_written_scene(s->frame));
  auto draw = [&] { s->renderer->render(s->frame, {1280, 720}); };
  // Draws again and reads the window before any swap, while the back buffer still holds this
  // frame.
  auto picture = [&] {
    draw();
    auto img = s->renderer->read_window({1280, 720});
    return img ? img->data : std::vector<std::uint8_t>{};
  };
  // Neither timed frame swaps here; the last callback presents once per iteration, off the clock.
  bench::compare_with_hand_written(state, draw, picture, hand, [&] { s->context.swap(); });
}

// Runs are measured in wall time, since a software GL may draw on threads of its own.
BENCHMARK(BM_TenThousandCubesAgainstHandWrittenGl)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(5.0))->UseRealTime();
BENCHMARK(BM_TenThousandCubesShadowsInstanced)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(3.0))->UseRealTime();
BENCHMARK(BM_TenThousandCubesShadowsOneDrawEach)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(3.0))->UseRealTime();
BENCHMARK(BM_TenThousandCubesNoShadows)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(3.0))->UseRealTime();

}  // namespace
