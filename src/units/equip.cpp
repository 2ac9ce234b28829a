/*
 * Keeps the item in a unit's hand in step with its activity and load. For each unit with a hand
 * bone, `equip_items` works out the wanted kind and compares it with the kind stored in
 * `Equipped`; on a difference it removes the old item and hangs a new scene under the bone.
 * `Equipped` is the memory between runs, so it must be written on each change.
 */
#include "units/equip.hpp"

#include "veins/scale.hpp"

namespace game::units {

// For activities 6 and 8 the first entry of the load alone decides: 12 wood followed by 3 stone
// shows a log. A resource without a model of its own shows the box.
EquipKind wanted_equip(std::uint8_t activity, const protocol::Stock& carried) {
  switch (activity) {
    case 2:
    case 3: return equip::PICKAXE;
    case 4: return equip::SHOVEL;
    case 6:
    case 8: {
      if (carried.entries.empty()) return equip::NOTHING;
      switch (carried.entries.front().resource) {
        case protocol::Resource::Clay:
        case protocol::Resource::Stone: return equip::STONE_ROCK;
        case protocol::Resource::IronOre: return equip::IRON_ROCK;
        case protocol::Resource::Wood: return equip::LOG;
        default: return equip::SUPPLY_BOX;
      }
    }
    default: return equip::NOTHING;
  }
}

// `e` multiplies the scale of each item. The log and box offsets contain the same factor, so they
// grow with the model: at `e` = 1 the log moves by -6.5 along z and the box by 9 along y. The
// tools' offsets stay fixed.
engine::Transform equip_transform(EquipKind kind, float e) {
  // Below a hand bone in centimetres: these were fitted to where the art's
  // own models have their grip.
  auto placed = [](float s, glm::vec3 t, glm::quat q) {
    engine::Transform out;
    out.translation = t;
    out.rotation = q;
    out.scale = glm::vec3(s);
    return out;
  };
  // The quaternion constructor takes w first, here and in the fitted rotations below.
  const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
  switch (kind) {
    case equip::PICKAXE:
      return placed(100.0f * e, {-5.5714f, 3.6715f, 1.4655f}, glm::quat(-0.75474f, -0.02771f, 0.02069f, -0.65512f));
    case equip::SHOVEL:
      return placed(100.0f * e, {-80.3656f, -31.1568f, -132.5617f},
                    glm::quat(-0.67543f, -0.61863f, -0.39911f, -0.0425f));
    case equip::LOG: return placed(25.0f * e, {0.0f, 0.0f, -0.26f * 25.0f * e}, identity);
    case equip::STONE_ROCK: return placed(150.0f * e, glm::vec3(0.0f), identity);
    case equip::IRON_ROCK: return placed(115.0f * e, glm::vec3(0.0f), identity);
    case equip::SUPPLY_BOX: return placed(60.0f * e, {0.0f, 0.15f * 60.0f * e, 0.0f}, identity);
    default: return engine::Transform{};
  }
}

// The pointer leads into `a` itself, so it is good only while the assets are. Null means there is
// nothing to hold.
const engine::Handle<engine::gltf::GltfSceneAsset>* equip_scene(const UnitAssets& a, EquipKind kind) {
  switch (kind) {
    case equip::PICKAXE: return &a.pickaxe_scene;
    case equip::SHOVEL: return &a.shovel_scene;
    case equip::LOG: return &a.log_scene;
    case equip::STONE_ROCK: return &a.stone_rock_scene;
    case equip::IRON_ROCK: return &a.iron_rock_scene;
    case equip::SUPPLY_BOX: return &a.box_scene;
    default: return nullptr;
  }
}

void equip_items(std::optional<engine::Res<UnitAssets>> assets,
                 engine::Query<engine::Entity, const Unit&, const HandBone&, const Equipped*> units,
                 engine::Commands commands) {
  if (!assets) return;
  const float e = veins::equip_scale();
  for (auto [entity, unit, hand, held] : units) {
    const EquipKind wanted = wanted_equip(unit.record.activity.value, unit.record.carried);
    // A unit that never held anything has no `Equipped` and counts as holding nothing.
    const EquipKind now = held ? held->kind : equip::NOTHING;
    if (wanted == now) continue;
    if (held && held->item) commands.despawn(*held->item);
    const engine::Handle<engine::gltf::GltfSceneAsset>* scene = equip_scene(**assets, wanted);
    if (!scene) {
      // Overwrites the old record, so the item despawned above is not despawned again on the next
      // change.
      commands.entity(entity).insert(Equipped{std::nullopt, equip::NOTHING});
      continue;
    }
    const engine::Entity item =
        commands.spawn(engine::gltf::SceneRoot{*scene}, equip_transform(wanted, e), engine::Visibility::Inherited)
            .set_parent(hand.bone)
            .id();
    commands.entity(entity).insert(Equipped{item, wanted});
  }
}

}  // namespace game::units
