// Felling in the frame: the server's cuts and regrowth into the felled set,
// the trees reported felled this frame toppled, "/treepick", and the falls
// and stumps run to their end.

#include <limits>
#include <mutex>
#include <unordered_set>
#include <variant>
#include <vector>

#include "kelvo/base/log.hpp"
#include "planet/world_data.hpp"
#include "trees/plugin.hpp"

namespace trees {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::trees");

// A chord between unit vectors: about 382 units on the surface.
constexpr float PICK_RADIUS = 0.03f;

struct Felling {
  planet::Tree tree;
  engine::Entity entity;
  engine::Transform transform;
};

void fell(engine::Commands& commands, const std::optional<engine::Res<materials::TreeMaterialHandle>>& material,
          const planet::TreeModelMeshes& meshes, const Felling& f, float now) {
  if (material) spawn_felled_tree(commands, **material, meshes, f.tree, f.transform, now);
  commands.despawn(f.entity);
}

}  // namespace

void apply_server_cuts(engine::MessageReader<game::TreesMsg> messages,
                       std::optional<engine::Res<materials::TreeMaterialHandle>> material,
                       engine::Res<planet::TreeModelMeshes> models, engine::Res<engine::Time> time, FellQuery trees,
                       engine::Commands commands) {
  if (messages.is_empty()) return;
  std::unordered_set<std::uint64_t> felled_now, regrown_now;
  bool reset = false;
  for (const game::TreesMsg& m : messages.read()) {
    if (std::holds_alternative<game::TreesMsg::Reset>(m.msg)) {
      reset = true;
    } else if (const auto* f = std::get_if<game::TreesMsg::Felled>(&m.msg)) {
      for (protocol::TreeId id : f->cells) felled_now.insert(protocol::id_value(id));
    } else if (const auto* r = std::get_if<game::TreesMsg::Regrown>(&m.msg)) {
      for (protocol::TreeId id : r->cells) regrown_now.insert(protocol::id_value(id));
    }
  }
  // Reset, regrowth, felling, whatever their order within the frame: a join's
  // reset never wipes the felled trees that follow it.
  planet::FelledTrees& set = planet::FELLED_TREES;
  if (reset) {
    std::unique_lock lock(set.mutex);
    set.keys.clear();
  }
  if (!regrown_now.empty()) {
    std::unique_lock lock(set.mutex);
    for (std::uint64_t id : regrown_now) set.keys.erase(id);
  }
  if (felled_now.empty()) return;
  {
    std::unique_lock lock(set.mutex);
    set.keys.insert(felled_now.begin(), felled_now.end());
  }
  const auto now = static_cast<float>(time->elapsed_secs());
  // No index from id to entity: one walk over the trees, only in a frame that
  // fells. It runs here rather than on the compute pool, whose threads the
  // chunk builds keep busy for tens of milliseconds at a time; waiting there
  // would stall the frame far longer than the walk takes.
  std::vector<Felling> found;
  for (auto [entity, tree, transform] : trees) {
    if (felled_now.contains(tree.id)) found.push_back(Felling{tree, entity, transform});
  }
  for (const Felling& f : found) fell(commands, material, *models, f, now);
}

void chop_input(engine::MessageReader<game::ConsoleCommand> console, engine::Res<camera::OrbitCam> cam,
                std::optional<engine::Res<materials::TreeMaterialHandle>> material,
                engine::Res<planet::TreeModelMeshes> models, engine::Res<engine::Time> time, FellQuery trees,
                engine::Commands commands) {
  bool picked = false;
  // One pick a frame; a second line waits for the next frame.
  for (const game::ConsoleCommand& c : console.read()) {
    if (c.get_if<game::ConsoleCommand::TreePick>()) {
      picked = true;
      break;
    }
  }
  if (!picked) return;
  const glm::vec3 focus(camera::direction_of(cam->lat, cam->lon));
  float best = std::numeric_limits<float>::infinity();
  std::optional<Felling> nearest;
  for (auto [entity, tree, transform] : trees) {
    const float d = glm::length(normalize_or_zero(transform.translation) - focus);
    if (d < best) {
      best = d;
      nearest = Felling{tree, entity, transform};
    }
  }
  if (!nearest || !(best < PICK_RADIUS)) {
    logger->info("nessun albero abbastanza vicino da tagliare");
    return;
  }
  {
    planet::FelledTrees& set = planet::FELLED_TREES;
    std::unique_lock lock(set.mutex);
    set.keys.insert(nearest->tree.id);
  }
  fell(commands, material, *models, *nearest, static_cast<float>(time->elapsed_secs()));
  logger->info("albero abbattuto");
}

void fall_animation(engine::Res<engine::Time> time,
                    engine::Query<engine::Entity, engine::Mut<FallingTree>, engine::Mut<engine::Transform>> falling,
                    engine::Query<engine::Entity, const StumpDecay&> stumps, engine::Commands commands) {
  const float dt = time->delta_secs();
  const auto now = static_cast<float>(time->elapsed_secs());
  for (auto [entity, fall, transform] : falling) {
    if (fall.read().angle < fall.read().max_angle) {
      advance_fall(*fall, *transform, dt);
    } else if (now >= fall.read().remove_at) {
      // Only once lying: a copy never vanishes mid-fall.
      commands.despawn(entity);
    }
  }
  for (auto [entity, stump] : stumps) {
    if (now >= stump.remove_at) commands.despawn(entity);
  }
}

}  // namespace trees
