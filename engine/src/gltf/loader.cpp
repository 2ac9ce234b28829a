/*
 * Turns glTF bytes into labelled assets, then spawns their scenes into the world. The loader
 * parses the bytes into a document and moves images and meshes into the asset store. What remains
 * is shared by every scene asset, together with a table of handles in document order. A system
 * later compares each scene root's handle with the record of what was last spawned there, and
 * replaces the entities when the two differ. The plugin registers the asset types and the loader,
 * and places that system ahead of animation and transform propagation.
 */
#include "kelvo/engine/gltf/loader.hpp"

#include <unordered_set>

#include "kelvo/engine/gltf/animation.hpp"

namespace engine::gltf {

namespace fs = std::filesystem;

// A parse error returns before any asset is labelled. Images come before materials because
// materials hold image handles, and clips are built before the key frames are dropped.
kelvo::Result<Gltf> GltfLoader::load(std::span<const std::uint8_t> bytes, LoadContext& ctx) {
  const fs::path dir = ctx.path().parent_path();
  // parse_gltf hands over paths already confined to the document's folder.
  const SideFileReader read = [&ctx, &dir](const fs::path& rel) -> kelvo::Result<std::vector<std::uint8_t>> {
    // Side files resolve against the document's own folder, so models/a.gltf naming tex/b.png
    // reads models/tex/b.png.
    return ctx.read_bytes(dir / rel);
  };
  auto parsed = parse_gltf(bytes, read);
  if (!parsed) return std::unexpected(parsed.error());
  auto doc = std::make_shared<GltfDocument>(std::move(*parsed));
  auto assets = std::make_shared<GltfAssets>();
  Gltf out;
  // A name labels the first of its kind only; later equal names keep their numbers.
  std::unordered_set<std::string> named;
  // The kind is part of the key, so a mesh and a material may both be called "Body". A call
  // records the name, so ask once per item and keep the answer.
  auto first_name = [&](std::string_view kind, const std::string& name) {
    return !name.empty() && named.insert(fmt::format("{}/{}", kind, name)).second;
  };

  for (std::size_t i = 0; i < doc->images.size(); ++i) {
    out.images.push_back(ctx.add_labeled_asset(fmt::format("Image{}", i), std::move(doc->images[i])));
  }
  // The pixels were moved out above; from here images are reached by handle, and handle i still
  // belongs to document image i.
  doc->images.clear();
  assets->images = out.images;
  for (std::size_t i = 0; i < doc->materials.size(); ++i) {
    const GltfMaterial& m = doc->materials[i];
    const render::Material mat = material_of(m, out.images);
    auto h = ctx.add_labeled_asset(fmt::format("Material{}", i), mat);
    if (first_name("Material", m.name)) {
      // The name label gets its own copy of the material, while the map points at the numbered
      // one.
      ctx.add_labeled_asset(fmt::format("Material/{}", m.name), mat);
      out.named_materials.emplace(m.name, h);
    }
    out.materials.push_back(std::move(h));
  }
  assets->materials = out.materials;
  assets->default_material = ctx.add_labeled_asset("DefaultMaterial", render::Material{});

  for (std::size_t i = 0; i < doc->meshes.size(); ++i) {
    GltfMesh& mesh = doc->meshes[i];
    std::vector<Handle<render::Mesh>> prims;
    for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
      prims.push_back(ctx.add_labeled_asset(fmt::format("Mesh{}/Primitive{}", i, p), std::move(mesh.primitives[p].mesh)));
      // Only the mesh data goes. The primitive entries must stay, because spawning reads their
      // count and material indices.
      mesh.primitives[p].mesh = render::Mesh{};  // the store holds the data now
    }
    // The map copies the handle list here, before the next line moves it away.
    if (first_name("Mesh", mesh.name)) out.named_meshes.emplace(mesh.name, prims);
    out.meshes.push_back(std::move(prims));
  }
  assets->meshes = out.meshes;
  // One set of inverse bind matrices per skin, shared by every instance.
  for (const GltfSkin& skin : doc->skins) {
    assets->skins.push_back(std::make_shared<const render::SkinnedMeshInverseBindposes>(
        render::SkinnedMeshInverseBindposes{skin.inverse_bind_matrices}));
  }

  for (std::size_t i = 0; i < doc->animations.size(); ++i) {
    animation::AnimationClip clip = animation_clip(*doc, i);
    const std::string& name = doc->animations[i].name;
    const bool labelled_by_name = first_name("Animation", name);
    // The clip is copied for its name label first, since the numbered label below takes it by
    // move.
    if (labelled_by_name) ctx.add_labeled_asset(fmt::format("Animation/{}", name), clip);
    auto h = ctx.add_labeled_asset(fmt::format("Animation{}", i), std::move(clip));
    if (labelled_by_name) out.named_animations.emplace(name, h);
    out.animations.push_back(std::move(h));
  }
  // The clips hold the key frames; the scenes only need the animated nodes.
  for (auto& a : doc->animations) {
    for (auto& ch : a.channels) {
      ch.times.clear();
      ch.values.clear();
    }
  }

  // Nothing changes the document or the handle table after this point, so all scenes can share one
  // const copy of each.
  std::shared_ptr<const GltfDocument> shared_doc = doc;
  std::shared_ptr<const GltfAssets> shared_assets = assets;
  for (std::size_t i = 0; i < shared_doc->scenes.size(); ++i) {
    const std::string& name = shared_doc->scenes[i].name;
    GltfSceneAsset scene{name, i, shared_doc, shared_assets};
    if (first_name("Scene", name)) {
      ctx.add_labeled_asset(fmt::format("Scene/{}", name), scene);
      auto h = ctx.add_labeled_asset(fmt::format("Scene{}", i), std::move(scene));
      out.named_scenes.emplace(name, h);
      out.scenes.push_back(std::move(h));
    } else {
      out.scenes.push_back(ctx.add_labeled_asset(fmt::format("Scene{}", i), std::move(scene)));
    }
  }
  // An index past the end leaves the default handle unset; with no scenes at all, the comparison
  // fails for every value.
  if (shared_doc->default_scene < out.scenes.size()) out.default_scene = out.scenes[shared_doc->default_scene];
  return out;
}

// Brings each scene root in line with its handle. The instance component is null until the first
// spawn and afterwards remembers the handle id and the root entities.
void spawn_scene_roots(Query<Entity, const SceneRoot&, const SceneInstance*> roots,
                       Res<Assets<GltfSceneAsset>> scenes, std::optional<Res<AssetServer>> server,
                       Commands commands) {
  for (auto [e, root, spawned] : roots) {
    const Handle<GltfSceneAsset>& handle = root.scene;
    // This also covers a failed load: its id was recorded below, so it is not tried again until
    // the handle changes.
    if (spawned && spawned->scene == handle.id().value) continue;
    const GltfSceneAsset* scene = scenes->get(handle);
    // Waiting here, before the despawn, keeps the old scene in place until the new one is ready.
    // Without a server, a missing asset counts as failed at once.
    if (!scene && server && handle.valid() && (*server)->load_state(handle) != LoadState::Failed) continue;  // still loading
    // A new handle replaces what the previous one spawned; one that failed
    // leaves nothing.
    if (spawned) {
      for (Entity r : spawned->roots) commands.despawn(r);
    }
    SceneInstance inst{handle.id().value, {}, scene == nullptr};
    if (scene && scene->document && scene->assets) {
      // The result is indexed by document node, with PLACEHOLDER for nodes this scene does not
      // reach.
      const auto nodes = spawn_gltf_scene(commands, *scene->document, *scene->assets, scene->index, e);
      if (scene->index < scene->document->scenes.size()) {
        for (std::size_t r : scene->document->scenes[scene->index].roots) {
          if (r < nodes.size() && nodes[r] != PLACEHOLDER) inst.roots.push_back(nodes[r]);
        }
      }
      add_animation_targets(commands, *scene->document, nodes);
    }
    commands.entity(e).insert(std::move(inst));
  }
}

void GltfPlugin::build(App& app) {
  app.init_asset<animation::AnimationClip>();
  app.init_asset<render::Image>();
  app.init_asset<render::Material>();
  app.init_asset<render::Mesh>();
  app.init_asset<GltfSceneAsset>();
  app.init_asset<Gltf>();
  app.register_asset_loader<Gltf>(std::make_shared<GltfLoader>());
  app.add_systems(PostUpdate, system<spawn_scene_roots>()
                                  .in_set(SceneSpawnSystems::Spawn)
                                  .before(animation::AnimationSystems::Advance)
                                  .before(TransformSystems::Propagate));
}

void GltfPlugin::finish(App& app) {
  // Clips need a player; added here, once, so an app may also add it itself.
  if (!app.is_plugin_added<animation::AnimationPlugin>()) app.add_plugins(animation::AnimationPlugin{});
}

}  // namespace engine::gltf
