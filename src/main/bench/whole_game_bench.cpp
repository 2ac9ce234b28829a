// The whole game's frame near the capital against the cost of its geometry.
//
// The game's own application (game_app::build_game, as kelvo-dawn builds it)
// runs in this process on the build's test world, single player, with the
// capital founded by itself (KELVO_AUTOPLACE): its town hall, units, the
// trees, the sky and the HUD, drawn 1280x720 on SDL's offscreen driver. The
// camera is put 300 and 60 units over the capital as KELVO_START puts it, at
// the Potato and the Medium preset, switched the way the console's preset
// command switches them.
//
// Each case draws frames in turns: the game as the player sees it, and the
// same scene with every mesh's material replaced by the engine's plainest
// unlit one (no textures, no fog) and the post-processing off (anti-aliasing,
// bloom, ambient occlusion, light shafts and colour grading). What is left
// in the second is the cost of the geometry and of the game's own work on
// the processor; "ratio" is the first over the second. A third kind, the
// same meshes in the plainest lit material, is the floor under any lit
// frame on this renderer ("lit_floor_ratio", over the unlit); a fourth, the
// same plainest lit meshes under the preset's own post-processing, the floor
// under any frame of that preset ("post_floor_ratio"). The "_cpu"
// counters give the same in processor time, every thread's (the software
// rasteriser's too): the work a frame costs, which load stretches far less
// than the time.
//
// Each switch is followed by frames that are not timed, so that neither
// kind pays for the other's change (the graphics settings apply through
// commands a frame later).
//
// With KELVO_BENCH_PICTURES naming a folder, each case leaves there the
// game's frame it measured (whole-game-<preset>-<distance>.png), to compare what a change to the
// materials does to the picture.
//
// A third benchmark draws the game's frame in turns with every item in its
// material's full program and with the renderer free to fit the programs to
// the items (the distance fog's shaders left out where the fog reaches
// nothing drawn, the materials' forms), and leaves its frames among the
// pictures (whole-game-programs-<full|full-again|fitted>-<preset>-<distance>.png):
// the fitted frame may differ from the full one only where two full frames
// in a row differ (the game moves from frame to frame).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <fmt/format.h>

#include "camera/orbit.hpp"
#include "game/session.hpp"
#include "game/launch.hpp"
#include "game_app.hpp"
#include "game_state/state.hpp"
#include "graphics/presets.hpp"
#include "kelvo/base/env.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "net/settings.hpp"
#include "planet/plugin.hpp"
#include "sky/lut_grading.hpp"
#include "units/registry.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Frames at the game's own pace until `done` holds; false after `limit`.
template <class Done>
bool frames_until(engine::App& app, Done&& done, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    app.update();
    if (app.failed()) return false;
    if (done()) return true;
  }
  return false;
}

void frames_for(engine::App& app, Clock::duration span) {
  frames_until(app, [] { return false; }, span);
}

// Frames until the planet builds nothing and the view asks for nothing new.
bool planet_settled(engine::App& app) {
  int quiet = 0;
  std::size_t loaded = 0;
  return frames_until(
      app,
      [&] {
        const auto* s = app.world().resource<planet::DebugStats>();
        if (!s) return false;
        const bool still = s->building == 0 && s->loaded == loaded && s->drawn > 0;
        loaded = s->loaded;
        quiet = still ? quiet + 1 : 0;
        return quiet >= 5;
      },
      240s);
}

// The post-processing's parts, each of which a frame can leave out.
enum PostPart : unsigned {
  POST_AA = 1,
  POST_BLOOM = 2,
  POST_SSAO = 4,
  POST_GOD_RAYS = 8,
  POST_GRADING = 16,
  POST_ALL = 31,
};
constexpr std::pair<PostPart, const char*> POST_PARTS[] = {
    {POST_AA, "aa"}, {POST_BLOOM, "bloom"}, {POST_SSAO, "ssao"}, {POST_GOD_RAYS, "god_rays"}, {POST_GRADING, "grading"},
};

// What a frame can have drawn plainly: the meshes of one material group
// (a material's fragment stage, or "standard" for the engine's own), every
// mesh, and the post-processing's parts.
struct Plain {
  bool all_meshes = false;
  // The plainest lit material instead of the unlit one: the least a lit
  // scene costs (the floor under the game's lighting).
  bool lit = false;
  std::optional<std::string> group;
  unsigned post = 0;  // PostPart bits
};
constexpr Plain NOTHING_PLAIN{};
constexpr Plain ALL_PLAIN{.all_meshes = true, .post = POST_ALL};
constexpr Plain ALL_PLAIN_LIT{.all_meshes = true, .lit = true, .post = POST_ALL};
// The plainest lit meshes under the preset's own post-processing: the least
// a frame with the preset's screen effects can cost, whatever its materials.
constexpr Plain ALL_PLAIN_LIT_POST{.all_meshes = true, .lit = true};

// Hands the renderer, once a frame, whether to draw every item with its
// material's full program.
class KeepFullProgramsPass final : public engine::render::RenderPass {
 public:
  explicit KeepFullProgramsPass(std::shared_ptr<bool> keep) : keep_(std::move(keep)) {}
  engine::render::PassScope scope() const override { return engine::render::PassScope::Frame; }
  void run_frame(engine::render::FrameContext& frame) override { frame.renderer.keep_full_programs(*keep_); }

 private:
  std::shared_ptr<bool> keep_;
};

// The game, built once for the process in a folder laid out around the test
// world as the end-to-end runs lay it out.
class WholeGame {
 public:
  static WholeGame& get() {
    static std::unique_ptr<WholeGame> game(new WholeGame);
    return *game;
  }

  const std::string& failure() const { return failure_; }
  engine::App& app() { return app_; }
  // From the next frame on (the renderer reads it once a frame).
  void keep_full_programs(bool keep) { *keep_full_ = keep; }

  // The preset and the camera of a case, then frames until the world around
  // the camera has streamed in.
  bool enter(net::GraphicsPreset preset, double distance) {
    engine::World& w = app_.world();
    // The last case may have left its plain settings in place, which would
    // otherwise come back over this case's preset at its first frame.
    restore();
    graphics::apply_preset(w.resource_mut<net::Settings>()->graphics, preset);
    camera::apply_start(*w.resource_mut<camera::OrbitCam>(), fmt::format("42.5,12.5,{}", distance));
    frames_for(app_, 2s);
    if (!planet_settled(app_)) return false;
    // Trees, scatter and the units' rigs follow the terrain's finest chunks.
    frames_for(app_, 4s);
    return planet_settled(app_);
  }

  // The preset the graphics settings in effect now make up (Custom when
  // they match none).
  net::GraphicsPreset preset_in_use() {
    net::GraphicsConfig g = app_.world().resource<net::Settings>()->graphics;
    graphics::detect_preset(g);
    return g.preset;
  }

  // The material groups of the meshes in the scene now, in name order.
  std::vector<std::string> groups() {
    std::vector<std::string> out;
    for (auto [e, m] : app_.world().query<engine::Entity, const engine::render::MeshMaterial3d&>())
      if (!(m == plain_) && !(m == plain_lit_)) out.push_back(group_of(m));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // The scene's own materials and post-processing where `plain` leaves them,
  // else the plainest ones.
  void use(const Plain& plain) {
    engine::World& w = app_.world();
    restore();
    if (plain.post) {
      own_graphics_ = w.resource<net::Settings>()->graphics;
      net::GraphicsConfig& g = w.resource_mut<net::Settings>()->graphics;
      if (plain.post & POST_AA) g.aa = net::AntiAliasing::Off;
      if (plain.post & POST_BLOOM) g.bloom = false;
      if (plain.post & POST_SSAO) g.ssao = 0;
      if (plain.post & POST_GOD_RAYS) g.god_rays = 0;
      if (plain.post & POST_GRADING)
        if (auto* lut = w.resource_mut<sky::lut_grading::LutState>()) lut->enabled = false;
    }
    if (!plain.all_meshes && !plain.group) return;
    for (auto [e, m] : w.query<engine::Entity, const engine::render::MeshMaterial3d&>()) {
      if (!(m == plain_) && !(m == plain_lit_) && (plain.all_meshes || group_of(m) == *plain.group))
        own_.emplace_back(e, m);
    }
    for (const auto& [e, m] : own_) w.insert(e, plain.lit ? plain_lit_ : plain_);
  }

 private:
  void restore() {
    engine::World& w = app_.world();
    if (own_graphics_) {
      w.resource_mut<net::Settings>()->graphics = *own_graphics_;
      if (auto* lut = w.resource_mut<sky::lut_grading::LutState>()) lut->enabled = true;
    }
    own_graphics_.reset();
    for (auto& [e, m] : own_)
      if (w.is_alive(e)) w.insert(e, std::move(m));
    own_.clear();
  }

  std::string group_of(const engine::render::MeshMaterial3d& m) {
    const auto* mat = app_.world().resource<engine::Assets<engine::render::Material>>()->get(m.handle);
    if (!mat) return "none";
    if (mat->kind == engine::render::MaterialKind::Standard)
      return mat->standard.base_color_texture.valid() ? "standard_textured" : "standard";
    const std::string& f = mat->shaders.fragment;
    const auto slash = f.find_last_of('/');
    return f.substr(slash == std::string::npos ? 0 : slash + 1);
  }

  WholeGame() {
    const fs::path prepared = kelvo::testing::GameRun::prepared_cache_dir();
    kelvo::testing::GameOptions options{.env = {{"KELVO_AUTOPLACE", "1"}, {"KELVO_START", "42.5,12.5,300"}}};
    // Without the build's prepared cache the first run prepares one beside
    // the build, which the next runs start with.
    if (!fs::is_directory(prepared))
      options.env["KELVO_CACHE_DIR"] = (fs::path(KELVO_BINARY_DIR) / "whole-game-bench-cache").string();
    folder_ = std::make_unique<kelvo::testing::GameRun>(options);
    if (!folder_->ready()) {
      failure_ = folder_->ready().error().chain();
      return;
    }
    for (const auto& [k, v] : folder_->run_environment()) {
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
    if (::chdir(folder_->folder().c_str()) != 0) {
      failure_ = "cannot enter " + folder_->folder().string();
      return;
    }
    const std::vector<std::string> args{"--sp"};
    graphics::set_process_args(args);
    const game::CommandLine cl = game::parse_command_line(args, [](const char* name) { return kelvo::env_var(name); });
    game_app::build_game(app_, net::Settings::load(), cl);
    if (app_.failed()) {
      failure_ = "the game did not build";
      return;
    }
    engine::render::add_render_pass(app_, "bench_keep_full_programs", std::make_shared<KeepFullProgramsPass>(keep_full_));
    const bool in_game = frames_until(
        app_,
        [&] {
          const auto* s = app_.world().resource<engine::State<game::AppState>>();
          return s && s->get() == game::AppState::InGame &&
                 !app_.world().query<engine::Entity, engine::With<game::units::Unit>>().is_empty();
        },
        300s);
    if (!in_game) {
      failure_ = "no capital with its units within five minutes";
      return;
    }
    engine::render::StandardMaterial plain;
    plain.unlit = true;
    plain.fog_enabled = false;
    auto& materials = *app_.world().resource_mut<engine::Assets<engine::render::Material>>();
    plain_ = engine::render::MeshMaterial3d{materials.add(engine::render::Material::from_standard(plain))};
    plain.unlit = false;
    plain_lit_ = engine::render::MeshMaterial3d{materials.add(engine::render::Material::from_standard(plain))};
  }

  std::unique_ptr<kelvo::testing::GameRun> folder_;
  std::shared_ptr<bool> keep_full_ = std::make_shared<bool>(false);
  std::string failure_;
  engine::App app_;
  engine::render::MeshMaterial3d plain_, plain_lit_;
  std::vector<std::pair<engine::Entity, engine::render::MeshMaterial3d>> own_;
  std::optional<net::GraphicsConfig> own_graphics_;
};

// Untimed frames after each switch.
constexpr int SETTLING_FRAMES = 3;

// The processor time of the whole process so far (every thread, the
// software rasteriser's too); milliseconds.
double cpu_clock_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double process_ms() { return cpu_clock_ms(CLOCK_PROCESS_CPUTIME_ID); }
// The game's own thread: its systems, and the software rasteriser's vertex
// stages and triangle set-up, which run on the thread that draws.
double main_thread_ms() { return cpu_clock_ms(CLOCK_THREAD_CPUTIME_ID); }

// One frame's cost: the time it took and the processor time all threads
// spent on it (which a loaded machine stretches far less than the time).
struct FrameCost {
  double ms = 0.0;
  double cpu_ms = 0.0;
  double main_cpu_ms = 0.0;  // of that, the game's own thread's
};

// One frame after a switch and its untimed frames, finished on the GPU
// before the clock stops.
FrameCost frame_cost(WholeGame& game, const Plain& plain) {
  engine::App& app = game.app();
  game.use(plain);
  for (int i = 0; i < SETTLING_FRAMES; ++i) app.update();
  glFinish();
  const double c0 = process_ms(), m0 = main_thread_ms();
  const auto t0 = Clock::now();
  app.update();
  glFinish();
  return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), process_ms() - c0,
          main_thread_ms() - m0};
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool enter_case(benchmark::State& state, WholeGame& game, net::GraphicsPreset preset, double distance) {
  if (!game.failure().empty()) {
    state.SkipWithError(game.failure().c_str());
    return false;
  }
  if (!game.enter(preset, distance)) {
    state.SkipWithError("the world around the camera did not settle");
    return false;
  }
  // The game's own frames must run the case's preset, whatever the case
  // before it left.
  game.use(NOTHING_PLAIN);
  if (game.preset_in_use() != preset) {
    state.SkipWithError("the game's frames would run settings other than the case's preset");
    return false;
  }
  state.SetLabel(std::string(graphics::preset_name(preset)));
  return true;
}

// The game's frame of the case, when pictures were asked for.
void keep_picture(benchmark::State& state, WholeGame& game, net::GraphicsPreset preset, double distance) {
  const auto folder = kelvo::env_var("KELVO_BENCH_PICTURES");
  if (!folder || folder->empty()) return;
  game.use(NOTHING_PLAIN);
  for (int i = 0; i < SETTLING_FRAMES; ++i) game.app().update();
  const std::string name = fmt::format("whole-game-{}-{}.png", graphics::preset_name(preset), distance);
  if (auto shot = kelvo::testing::screenshot(game.app(), fs::path(*folder) / name); !shot)
    state.SkipWithError(shot.error().chain().c_str());
}

void BM_WholeGameFrameAgainstPlainGeometry(benchmark::State& state, net::GraphicsPreset preset, double distance) {
  WholeGame& game = WholeGame::get();
  if (!enter_case(state, game, preset, distance)) return;
  std::vector<double> own, plain, lit, post, own_cpu, plain_cpu, lit_cpu, post_cpu, own_main, plain_main;
  for (auto _ : state) {
    for (auto [kind, ms, cpu] : {std::tuple{&NOTHING_PLAIN, &own, &own_cpu}, std::tuple{&ALL_PLAIN, &plain, &plain_cpu},
                                 std::tuple{&ALL_PLAIN_LIT, &lit, &lit_cpu},
                                 std::tuple{&ALL_PLAIN_LIT_POST, &post, &post_cpu}}) {
      const FrameCost c = frame_cost(game, *kind);
      ms->push_back(c.ms);
      cpu->push_back(c.cpu_ms);
      if (kind == &NOTHING_PLAIN) own_main.push_back(c.main_cpu_ms);
      if (kind == &ALL_PLAIN) plain_main.push_back(c.main_cpu_ms);
    }
  }
  keep_picture(state, game, preset, distance);
  state.counters["game_ms"] = median(own);
  state.counters["plain_ms"] = median(plain);
  state.counters["ratio"] = median(own) / median(plain);
  // The floor: the same meshes in the plainest lit material, over the unlit.
  state.counters["lit_ms"] = median(lit);
  state.counters["lit_floor_ratio"] = median(lit) / median(plain);
  // And under the preset's post-processing: what is left of the budget for
  // the game's own materials is the ratio less this one.
  state.counters["post_floor_ms"] = median(post);
  state.counters["post_floor_ratio"] = median(post) / median(plain);
  // The same in processor time, the work itself, to read beside the times
  // when others load the machine.
  state.counters["game_cpu_ms"] = median(own_cpu);
  state.counters["plain_cpu_ms"] = median(plain_cpu);
  state.counters["cpu_ratio"] = median(own_cpu) / median(plain_cpu);
  state.counters["lit_floor_cpu_ratio"] = median(lit_cpu) / median(plain_cpu);
  state.counters["post_floor_cpu_ratio"] = median(post_cpu) / median(plain_cpu);
  // The game's own thread alone: what no number of rasteriser threads shares.
  state.counters["game_main_cpu_ms"] = median(own_main);
  state.counters["plain_main_cpu_ms"] = median(plain_main);
}

// Where the frame goes beyond its geometry: per material group, what the
// frame saves when only that group's meshes are drawn plainly ("<group>_ms",
// the game's frame less that one), and the same for the post-processing
// ("post_ms") and for each of its parts alone ("post_<part>_ms"), each
// against the game's frame in the same round. "<part>_cpu_ms" is the same
// saving in processor time, which others' load on the machine blurs far
// less than the time.
void BM_WholeGameFrameCostByPart(benchmark::State& state, net::GraphicsPreset preset, double distance) {
  WholeGame& game = WholeGame::get();
  if (!enter_case(state, game, preset, distance)) return;
  const std::vector<std::string> groups = game.groups();
  std::vector<double> own, own_cpu;
  std::map<std::string, std::vector<double>> saved;
  auto against_own = [&](const std::string& name, const Plain& plain) {
    const FrameCost base = frame_cost(game, NOTHING_PLAIN);
    const FrameCost part = frame_cost(game, plain);
    saved[name + "_ms"].push_back(base.ms - part.ms);
    saved[name + "_cpu_ms"].push_back(base.cpu_ms - part.cpu_ms);
    own.push_back(base.ms);
    own_cpu.push_back(base.cpu_ms);
  };
  for (auto _ : state) {
    for (const std::string& g : groups) against_own(g, Plain{.group = g});
    against_own("post", Plain{.post = POST_ALL});
    for (const auto& [part, name] : POST_PARTS) against_own(fmt::format("post_{}", name), Plain{.post = part});
  }
  game.use(NOTHING_PLAIN);
  state.counters["game_ms"] = median(own);
  state.counters["game_cpu_ms"] = median(own_cpu);
  for (auto& [name, v] : saved) state.counters[name] = median(std::move(v));
}

// The game's frame with every item in its material's full program
// ("full_ms") and with the renderer free to fit the programs to the items
// ("fitted_ms"), in turns, and the two's ratio ("fitted_over_full");
// "fogged_items" and "fog_takers" count, in the last fitted frame's views,
// the items still drawn with the distance fog and those that take it.
void BM_WholeGameProgramsFullOrFitted(benchmark::State& state, net::GraphicsPreset preset, double distance) {
  WholeGame& game = WholeGame::get();
  if (!enter_case(state, game, preset, distance)) return;
  std::vector<double> full, full_cpu, fitted, fitted_cpu;
  double fogged_items = 0.0, fog_takers = 0.0;
  // The items its views drew with the fog in the frame just timed.
  auto fogged_now = [&] {
    double n = 0.0;
    if (const auto* d = game.app().world().resource<engine::render::RenderDiagnostics>())
      for (const engine::render::ViewStats& v : d->last.views) n += v.fogged_items;
    return n;
  };
  auto cost = [&](bool keep) {
    game.keep_full_programs(keep);
    return frame_cost(game, NOTHING_PLAIN);
  };
  for (auto _ : state) {
    // Each kind goes first in every other round.
    const bool full_first = full.size() % 2 == 0;
    const FrameCost a = cost(full_first);
    if (full_first) fog_takers = fogged_now(); else fogged_items = fogged_now();
    const FrameCost b = cost(!full_first);
    if (full_first) fogged_items = fogged_now(); else fog_takers = fogged_now();
    const FrameCost& k = full_first ? a : b;
    const FrameCost& f = full_first ? b : a;
    full.push_back(k.ms);
    full_cpu.push_back(k.cpu_ms);
    fitted.push_back(f.ms);
    fitted_cpu.push_back(f.cpu_ms);
  }
  if (const auto folder = kelvo::env_var("KELVO_BENCH_PICTURES"); folder && !folder->empty()) {
    // Twice full: what the game's own motion from frame to frame changes.
    for (const auto& [keep, kind] : {std::pair{true, "full"}, std::pair{true, "full-again"}, std::pair{false, "fitted"}}) {
      game.keep_full_programs(keep);
      for (int i = 0; i < SETTLING_FRAMES; ++i) game.app().update();
      const std::string name =
          fmt::format("whole-game-programs-{}-{}-{}.png", kind, graphics::preset_name(preset), distance);
      if (auto shot = kelvo::testing::screenshot(game.app(), fs::path(*folder) / name); !shot)
        state.SkipWithError(shot.error().chain().c_str());
    }
  }
  game.keep_full_programs(false);
  state.counters["full_ms"] = median(full);
  state.counters["fitted_ms"] = median(fitted);
  state.counters["fitted_over_full"] = median(fitted) / median(full);
  state.counters["full_cpu_ms"] = median(full_cpu);
  state.counters["fitted_cpu_ms"] = median(fitted_cpu);
  state.counters["fitted_over_full_cpu"] = median(fitted_cpu) / median(full_cpu);
  state.counters["fogged_items"] = fogged_items;
  state.counters["fog_takers"] = fog_takers;
}

// The cases: a preset and the camera's distance over the capital, named as
// the filters name them (<benchmark>/<case>).
struct Case {
  const char* name;
  net::GraphicsPreset preset;
  double distance;
};
constexpr Case POTATO_300{"potato_300", net::GraphicsPreset::Potato, 300.0};
constexpr Case POTATO_60{"potato_60", net::GraphicsPreset::Potato, 60.0};
constexpr Case MEDIUM_300{"medium_300", net::GraphicsPreset::Medium, 300.0};
constexpr Case MEDIUM_60{"medium_60", net::GraphicsPreset::Medium, 60.0};

using WholeGameBench = void (*)(benchmark::State&, net::GraphicsPreset, double);

void register_cases(const char* name, WholeGameBench bench, int iterations, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(fmt::format("{}/{}", name, c.name).c_str(),
                                 [bench, c](benchmark::State& state) { bench(state, c.preset, c.distance); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kelvo::testing::bench_iterations(iterations))
        ->UseRealTime();
  }
}

[[maybe_unused]] const bool registered = [] {
  register_cases("BM_WholeGameProgramsFullOrFitted", BM_WholeGameProgramsFullOrFitted, 9,
                 {POTATO_300, POTATO_60, MEDIUM_300, MEDIUM_60});
  register_cases("BM_WholeGameFrameAgainstPlainGeometry", BM_WholeGameFrameAgainstPlainGeometry, 9,
                 {POTATO_300, POTATO_60, MEDIUM_300, MEDIUM_60});
  register_cases("BM_WholeGameFrameCostByPart", BM_WholeGameFrameCostByPart, 3, {POTATO_300, POTATO_60, MEDIUM_60});
  return true;
}();

}  // namespace
