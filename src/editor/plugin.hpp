#pragma once
// The composite editor's plugin: every resource the editor shares, the
// document named on the command line, the catalog and texture scans, the
// scene's ambient light, and the editor's systems in their order.

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "editor/catalog.hpp"
#include "editor/dock.hpp"
#include "editor/doc.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/world.hpp"

namespace composite_editor {

// The orbit of the scene camera about its focus.
struct EditCam {
  float yaw = 0.7f;    // radians
  float pitch = 0.45f;  // radians
  float distance = 9.0f;
  glm::vec3 focus{0.0f, 0.8f, 0.0f};
};

// What the interface reports to the scene systems each frame.
struct EditorUi {
  Dock dock = Dock::default_layout();
  std::string search;
  // The Viewport tab in logical window pixels (min x, min y, max x, max y);
  // empty (min above max) until the interface has drawn it.
  std::array<float, 4> viewport_rect{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity()};
  bool pointer_over_viewport = false;
  bool wants_keyboard = false;
};

// The model the thumbnail camera is rendering now.
struct ThumbJob {
  std::string model_path;
  engine::Handle<engine::render::Image> image;  // its own render target
  engine::Entity model;                          // the `ThumbModel` entity
  std::uint32_t frames = 0;                      // since the last phase change
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();  // of the last phase change
  bool fitted = false;                           // the camera frames the model
  bool shot = false;                             // the picture was asked for
};

// The thumbnail renderer's work list and results.
struct ThumbGen {
  std::vector<CatalogModel> queue;
  std::optional<ThumbJob> current;
  engine::Handle<engine::render::Image> scratch_image;
  std::map<std::string, engine::Handle<engine::render::Image>> thumbs;  // by model path
  // The paths whose picture is still a camera's render target, stored bottom
  // row first as GL draws; loaded files are stored top row first.
  std::set<std::string> live;
  std::size_t next_index = 0;
  // The least wall time the waits for a model's mesh and for its file last
  // besides their frames: the asset threads and the screenshot's writer may
  // fall many frames behind on a loaded machine, and a model given up for it
  // keeps its "…" button.
  std::chrono::steady_clock::duration wait_floor = std::chrono::seconds(20);
};

// Records the frame's edits; last of the editor's chain so it sees them all.
void track_history(engine::Res<Doc> doc, engine::ResMut<History> history,
                   std::optional<engine::Res<engine::input::InputSnapshot>> input);

struct CompositeEditorPlugin {
  std::optional<std::filesystem::path> open;  // the composite named after --composite
  // The folder the scans read; the shell's working directory holds "assets".
  std::filesystem::path assets = "assets";
  void build(engine::App& app);
};

}  // namespace composite_editor
