#pragma once
// The editor's whole interface, drawn by one exclusive system each frame: a
// panel over the window with the file commands along its top and the dock of
// the six tabs below them.

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "editor/plugin.hpp"
#include "kelvo/engine/world.hpp"

struct ImGuiWindow;

namespace composite_editor {

// Shrinks the Viewport tab's visible rectangle by this on every side before
// testing the pointer, so a press on the splitter or the tab's edge never
// turns the camera.
inline constexpr float VIEWPORT_POINTER_INSET = 2.0f;

void editor_ui(engine::World& world);

// The row's file label: "[tower.json]", or "[(unsaved)]" without a file name.
std::string file_label(const std::optional<std::filesystem::path>& path);

// Whether the pointer is over the Viewport tab's rectangle and the dock's own
// window is the one under it (no popup, combo list, tooltip or floating
// window covers the point).
bool pointer_over(const std::array<float, 4>& rect, const ImGuiWindow* dock_window);

}  // namespace composite_editor
