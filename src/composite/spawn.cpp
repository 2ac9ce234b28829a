/*
 * Turns a composite description into entities. The flat part list is first sorted into roots and
 * child lists, then each root is walked depth first, giving every part reached its transform,
 * parent, optional name and the components of its kind. Model parts also receive a tint wish and a
 * task derived from it, which the tint systems work off later.
 */
#include "composite/spawn.hpp"

#include <fmt/format.h>

#include <vector>

#include "composite/components.hpp"
#include "composite/tint.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/color.hpp"

namespace game::composite {

namespace {

using ::composite::CompositeDef;
using ::composite::PartDef;
using engine::Entity;

// Holds references only, among them one to the child lists local to spawn_composite, so it must
// not outlive that call.
struct Spawn {
  engine::Commands& commands;
  const engine::AssetServer& loader;
  const CompositeDef& def;
  const std::optional<std::string>& palette;
  const std::vector<std::vector<std::size_t>>& children;
};

void insert_kind(const Spawn& s, std::size_t index, engine::EntityCommands part) {
  const PartDef& p = s.def.parts[index];
  // A kind that matches no branch inserts nothing and still compiles, so a new part kind needs its
  // own branch here.
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ::composite::ModelPart>) {
          TintSpec tints = model_tint_spec(s.loader, s.def, index, s.palette);
          // The suffix asks for a scene inside the model, while model_tint_spec loads the whole
          // document under the bare path.
          const auto scene = s.loader.load<engine::gltf::GltfSceneAsset>(kind.model + "#Scene0");
          // Must be built before the insert below moves tints away.
          TintTask task = TintTask::from(tints);
          part.insert(engine::gltf::SceneRoot{scene}, std::move(tints), std::move(task));
        } else if constexpr (std::is_same_v<K, ::composite::LightPart>) {
          // Descriptions give light colours in sRGB; the renderer lights in linear.
          engine::render::PointLight light;
          light.color = {engine::ui::srgb_to_linear(kind.color[0]), engine::ui::srgb_to_linear(kind.color[1]),
                         engine::ui::srgb_to_linear(kind.color[2])};
          light.intensity = kind.intensity;
          light.range = kind.range;
          part.insert(light);
        } else if constexpr (std::is_same_v<K, ::composite::EmitterPart>) {
          part.insert(CompositeEmitter{kind});
        } else if constexpr (std::is_same_v<K, ::composite::SocketPart>) {
          part.insert(CompositeSocket{});
        } else if constexpr (std::is_same_v<K, ::composite::ColliderPart>) {
          part.insert(CompositeCollider{static_cast<std::uint8_t>(kind.shape)});
        } else if constexpr (std::is_same_v<K, ::composite::GroundPart>) {
          part.insert(CompositeGround{kind});
        } else if constexpr (std::is_same_v<K, ::composite::ScatterPart>) {
          part.insert(CompositeScatter{kind});
        }
      },
      p.kind);
}

// Depth first, each part before its children. Recursion is bounded by
// MAX_DEPTH, and a cycle is never reached from a root.
void spawn_part(const Spawn& s, Entity parent, std::size_t index, std::size_t depth) {
  // Depths 0 to 64 are spawned, so a chain can be 65 parts long.
  if (depth > MAX_DEPTH) return;
  const PartDef& p = s.def.parts[index];
  engine::Transform t;
  t.translation = {p.translation[0], p.translation[1], p.translation[2]};
  // The description stores x, y, z, w but glm's constructor takes w first: {0, 0, 0, 1} becomes
  // the identity.
  t.rotation = glm::quat(p.rotation[3], p.rotation[0], p.rotation[1], p.rotation[2]);
  t.scale = {p.scale[0], p.scale[1], p.scale[2]};
  // The index leads from the entity back to its entry in def.parts.
  engine::EntityCommands part =
      s.commands.spawn(CompositePart{index}, t, engine::GlobalTransform{}, engine::Visibility::Inherited,
                       engine::InheritedVisibility{});
  part.set_parent(parent);
  if (!p.name.empty()) part.insert(engine::Name{p.name});
  insert_kind(s, index, part);
  for (const std::size_t child : s.children[index]) spawn_part(s, part, child, depth + 1);
}

}  // namespace

std::string atlas_path(const std::optional<std::string>& texture) {
  return fmt::format("textures/{}.png", texture ? std::string_view(*texture) : DEFAULT_ATLAS);
}

TintSpec model_tint_spec(const engine::AssetServer& loader, const CompositeDef& def, std::size_t index,
                         const std::optional<std::string>& palette) {
  TintSpec wish;
  // The range test comes before the lookup, and get_if gives null for other kinds; either way the
  // empty wish is returned before any load is requested.
  const auto* model = index < def.parts.size() ? std::get_if<::composite::ModelPart>(&def.parts[index].kind) : nullptr;
  if (!model) return wish;
  for (const auto& [material, color] : def.part_tints(index, palette)) wish.tints.emplace_back(material, color);
  wish.model = loader.load<engine::gltf::Gltf>(model->model);
  wish.texture = loader.load<engine::render::Image>(atlas_path(model->texture));
  return wish;
}

void spawn_composite(engine::ChildSpawner& spawner, const engine::AssetServer& loader, const CompositeDef& def,
                     const std::optional<std::string>& palette) {
  const std::size_t n = def.parts.size();
  std::vector<std::vector<std::size_t>> children(n);
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& parent = def.parts[i].parent;
    // A part with no parent, a parent outside the list or itself as parent becomes a root, so it
    // still appears. With four parts whose parents are none, 0, 2 and 9, children[0] is {1} and
    // the roots are 0, 2 and 3. Two parts naming each other land only in each other's lists and
    // are not spawned.
    if (parent && *parent < n && *parent != i) {
      children[*parent].push_back(i);
    } else {
      roots.push_back(i);
    }
  }
  // Spawned even for a description without parts.
  const Entity root =
      spawner.spawn(CompositeOrigin{},
                    engine::Transform::from_translation({-def.origin[0], -def.origin[1], -def.origin[2]}),
                    engine::GlobalTransform{}, engine::Visibility::Inherited, engine::InheritedVisibility{});
  // Built after the lists are complete, because the recursion reads them through this reference.
  const Spawn s{spawner.commands(), loader, def, palette, children};
  for (const std::size_t r : roots) spawn_part(s, root, r, 0);
}

}  // namespace game::composite
