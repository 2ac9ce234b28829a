/*
 * Gives the meshes below a model part materials derived from their imported ones, shared through
 * one cache. apply_tint_tasks waits for the model, maps material labels to glTF names, then walks
 * the part: a mesh is resolved to a name and source, matched to a tint and pointed at a cached or
 * newly made copy. The job goes once a run meets at least one mesh and leaves none pending.
 * retint_respawned gives a finished part its job back when a mesh without SourceMat appears below
 * it.
 */
#include "composite/tint.hpp"

#include <cmath>

namespace game::composite {

namespace {

using engine::Entity;
using engine::render::Material;
using engine::render::MeshMaterial3d;

// Depth first with an explicit stack; nested parts are left to their own
// jobs. `visit` returns false to stop the walk.
template <class Parts, class Visit>
void walk_part(Entity part, const engine::Query<const engine::Children&>& children, const Parts& parts,
               std::vector<Entity>& stack, Visit visit) {
  // Replacing the contents also discards what a walk that stopped early left behind, so callers
  // can reuse one stack. The starting part is visited too: only children are tested against
  // `parts`.
  stack.assign(1, part);
  while (!stack.empty()) {
    const Entity e = stack.back();
    stack.pop_back();
    if (const engine::Children* c = children.get(e)) {
      for (const Entity child : *c) {
        if (!parts.contains(child)) stack.push_back(child);
      }
    }
    if (!visit(e)) return;
  }
}

// The label of an asset path ("file.glb#Material0" gives "Material0").
std::optional<std::string> label_of(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const auto hash = path->find('#');
  if (hash == std::string::npos) return std::nullopt;
  return path->substr(hash + 1);
}

}  // namespace

std::size_t TintKeyHash::operator()(const TintKey& k) const {
  std::size_t h = std::hash<std::uint64_t>{}(k.source);
  auto mix = [&h](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  for (const std::uint32_t c : k.color) mix(c);
  // An absent texture mixes in 0 and id 0 mixes in 1, so the two differ here; keys whose hashes
  // collide are still told apart by their equality.
  mix(k.texture ? *k.texture + 1 : 0);
  return h;
}

std::uint32_t quantize_channel(float c) {
  // NaN has to be caught before the cast, as converting it to an integer is undefined. Fractions
  // are cut off: 0.6 gives 614.4 and 0.6001 gives 614.5, so both become 614 and share a key.
  if (std::isnan(c)) return 0;
  return static_cast<std::uint32_t>(std::min(std::max(c, 0.0f), 4.0f) * 1024.0f);
}

std::array<std::uint32_t, 4> quantize_color(const TintColor& c) {
  return {quantize_channel(c[0]), quantize_channel(c[1]), quantize_channel(c[2]), quantize_channel(c[3])};
}

std::string_view strip_std(std::string_view label) {
  if (label.size() >= 4 && label.ends_with("/std")) label.remove_suffix(4);
  return label;
}

void apply_tint_tasks(engine::Query<Entity, const TintTask&> tasks, engine::Query<const engine::Children&> children,
                      engine::Query<const SourceMat&> sources, engine::Query<Entity, engine::With<CompositePart>> parts,
                      engine::Query<engine::Mut<MeshMaterial3d>> meshes, engine::Res<engine::Assets<engine::gltf::Gltf>> gltfs,
                      engine::Res<engine::AssetServer> server, engine::ResMut<engine::Assets<Material>> materials,
                      engine::ResMut<TintCache> cache, engine::Commands commands) {
  std::vector<Entity> stack;
  std::unordered_map<std::string, std::string> labels;
  for (auto [part, task] : tasks) {
    const engine::gltf::Gltf* gltf = gltfs->get(task.model);
    if (!gltf) continue;
    // Labels such as "Material0" can recur in different files, so the table is rebuilt for each
    // job's model.
    labels.clear();
    for (const auto& [name, handle] : gltf->named_materials) {
      if (auto label = label_of(server->path_of(handle.id().value))) labels.emplace(std::move(*label), name);
    }
    bool handled = false;
    bool pending = false;
    walk_part(part, children, parts, stack, [&](Entity m) {
      auto mesh = meshes.get(m);
      if (!mesh) return true;
      const engine::Handle<Material> current = mesh->read().handle;
      // Stays false while no mesh has appeared below the part, which keeps the job for a later
      // run.
      handled = true;
      std::string name;
      engine::Handle<Material> source;
      if (const SourceMat* known = sources.get(m)) {
        name = known->name;
        source = known->source;
      } else {
        const auto label = label_of(server->path_of(current.id().value));
        if (!label) {
          // Made at run time: nothing says which glTF material it is.
          pending = true;
          return true;
        }
        const std::string_view key = strip_std(*label);
        const auto named = labels.find(std::string(key));
        name = named != labels.end() ? named->second : std::string(key);
        source = current;
        commands.entity(m).insert(SourceMat{name, source});
      }
      const TintColor* color = nullptr;
      for (const auto& [material, c] : task.tints) {
        if (material == name) {
          color = &c;
          break;
        }
      }
      if (!color && !task.texture) {
        if (current != source) mesh->set_if_neq(MeshMaterial3d{source});
        return true;
      }
      // A tint with only a texture keeps the default NO_COLOR channels, which no quantised colour
      // reaches (the highest is 4096), so the two kinds of key stay distinct.
      TintKey key{source.id().value, color ? quantize_color(*color) : TintKey{}.color,
                  task.texture ? std::optional(task.texture->id().value) : std::nullopt};
      engine::Handle<Material> derived;
      if (const auto hit = cache->materials.find(key); hit != cache->materials.end()) {
        derived = hit->second;
      } else {
        const Material* original = materials->get(source);
        if (!original) {
          // The walk goes on to the other meshes, and the job is kept so that this one is tried
          // again.
          pending = true;
          return true;
        }
        Material copy = *original;
        // The colour is written unquantised, so later tints that fall on the same key show the
        // colour of the one that made the entry.
        if (color) copy.standard.base_color = glm::vec4((*color)[0], (*color)[1], (*color)[2], (*color)[3]);
        if (task.texture) copy.standard.base_color_texture = *task.texture;
        derived = materials->add(std::move(copy));
        cache->materials.emplace(key, derived);
      }
      if (current != derived) mesh->set_if_neq(MeshMaterial3d{derived});
      return true;
    });
    if (handled && !pending) commands.entity(part).remove<TintTask>();
  }
}

void retint_respawned(engine::Query<Entity, const TintSpec&, engine::Without<TintTask>> wanted_tints,
                      engine::Query<const engine::Children&> children,
                      engine::Query<Entity, engine::With<CompositePart>> parts,
                      engine::Query<Entity, engine::With<MeshMaterial3d>> meshes,
                      engine::Query<Entity, engine::With<SourceMat>> resolved, engine::Commands commands) {
  std::vector<Entity> stack;
  for (auto [part, wanted] : wanted_tints) {
    bool fresh = false;
    walk_part(part, children, parts, stack, [&](Entity m) {
      // Overwritten at each entity, but the walk stops at the first true, so the final value tells
      // whether an unresolved mesh was found.
      fresh = meshes.contains(m) && !resolved.contains(m);
      return !fresh;
    });
    if (fresh) commands.entity(part).insert(TintTask::from(wanted));
  }
}

}  // namespace game::composite
