/*
 * Renders a small picture of each catalogue model that has none on disk, one model at a time, and
 * loads the rest from the cache folder. setup_thumbs must run first: it fills the queue and spawns
 * the camera without which thumb_gen does nothing. thumb_gen then carries the current job over
 * many frames, from waiting for a mesh through framing, settling and the screenshot to waiting for
 * the saved file, with all progress kept in ThumbGen. Alongside it, thumb_propagate_layers puts
 * the entities that appear below the model on the thumbnail layer.
 */
#include "editor/thumbs.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <glm/geometric.hpp>

#include "composite/tint.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/skinning.hpp"
#include "kelvo/engine/ui/color.hpp"

namespace composite_editor {
namespace {

constexpr const char* THUMB_ATLAS = "textures/PolygonFantasyKingdom_Texture_01_A.png";
// From the model's centre towards the camera, in units of the half-diagonal.
constexpr glm::vec3 VIEW_DIR{20.0f / 33.0f, 17.0f / 33.0f, 20.0f / 33.0f};
// VIEW_DIR has length 1, since 20² + 17² + 20² = 1089 = 33², so this factor is the true distance
// in half-diagonals.
constexpr float VIEW_DISTANCE = 2.6f;
// Keeps the camera off the model's centre when the box has no size: at least 2.6·0.05 = 0.13 units
// remain, so there is still a direction to look in.
constexpr float MIN_HALF_DIAGONAL = 0.05f;

// Every call makes a new image. Each job needs its own, because a live picture may stay in the
// gallery after the camera has moved on.
engine::Handle<engine::render::Image> thumb_target(engine::Assets<engine::render::Image>& images) {
  return images.add(engine::render::Image::blank(THUMB_SIZE, THUMB_SIZE));
}

// Walks the tree below root and joins the world-space extents of its meshes. Gives nothing while
// no mesh has a known box, which the caller takes as not loaded yet.
std::optional<ThumbBounds> model_bounds(engine::Entity root, const engine::Query<const engine::Children&>& children,
                                        const engine::Query<const engine::render::Mesh3d&, const engine::GlobalTransform&>& meshes,
                                        const engine::Query<const engine::render::SkinnedMesh&>& skins,
                                        const engine::Query<const engine::GlobalTransform&>& globals,
                                        const engine::render::MeshBounds* bounds) {
  // Starts inside out, so the first min and max replace both corners. Without found, a tree with
  // no meshes would return this reversed box.
  ThumbBounds b{glm::vec3(std::numeric_limits<float>::max()), glm::vec3(std::numeric_limits<float>::lowest())};
  bool found = false;
  std::vector<engine::Entity> stack{root};
  while (!stack.empty()) {
    const engine::Entity e = stack.back();
    stack.pop_back();
    if (const engine::Children* c = children.get(e)) {
      // Children go on the stack before the mesh checks, whose continue would otherwise cut off
      // everything below an entity without a mesh.
      for (engine::Entity child : *c) stack.push_back(child);
    }
    auto mesh = meshes.get(e);
    if (!mesh || !bounds) continue;
    const auto& [m, global] = *mesh;
    const engine::render::Aabb* box = bounds->find(m.handle.id().value);
    if (!box) continue;
    // A skinned mesh's box is in its bind space (the stand-in skeletons are
    // in centimetres): the posed joints tell where the body stands.
    if (const engine::render::SkinnedMesh* skin = skins.get(e); skin && !skin->joints.empty()) {
      glm::vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
      bool posed = false;
      for (engine::Entity j : skin->joints) {
        const engine::GlobalTransform* g = globals.get(j);
        // A joint without a world transform is passed over; if that holds for all of them, the
        // mesh adds nothing to the box.
        if (!g) continue;
        const glm::vec3 at(g->matrix[3]);
        lo = glm::min(lo, at);
        hi = glm::max(hi, at);
        posed = true;
      }
      if (!posed) continue;
      // The skin reaches past the outer joints (the top of the head, the toes).
      const float pad = 0.12f * glm::length(hi - lo);
      b.min = glm::min(b.min, lo - pad);
      b.max = glm::max(b.max, hi + pad);
      found = true;
      continue;
    }
    const glm::mat4& t = global.matrix;
    const glm::vec3 centre = glm::vec3(t * glm::vec4(box->center, 1.0f));
    const glm::vec3 axes(glm::length(glm::vec3(t[0])), glm::length(glm::vec3(t[1])), glm::length(glm::vec3(t[2])));
    // Uses the sphere around the scaled box, which holds it in any rotation, at the price of some
    // empty margin. Half extents (0.5, 0.5, 0) at scale 1 give a radius of 0.71 on all three axes.
    const float radius = glm::length(box->half_extents * axes);
    b.min = glm::min(b.min, centre - radius);
    b.max = glm::max(b.max, centre + radius);
    found = true;
  }
  return found ? std::optional(b) : std::nullopt;
}

}  // namespace

std::string thumb_asset(std::string_view model_path) { return ".thumbcache/" + thumb_file_name(model_path); }

// Where the picture is written and looked for, while thumb_asset is the name it is loaded by. Both
// build on thumb_file_name and must lead to the same file, or a saved picture could not be loaded
// back.
std::filesystem::path thumb_file(const ThumbFiles& files, std::string_view model_path) {
  return files.cache / thumb_file_name(model_path);
}

// Backs away from the box's centre in proportion to its size, so large and small models fill the
// picture alike. A box from −0.71 to 0.71 on each axis has a half-diagonal of 1.22, which puts the
// camera 3.18 units away.
engine::Transform thumb_framing(const ThumbBounds& b) {
  const glm::vec3 c = (b.min + b.max) * 0.5f;
  const float r = std::max(glm::length(b.max - b.min) * 0.5f, MIN_HALF_DIAGONAL);
  return engine::Transform::from_translation(c + VIEW_DISTANCE * r * VIEW_DIR).looking_at(c, glm::vec3(0, 1, 0));
}

void setup_thumbs(engine::Commands commands, engine::Res<Catalog> catalog, engine::ResMut<ThumbGen> gen,
                  engine::ResMut<engine::Assets<engine::render::Image>> images, std::optional<engine::Res<ThumbFiles>> files) {
  gen->queue.clear();
  for (const CatalogGroup& g : catalog->groups) gen->queue.insert(gen->queue.end(), g.models.begin(), g.models.end());
  // A folder that cannot be created does not stop the editor: the error code form does not throw
  // for it, and the pictures then stay live ones after the wait for their files.
  std::error_code ignored;
  std::filesystem::create_directories(files ? (*files)->cache : ThumbFiles{}.cache, ignored);
  // The camera's target between jobs. Left on a finished job's image, it would go on drawing and
  // wipe the live picture once the model is gone.
  gen->scratch_image = thumb_target(*images);
  using engine::ui::srgb_to_linear;
  commands.spawn(ThumbCam{},
                 engine::render::Camera3d{.order = -1,
                                          .target_image = gen.read().scratch_image,
                                          .clear_color = {srgb_to_linear(0.13f), srgb_to_linear(0.14f), srgb_to_linear(0.17f), 1.0f}},
                 // The lights are in lux: the default exposure keeps a lit model from burning out.
                 engine::render::Exposure{}, engine::render::RenderLayers::layer(THUMB_LAYER),
                 engine::Transform::from_xyz(1003.0f, 3.0f, 3.0f).looking_at(THUMB_STAGE, glm::vec3(0, 1, 0)),
                 engine::GlobalTransform{});
  engine::render::DirectionalLight sun;
  sun.illuminance = 8000.0f;
  commands.spawn(sun, engine::Transform{}.looking_at(glm::normalize(glm::vec3(-0.5f, -1.0f, -0.6f)), glm::vec3(0, 1, 0)),
                 engine::GlobalTransform{}, engine::render::RenderLayers::layer(THUMB_LAYER));
}

// Does one step of the current job per frame, or looks for the next job when there is none. The
// phases are told apart by fitted and shot, which are set in that order.
void thumb_gen(engine::Commands commands, engine::ResMut<ThumbGen> gen,
               engine::ResMut<engine::Assets<engine::render::Image>> images,
               std::optional<engine::Res<engine::AssetServer>> assets, std::optional<engine::Res<ThumbFiles>> files,
               std::optional<engine::ResMut<engine::render::ScreenshotRequests>> screenshots,
               engine::Query<engine::Mut<engine::render::Camera3d>, engine::Mut<engine::Transform>, engine::With<ThumbCam>> cams,
               engine::Query<const engine::Children&> children,
               engine::Query<const engine::render::Mesh3d&, const engine::GlobalTransform&> meshes,
               engine::Query<const engine::render::SkinnedMesh&> skins, engine::Query<const engine::GlobalTransform&> globals,
               std::optional<engine::Res<engine::render::MeshBounds>> bounds) {
  auto cam = cams.single();
  if (!cam || !assets) return;
  auto [camera, transform] = *cam;
  const ThumbFiles fallback;
  // May refer to fallback, so fallback has to live as long as the function body.
  const ThumbFiles& disk = files ? **files : fallback;
  ThumbGen& g = *gen;

  if (!g.current) {
    // Entries that need no rendering are all settled in this one frame; the first that does need
    // it ends the loop and becomes the job.
    while (g.next_index < g.queue.size()) {
      const std::string path = g.queue[g.next_index].path;
      // Moved on before any branch, so an entry is taken from the queue once, whatever becomes of
      // it.
      ++g.next_index;
      // Skips a path listed twice. A model that was given up has been erased from the map, so a
      // later entry with the same path is tried afresh.
      if (g.thumbs.contains(path)) continue;
      if (disk.exists(thumb_file(disk, path))) {
        g.thumbs[path] = (*assets)->load<engine::render::Image>(thumb_asset(path));
        continue;
      }
      ThumbJob job;
      job.model_path = path;
      job.image = thumb_target(*images);
      const auto scene = (*assets)->load<engine::gltf::GltfSceneAsset>(path + "#Scene0");
      game::composite::TintTask tint{{}, (*assets)->load<engine::gltf::Gltf>(path),
                                     (*assets)->load<engine::render::Image>(THUMB_ATLAS)};
      job.model = commands
                      .spawn(ThumbModel{}, engine::gltf::SceneRoot{scene}, std::move(tint),
                             engine::Transform::from_translation(THUMB_STAGE), engine::GlobalTransform{},
                             engine::Visibility::Inherited, engine::InheritedVisibility{},
                             engine::render::RenderLayers::layer(THUMB_LAYER))
                      .id();
      camera->target_image = job.image;
      g.thumbs[path] = job.image;
      // Marks the picture as the render target itself and not a loaded file; the mark is removed
      // when the saved file takes over or the model is given up.
      g.live.insert(path);
      g.current = std::move(job);
      // The spawn is only queued as a command, so the queries passed to this call cannot find the
      // model yet. The wait begins next frame.
      return;
    }
    return;
  }

  // Refers into g.current, so the reset must be the last thing done with a job.
  ThumbJob& job = *g.current;
  ++job.frames;
  // A wait ends past its frames and the generator's floor of wall time.
  auto floor_passed = [&] { return std::chrono::steady_clock::now() - job.since >= g.wait_floor; };
  // Restarts both measures together, so each phase gets its full frames and time however long the
  // one before it took.
  auto next_wait = [&] {
    job.frames = 0;
    job.since = std::chrono::steady_clock::now();
  };
  if (!job.fitted) {
    if (auto b = model_bounds(job.model, children, meshes, skins, globals, bounds ? &**bounds : nullptr)) {
      *transform = thumb_framing(*b);
      job.fitted = true;
      // Settling is counted from the framing, giving the camera's new pose time to reach the image
      // before the shot.
      next_wait();
    } else if (job.frames > THUMB_MESH_WAIT && floor_passed()) {
      // Nothing to show: the gallery keeps its "…" button for the model.
      commands.entity(job.model).despawn();
      g.thumbs.erase(job.model_path);
      g.live.erase(job.model_path);
      camera->target_image = g.scratch_image;
      g.current.reset();
    }
    return;
  }
  if (!job.shot) {
    if (job.frames < THUMB_SETTLE) return;
    if (screenshots) (*screenshots)->save_image_to(job.image, thumb_file(disk, job.model_path));
    // Set even when there is no screenshot resource, so the job still moves on and ends by the
    // time-out. It also keeps the request from being repeated.
    job.shot = true;
    next_wait();
    return;
  }
  const bool saved = disk.exists(thumb_file(disk, job.model_path));
  // Gives up only when both limits are past. Fast frames may use up the count within moments,
  // while the file's writer works in real time.
  if (!saved && (job.frames < THUMB_FILE_WAIT || !floor_passed())) return;
  // On the time-out the live image stays: it holds the last picture.
  if (saved) {
    // Loads the file under a new handle, so the gallery changes from the live image to the saved
    // one.
    g.thumbs[job.model_path] = (*assets)->load<engine::render::Image>(thumb_asset(job.model_path));
    g.live.erase(job.model_path);
  }
  // Handed back before the job ends, so the live image keeps its last frame and is not redrawn
  // without the model.
  camera->target_image = g.scratch_image;
  commands.entity(job.model).despawn();
  g.current.reset();
}

// Goes through the whole tree on every run, since loaded parts may turn up in any frame and bring
// no layer of their own.
void thumb_propagate_layers(engine::Commands commands, engine::Query<engine::Entity, engine::With<ThumbModel>> roots,
                            engine::Query<const engine::Children&> children,
                            engine::Query<const engine::render::RenderLayers&> layers) {
  std::vector<engine::Entity> stack;
  for (engine::Entity root : roots) {
    stack.push_back(root);
    while (!stack.empty()) {
      const engine::Entity e = stack.back();
      stack.pop_back();
      // A layer set given on purpose (by the loader or the thumbnail code) stays.
      if (!layers.get(e)) commands.entity(e).insert(engine::render::RenderLayers::layer(THUMB_LAYER));
      // Goes on below entities that already have a layer, because a late part may hang under one
      // marked earlier.
      if (const engine::Children* c = children.get(e)) {
        for (engine::Entity child : *c) stack.push_back(child);
      }
    }
  }
}

}  // namespace composite_editor
