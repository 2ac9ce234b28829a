#pragma once
// The character debug scene: one of the game's characters on a ground disc
// under a fixed light, playing any of its clips (optionally one more layered
// on the upper body), holding a tool or prop on a chosen bone whose placement
// the developer tunes and copies as text. Nothing here is saved; it runs as
// its own application (`--character`).
//
// Work between the systems goes through the pending flags of `Rig`: the
// panel and the bone collection raise them, and the system that does the
// work clears its own flag.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "camera/plugin.hpp"
#include "kelvo/engine/animation/graph.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/transform.hpp"

namespace devtools::character_debug {

struct NamedFile {
  std::string_view name;
  std::string_view file;  // empty: no model
};

// The three characters, nine clips and six equipment choices the scene
// offers; the panel shows the same names in the same order.
inline constexpr std::array<NamedFile, 3> CHARACTERS = {{
    {"Re", "models/characters/king.glb"},
    {"Popolano M", "models/characters/peasant_male.glb"},
    {"Popolana F", "models/characters/peasant_female.glb"},
}};
inline constexpr std::array<NamedFile, 9> CLIPS = {{
    {"Idle", "animations/idle.glb"},
    {"Walk", "animations/walking.glb"},
    {"Run", "animations/running.glb"},
    {"Punch", "animations/fight_punching.glb"},
    {"Mining", "animations/mining.glb"},
    {"Digging", "animations/digging.glb"},
    {"Gathering", "animations/gathering.glb"},
    {"Carry(arm)", "animations/carrying_arm_only.glb"},
    {"Turn R", "animations/90_deg_right_turn.glb"},
}};
inline constexpr std::array<NamedFile, 6> ITEMS = {{
    {"None", ""},
    {"Pickaxe", "models/instruments/SM_Item_Pickaxe_01.glb"},
    {"Shovel", "models/instruments/SM_Item_Shovel_01.glb"},
    {"Log", "models/nature/trees/SM_Prop_Log_01.glb"},
    {"Rock Stone", "models/nature/rocks/SM_Env_Rock_02.glb"},
    {"Rock Iron", "models/nature/rocks/SM_Env_Rock_04.glb"},
}};

// Resource: the state of the debug rig.
struct Rig {
  std::size_t character = 0;     // into CHARACTERS ("Re")
  std::size_t clip = 0;          // base clip, into CLIPS ("Idle")
  std::size_t item = 1;          // into ITEMS ("Pickaxe")
  std::size_t overlay_clip = 7;  // upper-body clip ("Carry(arm)")
  float overlay_weight = 1.0f;   // 0..1
  bool overlay_on = false;
  bool paused = false;         // asked for by the user
  bool player_paused = false;  // last applied to the animation player
  glm::vec3 equip_translation{0.0f};  // in the anchor bone's space
  glm::quat equip_rotation{1.0f, 0.0f, 0.0f, 0.0f};
  float equip_scale = 100.0f;  // never below 0.01
  std::uint8_t axis = 1;        // 0 X, 1 Y, 2 Z
  std::uint8_t gizmo_mode = 0;  // 0 MOVE, 1 ROT, 2 SCALE
  bool dragging = false;
  std::optional<engine::Entity> char_root;
  std::optional<engine::Entity> player;
  std::optional<engine::Entity> equipped;
  bool respawn_pending = true;
  bool anchor_pending = true;
  bool equip_pending = false;
};

// Resource: the current character's bones as they appeared; a name occurs once.
struct Bones {
  std::vector<std::pair<std::string, engine::Entity>> list;
  std::size_t selected = 0;  // the anchor bone, into `list`
};

// Resource: the orbit camera around the character.
struct DebugCam {
  float yaw = 0.6f;    // radians about +Y
  float pitch = 0.3f;  // radians; positive looks down
  float distance = 2.4f;
  glm::vec3 focus{0.0f, 0.55f, 0.0f};
};

// Resource: what the scene loads, asked for once at start-up.
struct CharAssets {
  std::vector<std::pair<std::string, engine::Handle<engine::gltf::GltfSceneAsset>>> characters;
  // Per clip: its whole-body, lower-body and upper-body nodes of `graph`.
  std::vector<std::array<engine::animation::AnimationNodeIndex, 3>> clip_nodes;
  std::vector<std::pair<std::string, std::optional<engine::Handle<engine::gltf::GltfSceneAsset>>>> items;
  engine::Handle<engine::animation::AnimationGraph> graph;
};

// Markers.
struct CharRootTag {};
struct GroundTag {};

// Light and ground of the scene.
inline constexpr float AMBIENT_BRIGHTNESS = 700.0f;
inline constexpr float SUN_LUX = 10'000.0f;
inline constexpr glm::vec3 SUN_DIRECTION{-2.0f, -5.0f, -3.0f};  // normalised where used
inline constexpr float GROUND_RADIUS = 4.0f;
inline constexpr int GROUND_SEGMENTS = 32;
inline constexpr glm::vec4 GROUND_SRGB{0.18f, 0.19f, 0.22f, 1.0f};
inline constexpr float GROUND_ROUGHNESS = 0.95f;
// The application's clear colour, sRGB.
inline constexpr glm::vec4 CLEAR_SRGB = camera::TOOL_CLEAR_SRGB;

// Where the camera of `cam` stands and how it is turned: R = Ry(yaw)·Rx(−pitch)
// carries (0, 0, distance) from the focus, then it looks at the focus, +Y up.
engine::Transform camera_transform(const DebugCam& cam);

// A flat disc in the XY plane facing +Z: a centre and `segments` rim vertices.
engine::render::Mesh disc_mesh(float radius, int segments);

// The graph every character shares: under the root, for each clip, its
// whole-body node, its lower-body node (upper-body mask group excluded) and
// its upper-body node (lower-body group excluded), all at weight 1.
CharAssets load_char_assets(engine::AssetServer& server, engine::animation::AnimationGraph& graph);

void setup_scene(engine::Res<DebugCam> cam, std::optional<engine::Res<camera::ClearColor>> clear,
                 engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                 engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands);
void setup_assets(engine::ResMut<engine::AssetServer> server,
                  engine::ResMut<engine::Assets<engine::animation::AnimationGraph>> graphs, engine::Commands commands);

// The scene's resources (kept when already there), its light, and its
// start-up and per-frame systems.
struct CharacterDebugPlugin {
  void build(engine::App& app);
};

}  // namespace devtools::character_debug
