#pragma once
// What the founding tests drive: the placement plugin in `TownHallPlacement`
// with a window of 800 x 600 pixels and a camera 100 units above the
// planet's north (+z) point looking at its centre, a terrain of flat grids,
// the input state the test writes frame by frame, the session of a known
// player and a network bridge whose far ends the test holds.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

#include "game/session.hpp"
#include "game_state/state.hpp"
#include "input/state.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "net/net.hpp"
#include "placement/plugin.hpp"
#include "planet/chunk.hpp"

namespace game::placement::testing {

inline constexpr glm::vec2 CENTRE{400.0f, 300.0f};
inline constexpr double R = 12742.0;
inline const protocol::PlayerId ME = [] {
  protocol::PlayerId id{};
  id.fill(7);
  return id;
}();

// Every face covered by one level-0 chunk of height `h`; none: no chunk at all.
inline planet::TerrainHeights flat_terrain(std::optional<float> h) {
  planet::TerrainHeights t;
  if (!h) return t;
  for (std::uint8_t face = 0; face < 6; ++face)
    t.grids.emplace(planet::chunk_key(face, 0, 0, 0), std::vector<float>(planet::SAMPLES, *h));
  return t;
}

// `units` along the surface from `dir` towards +x.
inline glm::dvec3 beside(glm::dvec3 dir, double units) {
  const glm::dvec3 d = glm::normalize(dir);
  const glm::dvec3 ref = std::abs(d.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0);
  const glm::dvec3 t = glm::normalize(glm::cross(ref, d));
  return glm::normalize(d * std::cos(units / R) + t * std::sin(units / R));
}

struct FoundingApp {
  kelvo::testing::TempDir dir{"kelvo-founding"};
  engine::App app;
  engine::World& w = app.world();
  engine::Entity camera;
  rt::Receiver<net::NetCommand> commands;
  rt::Sender<net::NetEvent> events;

  explicit FoundingApp(std::optional<float> ground = 5.0f) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{dir.path().string()});
    app.init_asset<engine::render::Material>();
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    commands = std::move(cmd_rx);
    events = std::move(ev_tx);
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    app.insert_resource(input::InputState{});
    app.insert_resource(flat_terrain(ground));
    Session session;
    session.my_id = ME;
    app.insert_resource(std::move(session));
    app.init_resource<UiModal>();
    app.init_state(AppState::TownHallPlacement);
    app.add_plugins(PlacementPlugin{});
    engine::window::Window win;
    win.resolution = {800, 600};
    w.spawn(win);
    const engine::Transform t =
        engine::Transform::from_xyz(0, 0, static_cast<float>(R) + 100.0f).looking_at({0, 0, 0}, {0, 1, 0});
    camera = w.spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{}, engine::render::PerspectiveProjection{});
  }

  Session& session() { return *w.resource_mut<Session>(); }
  void go(AppState s) {
    w.resource_mut<engine::NextState<AppState>>()->set(s);
    app.update(std::chrono::milliseconds(16));
  }

  // One frame with the pointer at `at`, `held` down and `set` adding the frame's actions.
  template <class F>
  void frame(std::optional<glm::vec2> at, F&& set, const std::set<input::InputAction>& held = {}) {
    input::InputState& in = *w.resource_mut<input::InputState>();
    in = input::InputState{};
    in.pointer = at;
    for (input::InputAction a : held) in.pressed.insert(a);
    set(in);
    app.update(std::chrono::milliseconds(16));
  }
  void idle(std::optional<glm::vec2> at = CENTRE) {
    frame(at, [](input::InputState&) {});
  }
  void press(input::InputAction a, std::optional<glm::vec2> at) {
    frame(at, [&](input::InputState& in) {
      in.just_pressed.insert(a);
      in.pressed.insert(a);
    });
  }
  void hold(input::InputAction a, std::optional<glm::vec2> at) {
    frame(at, [&](input::InputState& in) { in.pressed.insert(a); });
  }
  void release(input::InputAction a, std::optional<glm::vec2> at) {
    frame(at, [&](input::InputState& in) { in.just_released.insert(a); });
  }
  void click(glm::vec2 at) {
    press(input::InputAction::select, at);
    release(input::InputAction::select, at);
  }

  // Where the camera shows a world point.
  glm::vec2 screen_of(glm::dvec3 dir, double height = 0.0) {
    const engine::Transform t = *w.get<engine::Transform>(camera);
    engine::render::CameraView view;
    view.world_from_view = t.compute_matrix();
    view.clip_from_view = engine::render::perspective_reversed_z({.aspect = 800.0f / 600.0f});
    view.viewport_size = {800.0f, 600.0f};
    return engine::render::world_to_viewport(view, glm::vec3(glm::normalize(dir) * (R + height))).value();
  }

  // The found-capital orders sent since the last call.
  std::vector<protocol::ClientMsg::FoundCapital> sent() {
    std::vector<protocol::ClientMsg::FoundCapital> out;
    while (auto c = commands.try_recv()) {
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->v)) {
        if (auto* f = std::get_if<protocol::ClientMsg::FoundCapital>(&s->msg.msg)) out.push_back(*f);
      }
    }
    return out;
  }
  template <class Marker>
  std::vector<engine::Entity> entities() {
    std::vector<engine::Entity> out;
    for (engine::Entity e : w.query<engine::Entity, engine::With<Marker>>()) out.push_back(e);
    return out;
  }
};

}  // namespace game::placement::testing
