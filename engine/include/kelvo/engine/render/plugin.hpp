#pragma once
// The renderer in the app: systems queue GPU uploads and fill this frame's
// draw list, gizmo lines and screenshot requests during the frame; the render
// system in `Last` uploads what changed, draws into the primary window, writes
// requested screenshots on a worker thread and presents.
//
//   app.add_plugins(window::WindowPlugin{}, render::RenderPlugin{});
//   world.resource_mut<render::RenderUploads>()->set_mesh(key, mesh);
//   world.resource_mut<render::RenderFrame>()->frame.items.push_back(item);
//   world.resource_mut<render::ScreenshotRequests>()->save_primary_window_to("shot.png");

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/renderer.hpp"

namespace engine::render {

class GlContext;

// Assets to (re)upload before the next frame; a later entry for a key wins.
struct RenderUploads {
  std::vector<std::pair<AssetKey, Mesh>> meshes;
  std::vector<std::pair<AssetKey, Image>> images;
  std::vector<std::pair<AssetKey, Material>> materials;
  std::vector<AssetKey> removed_meshes, removed_images, removed_materials;

  void set_mesh(AssetKey k, Mesh m) { meshes.emplace_back(k, std::move(m)); }
  void set_image(AssetKey k, Image i) { images.emplace_back(k, std::move(i)); }
  void set_material(AssetKey k, Material m) { materials.emplace_back(k, std::move(m)); }
};

// This frame's views, draw items and lights. Items and lines are cleared after
// each frame; views and lights stay until changed.
struct RenderFrame {
  Frame frame;
};

// Immediate-mode coloured lines, drawn once.
struct Gizmos {
  std::vector<GizmoLine> lines;
  void line(glm::vec3 a, glm::vec3 b, glm::vec4 color) { lines.push_back({a, b, color}); }
  void ray(glm::vec3 origin, glm::vec3 vector, glm::vec4 color) { line(origin, origin + vector, color); }
  void aabb(const Aabb& box, const glm::mat4& world_from_local, glm::vec4 color);
};

struct ScreenshotRequests {
  std::vector<std::filesystem::path> primary_window;
  std::vector<std::pair<AssetKey, std::filesystem::path>> images;
  void save_primary_window_to(std::filesystem::path p) { primary_window.push_back(std::move(p)); }
  void save_image_to(AssetKey image, std::filesystem::path p) { images.emplace_back(image, std::move(p)); }
};

// Frame time and the last frame's counts.
struct RenderDiagnostics {
  FrameStats last;
  double frame_ms = 0.0;
  std::uint64_t frames = 0;
  std::uint64_t screenshots_written = 0;
  std::uint64_t screenshots_failed = 0;
};

// The GPU side; absent without a window (headless apps drop queued work).
struct RendererResource {
  // Declared first so it is released last: GL objects die with a live context.
  std::shared_ptr<GlContext> context;
  std::shared_ptr<Renderer> renderer;
  std::shared_ptr<class ScreenshotWriter> writer;
};

// Order within `Last`: extraction, then drawing.
enum class RenderSystems { Extract, Draw };

struct RenderPlugin {
  void build(App& app);
};

// Last: uploads, draws, screenshots, presents.
void render_frame(World& world);

// Waits for screenshot files still being written (tests, shutdown).
void flush_screenshots(World& world);

}  // namespace engine::render
