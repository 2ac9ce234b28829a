#pragma once
// What the selection and order tests drive: an app with a window of 800 x 600
// logical pixels and a camera 100 units above the planet's north (+z) point
// looking at the centre, a flat terrain at sea level, the input state the
// test writes frame by frame (press, hold, release of one action at window
// points), the session of a known player, the barks that were asked for, and
// a network bridge whose far ends the test holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "ambient_audio/sfx.hpp"
#include "camera/pointer.hpp"
#include "fixture.hpp"
#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/window/window.hpp"
#include "net/net.hpp"
#include "units/registry.hpp"
#include "units/selection.hpp"

namespace game::units::testing {

inline constexpr glm::vec2 WINDOW{800.0f, 600.0f};
inline constexpr glm::vec2 CENTRE{400.0f, 300.0f};
inline const protocol::PlayerId ME = [] {
  protocol::PlayerId id{};
  id.fill(7);
  return id;
}();
inline const protocol::PlayerId THEM = [] {
  protocol::PlayerId id{};
  id.fill(9);
  return id;
}();

// One frame of `app` with the input state rebuilt as a player makes it: the
// pointer at `at`, `held` pressed, and `set` adding the action of the frame.
template <class F>
void input_frame(engine::App& app, std::optional<glm::vec2> at, F&& set, const std::set<input::InputAction>& held = {}) {
  input::InputState& in = *app.world().resource_mut<input::InputState>();
  const bool gamepad = in.gamepad;
  in = input::InputState{};
  in.gamepad = gamepad;
  in.pointer = at;
  for (input::InputAction a : held) in.pressed.insert(a);
  set(in);
  app.update(std::chrono::milliseconds(16));
}
// A frame with `action` going down, held, or coming up at `at`.
inline void press(engine::App& app, input::InputAction action, std::optional<glm::vec2> at,
                  const std::set<input::InputAction>& held = {}) {
  input_frame(app, at, [&](input::InputState& in) {
    in.just_pressed.insert(action);
    in.pressed.insert(action);
  }, held);
}
inline void hold(engine::App& app, input::InputAction action, std::optional<glm::vec2> at,
                 const std::set<input::InputAction>& held = {}) {
  input_frame(app, at, [&](input::InputState& in) { in.pressed.insert(action); }, held);
}
inline void release(engine::App& app, input::InputAction action, std::optional<glm::vec2> at,
                    const std::set<input::InputAction>& held = {}) {
  input_frame(app, at, [&](input::InputState& in) { in.just_released.insert(action); }, held);
}

// The window the pointer moves in, and a camera `height` units above the
// ground at `dir`, looking at the planet's centre.
inline engine::Entity spawn_window_and_camera(engine::World& w, glm::dvec3 dir, float height = 100.0f) {
  engine::window::Window win;
  win.resolution = {800, 600};
  w.spawn(win);
  const glm::vec3 up = std::abs(dir.y) < 0.9 ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
  const engine::Transform t =
      engine::Transform::from_translation(glm::vec3(glm::normalize(dir)) * (12742.0f + height))
          .looking_at({0, 0, 0}, up);
  return w.spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{}, engine::render::PerspectiveProjection{});
}

struct PointerApp {
  engine::App app;
  engine::World& w = app.world();
  engine::Entity camera;
  rt::Receiver<net::NetCommand> commands;
  rt::Sender<net::NetEvent> events;
  std::vector<ambient_audio::sfx::PlayVoiceSfx> barks;

  PointerApp() {
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    commands = std::move(cmd_rx);
    events = std::move(ev_tx);
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    app.insert_resource(input::InputState{});
    app.insert_resource(engine::ui::PointerOverUi{});
    app.insert_resource(flat_terrain(0.0f));
    Session session;
    session.my_id = ME;
    app.insert_resource(std::move(session));
    app.init_resource<DragSelect>();
    app.add_message<ambient_audio::sfx::PlayVoiceSfx>();
    camera = spawn_window_and_camera(w, {0, 0, 1});
  }
  // The systems under test run in Update in the order given; the barks are
  // gathered after them.
  template <class... S>
  void add(S&&... systems) {
    app.add_systems(engine::Update, engine::chain(std::forward<S>(systems)...,
                                                  engine::system([this](engine::MessageReader<ambient_audio::sfx::PlayVoiceSfx> r) {
                                                    for (const auto& b : r.read()) barks.push_back(b);
                                                  })));
  }

  input::InputState& input() { return *w.resource_mut<input::InputState>(); }
  void press(input::InputAction action, std::optional<glm::vec2> at, const std::set<input::InputAction>& held = {}) {
    testing::press(app, action, at, held);
  }
  void hold(input::InputAction action, std::optional<glm::vec2> at, const std::set<input::InputAction>& held = {}) {
    testing::hold(app, action, at, held);
  }
  void release(input::InputAction action, std::optional<glm::vec2> at, const std::set<input::InputAction>& held = {}) {
    testing::release(app, action, at, held);
  }

  // A unit entity of `owner` standing at the world point `at`.
  engine::Entity unit(std::uint64_t id, glm::vec3 at, const protocol::PlayerId& owner = ME,
                      protocol::UnitKind kind = protocol::UnitKind::Villager) {
    protocol::UnitRecord r = standing(id, glm::dvec3(at), kind);
    r.owner = owner;
    return w.spawn(Unit{r, std::nullopt, true}, engine::Transform::from_translation(at));
  }
  // Where the camera shows a world point.
  glm::vec2 screen_of(glm::vec3 p) {
    const auto view = camera::first_camera_view(
        WINDOW, w.query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                        const engine::render::PerspectiveProjection*>());
    EXPECT_TRUE(view);
    const auto at = view ? engine::render::world_to_viewport(*view, p) : std::nullopt;
    EXPECT_TRUE(at);
    return at.value_or(glm::vec2(-1.0f));
  }
  std::set<engine::Entity> selected() {
    std::set<engine::Entity> out;
    for (engine::Entity e : w.query<engine::Entity, engine::With<Selected>>()) out.insert(e);
    return out;
  }
  // The client messages sent since the last call.
  std::vector<protocol::ClientMsg> sent() {
    std::vector<protocol::ClientMsg> out;
    while (auto c = commands.try_recv())
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->v)) out.push_back(s->msg);
    return out;
  }
};

}  // namespace game::units::testing
