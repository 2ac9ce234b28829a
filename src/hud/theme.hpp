#pragma once
// The UI skin set: parchment panels with a ragged ink rim, raised and pressed
// buttons and a plain paper page, painted by the program itself at start-up
// (no texture files). Screens copy the handles into their image nodes:
//
//   ui::ImageNode{skins.panel, ui::WHITE, ui::ImageMode::sliced(skins.panel_slice)}

#include <array>
#include <cstdint>
#include <tuple>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/ui/visual.hpp"

namespace hud {

namespace theme {

// One skin: a square image of `size` pixels with a rounded, roughened outline.
struct SkinSpec {
  std::uint32_t size = 0;
  float radius = 0;      // corner radius, pixels
  float rim = 0;         // dark rim band inside the outline, pixels
  float shade = 0;       // inner shade band inside the rim, pixels
  float light = 0;       // +1 lit from above, -1 from below, 0 unlit
  float roughness = 0;   // outline noise amplitude, pixels
  float grain = 0;       // scale of the paper-noise frequencies
  float brightness = 0;  // factor on the final colour
};

inline constexpr SkinSpec PANEL{64, 13.0f, 2.5f, 7.0f, 0.0f, 0.9f, 1.0f, 1.0f};
inline constexpr SkinSpec BUTTON{48, 9.0f, 2.0f, 3.5f, 1.0f, 0.7f, 1.0f, 1.0f};
inline constexpr SkinSpec BUTTON_PRESSED{48, 9.0f, 2.0f, 3.5f, -1.0f, 0.7f, 1.0f, 1.0f};
inline constexpr SkinSpec PAGE{256, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.25f, 0.72f};

// Seeded value noise on the integer lattice, in [0, 1).
float value_noise(float u, float v, std::uint64_t seed);

// The painted sRGB RGBA image of one skin; the same description gives the same bytes.
engine::render::Image paint_skin(const SkinSpec& spec);

// One colour byte of a painted skin: the channel times the brightness, kept
// within 0..1, times 255, truncated (0.999 gives 254, not 255).
std::uint8_t colour_byte(float channel, float brightness);

// The full-window vignette behind every front-end screen: placed absolutely
// over the whole parent (so it takes no part in the parent's flex layout),
// darkening towards the corners with a radial gradient, and never picked (the
// screen's buttons get every click, the backdrop no hover). Spawned as the
// first child of a screen's root, so the panel is drawn over it.
using ScreenBackdrop = std::tuple<engine::ui::Node, engine::ui::BackgroundGradient, engine::ui::Pickable>;
ScreenBackdrop screen_backdrop();
// Spawns it as the next child of the builder's node.
engine::Entity spawn_screen_backdrop(engine::ChildSpawner& builder);

}  // namespace theme

// Resource: the four painted skins and the two nine-slice settings (panel
// 15 px, buttons 11 px; sides tiled, centre stretched, corners never enlarged).
struct Skins {
  engine::Handle<engine::render::Image> panel;
  engine::Handle<engine::render::Image> button;
  engine::Handle<engine::render::Image> button_pressed;
  engine::Handle<engine::render::Image> page;
  engine::ui::TextureSlicer panel_slice;
  engine::ui::TextureSlicer button_slice;

  // Paints the four skins into the world's image store (which must exist).
  static Skins build(engine::World& world);
};

// Inserts `Skins` unless the app has it already; the image store comes first.
void init_skins(engine::App& app);

}  // namespace hud
