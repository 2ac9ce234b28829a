/*
 * Builds entities from a parsed glTF document and the asset handles that go with it. The spawning
 * code is written once as templates over a small spawner, so the same walk can act on a world
 * directly or go through commands. It goes down from the scene's roots, notes the entity made for
 * each node, and queues skinned primitives. Joints are looked up only after the whole walk.
 * Handles are matched to the document by position, so the asset tables must keep the document's
 * order.
 */
#include "kelvo/engine/gltf/scene.hpp"

#include "kelvo/base/log.hpp"

namespace engine::gltf {

// Copies the plain material values and fills the texture slots with handles. A missing index, or
// one out of range such as 3 with three images, gives an empty handle instead of an error.
render::Material material_of(const GltfMaterial& m, const std::vector<Handle<render::Image>>& images) {
  auto image = [&](const std::optional<std::size_t>& i) -> Handle<render::Image> {
    if (!i || *i >= images.size()) return {};
    return images[*i];
  };
  render::StandardMaterial s = m.material;
  s.base_color_texture = image(m.base_color_texture);
  s.emissive_texture = image(m.emissive_texture);
  s.metallic_roughness_texture = image(m.metallic_roughness_texture);
  s.normal_map_texture = image(m.normal_map_texture);
  s.occlusion_texture = image(m.occlusion_texture);
  return render::Material::from_standard(s);
}

// Adds copies of the document's data straight to the world's stores, leaving the document intact.
// Each returned list runs parallel to its list in the document.
GltfAssets add_gltf_assets(World& world, const GltfDocument& doc) {
  GltfAssets out;
  auto* images = world.resource_mut<Assets<render::Image>>();
  auto* materials = world.resource_mut<Assets<render::Material>>();
  auto* meshes = world.resource_mut<Assets<render::Mesh>>();
  // With these empty tables a scene still spawns its nodes, but no primitives, since every mesh
  // index is then out of range.
  if (!images || !materials || !meshes) return out;  // no render plugin: nothing to draw with
  for (const auto& img : doc.images) out.images.push_back(images->add(img));
  // Needs the image handles from the line above, as materials refer to images by index.
  for (const auto& m : doc.materials) out.materials.push_back(materials->add(material_of(m, out.images)));
  out.default_material = materials->add(render::Material{});
  for (const auto& mesh : doc.meshes) {
    std::vector<Handle<render::Mesh>> prims;
    for (const auto& p : mesh.primitives) prims.push_back(meshes->add(p.mesh));
    out.meshes.push_back(std::move(prims));
  }
  for (const auto& skin : doc.skins) {
    out.skins.push_back(std::make_shared<const render::SkinnedMeshInverseBindposes>(
        render::SkinnedMeshInverseBindposes{skin.inverse_bind_matrices}));
  }
  return out;
}

namespace {

constinit kelvo::log::Logger logger("engine::gltf");

// The same scene spawns into a world at once or through commands.
struct WorldSpawner {
  World& world;
  template <class... C>
  Entity spawn(C&&... components) {
    return world.spawn(std::forward<C>(components)...);
  }
  void set_parent(Entity child, Entity parent) { world.set_parent(child, parent); }
  template <class C>
  void insert(Entity e, C&& component) {
    world.insert(e, std::forward<C>(component));
  }
};

// Offers the same three operations as WorldSpawner, which is all the templates below rely on.
// Spawning must hand back an entity at once, because children and joints refer to it.
struct CommandSpawner {
  Commands& commands;
  template <class... C>
  Entity spawn(C&&... components) {
    return commands.spawn(std::forward<C>(components)...);
  }
  void set_parent(Entity child, Entity parent) { commands.entity(child).set_parent(parent); }
  template <class C>
  void insert(Entity e, C&& component) {
    commands.entity(e).insert(std::forward<C>(component));
  }
};

// `skinned`: primitives waiting for their skin's joints, which may be spawned
// after them.
template <class Spawner>
void spawn_node(Spawner& out, const GltfDocument& doc, const GltfAssets& assets, std::size_t index, Entity parent,
                std::vector<Entity>& nodes, std::vector<std::pair<Entity, std::size_t>>& skinned) {
  // The index is used unchecked, so roots and children must name existing nodes.
  const GltfNode& n = doc.nodes[index];
  Transform t;
  t.translation = n.translation;
  t.rotation = n.rotation;
  t.scale = n.scale;
  const Entity e = out.spawn(Name(n.name), t, GlobalTransform{}, Visibility::Inherited, InheritedVisibility{});
  out.set_parent(e, parent);
  // Recorded by document index, so that skins and animation targets can find the entity later.
  nodes[index] = e;
  // Both tables are checked because the assets may hold fewer meshes than the document, for
  // example none when the stores were missing.
  if (n.mesh && *n.mesh < doc.meshes.size() && *n.mesh < assets.meshes.size()) {
    const auto& prims = doc.meshes[*n.mesh].primitives;
    for (std::size_t p = 0; p < prims.size() && p < assets.meshes[*n.mesh].size(); ++p) {
      // Used when the primitive names no material or one out of range.
      Handle<render::Material> mat = assets.default_material;
      if (prims[p].material && *prims[p].material < assets.materials.size()) mat = assets.materials[*prims[p].material];
      // Each primitive becomes its own child entity, as it pairs one mesh with one material. Its
      // identity transform leaves placement to the node above it.
      const Entity pe = out.spawn(Name(doc.meshes[*n.mesh].name), Transform{}, GlobalTransform{}, Visibility::Inherited,
                                  InheritedVisibility{}, render::Mesh3d{assets.meshes[*n.mesh][p]},
                                  render::MeshMaterial3d{mat});
      out.set_parent(pe, e);
      if (n.skin) skinned.emplace_back(pe, *n.skin);
    }
  }
  // Children come last because they need this node's entity as their parent.
  for (std::size_t c : n.children) spawn_node(out, doc, assets, c, e, nodes, skinned);
}

// Second pass, run once all nodes of the scene have entities. A primitive whose skin index is out
// of range simply gets no skin component.
template <class Spawner>
void attach_skins(Spawner& out, const GltfDocument& doc, const GltfAssets& assets, const std::vector<Entity>& nodes,
                  const std::vector<std::pair<Entity, std::size_t>>& skinned) {
  for (const auto& [prim, skin_index] : skinned) {
    if (skin_index >= doc.skins.size()) continue;
    render::SkinnedMesh skin;
    // Assets built without their skins get them per instance.
    skin.inverse_bindposes = skin_index < assets.skins.size()
                                 ? assets.skins[skin_index]
                                 : std::make_shared<const render::SkinnedMeshInverseBindposes>(
                                       render::SkinnedMeshInverseBindposes{doc.skins[skin_index].inverse_bind_matrices});
    // A skin is attached whole or not at all. With joints 4, 7 and 9 and no entity for 7, leaving
    // it out would pair joint 9 with the matrix meant for 7.
    bool complete = true;
    for (std::size_t j : doc.skins[skin_index].joints) {
      if (j >= nodes.size() || nodes[j] == PLACEHOLDER) {
        complete = false;
        break;
      }
      skin.joints.push_back(nodes[j]);
    }
    if (!complete) {
      logger
          ->warn("skin {} names a joint outside the instantiated scene; its mesh stays in bind pose", skin_index);
      continue;
    }
    out.insert(prim, std::move(skin));
  }
}

// Returns one slot per document node, not per scene node. In a document of five nodes where the
// scene reaches 0 and 2, slots 1, 3 and 4 stay PLACEHOLDER. A scene index out of range spawns
// nothing and returns only placeholders.
template <class Spawner>
std::vector<Entity> spawn_scene(Spawner& out, const GltfDocument& doc, const GltfAssets& assets, std::size_t scene,
                                Entity parent) {
  std::vector<Entity> nodes(doc.nodes.size(), PLACEHOLDER);
  if (scene >= doc.scenes.size()) return nodes;
  // The document was checked to be a forest: each node is reached once.
  std::vector<std::pair<Entity, std::size_t>> skinned;
  for (std::size_t r : doc.scenes[scene].roots) spawn_node(out, doc, assets, r, parent, nodes, skinned);
  // Must follow the loop over all roots, since a joint may sit under a later root than the mesh it
  // moves.
  attach_skins(out, doc, assets, nodes, skinned);
  return nodes;
}

}  // namespace

std::vector<Entity> spawn_gltf_scene(World& world, const GltfDocument& doc, const GltfAssets& assets, std::size_t scene,
                                     Entity parent) {
  WorldSpawner out{world};
  return spawn_scene(out, doc, assets, scene, parent);
}

std::vector<Entity> spawn_gltf_scene(Commands& commands, const GltfDocument& doc, const GltfAssets& assets,
                                     std::size_t scene, Entity parent) {
  CommandSpawner out{commands};
  return spawn_scene(out, doc, assets, scene, parent);
}

// Spawns a fresh root and the scene beneath it, using the document's default when no scene is
// given. If the index is out of range, the result is a lone root with an empty name. The node list
// is dropped; call spawn_gltf_scene directly when entities are needed by node index.
Entity instantiate_gltf_scene(World& world, const GltfDocument& doc, const GltfAssets& assets,
                              std::optional<std::size_t> scene) {
  const std::size_t s = scene.value_or(doc.default_scene);
  const Entity root = world.spawn(Name(s < doc.scenes.size() ? doc.scenes[s].name : std::string()), Transform{},
                                  GlobalTransform{}, Visibility::Inherited, InheritedVisibility{});
  spawn_gltf_scene(world, doc, assets, s, root);
  return root;
}

}  // namespace engine::gltf
