#include "ingame_hud/fit.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kelvo/engine/ui/scale.hpp"

namespace hud {

namespace ui = engine::ui;

namespace {

// The bar's parts at scale 1, UI px: the panels' padding on both sides, the
// unit bar's title (its line, its margin and the gap under it), the "Build"
// label with its margin, and the thirteen buttons of the bar.
constexpr float PAD_X = 2 * 11.5f;
constexpr float PAD_Y = 2 * 10.0f;
constexpr float TITLE = 22.0f;
constexpr float LABEL = 32.0f;
constexpr std::uint32_t COMMANDS = 4;
constexpr std::uint32_t BUILDS = 9;
constexpr std::uint32_t MAX_LINES = 3;

// Items on a line of a wrapped build row: the label counts as one, so the
// first line holds the label and one button fewer.
std::uint32_t per_line(std::uint32_t lines) { return (BUILDS + 1 + lines - 1) / lines; }

// The build row's border box at scale 1.
glm::vec2 build_row_size(std::uint32_t lines) {
  if (lines <= 1) return {PAD_X + LABEL + BUILDS * (BUTTON_SIDE + BAR_GAP), PAD_Y + BUTTON_SIDE};
  const auto n = static_cast<float>(per_line(lines));
  const auto l = static_cast<float>(lines);
  return {PAD_X + n * BUTTON_SIDE + (n - 1) * BAR_GAP, PAD_Y + l * BUTTON_SIDE + (l - 1) * BAR_GAP};
}

bool overlaps(const ui::Rect& a, const ui::Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// One way to stand: in a room of the window (its left edge at `left`, its
// right edge `clear_right` from the window's), with the largest scale up to
// 1 that fits it.
struct Candidate {
  ClusterFit fit;
  bool clear = false;  // of the corner
  float score = 0.0f;
};

Candidate stand(glm::vec2 window, std::uint32_t lines, float clear_right, const std::optional<ui::Rect>& corner) {
  const glm::vec2 size = cluster_size(lines);
  const float room_w = window.x - clear_right - 2 * FIT_MARGIN;
  const float room_h = window.y - CLUSTER_BOTTOM - FIT_MARGIN;
  Candidate c;
  c.fit = ClusterFit{std::clamp(std::min({1.0f, room_w / size.x, room_h / size.y}), 0.0f, 1.0f), lines, clear_right};
  const ui::Rect at = cluster_rect(c.fit, window);
  c.clear = !corner || !overlaps(at, ui::Rect{corner->min - FIT_MARGIN, corner->max + FIT_MARGIN});
  // Larger is better; a wrapped row reads worse than a slightly smaller
  // one, and a bar off the middle a little worse than a centred one.
  c.score = c.fit.scale - 0.1f * static_cast<float>(lines - 1) - (clear_right > 0.0f ? 0.02f : 0.0f);
  return c;
}

}  // namespace

glm::vec2 cluster_size(std::uint32_t lines) {
  const glm::vec2 unit_bar{PAD_X + COMMANDS * BUTTON_SIDE + (COMMANDS - 1) * BAR_GAP, PAD_Y + TITLE + BUTTON_SIDE};
  const glm::vec2 builds = build_row_size(lines);
  return {std::max(unit_bar.x, builds.x), unit_bar.y + BAR_GAP + builds.y};
}

ui::Rect cluster_rect(const ClusterFit& fit, glm::vec2 window) {
  const glm::vec2 size = cluster_size(fit.build_lines) * fit.scale;
  const float room = window.x - fit.clear_right;
  const float left = (room - size.x) * 0.5f;
  const float bottom = window.y - CLUSTER_BOTTOM;
  return {{left, bottom - size.y}, {left + size.x, bottom}};
}

ClusterFit fit_cluster(glm::vec2 window, const std::optional<ui::Rect>& corner) {
  std::vector<Candidate> all;
  for (std::uint32_t lines = 1; lines <= MAX_LINES; ++lines) {
    all.push_back(stand(window, lines, 0.0f, corner));
    // Beside the corner: in the room left of its panels.
    if (corner && corner->min.x - FIT_MARGIN > 2 * FIT_MARGIN)
      all.push_back(stand(window, lines, window.x - (corner->min.x - FIT_MARGIN), corner));
  }
  const Candidate* best = nullptr;
  for (const Candidate& c : all) {
    if (!c.clear) continue;
    if (!best || c.score > best->score) best = &c;
  }
  if (best) return best->fit;
  // No room clear of the corner (a window too small for the UI scale): the
  // largest bar inside the window, over the corner's panels.
  for (const Candidate& c : all) {
    if (c.fit.clear_right > 0.0f) continue;
    if (!best || c.score > best->score) best = &c;
  }
  return best ? best->fit : ClusterFit{};
}

ui::Node bar_node(BarPart part, ui::Node n, const ClusterFit& fit) {
  const float s = fit.scale;
  const ui::UiRect panel_padding = ui::UiRect::axes(ui::px(11.5f * s), ui::px(10.0f * s));
  switch (part) {
    case BarPart::Wrap: n.right = ui::px(fit.clear_right); break;
    case BarPart::Column: n.row_gap = ui::px(BAR_GAP * s); break;
    case BarPart::UnitBar:
      n.padding = panel_padding;
      n.row_gap = ui::px(4.0f * s);
      break;
    case BarPart::Title: n.margin = ui::UiRect::with_bottom(ui::px(5.0f * s)); break;
    case BarPart::CommandRow: n.column_gap = ui::px(BAR_GAP * s); break;
    case BarPart::BuildRow:
      n.padding = panel_padding;
      n.column_gap = ui::px(BAR_GAP * s);
      n.row_gap = ui::px(BAR_GAP * s);
      // Wrapped, the row is as wide as its longest line, plus a pixel
      // for the rounding of its items.
      n.flex_wrap = fit.build_lines > 1 ? ui::FlexWrap::Wrap : ui::FlexWrap::NoWrap;
      n.width = fit.build_lines > 1 ? ui::px(build_row_size(fit.build_lines).x * s + 1.0f) : ui::AUTO;
      break;
    case BarPart::BuildLabel: n.margin = ui::UiRect::with_right(ui::px(4.0f * s)); break;
    case BarPart::Button:
      n.width = n.height = ui::px(BUTTON_SIDE * s);
      n.padding = ui::UiRect::all(ui::px(5.5f * s));
      n.row_gap = ui::px(2.0f * s);
      break;
    case BarPart::Icon: n.width = n.height = ui::px(34.0f * s); break;
    case BarPart::Chip:
      n.right = ui::px(3.0f * s);
      n.top = ui::px(2.0f * s);
      n.padding = ui::UiRect{ui::px(4.0f * s), ui::px(4.0f * s), ui::px(1.0f * s), ui::px(1.0f * s)};
      break;
    case BarPart::Label:
    case BarPart::IconLabel:
    case BarPart::ChipText: break;
  }
  return n;
}

std::optional<float> bar_font(BarPart part, const ClusterFit& fit) {
  switch (part) {
    case BarPart::Title:
    case BarPart::BuildLabel: return 11.0f * fit.scale;
    case BarPart::Label: return 12.0f * fit.scale;
    case BarPart::IconLabel: return 9.5f * fit.scale;
    case BarPart::ChipText: return 10.0f * fit.scale;
    default: return std::nullopt;
  }
}

namespace {

std::optional<glm::vec2> window_in_ui(
    const engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>>& windows,
    const std::optional<engine::Res<ui::UiScale>>& ui_scale) {
  for (const engine::window::Window& w : windows) {
    if (w.resolution.x == 0 || w.resolution.y == 0) return std::nullopt;
    return ui::window_to_ui(ui_scale, glm::vec2(w.resolution));
  }
  return std::nullopt;
}

}  // namespace

void fit_hud_to_window(engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
                       std::optional<engine::Res<ui::UiScale>> ui_scale, CornerPanels corner,
                       engine::Query<const BarNode&, engine::Mut<ui::Node>> nodes,
                       engine::Query<const BarNode&, engine::Mut<ui::TextFont>> fonts,
                       engine::Local<std::optional<ClusterFit>> applied) {
  const std::optional<glm::vec2> window = window_in_ui(windows, ui_scale);
  if (!window) return;
  // The corner's panels as they were last laid out, hidden or not: the
  // settlement panel hides while the camera is away from every settlement,
  // and the bar keeps its place meanwhile rather than jump back and forth.
  std::optional<ui::Rect> taken;
  for (auto [computed, settlement] : corner.panels) {
    if (computed.size.x <= 0.0f) continue;
    ui::Rect r{computed.position * computed.inverse_scale_factor,
               (computed.position + computed.size) * computed.inverse_scale_factor};
    // The settlement panel's room, not its text's: the text grows and
    // shrinks with what the village does, and the bar must not move with it
    // under the pointer.
    if (settlement) r.max.y = std::max(r.max.y, r.min.y + settlement_panel::ROOM_HEIGHT);
    taken = taken ? ui::Rect{glm::min(taken->min, r.min), glm::max(taken->max, r.max)} : r;
  }
  const ClusterFit fit = fit_cluster(*window, taken);
  if (*applied == fit) return;
  *applied = fit;
  for (auto [part, node] : nodes) node.set_if_neq(bar_node(part.part, node.read(), fit));
  for (auto [part, font] : fonts) {
    if (const std::optional<float> size = bar_font(part.part, fit)) {
      ui::TextFont f = font.read();
      f.font_size = *size;
      font.set_if_neq(f);
    }
  }
}

NoticePlaces notice_places(const CommandBar& bar, float window_height, float tooltip_height) {
  NoticePlaces at;
  if (!bar.place) return at;
  at.toast = std::max(TOAST_BOTTOM, bar.place->top + NOTICE_GAP);
  at.tooltip = at.toast + TOOLTIP_ABOVE_TOAST;
  // A window too low for both over a tall bar: the tooltip keeps its top in
  // the window, over the toast's place, which a notice shown then takes.
  if (window_height > 0.0f) at.tooltip = std::max(std::min(at.tooltip, window_height - tooltip_height - FIT_MARGIN), 0.0f);
  return at;
}

void place_notices(engine::Res<CommandBar> bar,
                   engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
                   std::optional<engine::Res<ui::UiScale>> ui_scale,
                   engine::Query<const ui::ComputedNode&, engine::With<TooltipRoot>> tips,
                   engine::Query<engine::Mut<ui::Node>, engine::With<ToastAnchor>> toasts,
                   engine::Query<engine::Mut<ui::Node>, engine::With<TooltipAnchor>, engine::Without<ToastAnchor>>
                       tooltips) {
  const float window = window_in_ui(windows, ui_scale).value_or(glm::vec2(0.0f)).y;
  float tip = 0.0f;
  for (const ui::ComputedNode& c : tips) tip = std::max(tip, c.size.y * c.inverse_scale_factor);
  const NoticePlaces at = notice_places(*bar, window, tip);
  for (auto node : toasts)
    if (node.read().bottom != ui::px(at.toast)) node->bottom = ui::px(at.toast);
  for (auto node : tooltips)
    if (node.read().bottom != ui::px(at.tooltip)) node->bottom = ui::px(at.tooltip);
}

void publish_command_bar(
    engine::Query<const engine::Visibility&, engine::With<ClusterWrap>> wraps,
    engine::Query<const ui::ComputedNode&, const BarNode&> bar,
    engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
    std::optional<engine::Res<ui::UiScale>> ui_scale, engine::ResMut<CommandBar> place) {
  CommandBar now;
  bool shown = false;
  for (const engine::Visibility& v : wraps) shown = v != engine::Visibility::Hidden;
  const std::optional<glm::vec2> window = window_in_ui(windows, ui_scale);
  if (shown && window) {
    for (auto [computed, part] : bar) {
      if (part.part != BarPart::Column || computed.size.x <= 0.0f) continue;
      const glm::vec2 min = computed.position * computed.inverse_scale_factor;
      const glm::vec2 max = (computed.position + computed.size) * computed.inverse_scale_factor;
      now.place = CommandBar::Place{min.x, max.x, window->y - min.y};
      break;
    }
  }
  if (!(place.read() == now)) *place = now;
}

}  // namespace hud
