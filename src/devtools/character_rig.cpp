/*
 * Carries out the requests left in `Rig`: replaces the character scene, gathers its bones, hangs
 * the equipment on one and blends the clips. switch_character spawns a scene and empties the old
 * state; as the scene's entities appear, attach_player, populate_masks and collect_bones pick them
 * up through their `Added` filters. collect_bones then selects the right hand and raises
 * `equip_pending`, on which reequip acts. drive_anim takes over once attach_player has recorded a
 * player. The pending flags stay raised until their work can be done, so the steps may spread over
 * several frames.
 */
#include "devtools/character_rig.hpp"

#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "units/rig.hpp"
#include "veins/scale.hpp"

namespace devtools::character_debug {

namespace {

// Bounded walks: a broken parent chain must not hang the frame.
constexpr int MAX_DEPTH = 256;

}  // namespace

// One weight for each of a clip's three graph nodes: the first plays alone while the layer is off,
// the other two are base and overlay while it is on. With clip 2 as base, clip 4 as overlay and
// weight 0.6, clip 2 gets {0, 1, 0}, clip 4 gets {0, 0, 0.6} and the rest get zeros. A clip chosen
// for both gets {0, 1, 0.6}.
std::array<float, 3> clip_weights(const Rig& rig, std::size_t clip) {
  const float base = clip == rig.clip ? 1.0f : 0.0f;
  if (!rig.overlay_on) return {base, 0.0f, 0.0f};
  return {0.0f, base, clip == rig.overlay_clip ? rig.overlay_weight : 0.0f};
}

void switch_character(engine::ResMut<Rig> rig, engine::ResMut<Bones> bones,
                      std::optional<engine::Res<CharAssets>> assets, engine::Commands commands) {
  // The request waits here until the assets exist. The check goes through read() so that an idle
  // frame does not mark `Rig` as changed.
  if (!assets || !rig.read().respawn_pending) return;
  Rig& r = *rig;
  r.respawn_pending = false;
  // The scene, its bones and player, and the equipment under a bone go together.
  if (r.char_root) commands.despawn(*r.char_root);
  // These ids now refer to despawned entities. Left in place, `equipped` would be despawned a
  // second time by reequip and `player` looked up in vain by drive_anim.
  r.char_root.reset();
  r.player.reset();
  r.equipped.reset();
  // An empty list also holds reequip back, since index 0 is then out of range, until bones of the
  // new scene arrive.
  bones->list.clear();
  bones->selected = 0;
  r.anchor_pending = true;
  engine::Transform t;
  t.scale = glm::vec3(game::veins::unit_scale());
  r.char_root = commands
                    .spawn(CharRootTag{}, engine::gltf::SceneRoot{(*assets)->characters.at(r.character).second}, t,
                           engine::GlobalTransform(t), engine::Visibility::Inherited)
                    .id();
}

// Finds the animation player that belongs to the character by walking up from each new player to
// the tagged root; players elsewhere in the world are ignored.
void attach_player(engine::Query<engine::Entity, engine::Mut<engine::animation::AnimationPlayer>,
                                 engine::Added<engine::animation::AnimationPlayer>>
                       players,
                   CharHierarchy hierarchy, engine::Commands commands, std::optional<engine::Res<CharAssets>> assets,
                   engine::ResMut<Rig> rig) {
  if (!assets) return;
  const CharAssets& a = **assets;
  for (auto [e, player] : players) {
    bool under_root = false;
    engine::Entity at = e;
    for (int depth = 0; depth < MAX_DEPTH; ++depth) {
      auto node = hierarchy.get(at);
      if (!node) break;
      auto [parent, is_root] = *node;
      if (is_root) {
        under_root = true;
        break;
      }
      if (!parent) break;
      at = parent->entity;
    }
    if (!under_root) continue;
    commands.entity(e).insert(engine::animation::AnimationGraphHandle{a.graph});
    // All nodes are started once, looping and silent. From then on drive_anim only shifts weights,
    // so switching clips restarts nothing.
    for (const auto& nodes : a.clip_nodes)
      for (const auto n : nodes) player->start(n).repeat().set_weight(0.0f);
    rig->player = e;
    // The new player is running, whatever the last one was doing. If the rig is paused, drive_anim
    // sees the mismatch and pauses this one.
    rig->player_paused = false;
  }
}

// Sorts new animation targets into the graph's mask groups by bone name. A target without a name,
// or with one that classify_bone does not place, joins no group.
void populate_masks(engine::Query<const engine::animation::AnimationTarget&, const engine::Name*,
                                  engine::Added<engine::animation::AnimationTarget>>
                        targets,
                    std::optional<engine::Res<CharAssets>> assets,
                    engine::ResMut<engine::Assets<engine::animation::AnimationGraph>> graphs) {
  if (targets.is_empty() || !assets) return;
  // Looked up without marking: the graph counts as modified only when a
  // target is sorted into it.
  if (!graphs.read().contains((*assets)->graph.id())) return;
  engine::animation::AnimationGraph* graph = graphs->get_mut((*assets)->graph);
  for (auto [target, name] : targets) {
    if (!name) continue;
    if (const auto group = game::units::classify_bone(name->as_str())) graph->add_target_to_mask_group(target.id, *group);
  }
}

// Adds newly named nodes below the character root to the bone list, in the order they are met, and
// picks the first anchor.
void collect_bones(engine::Query<engine::Entity, const engine::Name&, engine::Added<engine::Name>> names,
                   ParentLinks parents, engine::ResMut<Bones> bones, engine::ResMut<Rig> rig) {
  if (!rig.read().char_root) return;
  const engine::Entity root = *rig.read().char_root;
  const std::optional<engine::Entity> equipped = rig.read().equipped;
  for (auto [e, name] : names) {
    bool accepted = false;
    engine::Entity at = e;
    for (int depth = 0; depth < MAX_DEPTH; ++depth) {
      // The equipment's own named nodes sit under the character too, but
      // they are never bones.
      if (equipped && at == *equipped) break;
      if (at == root) {
        accepted = true;
        break;
      }
      auto node = parents.get(at);
      if (!node) break;
      const engine::Parent* parent = *node;
      if (!parent) break;
      at = parent->entity;
    }
    if (!accepted) continue;
    const std::string& text = name.as_str();
    bool known = false;
    // Names are unique in the list: the first entity with a name keeps it and later ones are
    // dropped.
    for (const auto& [n, entity] : bones.read().list) known = known || n == text;
    if (known) continue;
    bones->list.emplace_back(text, e);
    // Only the first right-hand bone after a character switch is selected automatically; clearing
    // the flag keeps later matches from overriding a choice made in the panel.
    if (rig.read().anchor_pending && game::units::is_right_hand(text)) {
      bones->selected = bones.read().list.size() - 1;
      rig->anchor_pending = false;
      rig->equip_pending = true;
    }
  }
}

void reequip(engine::ResMut<Rig> rig, engine::Res<Bones> bones, std::optional<engine::Res<CharAssets>> assets,
             engine::Commands commands) {
  // An out-of-range selection leaves the request standing, so it is served once the bone exists.
  if (!assets || !rig.read().equip_pending || bones->selected >= bones->list.size()) return;
  Rig& r = *rig;
  r.equip_pending = false;
  if (r.equipped) commands.despawn(*r.equipped);
  r.equipped.reset();
  const auto& scene = (*assets)->items.at(r.item).second;
  // An item may have no scene, which means empty hands: the old equipment is already gone and
  // nothing replaces it.
  if (!scene) return;
  engine::Transform t;
  // Starting from the current placement shows the item in the right spot from its first frame. The
  // values are relative to the bone, which becomes the parent below.
  t.translation = r.equip_translation;
  t.rotation = r.equip_rotation;
  t.scale = glm::vec3(r.equip_scale);
  r.equipped = commands
                   .spawn(engine::gltf::SceneRoot{*scene}, t, engine::GlobalTransform(t), engine::Visibility::Inherited)
                   .set_parent(bones->list[bones->selected].second)
                   .id();
}

void drive_anim(engine::ResMut<Rig> rig, std::optional<engine::Res<CharAssets>> assets,
                engine::Query<engine::Mut<engine::animation::AnimationPlayer>> players) {
  if (!assets || !rig.read().player) return;
  auto found = players.get(*rig.read().player);
  if (!found) return;
  engine::Mut<engine::animation::AnimationPlayer>& player = *found;
  // `paused` is what the user wants, `player_paused` what the player was last told. Comparing them
  // sends pause_all and resume_all once per change rather than every frame.
  if (rig.read().paused) {
    if (!rig.read().player_paused) {
      player->pause_all();
      rig->player_paused = true;
    }
    // Weights stay as they were while paused.
    return;
  }
  if (rig.read().player_paused) {
    player->resume_all();
    rig->player_paused = false;
  }
  engine::animation::AnimationPlayer& p = *player;
  const CharAssets& a = **assets;
  // Weights are written for all clips, so the one just left drops to zero in the same pass that
  // raises the new one. A node with no running animation is skipped.
  for (std::size_t i = 0; i < a.clip_nodes.size(); ++i) {
    const std::array<float, 3> w = clip_weights(rig.read(), i);
    for (std::size_t k = 0; k < 3; ++k)
      if (auto* anim = p.animation_mut(a.clip_nodes[i][k])) anim->set_weight(w[k]);
  }
}

}  // namespace devtools::character_debug
