#pragma once
// The navigation overlay: the server's navigation cells around the point the
// camera looks at, green where units may walk and red where they may not,
// draped over the terrain as one translucent mesh with each cell outlined.
// Off unless "--debug-path", KELVO_PATH_DEBUG or "/walkable" turns it on.
// While it is on and the camera is low, the cells are asked for again
// whenever the view turns or half a second has passed; only the latest
// answer is shown.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "camera/orbit.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_command.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/protocol/records.hpp"
#include "net/net.hpp"
#include "planet/heights.hpp"

namespace game::path_debug {

inline constexpr double PLANET_RADIUS = 12742.0;
// Above it the cells would be too small to read, and the answer too large.
inline constexpr double ALTITUDE_LIMIT = 2600.0;
inline constexpr double TURN_THRESHOLD = 0.01;  // radians
inline constexpr double REPEAT_INTERVAL = 0.5;  // seconds
inline constexpr double SEGMENT_LENGTH = 6.0;   // game units of ground per subdivision
inline constexpr int MAX_CELL_SUBDIVISIONS = 14;
inline constexpr int MAX_EDGE_SEGMENTS = 48;
// The lines are drawn anew each frame: above this many cells they cost too much.
inline constexpr std::size_t EDGE_CELL_LIMIT = 2500;
inline constexpr float LIFT = 0.6f;  // along the ground normal, above the terrain

inline constexpr glm::vec4 WALKABLE_FILL{0.15f, 0.9f, 0.4f, 0.3f};
inline constexpr glm::vec4 BLOCKED_FILL{1.0f, 0.18f, 0.15f, 0.62f};

// Resource.
struct PathDebug {
  bool on = false;
  bool fine = true;  // the grid asked for: fine, or coarse
};

// Resource, inserted at start-up.
struct NavRegion {
  std::optional<glm::dvec3> last_request;  // view direction of the last request
  std::vector<protocol::NavCell> cells;    // of the latest answer
  engine::Handle<engine::render::Mesh> mesh;
  engine::Handle<engine::render::Material> material;
  std::optional<engine::Entity> overlay;  // the entity showing `mesh`
  float last_request_time = 0.0f;         // elapsed seconds
  bool dirty = false;                     // `mesh` must be rebuilt from `cells`
};

// Whether the overlay starts on: "--debug-path" among the arguments, or
// KELVO_PATH_DEBUG set to anything but nothing or "0".
bool start_on(std::span<const std::string> args, const std::optional<std::string>& env);

// The view direction of the orbit camera's latitude and longitude.
glm::dvec3 view_direction(const camera::OrbitCam& cam);
// The request radius for an altitude, as an angle of ground (radians).
float request_radius(double altitude);
// A unit direction's ground point, lifted along the ground normal.
glm::vec3 lifted(const planet::TerrainHeights& heights, const glm::dvec3& unit);

// The overlay's geometry for `cells`: per cell an (n+1)² grid of lifted
// points, n the diagonal's ground length in 6-unit steps held to 1..14.
void fill_mesh(std::span<const protocol::NavCell> cells, const planet::TerrainHeights& heights,
               std::vector<glm::vec3>& positions, std::vector<glm::vec4>& colors,
               std::vector<std::uint32_t>& indices);
// The outline of every cell, each edge in 6-unit segments held to 1..48.
void draw_cell_edges(std::span<const protocol::NavCell> cells, const planet::TerrainHeights& heights,
                     engine::render::Gizmos& gizmos);

bool debug_on(engine::Res<PathDebug> debug);

void setup_nav_region(engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                      engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands);
void request_region(engine::Res<engine::Time> time, engine::Res<camera::OrbitCam> cam, engine::Res<PathDebug> debug,
                    engine::ResMut<NavRegion> region, std::optional<engine::ResMut<net::NetBridge>> bridge);
void receive_region(engine::MessageReader<NavRegionMsg> answers, engine::ResMut<NavRegion> region);
void rebuild_mesh(std::optional<engine::Res<planet::TerrainHeights>> heights, engine::ResMut<NavRegion> region,
                  engine::ResMut<engine::Assets<engine::render::Mesh>> meshes, engine::Commands commands);
void draw_edges(engine::Res<camera::OrbitCam> cam, engine::Res<NavRegion> region,
                std::optional<engine::Res<planet::TerrainHeights>> heights,
                std::optional<engine::ResMut<engine::render::Gizmos>> gizmos);
void console_walkable(engine::MessageReader<ConsoleCommand> commands, engine::ResMut<PathDebug> debug,
                      std::optional<engine::ResMut<NavRegion>> region);
void clear_when_disabled(engine::Res<PathDebug> debug, std::optional<engine::ResMut<NavRegion>> region,
                         engine::Commands commands);

struct PathDebugPlugin {
  void build(engine::App& app);
};

}  // namespace game::path_debug
