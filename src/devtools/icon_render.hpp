#pragma once
// The icon renderer (`--icons [names]`): every composite description of
// assets/composites, or the named ones, spawned as the world spawns it (its
// slot colours, atlas and lights) and drawn alone from a fixed oblique view
// into a 256 × 256 image with a transparent background, written as
// assets/ui/icons/<name>.png, one after the other; then the application
// exits. One step a frame; loads and read-backs are waited for with frame
// counts and, as they run on other threads, for at least a floor of wall
// time too; a picture is known to be done when its file exists.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "kelvo/core/composite.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/transform.hpp"

namespace devtools::icon_render {

inline constexpr std::uint32_t ICON_SIZE = 256;
inline constexpr glm::vec3 VIEW_DIRECTION{0.59655f, 0.536895f, 0.59655f};  // (1, 0.9, 1) normalised
inline constexpr float MIN_DIAGONAL = 0.001f;
// A composite with no extent across the view still gets a view of some size.
inline constexpr float MIN_HALF_SIZE = 0.001f;
inline constexpr float MARGIN = 1.12f;
inline constexpr std::uint32_t MESH_WAIT_FRAMES = 300;
inline constexpr std::uint32_t SETTLE_FRAMES = 29;  // the request goes out on the frame after
inline constexpr std::uint32_t FILE_WAIT_FRAMES = 180;

struct IconJob {
  std::string name;
  engine::Handle<engine::render::Image> image;
  engine::Entity root;
  std::uint32_t frames = 0;
  // When the wait that `frames` counts began (the job's start, its fit, its shot).
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool fitted = false;
  bool shot = false;
};

// Resource: the composites to draw and where the work stands.
struct IconGen {
  std::vector<std::pair<std::string, composite::CompositeDef>> composites;
  std::optional<IconJob> current;
  std::size_t next_index = 0;
  std::filesystem::path composites_dir = "assets/composites";
  std::filesystem::path icons_dir = "assets/ui/icons";
  // The least wall time a wait on the mesh or on the file lasts besides its
  // frames: the asset threads and the screenshot's writer may fall many
  // frames behind on a loaded machine, and a model skipped for it is an icon lost.
  std::chrono::steady_clock::duration wait_floor = std::chrono::seconds(20);
};

// Markers.
struct IconCam {};
struct IconRoot {};

// The descriptions of `dir` to draw, sorted by path: files whose extension is
// exactly "json", named by the file name without it, only those of `names`
// when any are given. Unreadable ones are logged and left out.
std::vector<std::pair<std::string, composite::CompositeDef>> list_composites(const std::filesystem::path& dir,
                                                                           std::span<const std::string> names);

// Where the camera goes for a world box, and its square orthographic view.
struct Fit {
  engine::Transform transform;
  engine::render::OrthographicProjection projection;
};
Fit fit_camera(glm::vec3 min, glm::vec3 max);

// A fresh render target: 256 × 256, 8-bit, sRGB, zeros.
engine::render::Image icon_target();

// A captured picture as the 8-bit RGBA pixels a PNG holds, or why its pixel
// format has none.
kelvo::Result<engine::render::Image> to_rgba8(engine::render::Image captured);

// Takes the captured icon: converts it and writes it to `path`, or logs
// why not. Success is left for `drive` to say, when it finds the file.
engine::render::ScreenshotSink save_icon(std::filesystem::path path);

// The world box of the meshes below `root` (itself included): none while no
// mesh is there.
struct Bounds {
  glm::vec3 min, max;
};
using MeshTree = engine::Query<const engine::render::Mesh3d*, const engine::GlobalTransform*, const engine::Children*>;
std::optional<Bounds> tree_bounds(engine::Entity root, const MeshTree& tree, const engine::render::MeshBounds& boxes);

void setup(engine::ResMut<engine::Assets<engine::render::Image>> images, engine::Res<IconGen> gen,
           engine::Commands commands);
void drive(engine::ResMut<IconGen> gen, engine::ResMut<engine::Assets<engine::render::Image>> images,
           engine::Res<engine::AssetServer> server,
           engine::Query<engine::Entity, engine::Mut<engine::Transform>,
                         engine::Mut<engine::render::OrthographicProjection>, engine::Mut<engine::render::Camera3d>,
                         engine::With<IconCam>>
               cameras,
           MeshTree tree, std::optional<engine::Res<engine::render::MeshBounds>> boxes,
           engine::ResMut<engine::render::ScreenshotRequests> shots, engine::MessageWriter<engine::AppExit> exit,
           engine::Commands commands);

// The resource with its list, the light, and the two systems.
struct IconRenderPlugin {
  std::vector<std::string> names;  // none: every composite
  void build(engine::App& app);
};

}  // namespace devtools::icon_render
