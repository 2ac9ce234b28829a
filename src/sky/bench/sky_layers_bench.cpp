// What the sky costs, at 1280x720 on the software rasteriser, each against a
// baseline timed in the same run, frames drawn in turns and finished on the
// GPU before the clock stops, each figure the median of its frames. The
// camera is the start view's (20,000 units above the spawn) with nothing
// else in the world: the planet's own frame time, and how much it varies on
// a shared machine, would bury differences of a few milliseconds, and with
// nothing in front of it the dome shades every pixel (its worst case).
// - the sky at sky detail 0-4 (clouds off) and at clouds 0-4 (sky detail 0),
//   dome, clouds and limb shown, against the empty frame (the same with them
//   hidden), and a plain full-screen copy pass over the empty frame;
//   "in_copies" is what the layers add in plain full-screen passes (the goal
//   at Potato, sky detail 0 with the clouds off: at most 2);
// - at Potato, the dome alone and the limb alone, the same way;
// - at Potato, the floor: the same dome and limb drawn with the engine's
//   plainest material (unlit, one colour, no fog or texture, the layers' own
//   blending and culling), in the same turns as the sky itself: what any
//   sky drawn as these two shells costs on this rasteriser before its
//   shaders do any work;
// - the atmosphere pass (the sun on the screen at full intensity) and the
//   colour grading (the sample world's tables), each against a plain
//   full-screen copy pass ("*_ratio": pass over copy);
// - the rain shown against hidden, the camera 120 units up in the rain look.
// The colour tables come from the sample world in the build tree (target
// sample-world) when it is there, else it is generated first.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include <epoxy/gl.h>

#include "camera/plugin.hpp"
#include "graphics/plugin.hpp"
#include "graphics/presets.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/testing/copy_pass.hpp"
#include "planet/bench/start_view.hpp"
#include "sky/clock.hpp"
#include "sky/lut_grading.hpp"
#include "sky/post_fx.hpp"
#include "sky/sky.hpp"
#include "sky/weather_plugin.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace render = engine::render;

// The start view's camera at noon with the sky at `settings`, and a copy
// pass before bloom switched by `copy`.
struct StartView {
  engine::App app;
  std::shared_ptr<bool> copy = std::make_shared<bool>(false);

  explicit StartView(const net::Settings& settings, double distance = 20'000.0) {
    planet_bench::enter_sample_world();
    planet_bench::add_start_view_window(app, settings);
    app.world().resource_mut<camera::OrbitCam>()->distance = distance;
    app.world().resource_mut<camera::OrbitCam>()->target_distance = distance;
    game::GameClock noon;
    noon.time = 194 * 86'400.0 + 43'200.0 - 11.8 / 15 * 3'600.0;  // noon at the start view
    noon.speed = 0.0;
    app.insert_resource(noon);
    app.add_plugins(graphics::GraphicsPlugin{}, sky::clock::ClockPlugin{}, sky::SkyPlugin{});
    render::add_render_pass(app, "bench_copy", std::make_shared<kelvo::testing::CopyPass>(copy))
        .after(render::CorePass::Transparent)
        .before(render::CorePass::Bloom);
  }
  // The sky spawned and its programs built.
  bool ready(benchmark::State& state) {
    for (int i = 0; i < 4; ++i) app.update(16ms);
    if (app.world().contains_resource<sky::SkyHandles>()) return true;
    state.SkipWithError("the sky never spawned");
    return false;
  }
  void show_sky(bool shown) { show_layers(shown, shown); }
  // The dome and the limb apart (the clouds shown with the dome, when the
  // settings have them).
  void show_layers(bool dome_shown, bool limb_shown) {
    engine::World& w = app.world();
    std::vector<engine::Entity> layers;
    for (auto [e, dome, clouds, limb] :
         w.query<engine::Entity, engine::Has<sky::SkyDome>, engine::Has<sky::CloudShell>, engine::Has<sky::LimbShell>>())
      if (dome || clouds || limb) layers.push_back(e);
    const bool clouds_on = w.resource<net::Settings>()->graphics.clouds > 0;
    for (engine::Entity e : layers) {
      const bool shell = w.has<sky::CloudShell>(e);
      const bool shown = w.has<sky::LimbShell>(e) ? limb_shown : dome_shown;
      *w.get_mut<engine::Visibility>(e) =
          shown && (!shell || clouds_on) ? engine::Visibility::Visible : engine::Visibility::Hidden;
    }
  }
  double frame(const std::function<void()>& before = {}) {
    if (before) before();
    const auto t0 = Clock::now();
    app.update(16ms);
    glFinish();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

// Frames in turns of each setting of `configure`, after one of each to warm
// up; the median of each in milliseconds (the shared machine's other work
// makes single frames run long, never short).
std::vector<double> turns(benchmark::State& state, StartView& v, const std::vector<std::function<void()>>& configure) {
  for (const auto& c : configure) v.frame(c);
  std::vector<std::vector<double>> times(configure.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < configure.size(); ++i) times[i].push_back(v.frame(configure[i]) * 1e3);
  }
  std::vector<double> out;
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    out.push_back(t.empty() ? 0.0 : t[t.size() / 2]);
  }
  return out;
}

void sky_against_empty(benchmark::State& state, std::uint8_t sky_detail, std::uint8_t clouds) {
  net::Settings settings;
  graphics::apply_preset(settings.graphics, net::GraphicsPreset::Potato);
  settings.graphics.sky_detail = sky_detail;
  settings.graphics.clouds = clouds;
  StartView v(settings);
  if (!v.ready(state)) return;
  const auto ms = turns(state, v,
                        {[&] { v.show_sky(true), *v.copy = false; }, [&] { v.show_sky(false), *v.copy = false; },
                         [&] { v.show_sky(false), *v.copy = true; }});
  const double copy = ms[2] - ms[1];
  state.counters["sky_ms"] = ms[0];
  state.counters["empty_ms"] = ms[1];
  state.counters["copy_ms"] = copy;
  state.counters["ratio"] = ms[0] / ms[1];
  state.counters["in_copies"] = (ms[0] - ms[1]) / copy;
}

void BM_StartViewSkyDetailAgainstTheEmptyFrame(benchmark::State& state) {
  sky_against_empty(state, static_cast<std::uint8_t>(state.range(0)), 0);
}
BENCHMARK(BM_StartViewSkyDetailAgainstTheEmptyFrame)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kelvo::testing::bench_min_time(4.0))
    ->UseRealTime();

void BM_StartViewCloudsAgainstTheEmptyFrame(benchmark::State& state) {
  sky_against_empty(state, 0, static_cast<std::uint8_t>(state.range(0)));
}
BENCHMARK(BM_StartViewCloudsAgainstTheEmptyFrame)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kelvo::testing::bench_min_time(4.0))
    ->UseRealTime();

// Where the Potato sky's cost goes: the dome alone and the limb alone, each
// in plain full-screen passes over the empty frame.
void BM_PotatoDomeAndLimbApart(benchmark::State& state) {
  net::Settings settings;
  graphics::apply_preset(settings.graphics, net::GraphicsPreset::Potato);
  settings.graphics.sky_detail = 0;
  settings.graphics.clouds = 0;
  StartView v(settings);
  if (!v.ready(state)) return;
  const auto ms = turns(state, v,
                        {[&] { v.show_layers(true, false), *v.copy = false; },
                         [&] { v.show_layers(false, true), *v.copy = false; },
                         [&] { v.show_layers(false, false), *v.copy = false; },
                         [&] { v.show_layers(false, false), *v.copy = true; }});
  const double copy = ms[3] - ms[2];
  state.counters["empty_ms"] = ms[2];
  state.counters["copy_ms"] = copy;
  state.counters["dome_in_copies"] = (ms[0] - ms[2]) / copy;
  state.counters["limb_in_copies"] = (ms[1] - ms[2]) / copy;
}
BENCHMARK(BM_PotatoDomeAndLimbApart)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(4.0))->UseRealTime();

// The least the dome and the limb can cost as full-screen shells: their
// meshes, blending and culling kept, their shaders replaced by the engine's
// unlit one-colour material. Measured in the same turns as the sky with its
// own shaders, so "sky_in_copies" and "floor_in_copies" compare directly.
// Argument 1 puts the planet's silhouette in front, as the start view has it
// (an opaque one-colour sphere of the planet's radius, in every frame of the
// turns alike), so the dome shades only the pixels the player sees it in;
// argument 0 keeps the worst case of nothing in front.
void BM_PotatoSkyAgainstItsFloor(benchmark::State& state) {
  net::Settings settings;
  graphics::apply_preset(settings.graphics, net::GraphicsPreset::Potato);
  settings.graphics.sky_detail = 0;
  settings.graphics.clouds = 0;
  StartView v(settings);
  engine::World& w = v.app.world();
  if (state.range(0) == 1) {
    render::StandardMaterial ground;
    ground.base_color = {0.25f, 0.3f, 0.2f, 1.0f};
    ground.unlit = true;
    ground.fog_enabled = false;
    engine::Transform t;
    t.scale = glm::vec3(static_cast<float>(camera::PLANET_RADIUS));
    w.spawn(t, engine::GlobalTransform{},
            render::Mesh3d{w.resource_mut<engine::Assets<render::Mesh>>()->add(sky::uv_sphere(96, 192))},
            render::MeshMaterial3d{w.resource_mut<engine::Assets<render::Material>>()->add(
                render::Material::from_standard(ground))},
            engine::Visibility::Visible, engine::Name("planet silhouette"));
  }
  if (!v.ready(state)) return;
  const sky::SkyHandles own = *w.resource<sky::SkyHandles>();
  auto& store = *w.resource_mut<engine::Assets<render::Material>>();
  auto plain_like = [&](const engine::Handle<render::Material>& real, glm::vec4 colour) {
    render::StandardMaterial m;
    m.base_color = colour;
    m.unlit = true;
    m.fog_enabled = false;
    const render::Material& own_material = *std::as_const(store).get(real);
    m.alpha_mode = own_material.standard.alpha_mode;
    m.cull_mode = own_material.standard.cull_mode;
    render::Material plain = render::Material::from_standard(m);
    plain.casts_shadows = false;
    return store.add(std::move(plain));
  };
  const auto plain_dome = plain_like(own.sky_material, {0.3f, 0.5f, 0.8f, 1.0f});
  const auto plain_limb = plain_like(own.limb_material, {0.1f, 0.2f, 0.4f, 1.0f});
  auto materials = [&](bool plain) {
    // The limb's culling follows the eye each frame: the plain shell faces
    // the way the real one does.
    auto materials_store = w.resource_mut<engine::Assets<render::Material>>();
    const auto want = std::as_const(*materials_store).get(own.limb_material)->standard.cull_mode;
    if (std::as_const(*materials_store).get(plain_limb)->standard.cull_mode != want)
      materials_store->get_mut(plain_limb)->standard.cull_mode = want;
    for (auto [e, dome, limb_shell] :
         w.query<engine::Entity, engine::Has<sky::SkyDome>, engine::Has<sky::LimbShell>>()) {
      if (!dome && !limb_shell) continue;
      w.get_mut<render::MeshMaterial3d>(e)->handle =
          dome ? (plain ? plain_dome : own.sky_material) : (plain ? plain_limb : own.limb_material);
    }
  };
  const auto ms = turns(state, v,
                        {[&] { materials(false), v.show_sky(true), *v.copy = false; },
                         [&] { materials(true), v.show_sky(true), *v.copy = false; },
                         [&] { v.show_sky(false), *v.copy = false; },
                         [&] { v.show_sky(false), *v.copy = true; }});
  materials(false);
  const double copy = ms[3] - ms[2];
  state.counters["sky_ms"] = ms[0];
  state.counters["floor_ms"] = ms[1];
  state.counters["empty_ms"] = ms[2];
  state.counters["copy_ms"] = copy;
  state.counters["sky_in_copies"] = (ms[0] - ms[2]) / copy;
  state.counters["floor_in_copies"] = (ms[1] - ms[2]) / copy;
}
BENCHMARK(BM_PotatoSkyAgainstItsFloor)->ArgName("planet_in_front")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(4.0))->UseRealTime();

void BM_FullScreenPassesAgainstAPlainCopy(benchmark::State& state) {
  net::Settings settings;
  graphics::apply_preset(settings.graphics, net::GraphicsPreset::Medium);  // bloom: an HDR picture
  settings.graphics.god_rays = 0;  // the bench sets the camera's value itself
  StartView v(settings);
  v.app.add_plugins(sky::lut_grading::LutGradingPlugin{});
  render::add_render_pass(v.app, "atmosphere_fx", sky::post_fx::atmosphere_pass())
      .after(render::CorePass::Transparent)
      .before(render::CorePass::Bloom);
  if (!v.app.world().contains_resource<sky::lut_grading::LutImages>()) {
    state.SkipWithError("the sample world has no colour tables");
    return;
  }
  if (!v.ready(state)) return;
  engine::World& w = v.app.world();
  auto atmosphere = [&](float intensity) {
    for (auto [e, cam] : w.query<engine::Entity, engine::Has<render::Camera3d>>()) {
      camera::AtmosphereFx* fx = cam ? w.get_mut<camera::AtmosphereFx>(e) : nullptr;
      if (!fx) continue;
      fx->sun = {0.5f, 0.4f, intensity, 0.0f};
      fx->tint = {1.0f, 0.9f, 0.75f, 0.6f};
      fx->shape = {0.52f, 2.2f, 0.95f, 1.0f};
    }
  };
  auto grading = [&](bool on) { w.resource_mut<sky::lut_grading::LutState>()->enabled = on; };
  const auto ms = turns(state, v,
                        {[&] { atmosphere(1.0f), grading(false), *v.copy = false; },
                         [&] { atmosphere(0.0f), grading(true), *v.copy = false; },
                         [&] { atmosphere(0.0f), grading(false), *v.copy = true; },
                         [&] { atmosphere(0.0f), grading(false), *v.copy = false; }});
  const double copy = ms[2] - ms[3];
  state.counters["atmosphere_ms"] = ms[0] - ms[3];
  state.counters["grading_ms"] = ms[1] - ms[3];
  state.counters["copy_ms"] = copy;
  state.counters["none_ms"] = ms[3];
  state.counters["atmosphere_ratio"] = (ms[0] - ms[3]) / copy;
  state.counters["grading_ratio"] = (ms[1] - ms[3]) / copy;
}
BENCHMARK(BM_FullScreenPassesAgainstAPlainCopy)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(4.0))->UseRealTime();

void BM_RainShownAgainstHidden(benchmark::State& state) {
  net::Settings settings;
  graphics::apply_preset(settings.graphics, net::GraphicsPreset::Medium);
  StartView v(settings, 120.0);
  v.app.world().resource_mut<sky::weather::Weather>()->look = sky::weather::RAIN_LOOK;
  if (!v.ready(state)) return;
  auto rain = [&](bool on) { v.app.world().resource_mut<net::Settings>()->graphics.rain = on; };
  const auto ms = turns(state, v, {[&] { rain(true); }, [&] { rain(false); }});
  state.counters["rain_ms"] = ms[0];
  state.counters["dry_ms"] = ms[1];
  state.counters["ratio"] = ms[0] / ms[1];
}
BENCHMARK(BM_RainShownAgainstHidden)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(4.0))->UseRealTime();

}  // namespace
