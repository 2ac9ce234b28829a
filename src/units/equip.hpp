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

// The code of a hand object, one of `equip::`.
using EquipKind = std::uint8_t;
namespace equip {
inline constexpr EquipKind PICKAXE = 0;
inline constexpr EquipKind SHOVEL = 1;
inline constexpr EquipKind LOG = 2;
inline constexpr EquipKind STONE_ROCK = 3;
inline constexpr EquipKind IRON_ROCK = 4;
inline constexpr EquipKind SUPPLY_BOX = 5;
inline constexpr EquipKind NOTHING = 255;
}  // namespace equip

// On a unit entity: the held object (a child of the hand bone) and its kind.
struct Equipped {
  std::optional<engine::Entity> item;
  EquipKind kind = equip::NOTHING;
};

// What a unit with this activity and load should hold.
EquipKind wanted_equip(std::uint8_t activity, const protocol::Stock& carried);
// Where the object sits below the hand bone, at the held-object scale.
engine::Transform equip_transform(EquipKind kind, float equip_scale);
const engine::Handle<engine::gltf::GltfSceneAsset>* equip_scene(const UnitAssets& assets, EquipKind kind);

void equip_items(std::optional<engine::Res<UnitAssets>> assets,
                 engine::Query<engine::Entity, const Unit&, const HandBone&, const Equipped*> units,
                 engine::Commands commands);

}  // namespace game::units
