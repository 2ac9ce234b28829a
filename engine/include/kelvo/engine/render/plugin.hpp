#pragma once
// The renderer in the app. Games draw through components (components.hpp):
// mesh and material handles on entities, cameras and lights. In `Last` the
// extraction turns them into this frame's `ExtractedFrame`, and the render
// system uploads the assets that changed, draws the frame through the pass
// list into the primary window, writes requested screenshots off the frame
// thread and presents.
//
//   app.add_plugins(window::WindowPlugin{}, AssetPlugin{}, render::RenderPlugin{});
//   auto cube = world.resource_mut<Assets<render::Mesh>>()->add(render::Mesh::cube(0.5f));
//   world.spawn(Transform{}, GlobalTransform{}, render::Mesh3d{cube}, render::MeshMaterial3d{material});
//   world.spawn(Transform::from_xyz(0, 2, 8).looking_at({0, 0, 0}, {0, 1, 0}), GlobalTransform{},
//               render::Camera3d{});
//   world.resource_mut<render::Gizmos>()->line(a, b, {1, 0, 0, 1});
//   world.resource_mut<render::ScreenshotRequests>()->save_primary_window_to("shot.png");
//   render::add_render_pass(app, "ui", std::make_shared<UiPass>()).after(render::CorePass::Tonemap);
//
// Shaders are read through the app's default asset source (the mount: the
// bundle or the `assets` folder) below `shaders/`.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/render/renderer.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace engine::render {

class PassConfig;
class RenderPass;  // see pass.hpp

namespace detail {
struct PendingUploads;  // the extraction's queue of assets to upload
}

// This frame's views, draw items, lights, lines and screenshot requests, as
// the extraction wrote them; the renderer's passes read it. Rebuilt every
// frame: writing to it draws nothing.
struct ExtractedFrame {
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
  std::vector<std::pair<Handle<Image>, std::filesystem::path>> images;
  std::vector<std::pair<Handle<Image>, ScreenshotSink>> image_sinks;
  void save_primary_window_to(std::filesystem::path p) { primary_window.push_back(std::move(p)); }
  void save_image_to(Handle<Image> image, std::filesystem::path p) { images.emplace_back(std::move(image), std::move(p)); }
  // The image's picture handed to `sink` (see ScreenshotSink) rather than saved.
  void deliver_image_to(Handle<Image> image, ScreenshotSink sink) {
    image_sinks.emplace_back(std::move(image), std::move(sink));
  }
};

// Frame time and the last frame's counts.
struct RenderDiagnostics {
  FrameStats last;
  double frame_ms = 0.0;
  std::uint64_t frames = 0;
  std::uint64_t screenshots_written = 0;
  std::uint64_t screenshots_failed = 0;
};

// Adds a pass to the app's renderer (handed over before the next frame);
// place it with the returned config, e.g. `.after(CorePass::Tonemap)`.
// Without a window it is never run.
PassConfig& add_render_pass(App& app, std::string name, std::shared_ptr<RenderPass> pass);

// Order within `Last`: extraction, then drawing.
enum class RenderSystems { Extract, Draw };

// Needs the window plugin for a window (without one, rendering is off) and
// the asset plugin for shaders (added with its defaults when missing).
// Registers the stores and the extraction and drawing systems, and the
// loader of PNG and JPEG images ("textures/bark.png" loads as an `Image`,
// sRGB, its mips generated on upload).
struct RenderPlugin {
  void build(App& app);
  void finish(App& app);
};

// Last: uploads, draws, screenshots, presents. Exclusive: plugin passes may
// read any resource of the world.
void render_frame(World& world);

// Waits for screenshot files still being written (tests, shutdown).
void flush_screenshots(World& world);

}  // namespace engine::render
