// The UI's cost per frame with a 2,000-node tree (about the settings screen
// and the HUD together), each against the same app frame with the UI off,
// timed in one run. "ui_ms" is the frame with the UI less the frame without;
// "ratio" is their quotient. The last one times whole frames in a window,
// drawing included.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <epoxy/gl.h>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"

using namespace engine;
using namespace engine::ui;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::unique_ptr<App> make_app(bool ui) {
  auto app = std::make_unique<App>();
  app->add_plugins(window::WindowPlugin::headless_mode(), TransformPlugin{}, VisibilityPlugin{});
  if (ui) app->add_plugins(UiPlugin{});
  app->insert_resource(UiViewport{{1280.0f, 720.0f}, 1.0f});
  return app;
}

struct Tree {
  std::vector<Entity> labels;
  Entity root;
};

// Rows of a settings page (label, stepper buttons, value) in a scrolling
// column, and HUD-like panels of buttons with hotkey chips: 2,000 nodes.
Tree build_tree(World& w) {
  Tree t;
  const Color ink = Color::srgb(0.24f, 0.16f, 0.09f);
  auto text = [&](Entity parent, std::string s, float size) {
    Entity e = w.spawn(Node{}, Text{std::move(s)}, TextFont{.font_size = size}, TextColor{ink}, Parent{parent});
    t.labels.push_back(e);
    return e;
  };
  t.root = w.spawn(Node{.width = percent(100), .height = percent(100), .justify_content = JustifyContent::Center});
  Entity page = w.spawn(Node{.width = px(560), .max_height = vh(90), .padding = UiRect::all(px(10)),
                             .flex_direction = FlexDirection::Column, .row_gap = px(6), .overflow = Overflow::scroll_y()},
                        ScrollPosition{}, BackgroundColor{Color::srgb(0.95f, 0.9f, 0.8f)}, BorderRadius::px(9),
                        Parent{t.root});
  int nodes = 2;
  int row_index = 0;
  while (nodes + 8 <= 1600) {
    text(page, "Setting number " + std::to_string(row_index) + " — what it changes", 12);
    Entity row = w.spawn(Node{.align_items = AlignItems::Center, .column_gap = px(8)}, Parent{page});
    for (const char* b : {"–", "+"}) {
      Entity button = w.spawn(Node{.width = px(34), .height = px(30), .justify_content = JustifyContent::Center,
                                   .align_items = AlignItems::Center},
                              Button{}, BackgroundColor{Color::srgb(0.9f, 0.85f, 0.7f)}, BorderRadius::px(6),
                              Parent{row});
      text(button, b, 16);
    }
    Entity value = w.spawn(Node{.width = px(96), .justify_content = JustifyContent::Center}, Parent{row});
    text(value, std::to_string(row_index * 5) + "%", 15);
    nodes += 8;
    ++row_index;
  }
  Entity hud = w.spawn(Node{.position_type = PositionType::Absolute, .left = px(0), .right = px(0), .bottom = px(22),
                            .flex_wrap = FlexWrap::Wrap, .justify_content = JustifyContent::Center, .column_gap = px(8)},
                       Pickable::ignore());
  ++nodes;
  int b = 0;
  while (nodes + 4 <= 2000) {
    Entity button = w.spawn(Node{.width = px(78), .height = px(78), .padding = UiRect::all(px(5.5)),
                                 .flex_direction = FlexDirection::Column, .justify_content = JustifyContent::Center,
                                 .align_items = AlignItems::Center},
                            Button{}, BackgroundColor{Color::srgb(0.9f, 0.85f, 0.7f)}, BorderRadius::px(9),
                            Parent{hud});
    text(button, "Action " + std::to_string(b++), 12);
    Entity chip = w.spawn(Node{.position_type = PositionType::Absolute, .right = px(3), .top = px(2),
                               .padding = UiRect{px(4), px(4), px(1), px(1)}},
                          BackgroundColor{Color::srgba(0.26f, 0.18f, 0.1f, 0.92f)}, BorderRadius::px(4), Parent{button});
    text(chip, "Q", 10);
    nodes += 4;
  }
  return t;
}

void report(benchmark::State& state, double ui, double off) {
  const double n = static_cast<double>(state.iterations());
  state.counters["frame_ms"] = ui * 1e3 / n;
  state.counters["off_ms"] = off * 1e3 / n;
  state.counters["ui_ms"] = (ui - off) * 1e3 / n;
  state.counters["ratio"] = ui / off;
}

// One app with the tree and one without, stepped in turns; `touch` changes
// the tree before each UI frame.
template <class Touch>
void frames(benchmark::State& state, Touch touch) {
  auto on = make_app(true);
  auto off = make_app(false);
  Tree tree = build_tree(on->world());
  on->update(16ms);
  double ui = 0, base = 0;
  std::uint64_t i = 0;
  for (auto _ : state) {
    touch(on->world(), tree, i++);
    auto t0 = Clock::now();
    on->update(16ms);
    auto t1 = Clock::now();
    off->update(16ms);
    auto t2 = Clock::now();
    ui += seconds(t0, t1);
    base += seconds(t1, t2);
  }
  report(state, ui, base);
  state.counters["nodes"] = static_cast<double>(on->world().query<Entity, With<Node>>().count());
}

void BM_UiUnchangedTree(benchmark::State& state) {
  frames(state, [](World&, Tree&, std::uint64_t) {});
}

// The settings screen's way: every value label rewritten each frame with the
// text it already has.
void BM_UiLabelsRewrittenUnchanged(benchmark::State& state) {
  frames(state, [](World& w, Tree& t, std::uint64_t) {
    for (Entity e : t.labels) w.get_mut<Text>(e)->value = w.get<Text>(e)->value;
  });
}

// One label with a new text each frame: its panel is laid out again and the
// draw list rebuilt.
void BM_UiOneTextChanging(benchmark::State& state) {
  frames(state, [](World& w, Tree& t, std::uint64_t i) { w.get_mut<Text>(t.labels[5])->value = std::to_string(i); });
}

// The first setting's label growing to two lines and back each frame: every
// row below it moves down the page and back.
void BM_UiOneTextMovingTheRowsBelow(benchmark::State& state) {
  frames(state, [](World& w, Tree& t, std::uint64_t i) {
    const std::string one = "Setting number 0 — what it changes";
    w.get_mut<Text>(t.labels[0])->value = i % 2 ? one : one + ", and at some length, how it does so on every map";
  });
}

// Everything again each frame (the UI scale moves): every text shaped, every node laid out.
void BM_UiEverythingAgain(benchmark::State& state) {
  frames(state, [](World& w, Tree&, std::uint64_t i) { w.resource_mut<UiScale>()->value = i % 2 ? 1.0f : 1.05f; });
}

// Whole frames in a 1280×720 window on the machine's GL (llvmpipe in CI):
// a small 3-D scene with the tree's UI drawn over it by the UI pass, against
// the same scene with the UI off.
std::unique_ptr<App> make_window_app(bool ui) {
  auto app = std::make_unique<App>();
  window::WindowPlugin wp;
  wp.primary_window.resolution = {1280, 720};
  wp.primary_window.visible = false;
  wp.primary_window.present_mode = window::PresentMode::AutoNoVsync;
  app->add_plugins(TransformPlugin{}, VisibilityPlugin{}, wp, AssetPlugin{KELVO_SOURCE_DIR "/assets"},
                   render::RenderPlugin{});
  if (ui) app->add_plugins(UiPlugin{});
  World& w = app->world();
  auto cube = w.resource_mut<Assets<render::Mesh>>()->add(render::Mesh::cube(0.5f));
  auto material = w.resource_mut<Assets<render::Material>>()->add(render::Material::from_standard({}));
  for (int i = 0; i < 100; ++i) {
    w.spawn(Transform::from_xyz(static_cast<float>(i % 10) - 5.0f, 0.0f, -static_cast<float>(i / 10)), GlobalTransform{},
            render::Mesh3d{cube}, render::MeshMaterial3d{material});
  }
  w.spawn(Transform::from_xyz(0, 4, 8).looking_at({0, 0, -4}, {0, 1, 0}), GlobalTransform{}, render::Camera3d{},
          render::Hdr{});
  w.spawn(Transform{}.looking_at({-0.3f, -1.0f, -0.2f}, {0, 1, 0}), GlobalTransform{}, render::DirectionalLight{});
  return app;
}

void BM_UiWholeFrameInAWindow(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  auto on = make_window_app(true);
  auto off = make_window_app(false);
  build_tree(on->world());
  for (int i = 0; i < 3; ++i) {
    on->update(16ms);
    off->update(16ms);
  }
  double ui = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    on->update(16ms);
    glFinish();  // offscreen swaps do not force the drawing
    auto t1 = Clock::now();
    off->update(16ms);
    glFinish();
    auto t2 = Clock::now();
    ui += seconds(t0, t1);
    base += seconds(t1, t2);
  }
  report(state, ui, base);
  state.counters["quads"] = static_cast<double>(on->world().resource<UiDrawData>()->list.instances().size());
}

}  // namespace

BENCHMARK(BM_UiUnchangedTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiLabelsRewrittenUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiOneTextChanging)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiOneTextMovingTheRowsBelow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiEverythingAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiWholeFrameInAWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
