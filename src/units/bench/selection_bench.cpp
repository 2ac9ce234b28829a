// The cost of the selection's frames, each against a baseline timed in the
// same run:
// - the release of a drag rectangle over 5,000 own units (each projected and
//   tested, the previous selection cleared, the new one marked) against
//   projecting the same 5,000 points alone ("ratio": release over projection);
// - a frame of the units chain with 1,000 selected units carrying goods
//   (their rings placed on the terrain, their labels projected and written)
//   against the same frame with none selected and nothing carried ("ratio").

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "ambient_audio/sfx.hpp"
#include "camera/orbit.hpp"
#include "camera/pointer.hpp"
#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_state.hpp"
#include "game_state/state.hpp"
#include "input/state.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/frames_in_turns.hpp"
#include "net/net.hpp"
#include "net/settings.hpp"
#include "planet/heights.hpp"
#include "units/assets.hpp"
#include "units/labels.hpp"
#include "units/plugin.hpp"
#include "units/rings.hpp"
#include "units/selection.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace game::units;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float G = 12742.0f;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

const protocol::PlayerId ME = [] {
  protocol::PlayerId id{};
  id.fill(7);
  return id;
}();

// Every face covered by one level-0 chunk at sea level.
planet::TerrainHeights flat_terrain() {
  planet::TerrainHeights t;
  for (std::uint8_t face = 0; face < 6; ++face)
    t.grids.emplace(planet::chunk_key(face, 0, 0, 0), std::vector<float>(planet::SAMPLES, 0.0f));
  return t;
}

// A window of 1280 x 720 and a camera 300 units above the north point.
void add_view(engine::World& w) {
  engine::window::Window win;
  win.resolution = {1280, 720};
  w.spawn(win);
  const engine::Transform t = engine::Transform::from_xyz(0, 0, G + 300).looking_at({0, 0, 0}, {0, 1, 0});
  w.spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{}, engine::render::PerspectiveProjection{});
}

// `n` own units on a grid around the north point, in view.
std::vector<engine::Entity> spawn_units(engine::World& w, int n) {
  std::vector<engine::Entity> out;
  const int side = static_cast<int>(std::ceil(std::sqrt(double(n))));
  for (int i = 0; i < n; ++i) {
    const glm::vec3 at{(float(i % side) - side / 2.0f) * 2.0f, (float(i / side) - side / 2.0f) * 2.0f, G};
    protocol::UnitRecord r;
    r.id = static_cast<std::uint64_t>(i + 1);
    r.owner = ME;
    r.path.points = {glm::normalize(glm::dvec3(at))};
    out.push_back(w.spawn(Unit{r, std::nullopt, true}, engine::Transform::from_translation(at),
                          engine::Visibility::Inherited));
  }
  return out;
}

void input_frame(engine::App& app, glm::vec2 at, bool down) {
  input::InputState& in = *app.world().resource_mut<input::InputState>();
  in = input::InputState{};
  in.pointer = at;
  (down ? in.just_pressed : in.just_released).insert(input::InputAction::select);
  if (down) in.pressed.insert(input::InputAction::select);
  app.update(16ms);
}

void BM_RectangleReleaseOver5000UnitsAgainstProjectingThem(benchmark::State& state) {
  engine::App app;
  engine::World& w = app.world();
  app.insert_resource(input::InputState{});
  app.insert_resource(engine::ui::PointerOverUi{});
  game::Session session;
  session.my_id = ME;
  app.insert_resource(std::move(session));
  app.init_resource<DragSelect>();
  app.add_message<ambient_audio::sfx::PlayVoiceSfx>();
  app.add_systems(engine::Update, engine::system<rect_select>());
  add_view(w);
  const std::vector<engine::Entity> units = spawn_units(w, 5000);
  std::vector<glm::vec3> points;
  for (engine::Entity e : units) points.push_back(w.get<engine::Transform>(e)->translation);
  const auto view = camera::first_camera_view(
      {1280.0f, 720.0f},
      w.query<const engine::render::Camera3d&, const engine::GlobalTransform&, const engine::render::PerspectiveProjection*>());
  if (!view) {
    state.SkipWithError("no view");
    return;
  }
  double release = 0, projection = 0;
  std::size_t inside = 0;
  for (auto _ : state) {
    input_frame(app, {10, 10}, true);
    const auto t0 = Clock::now();
    input_frame(app, {1270, 710}, false);
    const auto t1 = Clock::now();
    for (const glm::vec3& p : points) {
      const auto at = engine::render::world_to_viewport(*view, p);
      inside += at && at->x >= 10 && at->x <= 1270 && at->y >= 10 && at->y <= 710;
    }
    benchmark::DoNotOptimize(inside);
    const auto t2 = Clock::now();
    release += seconds(t0, t1);
    projection += seconds(t1, t2);
  }
  if (w.query<engine::Entity, engine::With<Selected>>().count() != 5000) state.SkipWithError("not all selected");
  state.counters["release_ms"] = benchmark::Counter(release * 1e3 / state.iterations());
  state.counters["projection_ms"] = benchmark::Counter(projection * 1e3 / state.iterations());
  state.counters["ratio"] = release / projection;
}
BENCHMARK(BM_RectangleReleaseOver5000UnitsAgainstProjectingThem)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(2.0))->UseRealTime();

// The units plugin's whole chain over 1,000 units, selected and carrying or not.
struct ChainApp {
  engine::App app;
  engine::World& w = app.world();
  std::vector<engine::Entity> units;
  ChainApp(bool selected_carrying) {
    app.insert_resource(game::GameClock{0.0, 1.0, false});
    app.insert_resource(flat_terrain());
    app.insert_resource(net::Settings{});
    app.insert_resource(input::InputState{});
    app.insert_resource(engine::ui::PointerOverUi{});
    app.insert_resource(game::Session{});
    app.insert_resource(game::ConsoleState{});
    app.insert_resource(game::UiModal{});
    app.insert_resource(engine::render::Gizmos{});
    app.insert_resource(camera::OrbitCam{});
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    app.init_state(game::AppState::InGame);
    app.add_plugins(engine::TransformPlugin{}, engine::VisibilityPlugin{}, UnitsPlugin{});
    app.insert_resource(UnitAssets{});
    add_view(w);
    units = spawn_units(w, 1000);
    for (engine::Entity e : units) {
      if (!selected_carrying) continue;
      w.insert(e, Selected{});
      w.get_mut<Unit>(e)->record.carried = {{protocol::Resource::Wood, 12}, {protocol::Resource::Stone, 3}};
    }
    // Rings and labels made; from here on each frame places them.
    for (int i = 0; i < 3; ++i) app.update(16ms);
  }
};

void BM_1000SelectedCarryingUnitsFrameAgainstNoneSelected(benchmark::State& state) {
  ChainApp shown(true), plain(false);
  if (shown.w.query<engine::Entity, engine::With<SelectionRing>>().count() != 1000 ||
      shown.w.query<engine::Entity, engine::With<CarryLabel>>().count() != 1000) {
    state.SkipWithError("the rings or labels did not come");
    return;
  }
  const auto t = kelvo::testing::frames_in_turns(state, shown.app, plain.app);
  state.counters["selected_ms"] = t.with_ms;
  state.counters["none_ms"] = t.without_ms;
  state.counters["ratio"] = t.with_ms / t.without_ms;
}
BENCHMARK(BM_1000SelectedCarryingUnitsFrameAgainstNoneSelected)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(2.0))->UseRealTime();

}  // namespace
