/*
 * Keeps a picture of the server's navigation cells on the terrain near the view. Each update
 * `request_region` asks for cells when due, `receive_region` stores an answer, `rebuild_mesh`
 * makes it into one mesh and `draw_edges` outlines it; the four are chained and run only while
 * `PathDebug` is on. They share `NavRegion`, where a change of cells made while the overlay is on
 * sets `dirty` and the rebuild clears it. The console system and `clear_when_disabled` run on or
 * off, as one can switch the overlay on and the other tidies up after it.
 */
#include "devtools/path_debug.hpp"

#include <algorithm>
#include <cmath>

#include "graphics/presets.hpp"
#include "kelvo/base/env.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/color.hpp"

namespace game::path_debug {
namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::path_debug");

// The least length turns a zero vector into zero instead of NaN.
glm::dvec3 unit(const glm::dvec3& v) { return v / std::max(glm::length(v), 1e-12); }

// Ground length between two unit directions in steps of the segment length.
int steps_between(const glm::dvec3& a, const glm::dvec3& b, int most) {
  // Rounding can take the dot product of near-equal directions past 1, where acos gives NaN.
  const double arc = std::acos(std::clamp(glm::dot(a, b), -1.0, 1.0));
  // An arc of 0.01 is 127.42 units of ground, so 127.42 / 6 rounds up to 22 steps before `most`
  // applies.
  const double n = std::ceil(arc * PLANET_RADIUS / SEGMENT_LENGTH);
  // A NaN corner gives NaN: one step, like a cell of no size.
  if (!(n >= 1.0)) return 1;
  return static_cast<int>(std::min(n, static_cast<double>(most)));
}

glm::vec4 srgb(float r, float g, float b, float a) {
  return {engine::ui::srgb_to_linear(r), engine::ui::srgb_to_linear(g), engine::ui::srgb_to_linear(b), a};
}

// The altitude the camera is at; not a number counts as too high.
bool low_enough(const camera::OrbitCam& cam) { return cam.distance < ALTITUDE_LIMIT; }

const planet::TerrainHeights& heights_or_sea(const std::optional<engine::Res<planet::TerrainHeights>>& heights) {
  // Static, because a reference to it is returned.
  static const planet::TerrainHeights sea;
  return heights ? **heights : sea;
}

void forget(NavRegion& r) {
  // Without a last request the next low-camera run of `request_region` asks at once instead of
  // waiting out the interval.
  r.last_request.reset();
  r.cells.clear();
  r.dirty = true;
}

}  // namespace

bool start_on(std::span<const std::string> args, const std::optional<std::string>& env) {
  // The argument wins: with it the overlay starts even when the variable is "0".
  if (std::find(args.begin(), args.end(), "--debug-path") != args.end()) return true;
  return env && !env->empty() && *env != "0";
}

glm::dvec3 view_direction(const camera::OrbitCam& cam) {
  return {std::cos(cam.lat) * std::sin(cam.lon), std::sin(cam.lat), std::cos(cam.lat) * std::cos(cam.lon)};
}

float request_radius(double altitude) {
  // Altitude 400 asks for 600 units, 0.047 radians; below 40 the radius stays at 60 units, above
  // about 933 at 1400.
  return static_cast<float>(std::clamp(1.5 * altitude, 60.0, 1400.0) / PLANET_RADIUS);
}

glm::vec3 lifted(const planet::TerrainHeights& heights, const glm::dvec3& p) {
  const std::optional<float> h = heights.height_at(p);
  // Unknown heights and those below 0 count as 0, so cells there lie at PLANET_RADIUS before the
  // lift.
  const double r = PLANET_RADIUS + (h ? std::max(0.0, static_cast<double>(*h)) : 0.0);
  return glm::vec3(p * r) + heights.ground_normal(p) * LIFT;
}

void fill_mesh(std::span<const protocol::NavCell> cells, const planet::TerrainHeights& heights,
               std::vector<glm::vec3>& positions, std::vector<glm::vec4>& colors,
               std::vector<std::uint32_t>& indices) {
  for (const protocol::NavCell& cell : cells) {
    const glm::dvec3 a = unit(cell.corners[0]), b = unit(cell.corners[1]), c = unit(cell.corners[2]),
                     d = unit(cell.corners[3]);
    // The corners go round the cell, so a and c are opposite; their diagonal sets the steps both
    // ways.
    const int n = steps_between(a, c, MAX_CELL_SUBDIVISIONS);
    // Taken before the cell's points are added, as all cells share the buffers.
    const auto base = static_cast<std::uint32_t>(positions.size());
    const glm::vec4 color = cell.walkable ? WALKABLE_FILL : BLOCKED_FILL;
    for (int i = 0; i <= n; ++i) {
      const double s = static_cast<double>(i) / n;
      for (int j = 0; j <= n; ++j) {
        const double t = static_cast<double>(j) / n;
        // s = 0 runs from a to b and s = 1 from d to c; the blend falls inside the sphere, so
        // `unit` brings it back to the surface.
        const glm::dvec3 p = unit((1 - s) * (1 - t) * a + (1 - s) * t * b + s * t * c + s * (1 - t) * d);
        positions.push_back(lifted(heights, p));
        colors.push_back(color);
      }
    }
    const auto row = static_cast<std::uint32_t>(n + 1);
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(n); ++i) {
      for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(n); ++j) {
        // q and r are the same column in neighbouring rows: n = 2, base 0, i = 1, j = 0 give q = 3
        // and r = 6, hence triangles 3, 4, 6 and 4, 7, 6.
        const std::uint32_t q = base + i * row + j, r = q + row;
        indices.insert(indices.end(), {q, q + 1, r, q + 1, r + 1, r});
      }
    }
  }
}

void draw_cell_edges(std::span<const protocol::NavCell> cells, const planet::TerrainHeights& heights,
                     engine::render::Gizmos& gizmos) {
  const glm::vec4 walkable = srgb(0.4f, 1.0f, 0.5f, 0.9f), blocked = srgb(1.0f, 0.45f, 0.4f, 0.95f);
  for (const protocol::NavCell& cell : cells) {
    const glm::vec4 color = cell.walkable ? walkable : blocked;
    for (int k = 0; k < 4; ++k) {
      const glm::dvec3 a = unit(cell.corners[static_cast<std::size_t>(k)]);
      // The remainder closes the outline: for k = 3 the edge runs from corner 3 to corner 0.
      const glm::dvec3 b = unit(cell.corners[static_cast<std::size_t>((k + 1) % 4)]);
      const int m = steps_between(a, b, MAX_EDGE_SEGMENTS);
      glm::vec3 previous = lifted(heights, a);
      for (int i = 1; i <= m; ++i) {
        const double f = static_cast<double>(i) / m;
        const glm::vec3 next = lifted(heights, unit((1 - f) * a + f * b));
        gizmos.line(previous, next, color);
        previous = next;
      }
    }
  }
}

bool debug_on(engine::Res<PathDebug> debug) { return debug->on; }

void setup_nav_region(engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                      engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands) {
  engine::render::Mesh mesh;
  mesh.indices = std::vector<std::uint32_t>{};
  engine::render::Material material;
  material.standard.base_color = glm::vec4(1.0f);
  material.standard.unlit = true;
  material.standard.alpha_mode = engine::render::AlphaMode::Blend;
  // Shown from both sides, so the winding of a cell's corners does not matter.
  material.standard.double_sided = true;
  material.standard.cull_mode = engine::render::CullMode::None;
  // Drawn over the terrain it lies on.
  material.standard.depth_bias = 100000.0f;
  NavRegion region;
  region.mesh = meshes->add(std::move(mesh));
  region.material = materials->add(std::move(material));
  commands.insert_resource(std::move(region));
}

void request_region(engine::Res<engine::Time> time, engine::Res<camera::OrbitCam> cam, engine::Res<PathDebug> debug,
                    engine::ResMut<NavRegion> region, std::optional<engine::ResMut<net::NetBridge>> bridge) {
  if (!low_enough(*cam)) {
    // Tested first, so the mesh is emptied once and not rebuilt on each frame spent high up.
    if (!region.read().cells.empty()) {
      region->cells.clear();
      region->dirty = true;
    }
    if (region.read().last_request) region->last_request.reset();
    return;
  }
  const glm::dvec3 d = view_direction(*cam);
  const auto now = static_cast<float>(time->elapsed_secs());
  if (const auto& last = region.read().last_request) {
    const double turn = std::acos(std::clamp(glm::dot(*last, d), -1.0, 1.0));
    // Skipped only when both hold: a turn of 0.02 asks again even 0.1 s after the last request.
    if (turn <= TURN_THRESHOLD && now - region.read().last_request_time < REPEAT_INTERVAL) return;
  }
  // Noted even without a bridge, so attempts keep the same pace offline.
  region->last_request_time = now;
  region->last_request = d;
  if (!bridge) return;
  (*bridge)->send(protocol::ClientMsg{
      protocol::ClientMsg::RequestRegion{unit(d), request_radius(cam->distance), debug->fine}});
}

void receive_region(engine::MessageReader<NavRegionMsg> answers, engine::ResMut<NavRegion> region) {
  for (const NavRegionMsg& answer : answers.read()) {
    region->cells = answer.cells;
    region->dirty = true;
  }
}

void rebuild_mesh(std::optional<engine::Res<planet::TerrainHeights>> heights, engine::ResMut<NavRegion> region,
                  engine::ResMut<engine::Assets<engine::render::Mesh>> meshes, engine::Commands commands) {
  if (!region.read().dirty) return;
  NavRegion& r = *region;
  r.dirty = false;
  // The first rebuild spawns the overlay, and so does the first after `clear_when_disabled`
  // removed it.
  if (!r.overlay) {
    r.overlay = commands
                    .spawn(engine::render::Mesh3d(r.mesh), engine::render::MeshMaterial3d(r.material),
                           engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Inherited,
                           engine::render::NotShadowCaster{})
                    .id();
  }
  std::vector<glm::vec3> positions;
  std::vector<glm::vec4> colors;
  std::vector<std::uint32_t> indices;
  fill_mesh(r.cells, heights_or_sea(heights), positions, colors, indices);
  // The one mesh is rewritten in place: the overlay entity keeps its handle.
  if (engine::render::Mesh* mesh = meshes->get_mut(r.mesh)) {
    mesh->positions = std::move(positions);
    mesh->colors = std::move(colors);
    mesh->indices = std::move(indices);
  }
}

void draw_edges(engine::Res<camera::OrbitCam> cam, engine::Res<NavRegion> region,
                std::optional<engine::Res<planet::TerrainHeights>> heights,
                std::optional<engine::ResMut<engine::render::Gizmos>> gizmos) {
  // Above the limit the outlines go but the filled mesh stays.
  const std::size_t n = region->cells.size();
  if (!gizmos || !low_enough(*cam) || n == 0 || n > EDGE_CELL_LIMIT) return;
  draw_cell_edges(region->cells, heights_or_sea(heights), **gizmos);
}

void console_walkable(engine::MessageReader<ConsoleCommand> commands, engine::ResMut<PathDebug> debug,
                      std::optional<engine::ResMut<NavRegion>> region) {
  for (const ConsoleCommand& c : commands.read()) {
    const auto* w = c.get_if<ConsoleCommand::Walkable>();
    if (!w) continue;
    // A grid of 0 or 1 picks coarse or fine and switches on; a greater one only toggles.
    if (w->grid > 1) {
      debug->on = !debug.read().on;
    } else {
      const bool was_fine = debug.read().fine;
      debug->fine = w->grid == 1;
      debug->on = true;
      // The other grid's cells must not stay on show while the new ones come.
      if (region && was_fine != debug.read().fine) forget(**region);
    }
    logger->info("/walkable: {} ({})", debug.read().on ? "acceso" : "spento", debug.read().fine ? "fine" : "coarse");
  }
}

void clear_when_disabled(engine::Res<PathDebug> debug, std::optional<engine::ResMut<NavRegion>> region,
                         engine::Commands commands) {
  if (debug->on || !region) return;
  const NavRegion& r = (*region).read();
  // Nothing left to remove, as on later frames spent off.
  if (!r.overlay && r.cells.empty() && !r.last_request) return;
  NavRegion& w = **region;
  // Mesh and material stay in the region for the next overlay entity.
  if (w.overlay) commands.despawn(*w.overlay);
  w.overlay.reset();
  w.cells.clear();
  w.last_request.reset();
}

void PathDebugPlugin::build(engine::App& app) {
  const bool on = start_on(graphics::process_args(), kelvo::env_var("KELVO_PATH_DEBUG"));
  if (on) logger->info("debug quadtree nav ATTIVO (alto zoom): tessere verdi/rosse");
  app.insert_resource(PathDebug{on, true});
  app.add_message<NavRegionMsg>().add_message<ConsoleCommand>();
  // Done even when starting off, since the console can switch the overlay on later.
  app.add_systems(engine::Startup, engine::system<setup_nav_region>());
  // The console first, so a switch takes effect in its own frame; an answer
  // is shown in the frame it arrives.
  app.add_systems(engine::Update, engine::group<console_walkable, clear_when_disabled>());
  app.add_systems(engine::Update, engine::chain<request_region, receive_region, rebuild_mesh, draw_edges>().run_if(
                                      engine::Condition(debug_on, "debug_on")));
}

}  // namespace game::path_debug
