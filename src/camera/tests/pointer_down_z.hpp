#pragma once
// The set-up of the tests of what lies under the pointer: a camera at
// z = 100 looking down -z into a 1280 x 720 window with the pointer at the
// centre, so that its ray runs down the z axis, and a unit cube to stand
// meshes along it.

#include <chrono>

#include <glm/glm.hpp>

#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/ui/style.hpp"
#include "kelvo/engine/window/window.hpp"
#include "planet/tests/flat_world.hpp"

namespace camera::test {

struct PointerDownZ {
  engine::App app;
  engine::World& w = app.world();
  engine::Handle<engine::render::Mesh> cube;
  engine::Entity popover;

  PointerDownZ() {
    app.init_asset<engine::render::Mesh>();
    app.init_resource<engine::render::MeshBounds>();
    cube = w.resource_mut<engine::Assets<engine::render::Mesh>>()->add(engine::render::Mesh::cube(1.0f));
    w.spawn(engine::window::Window{});
    planet::test::spawn_camera(w, {0, 0, 100});
    input::InputState in;
    in.pointer = glm::vec2(640, 360);
    app.insert_resource(in);
  }

  // The hidden, empty popover that the hover system under test fills, marked
  // with its component.
  template <class Marker>
  void spawn_popover() {
    popover = w.spawn(engine::ui::Node{.position_type = engine::ui::PositionType::Absolute}, engine::ui::Text{""},
                      engine::Visibility::Hidden, Marker{});
  }

  // A visible cube at height z on the pointer's ray.
  engine::Entity mesh(float z) {
    const engine::Transform t = engine::Transform::from_xyz(0, 0, z);
    return w.spawn(t, engine::GlobalTransform(t), engine::render::Mesh3d{cube}, engine::render::ViewVisibility{true});
  }

  engine::Visibility shown() { return *w.get<engine::Visibility>(popover); }
  std::string text() { return w.get<engine::ui::Text>(popover)->value; }
  void frame() { app.update(std::chrono::milliseconds(16)); }
};

}  // namespace camera::test
