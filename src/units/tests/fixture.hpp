#pragma once
// What the units tests build their worlds from: unit records on routes, a
// terrain of flat grids, a camera at a point, and an app with the stand-in
// art written to a temporary directory and loaded through the engine.

#include <chrono>
#include <filesystem>
#include <thread>

#include "kelvo/engine/animation/graph.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/protocol/records.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/wait.hpp"
#include "planet/tests/flat_world.hpp"
#include "standins/standins.hpp"
#include "units/assets.hpp"

namespace game::units::testing {

using namespace std::chrono_literals;

inline constexpr double R = 12742.0;

// A unit standing at `dir` (one point, speed 0).
inline protocol::UnitRecord standing(std::uint64_t id, glm::dvec3 dir,
                                     protocol::UnitKind kind = protocol::UnitKind::Villager) {
  protocol::UnitRecord r;
  r.id = id;
  r.kind = kind;
  r.path.points = {glm::normalize(dir)};
  return r;
}

// A unit walking from `from` to `to` at `speed`, starting at `depart`.
inline protocol::UnitRecord walking(std::uint64_t id, glm::dvec3 from, glm::dvec3 to, double speed, double depart = 0.0) {
  protocol::UnitRecord r = standing(id, from);
  r.path.points = {glm::normalize(from), glm::normalize(to)};
  r.path.speed = speed;
  r.path.depart = depart;
  return r;
}

// The direction `metres` ground units from `dir` towards +x (for small steps).
inline glm::dvec3 beside(glm::dvec3 dir, double units) {
  const glm::dvec3 d = glm::normalize(dir);
  const glm::dvec3 ref = std::abs(d.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0);
  const glm::dvec3 t = glm::normalize(glm::cross(ref, d));
  const double a = units / R;
  return glm::normalize(d * std::cos(a) + t * std::sin(a));
}

using planet::test::flat_terrain;

// A 3-D camera at `at` (its world transform set directly).
inline engine::Entity spawn_camera(engine::World& w, glm::vec3 at) {
  engine::Transform t = engine::Transform::from_translation(at);
  return w.spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{});
}

// The stand-in art of the units written below a temporary directory.
class StandinAssets {
 public:
  StandinAssets() {
    auto made = standins::write_all(dir_.path() / "assets");
    ok_ = made.has_value();
    if (!made) error_ = made.error().chain();
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  std::filesystem::path assets() const { return dir_.path() / "assets"; }

 private:
  kelvo::testing::TempDir dir_{"kelvo-units"};
  bool ok_ = false;
  std::string error_;
};

// The engine plugins that load and spawn glTF scenes from `assets`.
inline void add_scene_plugins(engine::App& app, const std::filesystem::path& assets) {
  app.add_plugins(engine::TaskPoolPlugin{1, 2}, engine::AssetPlugin{assets.string()}, engine::TransformPlugin{},
                  engine::VisibilityPlugin{}, engine::gltf::GltfPlugin{});
}

// Frames until `pred` holds; loads run on the IO pool, so bounded by time.
template <class P>
bool pump(engine::App& app, P pred, std::chrono::seconds limit = 60s) {
  return kelvo::testing::until(pred, [&] { app.update(16ms); }, limit, 200us);
}

// Every clip of the units' animation graph is in: the clips load on the IO
// pool after the graph, so a rig can stand (and be drawn) before they pose it.
inline bool unit_clips_loaded(engine::World& w) {
  const auto* server = w.resource_untracked<engine::AssetServer>();
  const UnitAssets* a = w.resource<UnitAssets>();
  if (!server || !a) return false;
  const auto* graph = w.resource<engine::Assets<engine::animation::AnimationGraph>>()->get(a->graph);
  if (!graph) return false;
  for (engine::animation::AnimationNodeIndex n = 1; n < graph->node_count(); ++n) {
    if (server->load_state(graph->node(n)->clip) != engine::LoadState::Loaded) return false;
  }
  return true;
}

}  // namespace game::units::testing
