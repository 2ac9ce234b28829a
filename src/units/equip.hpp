#pragma once
// What a unit holds in its right hand: a pickaxe or a shovel while it works,
// a model of its load while it carries. The object hangs below the hand bone
// and so follows every animation; it changes the frame the unit's record
// does.

#include <cstdint>
#include <optional>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/protocol/stock.hpp"
#include "units/assets.hpp"
#include "units/registry.hpp"
#include "units/rig.hpp"

namespace game::units {

namespace equip {
inline constexpr std::uint8_t PICKAXE = 0;
inline constexpr std::uint8_t SHOVEL = 1;
inline constexpr std::uint8_t LOG = 2;
inline constexpr std::uint8_t STONE_ROCK = 3;
inline constexpr std::uint8_t IRON_ROCK = 4;
inline constexpr std::uint8_t SUPPLY_BOX = 5;
inline constexpr std::uint8_t NOTHING = 255;
}  // namespace equip

// On a unit entity: the held object (a child of the hand bone) and its kind.
struct Equipped {
  std::optional<engine::Entity> item;
  std::uint8_t kind = equip::NOTHING;
};

// What a unit with this activity and load should hold.
std::uint8_t wanted_equip(std::uint8_t activity, const protocol::Stock& carried);
// Where the object sits below the hand bone, at the held-object scale.
engine::Transform equip_transform(std::uint8_t kind, float equip_scale);
const engine::Handle<engine::gltf::GltfSceneAsset>* equip_scene(const UnitAssets& assets, std::uint8_t kind);

void equip_items(std::optional<engine::Res<UnitAssets>> assets,
                 engine::Query<engine::Entity, const Unit&, const HandBone&, const Equipped*> units,
                 engine::Commands commands);

}  // namespace game::units
