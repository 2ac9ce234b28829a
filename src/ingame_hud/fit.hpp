#pragma once
// The command and build bar laid out for the window it has. At its own size
// the bar is 829 px wide (the unit bar over a build row of nine buttons) and
// stands centred at the bottom; a narrower window, or a larger UI scale,
// leaves it less room, and the panels of the top-right corner (the weather
// widget, the settlement panel) reach down into the room above it. The fit
// picks, from the window's size in UI px and the corner's rectangle, how many
// lines the build row wraps into, how much every length of the bar shrinks,
// and whether it stands centred in the window or in the room left of the
// corner's panels: the bar always lies inside the window, and clear of the
// corner wherever the window leaves room for both.
//
// The fit is a function of what it reads (`fit_cluster`), and so is what it
// makes of each node (`bar_node`, `bar_font`); one system reads the window
// and the corner each frame and writes the bar's nodes only when the fit
// changes, another tells the placement hint where the bar stands.

#include <cstdint>
#include <optional>

#include <glm/vec2.hpp>

#include "hud/command_bar.hpp"
#include "ingame_hud/components.hpp"
#include "ingame_hud/settlement_panel.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/window/window.hpp"

namespace hud {

// Lengths of the bar at its own size, UI px.
inline constexpr float BUTTON_SIDE = 78.0f;
inline constexpr float BAR_GAP = 8.0f;
inline constexpr float CLUSTER_BOTTOM = 22.0f;
// Kept between the bar and the window's edges, and the corner's panels.
inline constexpr float FIT_MARGIN = 8.0f;

struct ClusterFit {
  float scale = 1.0f;             // of every length of the bar: buttons, gaps, paddings, texts
  std::uint32_t build_lines = 1;  // lines the build row takes
  float clear_right = 0.0f;       // UI px at the window's right edge the bar leaves free (0: centred)
  bool operator==(const ClusterFit&) const = default;
};

// The bar's size at scale 1 with the build row shown in `lines` lines.
glm::vec2 cluster_size(std::uint32_t lines);
// Where the bar stands in a window of `window` UI px, its bottom 22 above the window's.
engine::ui::Rect cluster_rect(const ClusterFit& fit, glm::vec2 window);
// The fit for a window of `window` UI px whose top-right panels cover
// `corner` (UI px).
ClusterFit fit_cluster(glm::vec2 window, const std::optional<engine::ui::Rect>& corner);

// The nodes of the bar that the fit writes, by what they are.
enum class BarPart : std::uint8_t {
  Wrap,        // the full-width root (ClusterWrap)
  Column,      // the unit bar over the build row
  UnitBar,     // the unit bar's panel
  Title,       // its title text
  CommandRow,  // the four unit commands
  BuildRow,    // the build row's panel
  BuildLabel,  // its "Build" text
  Button,      // one of the thirteen buttons of the bar
  Icon,        // a build button's icon
  Label,       // a command button's label
  IconLabel,   // a build button's label, under its icon
  Chip,        // a hotkey chip's backdrop
  ChipText,    // a hotkey chip's text
};
struct BarNode {
  BarPart part{};
};

// The node of `part` under `fit`, from its current node (what the fit does
// not set, such as the display modes the HUD's other systems write, stays).
engine::ui::Node bar_node(BarPart part, engine::ui::Node node, const ClusterFit& fit);
// The text size of a part that holds a text; none for the others.
std::optional<float> bar_font(BarPart part, const ClusterFit& fit);

struct CornerPanels {
  using param_bundle = void;
  engine::Query<const engine::ui::ComputedNode&, const settlement_panel::SettlementPanel*,
                engine::Or<engine::With<settlement_panel::SettlementPanel>, engine::With<WeatherRoot>>>
      panels;
};

// Every frame in the game: fits the bar to the window and writes its nodes
// when the fit differs from the one they hold.
void fit_hud_to_window(engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
                       std::optional<engine::Res<engine::ui::UiScale>> ui_scale, CornerPanels corner,
                       engine::Query<const BarNode&, engine::Mut<engine::ui::Node>> nodes,
                       engine::Query<const BarNode&, engine::Mut<engine::ui::TextFont>> fonts,
                       engine::Local<std::optional<ClusterFit>> applied);

// The toast's bottom edge from the window's, while the bar is hidden; the
// build tooltip stands this much higher.
inline constexpr float TOAST_BOTTOM = 150.0f;
inline constexpr float TOOLTIP_ABOVE_TOAST = 48.0f;
// Kept between the bar's top and the toast.
inline constexpr float NOTICE_GAP = 8.0f;

// Where the toast and the build tooltip stand (their bottoms, UI px from the
// window's bottom): at their own places, or above the bar where it reaches
// higher, so that a notice never lies over the bar's buttons; never so high
// that a tooltip of `tooltip_height` would leave the window's top.
struct NoticePlaces {
  float toast = TOAST_BOTTOM;
  float tooltip = TOAST_BOTTOM + TOOLTIP_ABOVE_TOAST;
  bool operator==(const NoticePlaces&) const = default;
};
NoticePlaces notice_places(const CommandBar& bar, float window_height, float tooltip_height);

// Every frame in the game: the toast and the tooltip above the bar.
void place_notices(engine::Res<CommandBar> bar,
                   engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
                   std::optional<engine::Res<engine::ui::UiScale>> ui_scale,
                   engine::Query<const engine::ui::ComputedNode&, engine::With<TooltipRoot>> tips,
                   engine::Query<engine::Mut<engine::ui::Node>, engine::With<ToastAnchor>> toasts,
                   engine::Query<engine::Mut<engine::ui::Node>, engine::With<TooltipAnchor>, engine::Without<ToastAnchor>>
                       tooltips);

// Every frame: the bar's place while it shows, for the placement hint.
void publish_command_bar(
    engine::Query<const engine::Visibility&, engine::With<ClusterWrap>> wraps,
    engine::Query<const engine::ui::ComputedNode&, const BarNode&> bar,
    engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
    std::optional<engine::Res<engine::ui::UiScale>> ui_scale, engine::ResMut<CommandBar> place);

}  // namespace hud
