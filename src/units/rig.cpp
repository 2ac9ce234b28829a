/*
 * Sorts bones into mask groups by name and ties a spawned character's parts to its rig root. Two
 * of the systems start from a newly added player or name, climb the parents with `rig_of`, and
 * leave a link on the root through commands. The mask system needs no root: it writes bone targets
 * straight into the one graph that the rigs share.
 */
#include "units/rig.hpp"

#include <array>

namespace game::units {

namespace {

constexpr std::array<std::string_view, 17> UPPER_NAMES = {
    "head",       "eyes",       "Hand_L",     "Hand_R",     "neck_01",    "spine_03",    "eyebrows",     "ik_hand_l",
    "ik_hand_r",  "clavicle_l", "clavicle_r", "UpperArm_L", "UpperArm_R", "lowerarm_l", "lowerarm_r", "ik_hand_gun",
    "ik_hand_root"};

}  // namespace

// Whole names are tried first, then the "spine_02" exception, then the finger prefixes; what is
// left falls to the body group. So "neck_01" and "thumb_01_l" give the upper group, "spine_01" the
// body.
std::optional<std::uint32_t> classify_bone(std::string_view name) {
  for (std::string_view n : UPPER_NAMES)
    if (name == n) return MASK_GROUP_UPPER;
  if (name == "spine_02") return std::nullopt;
  for (std::string_view prefix : {"finger_", "indexFinger_", "thumb_"})
    if (name.starts_with(prefix)) return MASK_GROUP_UPPER;
  return MASK_GROUP_BODY;
}

// A suffix test, so a prefix before the name does no harm: "rig:RightHand" matches, while
// "ik_hand_r" fails on its lower-case letters.
bool is_right_hand(std::string_view name) { return name.ends_with("Hand_R") || name.ends_with("RightHand"); }

std::optional<engine::Entity> rig_of(engine::Entity e, const RigHierarchy& hierarchy) {
  // Bounded: a broken parent chain must not hang the frame.
  for (int depth = 0; depth < 256; ++depth) {
    auto node = hierarchy.get(e);
    if (!node) return std::nullopt;
    auto [parent, has_rig, rig] = *node;
    // Tested before the parent, so a rig root without a parent is still found, and a call on the
    // root itself returns it.
    if (has_rig) return e;
    if (!parent) return std::nullopt;
    e = parent->entity;
  }
  return std::nullopt;
}

void attach_rig_players(
    std::optional<engine::Res<UnitAssets>> assets,
    engine::Query<engine::Entity, engine::Mut<engine::animation::AnimationPlayer>,
                  engine::Added<engine::animation::AnimationPlayer>>
        players,
    RigHierarchy hierarchy, engine::Commands commands) {
  if (!assets) return;
  const UnitAssets& a = **assets;
  for (auto [e, player] : players) {
    const std::optional<engine::Entity> rig = rig_of(e, hierarchy);
    if (!rig) continue;
    auto node = hierarchy.get(*rig);
    const AnimRig* settings = node ? std::get<2>(*node) : nullptr;
    commands.entity(e).insert(engine::animation::AnimationGraphHandle{a.graph});
    // Idle starts at full weight and the loops below at zero, so the first pose is plain idle
    // until the weights are moved.
    player->start(a.idle_node).repeat().set_weight(1.0f);
    if (!settings || !settings->idle_only) {
      // Every looping clip runs from the start; the driver only moves their
      // weights and speeds. The punch is played on demand.
      for (auto n : {a.walking_node, a.running_node, a.mining_node, a.digging_node, a.gathering_node,
                     a.carrying_arm_node, a.idle_lower_node, a.walking_lower_node, a.running_lower_node}) {
        player->start(n).repeat().set_weight(0.0f);
      }
    }
    // The link goes on the root, not on the player's own entity, so a system holding the unit
    // reaches its player without searching the scene.
    commands.entity(*rig).insert(RigPlayer{e});
  }
}

void resolve_hand_bones(engine::Query<engine::Entity, const engine::Name&, engine::Added<engine::Name>> names,
                        RigHierarchy hierarchy, engine::Commands commands) {
  for (auto [e, name] : names) {
    if (!is_right_hand(name.as_str())) continue;
    if (const std::optional<engine::Entity> rig = rig_of(e, hierarchy)) commands.entity(*rig).insert(HandBone{e});
  }
}

void populate_anim_masks(
    std::optional<engine::Res<UnitAssets>> assets,
    engine::ResMut<engine::Assets<engine::animation::AnimationGraph>> graphs,
    engine::Query<const engine::animation::AnimationTarget&, const engine::Name*,
                  engine::Added<engine::animation::AnimationTarget>>
        targets) {
  if (!assets || targets.is_empty()) return;
  // Looked up without marking: the graph counts as modified only when a
  // target is sorted into it.
  if (!graphs.read().contains((*assets)->graph.id())) return;
  engine::animation::AnimationGraph* graph = graphs->get_mut((*assets)->graph);
  for (auto [target, name] : targets) {
    if (!name) continue;
    // A bone without a group, "spine_02", is left out of both masks.
    if (const std::optional<std::uint32_t> group = classify_bone(name->as_str())) {
      graph->add_target_to_mask_group(target.id, *group);
    }
  }
}

}  // namespace game::units
