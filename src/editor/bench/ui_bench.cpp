// The CPU time of one whole editor interface frame (the six tabs in their
// default layout, the Inspector of a model part, a Gallery of 200 models)
// against an ImGui frame with one empty window, timed in the same run.
// ImGui runs without a window here: this is the work of building the
// frame's draw lists, which is what the editor pays on the main thread.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <imgui.h>

#include "editor/plugin.hpp"
#include "editor/ui.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct HeadlessImGui {
  ImGuiContext* context = ImGui::CreateContext();
  HeadlessImGui() {
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 900);
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.MousePos = ImVec2(800, 300);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(context); }
  template <class F>
  void frame(F&& draw) {
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
  }
};

void fill_editor_world(engine::World& w) {
  using namespace composite_editor;
  Doc doc = Doc::untitled();
  composite::PartDef model;
  model.kind = composite::ModelPart{"models/props/SM_Prop_Crate_01.glb", {{"Wood", "roof", std::nullopt}}, std::nullopt};
  doc.def.slots = {{"roof", {0.6f, 0.2f, 0.1f, 1.0f}}, {"wall", {0.8f, 0.7f, 0.6f, 1.0f}}};
  doc.def.palettes = {{"winter", {{"roof", {0.9f, 0.9f, 1.0f, 1.0f}}}}};
  for (int i = 0; i < 12; ++i) doc.def.parts.push_back(model);
  doc.selected = 0;
  doc.materials = {"Metal", "Stone", "Wood"};
  w.insert_resource(std::move(doc));
  w.insert_resource(DialogReq::None);
  w.insert_resource(EditorUi{});
  w.insert_resource(TextureList{{"Atlas_B", "Atlas_C"}});
  Catalog catalog;
  ThumbGen thumbs;
  for (int g = 0; g < 4; ++g) {
    CatalogGroup group{"group_" + std::to_string(g), {}};
    for (int m = 0; m < 50; ++m) {
      const std::string name = "Model_" + std::to_string(g * 50 + m);
      group.models.push_back({name, "models/group_" + std::to_string(g) + "/" + name + ".glb"});
    }
    thumbs.queue.insert(thumbs.queue.end(), group.models.begin(), group.models.end());
    catalog.groups.push_back(std::move(group));
  }
  w.insert_resource(std::move(catalog));
  w.insert_resource(std::move(thumbs));
}

void BM_EditorFrameAgainstAnEmptyWindow(benchmark::State& state) {
  // Apart, so neither frame makes the other's windows appear anew.
  HeadlessImGui imgui;
  HeadlessImGui baseline;
  engine::World world;
  fill_editor_world(world);
  double editor = 0, empty = 0;
  // Warm: the dock's tab bars and the windows exist after the first frames.
  for (int i = 0; i < 3; ++i) imgui.frame([&] { composite_editor::editor_ui(world); });
  for (auto _ : state) {
    auto t0 = Clock::now();
    imgui.frame([&] { composite_editor::editor_ui(world); });
    auto t1 = Clock::now();
    baseline.frame([] {
      ImGui::Begin("empty");
      ImGui::End();
    });
    auto t2 = Clock::now();
    editor += seconds(t0, t1);
    empty += seconds(t1, t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["editor_us"] = editor * 1e6 / n;
  state.counters["empty_us"] = empty * 1e6 / n;
  state.counters["ratio"] = editor / empty;
}
BENCHMARK(BM_EditorFrameAgainstAnEmptyWindow)->MinTime(kelvo::testing::bench_min_time(1.0));

}  // namespace
