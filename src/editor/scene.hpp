#pragma once
// The editor's 3-D scene: the scene camera orbiting a focus, the sun, the
// ground disc, the root the composite's parts hang from, and the reference
// character that gives the model a sense of scale.

#include <optional>

#include <glm/vec2.hpp>

#include "camera/plugin.hpp"
#include "editor/doc.hpp"
#include "editor/plugin.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/window/window.hpp"

namespace composite_editor {

struct SceneCam {};
struct EditorRootTag {};
struct RefCharTag {};

inline constexpr const char* REF_CHAR_MODEL = "models/characters/peasant_male.glb";
inline constexpr float GROUND_RADIUS = 14.0f;

// Where the scene camera stands for an orbit state, looking at the focus.
engine::Transform camera_pose(const EditCam& cam);

// The editor's shortcut modifier: left Control or either Super key. Right
// Control is left free, so it never turns a flight key into a shortcut.
bool modifier_held(const engine::input::ButtonInput<engine::input::KeyCode>& keys);

// A flat disc in XY facing +Z: a fan of `segments` rim vertices.
engine::render::Mesh disc_mesh(float radius, int segments);

// The scene camera's viewport for the Viewport tab's rectangle (logical
// pixels), or none when the rectangle is not usable: not finite, under one
// logical or two physical pixels, or reaching past the window.
std::optional<engine::render::Viewport> viewport_for(const std::array<float, 4>& rect, float scale_factor,
                                                     glm::uvec2 window_physical);

// The scene camera clears to the application's clear colour, the tools'
// slate when the application sets none.
void setup_scene(engine::Commands commands, engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                 engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Res<EditCam> cam,
                 std::optional<engine::Res<camera::ClearColor>> clear);

void orbit_camera(engine::ResMut<EditCam> cam, engine::Res<Doc> doc, engine::Res<EditorUi> ui,
                  std::optional<engine::Res<engine::input::InputSnapshot>> input, engine::Res<engine::Time> time,
                  engine::Query<engine::Mut<engine::Transform>, engine::With<SceneCam>> cameras);

void set_camera_viewport(engine::Res<EditorUi> ui,
                         engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
                         engine::Query<engine::Mut<engine::render::Camera3d>, engine::With<SceneCam>> cameras);

void toggle_ref_char(engine::Commands commands, engine::Res<Doc> doc,
                     engine::Query<engine::Entity, engine::With<RefCharTag>> existing,
                     std::optional<engine::Res<engine::AssetServer>> assets);

}  // namespace composite_editor
