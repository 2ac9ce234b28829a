#pragma once
// The character debug scene's rig: six systems that keep the character on
// screen in step with `Rig`. The character is replaced when asked for, its
// player gets the shared graph with every clip node playing, its bones are
// sorted into the graph's mask groups and listed (the right hand becomes the
// anchor), the equipment hangs on the anchor, and the clip weights follow
// the rig every frame. Which clip shows is a matter of weights alone, so a
// change shows in the next frame and every clip keeps its own running time.

#include <array>
#include <cstddef>
#include <optional>

#include "devtools/character_debug.hpp"
#include "kelvo/engine/animation/clip.hpp"
#include "kelvo/engine/animation/graph.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"

namespace devtools::character_debug {

// The weights of clip `clip`'s whole-body, lower-body and upper-body nodes:
// without the overlay the base clip drives the whole body; with it the base
// clip drives the lower body and the overlay clip the upper body at its
// weight.
std::array<float, 3> clip_weights(const Rig& rig, std::size_t clip);

using CharHierarchy = engine::Query<const engine::Parent*, engine::Has<CharRootTag>>;
using ParentLinks = engine::Query<const engine::Parent*>;

void switch_character(engine::ResMut<Rig> rig, engine::ResMut<Bones> bones,
                      std::optional<engine::Res<CharAssets>> assets, engine::Commands commands);
void attach_player(engine::Query<engine::Entity, engine::Mut<engine::animation::AnimationPlayer>,
                                 engine::Added<engine::animation::AnimationPlayer>>
                       players,
                   CharHierarchy hierarchy, engine::Commands commands, std::optional<engine::Res<CharAssets>> assets,
                   engine::ResMut<Rig> rig);
void populate_masks(engine::Query<const engine::animation::AnimationTarget&, const engine::Name*,
                                  engine::Added<engine::animation::AnimationTarget>>
                        targets,
                    std::optional<engine::Res<CharAssets>> assets,
                    engine::ResMut<engine::Assets<engine::animation::AnimationGraph>> graphs);
void collect_bones(engine::Query<engine::Entity, const engine::Name&, engine::Added<engine::Name>> names,
                   ParentLinks parents, engine::ResMut<Bones> bones, engine::ResMut<Rig> rig);
void reequip(engine::ResMut<Rig> rig, engine::Res<Bones> bones, std::optional<engine::Res<CharAssets>> assets,
             engine::Commands commands);
void drive_anim(engine::ResMut<Rig> rig, std::optional<engine::Res<CharAssets>> assets,
                engine::Query<engine::Mut<engine::animation::AnimationPlayer>> players);

}  // namespace devtools::character_debug
