/*
 * Draws composites one after another with a single offscreen camera, as a state machine that moves
 * at most one step per frame. `setup` spawns the camera and lights once; `drive` spawns the next
 * composite with a fresh target image, waits for mesh boxes, fits the camera, lets the picture
 * settle, asks for a capture and waits for the file. The state is in `IconGen`: without a
 * `current` job the next one starts or the application exits, and the job's flags tell which wait
 * is running. The sink writes the PNG by itself and meets `drive` only through the path.
 */
#include "devtools/icon_render.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "composite/plugin.hpp"
#include "composite/spawn.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/engine/gltf/loader.hpp"

namespace devtools::icon_render {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::icon_render");

constexpr float SUN_LUX = 9000.0f, FILL_LUX = 2600.0f;
constexpr glm::vec3 SUN_DIRECTION{-0.6f, -1.0f, -0.4f}, FILL_DIRECTION{0.5f, -0.4f, 0.7f};
constexpr float AMBIENT_BRIGHTNESS = 600.0f;

// The transform sits at the origin, so looking at the point `direction` makes it face along that
// direction, which must not be zero.
engine::Transform looking_along(glm::vec3 direction) {
  return engine::Transform{}.looking_at(glm::normalize(direction), glm::vec3(0.0f, 1.0f, 0.0f));
}

std::filesystem::path output_path(const IconGen& gen, const std::string& name) { return gen.icons_dir / (name + ".png"); }

}  // namespace

std::vector<std::pair<std::string, composite::CompositeDef>> list_composites(const std::filesystem::path& dir,
                                                                           std::span<const std::string> names) {
  std::vector<std::pair<std::string, composite::CompositeDef>> out;
  std::error_code ec;
  // With `ec` a missing folder is reported instead of thrown; the empty list that results makes
  // `drive` exit at its first step.
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    logger->error("[icons] impossibile leggere {}: {}", dir.string(), ec.message());
    return out;
  }
  std::vector<std::filesystem::path> paths;
  // Names only: an entry that cannot be read as a description (a link to
  // nothing, a folder, a file without read access) is refused by the reader
  // below, with its name, and the list goes on. A failed read of the folder
  // itself ends the listing with what it gave.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    if (p.extension() == ".json") paths.push_back(p);
  }
  // The order in which a folder is read is unspecified; sorting gives every run the same one.
  std::sort(paths.begin(), paths.end());
  for (const std::filesystem::path& p : paths) {
    const std::string name = p.stem().string();
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
    auto def = composite::load(p);
    if (!def) {
      logger->error("[icons] {}: {}", name, def.error().chain());
      continue;
    }
    out.emplace_back(name, std::move(*def));
  }
  logger->info("[icons] {} composite da renderizzare", out.size());
  return out;
}

// For the box (-1, -1, -1) to (1, 1, 1), d is 3.46, the camera stands 6.93 from the centre, the
// widest corner offset h is 1.60, and the view is 2 × 1.60 × 1.12 = 3.59 high.
Fit fit_camera(glm::vec3 min, glm::vec3 max) {
  const glm::vec3 c = (min + max) * 0.5f;
  const float d = std::max(glm::length(max - min), MIN_DIAGONAL);
  Fit f;
  // No corner is farther than d / 2 from the centre, so from 2 d away the depths run from 1.5 d to
  // 2.5 d, within near 0 and far 10 d.
  f.transform = engine::Transform::from_translation(c + 2.0f * d * VIEW_DIRECTION).looking_at(c, glm::vec3(0, 1, 0));
  const glm::quat inverse = glm::inverse(f.transform.rotation);
  float h = 0.0f;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of `i` pick max or min on x, y and z: i = 5 is (max.x, min.y, max.z).
    const glm::vec3 corner(i & 1 ? max.x : min.x, i & 2 ? max.y : min.y, i & 4 ? max.z : min.z);
    const glm::vec3 v = inverse * (corner - f.transform.translation);
    // The box centre is on the view axis, so the largest offset either way is half the side of the
    // square that holds the box.
    h = std::max({h, std::abs(v.x), std::abs(v.y)});
  }
  f.projection.height = 2.0f * std::max(h, MIN_HALF_SIZE) * MARGIN;
  f.projection.near = 0.0f;
  f.projection.far = 10.0f * d;
  return f;
}

engine::render::Image icon_target() {
  return engine::render::Image::blank(ICON_SIZE, ICON_SIZE, engine::render::ImageFormat::Rgba8UnormSrgb);
}

kelvo::Result<engine::render::Image> to_rgba8(engine::render::Image captured) {
  using engine::render::ImageFormat;
  if (captured.format != ImageFormat::Rgba8UnormSrgb && captured.format != ImageFormat::Rgba8Unorm) {
    return kelvo::failf("pixels of format {} have no 8-bit RGBA form", static_cast<int>(captured.format));
  }
  // A 256 × 256 picture must have exactly 262144 bytes, so padded rows are refused.
  if (captured.dimension != engine::render::ImageDimension::D2 || captured.depth_or_layers != 1 ||
      captured.data.size() != std::size_t{captured.width} * captured.height * 4) {
    return kelvo::failf("a {}x{} picture with {} bytes is not one 8-bit RGBA layer", captured.width,
                        captured.height, captured.data.size());
  }
  return captured;
}

engine::render::ScreenshotSink save_icon(std::filesystem::path path) {
  // The closure owns the path, as the picture may arrive after the caller's variable is gone.
  return [path = std::move(path)](engine::render::Image captured) {
    auto rgba = to_rgba8(std::move(captured));
    if (!rgba) {
      logger->error("[icons] conversione immagine fallita: {}", rgba.error().chain());
      return;
    }
    if (auto written = engine::render::write_png(path, *rgba); !written) {
      logger->error("[icons] salvataggio {} fallito: {}", path.string(), written.error().chain());
    }
  };
}

std::optional<Bounds> tree_bounds(engine::Entity root, const MeshTree& tree, const engine::render::MeshBounds& boxes) {
  constexpr float BIG = std::numeric_limits<float>::max();
  // Inverted at first, so the first corner replaces both ends.
  Bounds b{glm::vec3(BIG), glm::vec3(-BIG)};
  bool found = false;
  std::vector<engine::Entity> stack{root};
  while (!stack.empty()) {
    const engine::Entity e = stack.back();
    stack.pop_back();
    auto node = tree.get(e);
    if (!node) continue;
    auto [mesh, global, children] = *node;
    // Children are queued before the mesh is looked at, so a node without one still leads to those
    // below.
    if (children)
      for (engine::Entity c : *children) stack.push_back(c);
    if (!mesh || !global) continue;
    const auto box = boxes.boxes.find(mesh->key());
    if (box == boxes.boxes.end()) continue;
    found = true;
    const glm::vec3 lo = box->second.min(), hi = box->second.max();
    for (int i = 0; i < 8; ++i) {
      const glm::vec3 corner(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
      // Each corner is transformed, as a rotation can make any of them the outermost.
      const glm::vec3 w = global->transform_point(corner);
      b.min = glm::min(b.min, w);
      b.max = glm::max(b.max, w);
    }
  }
  if (!found) return std::nullopt;
  return b;
}

void setup(engine::ResMut<engine::Assets<engine::render::Image>> images, engine::Res<IconGen> gen,
           engine::Commands commands) {
  std::error_code ec;
  std::filesystem::create_directories(gen->icons_dir, ec);  // a failure shows as unsaved icons
  engine::render::Camera3d cam;
  cam.order = 0;
  cam.clear_color = glm::vec4(0.0f);
  cam.target_image = images->add(icon_target());
  // A provisional view: the fit replaces it and the projection for each composite.
  const engine::Transform eye =
      engine::Transform::from_translation(10.0f * VIEW_DIRECTION).looking_at(glm::vec3(0.0f), glm::vec3(0, 1, 0));
  commands.spawn(IconCam{}, cam, engine::render::OrthographicProjection{.height = 2.0f, .near = 0.0f, .far = 1000.0f},
                 engine::render::Exposure{}, eye, engine::GlobalTransform(eye));
  for (auto [lux, dir] : {std::pair{SUN_LUX, SUN_DIRECTION}, std::pair{FILL_LUX, FILL_DIRECTION}}) {
    const engine::Transform t = looking_along(dir);
    commands.spawn(t, engine::GlobalTransform(t), engine::render::DirectionalLight{.illuminance = lux});
  }
}

void drive(engine::ResMut<IconGen> gen, engine::ResMut<engine::Assets<engine::render::Image>> images,
           engine::Res<engine::AssetServer> server,
           engine::Query<engine::Entity, engine::Mut<engine::Transform>,
                         engine::Mut<engine::render::OrthographicProjection>, engine::Mut<engine::render::Camera3d>,
                         engine::With<IconCam>>
               cameras,
           MeshTree tree, std::optional<engine::Res<engine::render::MeshBounds>> boxes,
           engine::ResMut<engine::render::ScreenshotRequests> shots, engine::MessageWriter<engine::AppExit> exit,
           engine::Commands commands) {
  auto one = cameras.single();
  if (!one) return;
  auto [cam_entity, transform, projection, camera] = *one;
  IconGen& g = *gen;
  if (!g.current) {
    if (g.next_index >= g.composites.size()) {
      logger->info("[icons] fatto: {} icone", g.composites.size());
      exit.write(engine::AppExit{0});
      return;
    }
    // The index moves on as the job starts, so a dropped composite is not tried again.
    const auto& [name, def] = g.composites[g.next_index++];
    IconJob job{.name = name, .image = images->add(icon_target())};
    camera->target_image = job.image;
    job.root = commands.spawn(IconRoot{}, engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Inherited).id();
    engine::ChildSpawner spawner(commands, job.root);
    game::composite::spawn_composite(spawner, *server, def, std::nullopt);
    logger->info("[icons] render '{}'", name);
    g.current = std::move(job);
    return;
  }
  IconJob& job = *g.current;
  ++job.frames;
  // Resetting `current` destroys what `job` refers to, so nothing may use `job` after this runs.
  auto drop = [&] {
    commands.despawn(job.root);
    g.current.reset();
  };
  // A wait ends past its frames and the generator's floor of wall time.
  auto floor_passed = [&] { return std::chrono::steady_clock::now() - job.since >= g.wait_floor; };
  auto next_wait = [&] {
    job.frames = 0;
    job.since = std::chrono::steady_clock::now();
  };
  if (!job.fitted) {
    const std::optional<Bounds> b =
        boxes ? tree_bounds(job.root, tree, **boxes) : std::nullopt;
    if (b) {
      const Fit f = fit_camera(b->min, b->max);
      *transform = f.transform;
      *projection = f.projection;
      job.fitted = true;
      next_wait();
    } else if (job.frames > MESH_WAIT_FRAMES && floor_passed()) {
      // Both limits must have passed: at 60 frames a second 300 frames take 5 s and the default
      // floor of 20 s decides; at 10 they take 30 s and the frames decide.
      logger->error("[icons] '{}': mesh non istanziate, salto", job.name);
      drop();
    }
    return;
  }
  const std::filesystem::path path = output_path(g, job.name);
  if (!job.shot) {
    // The fit set `frames` to 0 and it is raised before this test, so calls 1 to 29 return and the
    // 30th asks for the capture.
    if (job.frames <= SETTLE_FRAMES) return;
    shots->deliver_image_to(job.image, save_icon(path));
    job.shot = true;
    next_wait();
    return;
  }
  std::error_code ec;
  const bool written = std::filesystem::exists(path, ec);
  // Without a file either unexpired limit prolongs the wait: frame 181 after 5 s still returns
  // under the default floor.
  if (!written && (job.frames <= FILE_WAIT_FRAMES || !floor_passed())) return;
  if (written) {
    logger->info("[icons] scritto {}", path.string());
  } else {
    logger->error("[icons] '{}': screenshot non salvato", job.name);
  }
  drop();
}

void IconRenderPlugin::build(engine::App& app) {
  // The list is made before the first frame, so its count is the first line.
  if (!app.world().contains_resource<IconGen>()) {
    // An `IconGen` inserted beforehand skips this step and keeps its own list, whatever `names`
    // says.
    IconGen gen;
    gen.composites = list_composites(gen.composites_dir, names);
    app.insert_resource(std::move(gen));
  }
  app.insert_resource(engine::render::AmbientLight{.color = glm::vec3(1.0f), .brightness = AMBIENT_BRIGHTNESS});
  if (!app.is_plugin_added<engine::gltf::GltfPlugin>()) app.add_plugins(engine::gltf::GltfPlugin{});
  // The composites' tints, atlases and effects are finished by its systems.
  if (!app.is_plugin_added<game::composite::CompositePlugin>()) app.add_plugins(game::composite::CompositePlugin{});
  app.init_resource<engine::render::ScreenshotRequests>();
  app.add_systems(engine::Startup, engine::system<setup>());
  app.add_systems(engine::Update, engine::system<drive>());
}

}  // namespace devtools::icon_render
