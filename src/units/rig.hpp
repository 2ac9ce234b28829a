#pragma once
// Unit rigs: a character scene spawned under an entity marked `AnimRig`.
// When its parts show up, three systems wire them: the animation player gets
// the shared unit graph with every looping clip started (`RigPlayer` on the
// rig root says where the player is), the right-hand bone is found
// (`HandBone`, where tools and loads go), and each new bone joins its mask
// group of the shared graph by its name.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvo/engine/animation/clip.hpp"
#include "kelvo/engine/animation/graph.hpp"
#include "kelvo/engine/app.hpp"
#include "units/assets.hpp"

namespace game::units {

// On the root entity of a character (a unit, or the king at the capital).
struct AnimRig {
  bool idle_only = false;  // plays idle only (the capital's king)
};
// On the rig root: the entity holding the rig's animation player.
struct RigPlayer {
  engine::Entity player;
};
// On the rig root: the rig's right-hand bone.
struct HandBone {
  engine::Entity bone;
};

// The mask group of a bone name (`MASK_GROUP_BODY` or `MASK_GROUP_UPPER`);
// none for "spine_02", which every clip moves. Names compare byte for byte.
std::optional<std::uint32_t> classify_bone(std::string_view name);
// Whether a bone is the right hand where held objects go ("…Hand_R",
// "…RightHand"; case-sensitive).
bool is_right_hand(std::string_view name);

// The hierarchy as the rig systems read it.
using RigHierarchy = engine::Query<const engine::Parent*, engine::Has<AnimRig>, const AnimRig*>;
// The rig root at or above `e`: the first entity up the parent chain that
// carries `AnimRig`.
std::optional<engine::Entity> rig_of(engine::Entity e, const RigHierarchy& hierarchy);

void attach_rig_players(
    std::optional<engine::Res<UnitAssets>> assets,
    engine::Query<engine::Entity, engine::Mut<engine::animation::AnimationPlayer>,
                  engine::Added<engine::animation::AnimationPlayer>>
        players,
    RigHierarchy hierarchy, engine::Commands commands);
void resolve_hand_bones(engine::Query<engine::Entity, const engine::Name&, engine::Added<engine::Name>> names,
                        RigHierarchy hierarchy, engine::Commands commands);
void populate_anim_masks(
    std::optional<engine::Res<UnitAssets>> assets,
    engine::ResMut<engine::Assets<engine::animation::AnimationGraph>> graphs,
    engine::Query<const engine::animation::AnimationTarget&, const engine::Name*,
                  engine::Added<engine::animation::AnimationTarget>>
        targets);

}  // namespace game::units
