#include "devtools/character_debug.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "devtools/character_gizmo.hpp"
#include "devtools/character_panel.hpp"
#include "devtools/character_rig.hpp"
#include "kelvo/engine/render/components.hpp"
#include "units/assets.hpp"

namespace devtools::character_debug {

namespace {

using engine::animation::AnimationClip;
using engine::animation::AnimationGraph;
using engine::animation::AnimationMask;
using engine::gltf::GltfSceneAsset;

// The same mask groups as the game's unit rigs, so a bone sorts the same way
// in both.
constexpr AnimationMask LOWER_BODY_MASK = AnimationMask{1} << game::units::MASK_GROUP_UPPER;
constexpr AnimationMask UPPER_BODY_MASK = AnimationMask{1} << game::units::MASK_GROUP_BODY;

engine::Handle<GltfSceneAsset> first_scene(engine::AssetServer& server, std::string_view file) {
  return server.load<GltfSceneAsset>(std::string(file) + "#Scene0");
}

}  // namespace

engine::Transform camera_transform(const DebugCam& cam) {
  const glm::quat r = glm::angleAxis(cam.yaw, glm::vec3(0.0f, 1.0f, 0.0f)) *
                      glm::angleAxis(-cam.pitch, glm::vec3(1.0f, 0.0f, 0.0f));
  const engine::Transform at = engine::Transform::from_translation(cam.focus + r * glm::vec3(0.0f, 0.0f, cam.distance));
  return at.looking_at(cam.focus, glm::vec3(0.0f, 1.0f, 0.0f));
}

engine::render::Mesh disc_mesh(float radius, int segments) {
  engine::render::Mesh m;
  const auto n = static_cast<std::uint32_t>(segments);
  m.positions.emplace_back(0.0f);
  m.normals.emplace_back(0.0f, 0.0f, 1.0f);
  m.uv0.emplace_back(0.5f, 0.5f);
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n);
    const glm::vec2 d(std::cos(a), std::sin(a));
    m.positions.emplace_back(d * radius, 0.0f);
    m.normals.emplace_back(0.0f, 0.0f, 1.0f);
    m.uv0.emplace_back(0.5f + 0.5f * d.x, 0.5f - 0.5f * d.y);
    // Counter-clockwise seen from +Z.
    indices.insert(indices.end(), {0, 1 + i, 1 + (i + 1) % n});
  }
  m.indices = std::move(indices);
  return m;
}

CharAssets load_char_assets(engine::AssetServer& server, AnimationGraph& graph) {
  CharAssets a;
  for (const NamedFile& c : CHARACTERS) a.characters.emplace_back(std::string(c.name), first_scene(server, c.file));
  const auto root = graph.root();
  for (const NamedFile& c : CLIPS) {
    // One clip, three nodes: the asset server hands the same clip to each.
    const auto clip = server.load<AnimationClip>(std::string(c.file) + "#Animation0");
    const auto whole = graph.add_clip(clip, 1.0f, root);
    const auto lower = graph.add_clip_with_mask(clip, LOWER_BODY_MASK, 1.0f, root);
    const auto upper = graph.add_clip_with_mask(clip, UPPER_BODY_MASK, 1.0f, root);
    a.clip_nodes.push_back({whole, lower, upper});
  }
  for (const NamedFile& item : ITEMS) {
    std::optional<engine::Handle<GltfSceneAsset>> scene;
    if (!item.file.empty()) scene = first_scene(server, item.file);
    a.items.emplace_back(std::string(item.name), scene);
  }
  return a;
}

void setup_scene(engine::Res<DebugCam> cam, std::optional<engine::Res<camera::ClearColor>> clear,
                 engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                 engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands) {
  engine::render::Camera3d camera;
  camera.clear_color = camera::srgb_to_linear(clear ? (*clear)->srgb : CLEAR_SRGB);
  const engine::Transform eye = camera_transform(*cam);
  // Lights are in physical units (a 10,000-lux sun): the camera's default
  // exposure brings them into the picture.
  commands.spawn(eye, engine::GlobalTransform(eye), camera, engine::render::Exposure{});

  const engine::Transform sun =
      engine::Transform::from_translation(glm::vec3(0.0f))
          .looking_at(glm::normalize(SUN_DIRECTION), glm::vec3(0.0f, 1.0f, 0.0f));
  commands.spawn(sun, engine::GlobalTransform(sun),
                 engine::render::DirectionalLight{.color = glm::vec3(1.0f), .illuminance = SUN_LUX, .shadows_enabled = true});

  engine::render::StandardMaterial ground;
  ground.base_color = camera::srgb_to_linear(GROUND_SRGB);
  ground.perceptual_roughness = GROUND_ROUGHNESS;
  // The disc is made facing +Z; a quarter turn back about X lays it on the
  // XZ plane facing up.
  const engine::Transform flat =
      engine::Transform::from_rotation(glm::angleAxis(-std::numbers::pi_v<float> / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f)));
  commands.spawn(flat, engine::GlobalTransform(flat),
                 engine::render::Mesh3d{meshes->add(disc_mesh(GROUND_RADIUS, GROUND_SEGMENTS))},
                 engine::render::MeshMaterial3d{materials->add(engine::render::Material::from_standard(ground))},
                 GroundTag{});
}

void setup_assets(engine::ResMut<engine::AssetServer> server,
                  engine::ResMut<engine::Assets<engine::animation::AnimationGraph>> graphs, engine::Commands commands) {
  // Asking for assets only queues reads: nothing to mark changed.
  AnimationGraph graph;
  CharAssets a = load_char_assets(server.bypass_change_detection(), graph);
  a.graph = graphs->add(std::move(graph));
  commands.insert_resource(std::move(a));
}

void CharacterDebugPlugin::build(engine::App& app) {
  app.init_resource<Rig>();
  app.init_resource<Bones>();
  app.init_resource<DebugCam>();
  app.init_resource<engine::input::InputSnapshot>();
  app.insert_resource(engine::render::AmbientLight{.color = glm::vec3(1.0f), .brightness = AMBIENT_BRIGHTNESS});
  if (!app.is_plugin_added<engine::gltf::GltfPlugin>()) app.add_plugins(engine::gltf::GltfPlugin{});
  app.add_systems(engine::Startup, engine::group<setup_scene, setup_assets, setup_ui>());
  // One chain, each system seeing what the ones before it did: the rig
  // acts on what the panel and the keys asked for in the frame before.
  app.add_systems(engine::Update,
                  engine::chain<switch_character, attach_player, populate_masks, collect_bones, reequip, drive_anim,
                                update_equip_transform, gizmo_input, draw_gizmo, orbit_camera, scroll_panel, apply_buttons,
                                highlight_buttons, update_readout, update_pause_label>());
}

}  // namespace devtools::character_debug
