/*
 * Gathers what units are drawn with and publishes it as the UnitAssets resource. setup_unit_assets
 * starts the scene loads, has unit_graph fill one animation graph and note the index of each
 * clip's node, adds the ring built by ring_mesh and ring_material, and inserts the finished struct
 * last. The node indices belong to that one graph, and the per-frame driver uses them to set
 * weights on each rig's player.
 */
#include "units/assets.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "camera/plugin.hpp"

namespace game::units {

namespace {

using engine::animation::AnimationClip;
using engine::animation::AnimationGraph;
using engine::gltf::GltfSceneAsset;

engine::Handle<GltfSceneAsset> scene(engine::AssetServer& server, std::string_view file) {
  return server.load<GltfSceneAsset>(std::string(file) + "#Scene0");
}
engine::Handle<AnimationClip> clip(engine::AssetServer& server, std::string_view file) {
  return server.load<AnimationClip>(std::string(file) + "#Animation0");
}

// Starting from AnimationMask{1} keeps the shift as wide as the mask type. Group 3 gives 8, and a
// group must stay below the mask's bit width.
constexpr engine::animation::AnimationMask mask_of(std::uint32_t group) {
  return engine::animation::AnimationMask{1} << group;
}

// The unit graph with its clips, and where each clip's node went.
UnitAssets unit_graph(engine::AssetServer& server, AnimationGraph& graph) {
  UnitAssets a;
  // The clips all hang directly under the root at weight 1, so the graph itself favours none; the
  // balance comes from the weights set on each player.
  const auto root = graph.root();
  // The whole body first, then the carrying arms over the upper body, then the
  // locomotion clips again for the lower body under them. The asset server
  // hands the same clip to both nodes of a file.
  a.idle_node = graph.add_clip(clip(server, "animations/idle.glb"), 1.0f, root);
  a.walking_node = graph.add_clip(clip(server, "animations/walking.glb"), 1.0f, root);
  a.running_node = graph.add_clip(clip(server, "animations/running.glb"), 1.0f, root);
  a.fight_punching_node = graph.add_clip(clip(server, "animations/fight_punching.glb"), 1.0f, root);
  a.mining_node = graph.add_clip(clip(server, "animations/mining.glb"), 1.0f, root);
  a.digging_node = graph.add_clip(clip(server, "animations/digging.glb"), 1.0f, root);
  a.gathering_node = graph.add_clip(clip(server, "animations/gathering.glb"), 1.0f, root);
  a.carrying_arm_node =
      graph.add_clip_with_mask(clip(server, "animations/carrying_arm_only.glb"), mask_of(MASK_GROUP_BODY), 1.0f, root);
  // The mask names the group a node leaves alone: with the upper group masked out, these three
  // move the legs while the carrying arms hold the upper body.
  a.idle_lower_node = graph.add_clip_with_mask(clip(server, "animations/idle.glb"), mask_of(MASK_GROUP_UPPER), 1.0f, root);
  a.walking_lower_node =
      graph.add_clip_with_mask(clip(server, "animations/walking.glb"), mask_of(MASK_GROUP_UPPER), 1.0f, root);
  a.running_lower_node =
      graph.add_clip_with_mask(clip(server, "animations/running.glb"), mask_of(MASK_GROUP_UPPER), 1.0f, root);
  return a;
}

}  // namespace

engine::render::Mesh ring_mesh() {
  constexpr int SEGMENTS = 32;
  constexpr float INNER = 0.55f, OUTER = 0.7f;
  engine::render::Mesh m;
  std::vector<std::uint32_t> indices;
  // Counting up to and including SEGMENTS makes 33 pairs, 66 vertices, for 32 quads.
  for (int j = 0; j <= SEGMENTS; ++j) {
    // The seam pair repeats the first angle, so its texture coordinate reaches 1.
    const float a = static_cast<float>(j % SEGMENTS) * 2.0f * std::numbers::pi_v<float> / SEGMENTS +
                    std::numbers::pi_v<float> / 2.0f;
    const glm::vec3 d(std::cos(a), std::sin(a), 0.0f);
    const float v = static_cast<float>(j) / SEGMENTS;
    m.positions.push_back(d * INNER);
    m.positions.push_back(d * OUTER);
    m.uv0.emplace_back(0.0f, v);
    m.uv0.emplace_back(1.0f, v);
    m.normals.insert(m.normals.end(), 2, glm::vec3(0.0f, 0.0f, 1.0f));
  }
  for (std::uint32_t j = 0; j < SEGMENTS; ++j) {
    // Pair j holds inner vertex 2j and outer vertex 2j + 1, so quad 0 is the triangles 0, 1, 3 and
    // 3, 2, 0, counter-clockwise seen from +z, where the normals point. The last quad ends at
    // vertex 65 in the seam pair, so no index has to wrap.
    indices.insert(indices.end(), {2 * j, 2 * j + 1, 2 * j + 3, 2 * j + 3, 2 * j + 2, 2 * j});
  }
  m.indices = std::move(indices);
  return m;
}

engine::render::StandardMaterial ring_material() {
  engine::render::StandardMaterial m;
  m.base_color = camera::srgb_to_linear({0.3f, 1.0f, 0.45f, 0.9f});
  m.emissive = glm::vec4(0.2f, 2.5f, 0.6f, 1.0f);
  m.unlit = true;
  // The base colour's alpha of 0.9 needs blending to have an effect.
  m.alpha_mode = engine::render::AlphaMode::Blend;
  // The ring is a flat sheet with no inside, so both faces are drawn and it shows whichever way it
  // is turned.
  m.cull_mode = engine::render::CullMode::None;
  // It lies on the ground: pulled towards the camera so coplanar terrain
  // never covers it.
  m.depth_bias = 100000.0f;
  return m;
}


void setup_unit_assets(engine::ResMut<engine::AssetServer> server,
                       engine::ResMut<engine::Assets<engine::animation::AnimationGraph>> graphs,
                       engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                       engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands) {
  // Asking for assets only queues reads: nothing to mark changed.
  engine::AssetServer& s = server.bypass_change_detection();
  const auto king = scene(s, "models/characters/king.glb");
  const auto male = scene(s, "models/characters/peasant_male.glb");
  const auto female = scene(s, "models/characters/peasant_female.glb");
  AnimationGraph graph;
  // Has to run before the graph is moved into graphs, and before the other fields are set, because
  // it returns a fresh UnitAssets.
  UnitAssets a = unit_graph(s, graph);
  a.king_scene = king;
  a.peasant_male_scene = male;
  a.peasant_female_scene = female;
  a.graph = graphs->add(std::move(graph));
  a.ring_mesh = meshes->add(ring_mesh());
  a.ring_material = materials->add(engine::render::Material::from_standard(ring_material()));
  a.pickaxe_scene = scene(s, "models/instruments/SM_Item_Pickaxe_01.glb");
  a.shovel_scene = scene(s, "models/instruments/SM_Item_Shovel_01.glb");
  a.log_scene = scene(s, "models/nature/trees/SM_Prop_Log_01.glb");
  a.stone_rock_scene = scene(s, "models/nature/rocks/SM_Env_Rock_02.glb");
  a.iron_rock_scene = scene(s, "models/nature/rocks/SM_Env_Rock_04.glb");
  a.box_scene = scene(s, "models/items/misc/SM_Item_Crate_01.glb");
  // Inserted once the handles are all in place; drive_animations returns early while the resource
  // is absent.
  commands.insert_resource(std::move(a));
}

}  // namespace game::units
