/*
 * Keeps the planet's chunks in step with the camera, frame by frame. A level-of-detail walk fills
 * the render set and puts a Building entry in the chunk store for each missing chunk; a later
 * system turns the finished task into a Ready entry with its entities and height grid, or into an
 * Empty one. Tree layers wait in a queue of their own and are attached to the Ready entry
 * afterwards. The store, the height grids and the render set are shared by these systems, so the
 * order of the Update chain matters: settings change first, then chunks are chosen, built, shown
 * and finally evicted.
 */
#include "planet/plugin.hpp"

#include <algorithm>
#include <shared_mutex>

#include <glm/gtc/quaternion.hpp>

#include "kelvo/base/log.hpp"
#include "planet/build.hpp"
#include "planet/lod.hpp"
#include "planet/material.hpp"
#include "planet/probe.hpp"
#include "planet/task.hpp"
#include "window/screenshot.hpp"

namespace planet {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::planet");

// One distance for each foliage level from 0 to 4: trees farther from the eye than this are
// spawned with a card instead of a full mesh.
constexpr float IMPOSTOR_DISTANCE[] = {90.0f, 120.0f, 170.0f, 220.0f, 280.0f};
// The age and size rules pass over levels 0 to 2, so a coarse chunk, once built, stays until every
// chunk is dropped.
constexpr std::uint8_t LOWEST_EVICTABLE = 3;
constexpr float AGE_LIMIT = 30.0f;
// Above this count the size rule evicts down to SIZE_TARGET, not just below the limit, so that it
// doesn't have to run again at the very next chunk.
constexpr std::size_t SIZE_LIMIT = 3600;
constexpr float SIZE_RULE_AGE = 6.0f;
constexpr std::size_t SIZE_TARGET = 3000;

using engine::render::Mesh3d;
using engine::render::MeshMaterial3d;
using engine::render::NotShadowCaster;

// Every chunk entity starts Hidden, because a chunk can be finished when it is no longer in the
// render set; apply_visibility is what shows it. With shadows it also gets the terrain's draw
// rank, without them it is marked as casting none.
engine::Entity spawn_chunk_entity(engine::Commands& commands, engine::Handle<engine::render::Mesh> mesh,
                                  const engine::Handle<engine::render::Material>& material, bool shadows) {
  if (shadows) {
    return commands
        .spawn(engine::Transform{}, engine::GlobalTransform{}, Mesh3d{std::move(mesh)}, MeshMaterial3d{material},
               engine::Visibility::Hidden, engine::render::DrawRank{TERRAIN_DRAW_RANK})
        .id();
  }
  return commands
      .spawn(engine::Transform{}, engine::GlobalTransform{}, Mesh3d{std::move(mesh)}, MeshMaterial3d{material},
             engine::Visibility::Hidden, NotShadowCaster{})
      .id();
}

// The terrain entity exists for every Ready chunk, the other three only for some. For trees the
// entity is the root that the single trees are parented to.
void despawn_ready(const Ready& r, engine::Commands& commands) {
  commands.despawn(r.terrain);
  if (r.water) commands.despawn(*r.water);
  if (r.rivers) commands.despawn(*r.rivers);
  if (r.trees) commands.despawn(*r.trees);
}

// The rotation whose local X, Y and Z axes are the given ones.
glm::quat rotation_of(const glm::vec3& x, const glm::vec3& y, const glm::vec3& z) {
  // The vectors become the matrix columns. The conversion holds only for a pure rotation: unit
  // axes, at right angles, with z equal to x cross y.
  return glm::quat_cast(glm::mat3(x, y, z));
}

}  // namespace

// Levels above 4 share the last entry: foliage 7 reads index 4 and gives 280.
float impostor_distance(std::uint8_t foliage) { return IMPOSTOR_DISTANCE[std::min<std::size_t>(foliage, 4)]; }

// An unknown key is no error and changes nothing. The entities are despawned before the erase
// because r points into the entry that the erase destroys.
void evict_chunk(ChunkStore& store, TerrainHeights& heights, const ChunkKey& key, engine::Commands& commands) {
  auto it = store.chunks.find(key);
  if (it == store.chunks.end()) return;
  heights.grids.erase(key);
  if (const Ready* r = std::get_if<Ready>(&it->second.state)) despawn_ready(*r, commands);
  store.chunks.erase(it);
}

// The tree queue is not touched here: a layer left in it is discarded when it is popped and its
// chunk is gone or not Ready.
void drop_all_chunks(ChunkStore& store, TerrainHeights& heights, engine::Commands& commands) {
  heights.grids.clear();
  for (auto& [key, entry] : store.chunks) {
    if (const Ready* r = std::get_if<Ready>(&entry.state)) despawn_ready(*r, commands);
  }
  // Dropping a Building entry's task cancels its build.
  store.chunks.clear();
}

void sync_graphics(engine::MessageReader<graphics::GraphicsChanged> changes, engine::Res<net::Settings> settings,
                   engine::ResMut<PlanetConfig> config, engine::ResMut<ChunkStore> store,
                   engine::ResMut<TerrainHeights> heights, engine::ResMut<PendingTreeLayers> pending,
                   engine::Local<bool> applied, engine::Commands commands) {
  bool changed = false;
  // The loop reads every message instead of stopping at the first match, so several changes in one
  // frame lead to one rebuild.
  for (const graphics::GraphicsChanged& c : changes.read()) changed |= c.rebuild_terrain;
  // The first run goes on even without a message, so that the config takes the saved terrain level
  // before any chunk is built. That first pass drops nothing unless a rebuild was also asked for.
  if (!changed && *applied) return;
  *applied = true;
  *config = lod_config(config.read(), settings->graphics.terrain);
  if (!changed) return;
  // These layers belong to chunks that are dropped on the next line.
  pending->layers.clear();
  drop_all_chunks(*store, *heights, commands);
}

void tune_exaggeration(engine::MessageReader<game::ConsoleCommand> commands_in, engine::ResMut<PlanetConfig> config,
                       engine::ResMut<ChunkStore> store, engine::ResMut<TerrainHeights> heights,
                       engine::ResMut<net::Settings> settings, engine::Commands commands) {
  using C = game::ConsoleCommand;
  // Gathers the need for a rebuild over all the commands of the frame: an exaggeration and a tree
  // scale sent together drop the chunks once, after both values are set.
  bool rebuild = false;
  for (const C& c : commands_in.read()) {
    if (const auto* e = c.get_if<C::Exaggeration>()) {
      logger->info(set_exaggeration(*config, e->value));
      rebuild = true;
    } else if (const auto* r = c.get_if<C::RiverScale>()) {
      logger->info(set_river_scale(*config, r->value));
      rebuild = true;
    } else if (const auto* t = c.get_if<C::TreeScale>()) {
      logger->info(set_tree_scale(*config, t->value));
      rebuild = true;
    } else if (const auto* f = c.get_if<C::Foliage>()) {
      // The graphics change detection sends GraphicsChanged for the new
      // level, and the rebuild follows from it.
      const std::string reply = set_foliage(settings->graphics, f->level);
      // The save has to follow set_foliage, or the old level would be written.
      net::Settings::save(settings.read());
      logger->info(reply);
    }
  }
  if (rebuild) drop_all_chunks(*store, *heights, commands);
}

// Only the flags change here. The chunks stay loaded, and apply_visibility, later in the same
// chain, hides or shows their entities.
void toggle_layers(engine::MessageReader<game::ConsoleCommand> commands_in, engine::ResMut<LayerToggles> toggles) {
  for (const game::ConsoleCommand& c : commands_in.read()) {
    if (const auto* l = c.get_if<game::ConsoleCommand::Layer>()) toggle_layer(*toggles, l->layer);
  }
}

void drive_lod(engine::Res<PlanetConfig> config, engine::Res<camera::OrbitCam> cam, engine::Res<engine::Time> time,
               engine::Res<net::Settings> settings, engine::Res<TerrainMaterial>,
               engine::Res<engine::AsyncComputeTaskPool> pool, std::optional<engine::Res<GameTimeSource>> clock,
               std::optional<engine::Res<WorldSource>> source, engine::ResMut<ChunkStore> store,
               engine::ResMut<RenderSet> render_set) {
  const camera::CamBasis b = camera::basis(*cam);
  // The eye in planet-centred coordinates: the focus point on the sphere, moved back by the orbit
  // distance. It is kept in double precision for the walk and narrowed only for the build inputs.
  const glm::dvec3 eye = b.focus_dir * RADIUS + b.back * cam->distance;
  const auto now = static_cast<float>(time->elapsed_secs());

  // The walk needs to know what was drawn last frame while the new set is still empty. The clear
  // makes the moved-from set certainly empty.
  std::unordered_set<ChunkKey, ChunkKeyHash> previous = std::move(render_set->keys);
  render_set->keys.clear();
  LodWalk walk;
  walk.store = &store.read();
  walk.config = &*config;
  walk.previous_draw = &previous;
  walk.set_camera(eye, cam->distance);
  walk_planet(walk);

  render_set->keys.reserve(walk.draw.size());
  render_set->keys.insert(walk.draw.begin(), walk.draw.end());
  auto& chunks = store->chunks;
  for (const ChunkKey& k : walk.visited_ready) {
    // Renewing the time on every ready chunk the walk visits keeps it from the eviction rules,
    // even if it isn't drawn itself.
    if (auto it = chunks.find(k); it != chunks.end()) it->second.last_seen = now;
  }
  // A chunk whose build gave nothing stays wanted by the walk but never
  // comes: only those still to start or under way count.
  render_set->wanted = static_cast<std::size_t>(std::ranges::count_if(walk.build, [&](const ChunkKey& k) {
    const auto it = chunks.find(k);
    // With five keys in the build list, two not in the store, one Building and two Empty, wanted
    // is 3.
    return it == chunks.end() || std::holds_alternative<Building>(it->second.state);
  }));
  if (walk.build.empty()) return;

  // The inputs are filled once and shared by all the builds of this frame; only the key changes
  // from one to the next.
  BuildInputs in;
  in.exaggeration = config->exaggeration;
  in.river_scale = config->river_scale;
  in.tree_scale = config->tree_scale;
  // With no clock resource, or one without a function, the season is that of time zero.
  in.season = season_value(clock && (*clock)->seconds ? (*clock)->seconds() : 0.0);
  in.eye = glm::vec3(eye);
  in.tree_range = tree_range(settings->graphics.foliage);
  in.tree_cap = tree_cap(settings->graphics.foliage);
  const BuildWorld world = source && (*source)->get ? (*source)->get() : BuildWorld::process();
  for (const ChunkKey& k : walk.build) {
    // An entry already in the store, Building or Empty, isn't built a second time. Since its time
    // is renewed while the walk wants it, a failed chunk isn't retried each frame: it must first
    // be evicted or dropped.
    if (auto it = chunks.find(k); it != chunks.end()) {
      it->second.last_seen = now;
      continue;
    }
    in.key = k;
    chunks.emplace(k, ChunkEntry{Building{chunk_task(*pool, in, world)}, now});
  }
}

void poll_chunk_tasks(engine::ResMut<ChunkStore> store, engine::Res<TerrainMaterial> material,
                      std::optional<engine::Res<materials::WaterMaterialHandle>> water,
                      std::optional<engine::Res<materials::RiverMaterialHandle>> river,
                      engine::ResMut<PendingTreeLayers> pending, engine::ResMut<TerrainHeights> heights,
                      engine::ResMut<engine::Assets<engine::render::Mesh>> meshes, engine::Commands commands) {
  // States are replaced in place and no entry is added or removed, so the iteration stays valid.
  // The store is marked as changed only once a task has finished, not on every frame that merely
  // polls.
  for (auto& [key, entry] : store.bypass_change_detection().chunks) {
    Building* b = std::get_if<Building>(&entry.state);
    if (!b) continue;
    // The outcome has three layers: no value while the build is running, then an error or a
    // result, and a result that may itself hold no chunk. Both an error and a missing chunk leave
    // the entry Empty.
    auto outcome = b->task.poll();
    if (!outcome) continue;
    store.set_changed();
    if (!*outcome) {
      logger->warn("costruzione del chunk {}/{}/{},{} fallita: {}", key.face, key.level, key.x, key.y,
                   outcome->error().chain());
      // This destroys the task that b points to, so b must not be used afterwards.
      entry.state = Empty{};
      continue;
    }
    if (!**outcome) {
      entry.state = Empty{};
      continue;
    }
    ChunkBuild build = std::move(***outcome);
    // Grids are added here and removed with their chunk, so the height lookups cover just the
    // Ready chunks.
    heights->grids.insert_or_assign(key, std::move(build.heights));
    Ready ready;
    ready.shell = build.shell;
    ready.terrain = spawn_chunk_entity(commands, meshes->add(chunk_mesh(std::move(build.terrain))), material->handle, true);
    // Water and rivers need both geometry from the build and their material resource. Without
    // either, the chunk becomes Ready with that entity left unset.
    if (build.water && water) {
      ready.water = spawn_chunk_entity(commands, meshes->add(chunk_mesh(std::move(*build.water))), (*water)->handle, false);
    }
    if (build.rivers && river) {
      ready.rivers = spawn_chunk_entity(commands, meshes->add(chunk_mesh(std::move(*build.rivers))), (*river)->handle, false);
    }
    // Spawning a whole wood here could make the frame long, so the layer is queued and the Ready
    // entry starts without a tree root.
    if (build.trees) pending->layers.emplace_back(key, std::move(*build.trees));
    entry.state = ready;
  }
}

void spawn_pending_tree_layers(engine::ResMut<PendingTreeLayers> pending, engine::ResMut<ChunkStore> store,
                               std::optional<engine::Res<materials::TreeMaterialHandle>> material,
                               std::optional<engine::Res<TreeModelMeshes>> models, engine::Res<net::Settings> settings,
                               engine::Res<camera::OrbitCam> cam, engine::Commands commands) {
  if (pending.read().layers.empty()) return;
  const camera::CamBasis b = camera::basis(*cam);
  const glm::vec3 eye(b.focus_dir * RADIUS + b.back * cam->distance);
  const float d = impostor_distance(settings->graphics.foliage);
  const float d2 = d * d;
  // The budget is checked between layers, never inside one, so a frame can go over it. With two
  // layers of 500 trees the first leaves 300, the second is still spawned whole, and then the loop
  // stops.
  std::uint64_t budget = TREE_BUDGET;
  auto& layers = pending->layers;
  while (budget > 0 && !layers.empty()) {
    // Taken from the back, so the layer queued last is spawned first. It is moved out before the
    // pop destroys its slot.
    auto [key, layer] = std::move(layers.back());
    layers.pop_back();
    auto it = store.read().chunks.find(key);
    if (it == store.read().chunks.end()) continue;
    const Ready* ready = std::get_if<Ready>(&it->second.state);
    // A chunk that already has a tree root keeps it: a second one would replace the first in the
    // entry, and nothing could then despawn or hide the first.
    if (!ready || ready->trees) continue;
    const bool meshes_ready = models && !(*models)->meshes.empty() && material;
    if (meshes_ready) {
      const TreeModelMeshes& m = **models;
      // A layer built before a felling may be spawned after it, and nothing
      // would fell its tree again: the spawn leaves out what is felled now,
      // and what a building's site has cleared meanwhile.
      FelledTrees& felled = FELLED_TREES;
      FelledTrees& cleared = CLEARED_TREES;
      // Both locks are held while the whole layer is spawned, so neither set can change between
      // one tree and the next. They are shared, so other readers aren't blocked.
      std::shared_lock felled_lock(felled.mutex);
      std::shared_lock cleared_lock(cleared.mutex);
      // The trees inherit their visibility from this root, so one switch shows or hides the
      // chunk's whole wood.
      const engine::Entity root =
          commands.spawn(TreeChunkRoot{}, engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Hidden).id();
      for (const TreePoint& p : layer.points) {
        if (felled.keys.contains(p.cell_key) || cleared.keys.contains(p.cell_key)) continue;
        // The winter model is used only in a winter layer and only for points whose thin is 0; the
        // others keep their usual model.
        const bool alt = layer.winter && p.thin == 0;
        const std::uint16_t model = alt ? p.winter_model : p.model;
        const glm::vec3 to = p.position - eye;
        // Squared lengths spare a square root per tree. At foliage level 2 the limit is 170
        // squared, 28900: a tree 180 away gives 32400 and gets a card.
        const bool far = glm::dot(to, to) > d2;
        const auto& list = far ? m.cards : m.meshes;
        if (model >= list.size() || !list[model].valid()) continue;
        const glm::vec3 x(p.facing);
        // x cross up gives the third axis of a right-handed frame. If the two are parallel the
        // length is zero, and the guard below avoids dividing by it.
        glm::vec3 z = glm::cross(x, p.up);
        const float zl = glm::length(z);
        z = zl > 0.0f && std::isfinite(zl) ? z / zl : glm::vec3(0.0f);
        engine::Transform t;
        t.translation = p.position;
        t.rotation = rotation_of(x, p.up, z);
        // The fourth component of facing carries the tree's uniform scale, the first three its X
        // axis.
        t.scale = glm::vec3(p.facing.w);
        const engine::render::Aabb box = model < m.bounds.size() ? m.bounds[model] : engine::render::Aabb{};
        commands
            .spawn(t, engine::GlobalTransform{}, Mesh3d{list[model]}, MeshMaterial3d{(*material)->handle}, box,
                   NotShadowCaster{}, engine::Visibility::Inherited,
                   Tree{p.cell_key, {p.model, p.winter_model}, p.thin != 0, static_cast<std::uint8_t>(alt ? 1 : 0), far})
            .set_parent(root);
      }
      // Recorded even if every point was left out, so that the layer counts as done. From here on
      // apply_visibility and despawn_ready can reach the root.
      std::get<Ready>(store->chunks.at(key).state).trees = root;
    }
    // An empty layer costs 1, so a long run of them still ends the loop. The min keeps the
    // unsigned budget from wrapping below zero.
    budget -= std::min<std::uint64_t>(budget, std::max<std::uint64_t>(layer.points.size(), 1));
  }
}

void apply_visibility(engine::Res<ChunkStore> store, engine::Res<RenderSet> render_set,
                      engine::Res<LayerToggles> toggles, engine::Query<engine::Mut<engine::Visibility>> visibility) {
  auto set = [&](engine::Entity e, bool shown) {
    // The value is written only when it differs, so unchanged entities aren't marked as changed
    // every frame.
    if (auto v = visibility.get(e)) v->set_if_neq(shown ? engine::Visibility::Visible : engine::Visibility::Hidden);
  };
  for (const auto& [key, entry] : store->chunks) {
    const Ready* r = std::get_if<Ready>(&entry.state);
    if (!r) continue;
    // A loaded chunk outside the render set is hidden, not removed, and can be shown again without
    // a new build.
    const bool drawn = render_set->keys.contains(key);
    set(r->terrain, drawn && toggles->terrain);
    if (r->water) set(*r->water, drawn && toggles->water);
    if (r->rivers) set(*r->rivers, drawn && toggles->river);
    if (r->trees) set(*r->trees, drawn && toggles->trees);
  }
}

std::vector<ChunkKey> stale_chunks(const ChunkStore& store, const RenderSet& drawn, float now) {
  std::vector<std::pair<float, ChunkKey>> found;
  for (const auto& [key, entry] : store.chunks) {
    if (key.level < LOWEST_EVICTABLE || std::holds_alternative<Building>(entry.state)) continue;
    // The limit itself doesn't count: at time 100 a chunk last seen at 94 stays, one last seen at
    // 93.5 is a candidate.
    if (!(now - entry.last_seen > SIZE_RULE_AGE) || drawn.keys.contains(key)) continue;
    found.emplace_back(entry.last_seen, key);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ChunkKey> out;
  out.reserve(found.size());
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

void evict_stale_chunks(engine::ResMut<ChunkStore> store, engine::Res<RenderSet> render_set,
                        engine::Res<engine::Time> time, engine::ResMut<TerrainHeights> heights,
                        engine::Commands commands) {
  const auto now = static_cast<float>(time->elapsed_secs());
  // The keys are gathered first because evict_chunk erases from the map that this loop walks.
  std::vector<ChunkKey> old;
  for (const auto& [key, entry] : store.read().chunks) {
    if (key.level < LOWEST_EVICTABLE || std::holds_alternative<Building>(entry.state)) continue;
    if (now - entry.last_seen > AGE_LIMIT && !render_set->keys.contains(key)) old.push_back(key);
  }
  for (const ChunkKey& k : old) evict_chunk(*store, *heights, k, commands);
  const std::size_t count = store.read().chunks.size();
  if (count <= SIZE_LIMIT) return;
  // Counted after the age rule has run. With 3700 chunks left, wanted is 700; if only 200 are
  // candidates, the store stays at 3500 until more of them grow old.
  const std::size_t wanted = count - SIZE_TARGET;
  const std::vector<ChunkKey> candidates = stale_chunks(store.read(), *render_set, now);
  for (std::size_t i = 0; i < candidates.size() && i < wanted; ++i) evict_chunk(*store, *heights, candidates[i], commands);
}

void update_debug_stats(engine::Res<ChunkStore> store, engine::Res<RenderSet> render_set,
                        std::optional<engine::Res<PendingTreeLayers>> trees, engine::Local<bool> complete,
                        engine::ResMut<DebugStats> stats) {
  DebugStats s;
  s.drawn = render_set->keys.size();
  s.loaded = store->chunks.size();
  for (const auto& [key, entry] : store->chunks) s.building += std::holds_alternative<Building>(entry.state) ? 1 : 0;
  stats.set_if_neq(s);
  // The view drawn whole, its woods too, or filling in again: whoever
  // follows the game by its log (an end-to-end run) knows whether the
  // picture is still changing by the last of the two lines.
  const bool now = s.drawn > 0 && render_set->wanted == 0 && s.building == 0 && (!trees || (*trees)->layers.empty());
  // A line is logged only when the state flips. Builds under way count even if the walk no longer
  // wants them, so the view is complete only when they too have ended.
  if (now != *complete) {
    if (now) {
      logger->info("[pianeta] vista completa: {} chunk disegnati, {} in memoria", s.drawn, s.loaded);
    } else {
      logger->info("[pianeta] vista in costruzione");
    }
  }
  *complete = now;
}

void PlanetPlugin::build(engine::App& app) {
  engine::World& world = app.world();
  app.init_resource<PlanetConfig>()
      .init_resource<ChunkStore>()
      .init_resource<TerrainHeights>()
      .init_resource<RenderSet>()
      .init_resource<DebugStats>()
      .init_resource<PendingTreeLayers>();
  // A resource put in before the plugin is kept, here and in the two checks below, so a caller can
  // supply its own.
  if (!world.contains_resource<LayerToggles>()) app.insert_resource(layer_toggles_from_env());
  app.add_message<game::ConsoleCommand>().add_message<graphics::GraphicsChanged>();
  app.init_asset<engine::render::Mesh>().init_asset<engine::render::Image>().init_asset<engine::render::Material>();
  if (!world.contains_resource<screenshot::ChunkCounters>()) {
    // The closure holds the world by reference and looks the stats up at each call, so the world
    // must outlive it. Without stats it gives three zeros.
    app.insert_resource(screenshot::ChunkCounters{[&world] {
      const DebugStats* s = world.resource<DebugStats>();
      return s ? std::array<std::uint64_t, 3>{s->drawn, s->loaded, s->building} : std::array<std::uint64_t, 3>{};
    }});
  }
  if (!world.contains_resource<camera::GroundProbe>()) {
    // Gives the height from the loaded grids, and no value where none covers the direction.
    app.insert_resource(camera::GroundProbe{[&world](const glm::dvec3& dir) -> std::optional<double> {
      const TerrainHeights* h = world.resource<TerrainHeights>();
      if (!h) return std::nullopt;
      const auto v = h->height_at(dir);
      return v ? std::optional<double>(*v) : std::nullopt;
    }});
  }
  app.add_systems(engine::Startup, engine::group<setup_material, terrain_probe>());
  // Both systems that can drop chunks come before drive_lod, so the new builds start in the same
  // frame and with the new values.
  app.add_systems(engine::Update, engine::chain<sync_graphics, tune_exaggeration, toggle_layers, drive_lod,
                                                poll_chunk_tasks, spawn_pending_tree_layers, apply_visibility,
                                                evict_stale_chunks, update_debug_stats>());
  // The fog's discs and the terrain's other blocks are written in Update.
  app.add_systems(engine::PostUpdate,
                  engine::chain<fit_ground_detail, fit_chunk_materials, fit_chunk_daylight>().after(
                      engine::TransformSystems::Propagate));
}

}  // namespace planet
