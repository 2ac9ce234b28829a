#pragma once
// The UI in the app: nodes laid out and drawn each frame, pointers picked.
//
//   app.add_plugins(window::WindowPlugin{}, render::RenderPlugin{}, ui::UiPlugin{});
//
// Drawing is a pass of the renderer's pass list (`UiPass::Draw`), over the
// tonemapped picture in the same frame; without a window the UI is laid out
// and picked all the same (tests set `UiViewport`).
//
// PreUpdate, `UiSystems::Focus`: the pointers (mouse cursor and the pad's
// `VirtualPointer`) are picked against last frame's layout; `HoverMap`,
// `Interaction` and `PointerOverUi` are written where they change.
// PostUpdate, `UiSystems::Layout`: nodes whose style, children or text
// changed are laid out again, as far as the change can move anything (texts
// are shaped again only when their string, font or size changed); the nodes
// that moved or changed how they look are placed again, `ComputedNode` is
// written where it changed, and their own quads replace their old ones in the
// draw list. Values written again unchanged cost nothing more than reading
// them. A frame in which no node changed costs a walk over the change ticks
// and nothing else.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/ui/draw.hpp"
#include "kelvo/engine/ui/text.hpp"

namespace engine::ui {

enum class UiSystems { Focus, Layout };
// The UI's places in the render pass list: over the finished picture of the
// window (after tonemapping, before screenshots), ImGui's panels above it.
enum class UiPass { Draw, ImGui };

// The UI's fonts. Font 0 is the default font of every text that names none:
// the embedded DejaVu Sans until `set_default` puts another in its place.
class UiFonts {
 public:
  UiFonts() : library_(std::make_unique<FontLibrary>()) {}
  kelvo::Result<void> set_default(std::vector<std::uint8_t> bytes) {
    return library_->replace_font(DEFAULT_FONT, std::move(bytes));
  }
  kelvo::Result<FontId> add(std::vector<std::uint8_t> bytes) { return library_->add_font(std::move(bytes)); }
  FontLibrary& library() { return *library_; }
  const FontLibrary& library() const { return *library_; }

 private:
  std::unique_ptr<FontLibrary> library_;
};

// What the UI pass draws: rebuilt in PostUpdate when something visible changed
// (`version` then moves on), drawn over the finished frame.
struct UiDrawData {
  DrawList list;
  glm::vec2 target_size{0.0f};  // physical pixels
  std::uint64_t version = 0;
  // What the latest version changed of the one before, when only part of
  // it (none: anything may have).
  std::optional<DrawListChange> change;
};

// Work done by the layout step since start (diagnostics, tests, benchmarks).
struct UiStats {
  std::uint64_t nodes_laid_out = 0;
  std::uint64_t texts_shaped = 0;
  std::uint64_t draw_lists_built = 0;
};

// The system clipboard through the window; an in-memory one without a window.
class Clipboard {
 public:
  explicit Clipboard(bool system = false) : system_(system) {}
  std::string text() const;
  void set_text(std::string text);

 private:
  bool system_ = false;
  std::string local_;
};

struct UiPlugin {
  // Whether the focus step keeps `PointerOverUi` (a client may own it instead).
  bool pointer_over_ui = true;
  void build(App& app);
};

}  // namespace engine::ui
