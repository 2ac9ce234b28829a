/*
 * Points the player to the nearest veins of the ores that a selected building site still waits
 * for. setup_vein_markers spawns one hidden marker per ore kind, and the other systems only edit
 * those nodes, so it has to run first. On each run mark_veins_to_mine works the veins out afresh:
 * ores_to_mine picks the kinds, nearest_vein a vein for each, and marker_place turns the vein's
 * world point into a window position. Markers without a vein are hidden. The only state it keeps
 * between runs is the list it last logged, in `shown`.
 */
#include "ingame_hud/vein_marker.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "hud/layers.hpp"
#include "kelvo/base/log.hpp"

namespace hud {

namespace {

namespace ui = engine::ui;
using game::veins::VeinId;
using game::veins::VeinKind;

constinit kelvo::log::Logger logger("kelvo_game::hud::veins");

// The globe's radius in world units: a unit direction times R plus the terrain height gives a
// point on the ground. The logged distance in mark_veins_to_mine repeats the number as a literal,
// so the two must change together.
constexpr float R = 12742.0f;
// The root node gets this fixed width, so half of it centres the marker on the tip without waiting
// for a layout.
constexpr float MARKER_WIDTH = 160.0f;
// From the top of the name to the arrow's tip.
constexpr float MARKER_HEIGHT = 40.0f;
// In window pixels, unlike the two sizes above, which are in UI units: marker_place works before
// window_to_ui converts.
constexpr float EDGE = 24.0f;
constexpr ui::Color MARKER_INK = ui::Color::srgba(0.55f, 0.92f, 1.0f, 1.0f);
constexpr ui::Color MARKER_BACK = ui::Color::srgba(0.0f, 0.0f, 0.0f, 0.55f);

// setup_vein_markers spawns one marker per entry. A kind that ore_of can return but that is absent
// here would be logged as marked and never drawn.
constexpr std::array<VeinKind, 3> ORES{VeinKind::Stone, VeinKind::Clay, VeinKind::Iron};

std::optional<VeinKind> ore_of(protocol::Resource r) {
  switch (r) {
    case protocol::Resource::Stone: return VeinKind::Stone;
    case protocol::Resource::Clay: return VeinKind::Clay;
    case protocol::Resource::IronOre: return VeinKind::Iron;
    default: return std::nullopt;
  }
}

std::string_view ore_name(VeinKind k) {
  switch (k) {
    case VeinKind::Stone: return "Stone";
    case VeinKind::Clay: return "Clay";
    case VeinKind::Iron: return "Iron";
  }
  return "?";
}

std::string_view vein_name(VeinKind k) {
  switch (k) {
    case VeinKind::Stone: return "Stone vein";
    case VeinKind::Clay: return "Clay vein";
    case VeinKind::Iron: return "Iron vein";
  }
  return "Vein";
}

// The arrow of a way on the picture (x right, y down), in eighths of a turn.
std::string_view arrow_of(glm::vec2 way) {
  static constexpr std::array<std::string_view, 8> ARROWS{"\u2192", "\u2198", "\u2193", "\u2199",
                                                          "\u2190", "\u2196", "\u2191", "\u2197"};
  // With y down the angle grows clockwise on the picture, which is why ARROWS runs right,
  // down-right, down. For (0, 1) the angle is a quarter turn, k is 2 and the arrow points down.
  const float a = std::atan2(way.y, way.x);
  const int k = static_cast<int>(std::lround(a / (static_cast<float>(M_PI) / 4.0f)));
  // The remainder of a negative k is negative in C++, so 8 is added before the second modulo. For
  // (1, -1) k is -1, which becomes 7, the up-right arrow; -4 and 4 both give the left one.
  return ARROWS[static_cast<std::size_t>(((k % 8) + 8) % 8)];
}

}  // namespace

std::vector<VeinKind> ores_to_mine(const protocol::BuildingRecord& site, const game::SiteWait& wait) {
  std::vector<VeinKind> out;
  for (const protocol::StockEntry& e : site.missing.entries) {
    const std::optional<VeinKind> ore = ore_of(e.resource);
    // Two entries that map to the same kind would otherwise mark its vein twice.
    if (!ore || wait.covered(e) || std::find(out.begin(), out.end(), *ore) != out.end()) continue;
    out.push_back(*ore);
  }
  return out;
}

std::optional<VeinId> nearest_vein(const game::veins::VeinRegistry& veins, VeinKind kind, const glm::dvec3& from,
                                   const game::Session& session) {
  // Comparing unit directions ranks veins by their angle on the globe, so height plays no part:
  // the larger the dot product, the nearer the vein. `from` must not be the zero vector, which has
  // no direction.
  const glm::dvec3 f = glm::normalize(from);
  std::optional<VeinId> best;
  // Below the dot product of any two unit vectors, so even a vein on the far side of the globe, at
  // -1, can become the first best.
  double best_dot = -2.0;
  for (const auto& [id, v] : veins.veins) {
    if (v.kind != kind || veins.depleted.contains(id) || veins.lookup(id) == 0) continue;
    const double d = glm::dot(glm::normalize(v.pos), f);
    if (d <= best_dot) continue;
    // Asked only for a vein that would win on distance, and before best_dot changes, so a rejected
    // vein cannot shut out a farther one. Only an answer equal to false rejects it.
    if (game::in_own_territory(session, v.pos) == false) continue;
    best = id;
    best_dot = d;
  }
  return best;
}

MarkerPlace marker_place(const engine::render::CameraView& view, const glm::vec3& point, glm::vec2 window, float edge) {
  MarkerPlace out;
  const glm::vec2 lo(edge), hi = window - glm::vec2(edge);
  // A point without a viewport position takes the same path as one outside the inner rectangle:
  // both go to the edge.
  if (const std::optional<glm::vec2> at = engine::render::world_to_viewport(view, point);
      at && at->x >= lo.x && at->y >= lo.y && at->x <= hi.x && at->y <= hi.y) {
    out.at = *at;
    out.on_picture = true;
    out.arrow = "\u25bc";
    return out;
  }
  // Off the picture or behind the camera: its way as seen from the camera,
  // on the picture's plane (x right, y down).
  const glm::vec4 v = view.view_from_world() * glm::vec4(point, 1.0f);
  // View space has y up, hence the sign. There is no division by depth, because behind the camera
  // that would mirror the direction.
  glm::vec2 way(v.x, -v.y);
  // A point on the camera's axis has no sideways direction, so down is chosen. The negated
  // comparison also catches NaN.
  if (!(glm::dot(way, way) > 1e-12f)) way = glm::vec2(0.0f, 1.0f);
  const glm::vec2 centre = window * 0.5f;
  // A window narrower than twice the edge would give a negative half size and turn the marker to
  // the wrong side.
  const glm::vec2 half = glm::max(centre - glm::vec2(edge), glm::vec2(1.0f));
  // The scale at which the way first meets a side of the inner rectangle. For a 1280 by 720
  // window, edge 24 and way (2, 1), half is (616, 336), reach is min(308, 336) = 308 and the tip
  // lands at (1256, 668). The small floors avoid a division by zero when the way runs along one
  // axis.
  const float reach = std::min(half.x / std::max(std::abs(way.x), 1e-6f), half.y / std::max(std::abs(way.y), 1e-6f));
  out.at = centre + way * reach;
  out.arrow = std::string(arrow_of(way));
  return out;
}

void setup_vein_markers(engine::Commands commands) {
  for (const VeinKind kind : ORES) {
    commands
        .spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                        .width = ui::px(MARKER_WIDTH),
                        .flex_direction = ui::FlexDirection::Column,
                        .align_items = ui::AlignItems::Center},
               VeinMarker{kind}, ui::Pickable::ignore(), ui::GlobalZIndex{WORLD_LABEL_LAYER},
               engine::Visibility::Hidden, engine::Name("vein marker"))
        .with_children([&](engine::ChildSpawner& marker) {
          marker.spawn(ui::Node{.padding = ui::UiRect::axes(ui::px(5), ui::px(1))}, ui::Text{std::string(vein_name(kind))},
                       ui::TextFont{.font_size = 13.0f}, ui::TextColor{MARKER_INK}, ui::BackgroundColor{MARKER_BACK},
                       ui::Pickable::ignore(), VeinMarkerName{});
          marker.spawn(ui::Node{}, ui::Text{"\u25bc"}, ui::TextFont{.font_size = 16.0f}, ui::TextColor{MARKER_INK},
                       ui::Pickable::ignore(), VeinMarkerArrow{});
        });
  }
}

void mark_veins_to_mine(engine::Res<HudSelection> selection,
                        std::optional<engine::Res<game::buildings::BuildingRegistry>> buildings,
                        std::optional<engine::Res<game::units::UnitRegistry>> units,
                        std::optional<engine::Res<game::Session>> session,
                        std::optional<engine::Res<game::veins::VeinRegistry>> veins,
                        std::optional<engine::Res<planet::TerrainHeights>> heights,
                        std::optional<engine::Res<ui::UiScale>> ui_scale, camera::PointerWindows windows,
                        camera::PointerCameras cameras, engine::Local<MarkedVeins> shown, VeinMarkerNodes nodes) {
  // The veins to mark: for the selected own site, its ores' nearest veins.
  std::vector<std::pair<VeinKind, VeinId>> marked;
  // `marked` gets entries only when site and veins are both present, and the code below
  // dereferences them on that ground.
  const protocol::BuildingRecord* site = nullptr;
  if (selection->building && buildings && units && session && veins) {
    const auto it = (*buildings)->records.find(*selection->building);
    if (it != (*buildings)->records.end()) site = &it->second;
    const std::optional<game::SiteWait> wait =
        site ? game::site_wait(*site, **buildings, **units, **session) : std::nullopt;
    if (wait) {
      for (const VeinKind ore : ores_to_mine(*site, *wait))
        if (const auto v = nearest_vein(**veins, ore, site->position, **session)) marked.emplace_back(ore, *v);
    }
  }
  // The systems run again and again, so the log is written only when the list differs from the
  // last one. The list starts empty, so having nothing to mark at first logs nothing.
  if (marked != shown->marked) {
    shown->marked = marked;
    for (const auto& [ore, id] : marked) {
      const glm::dvec3 at = (*veins)->veins.at(id).pos;
      // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
      const double c = std::clamp(glm::dot(glm::normalize(at), glm::normalize(site->position)), -1.0, 1.0);
      // The distance is the arc along the globe, angle times radius: 0.01 radians are logged as
      // 127 units.
      logger->info("[vene] segnata la vena di {} più vicina al cantiere: {} a {:.0f} unità", ore_name(ore), id.value,
                   std::acos(c) * 12742.0);
    }
    if (marked.empty()) logger->info("[vene] nessuna vena segnata");
  }

  const std::optional<glm::vec2> size = camera::window_size(windows);
  const std::optional<engine::render::CameraView> view = size ? camera::first_camera_view(*size, cameras) : std::nullopt;
  for (auto [root, marker, node, visibility] : nodes.roots) {
    const auto m = std::find_if(marked.begin(), marked.end(), [&](const auto& e) { return e.first == marker.kind; });
    if (m == marked.end() || !view) {
      visibility.set_if_neq(engine::Visibility::Hidden);
      continue;
    }
    const glm::dvec3 dir = glm::normalize((*veins)->veins.at(m->second).pos);
    const std::optional<float> h = heights ? (*heights)->height_at(dir) : std::nullopt;
    // Ground below zero, or of unknown height, counts as zero, so the marker never aims below the
    // globe's base radius.
    const glm::vec3 point = glm::vec3(dir) * (R + std::max(h.value_or(0.0f), 0.0f));
    const MarkerPlace place = marker_place(*view, point, *size, EDGE);
    const glm::vec2 tip = ui::window_to_ui(ui_scale, place.at);
    // The changes go into a copy, and set_if_neq writes it back only if it differs, so a still
    // marker does not count as changed.
    ui::Node n = node.read();
    if (place.on_picture) {
      n.left = ui::px(tip.x - MARKER_WIDTH / 2.0f);
      n.top = ui::px(tip.y - MARKER_HEIGHT);
    } else {
      // At the edge the name comes after its arrow, the whole inside the window.
      const glm::vec2 ui_size = ui::window_to_ui(ui_scale, *size);
      // The inner max keeps the upper bound from falling below 0 in a window narrower than the
      // marker, since std::clamp needs ordered bounds.
      n.left = ui::px(std::clamp(tip.x - MARKER_WIDTH / 2.0f, 0.0f, std::max(ui_size.x - MARKER_WIDTH, 0.0f)));
      n.top = ui::px(std::clamp(tip.y - 12.0f, 0.0f, std::max(ui_size.y - 26.0f, 0.0f)));
    }
    node.set_if_neq(n);
    visibility.set_if_neq(engine::Visibility::Visible);
    // The query yields the names of all markers, so the parent picks out this root's own.
    for (auto [parent, text] : nodes.names) {
      if (parent.get() != root) continue;
      const std::string want =
          place.on_picture ? std::string(vein_name(marker.kind)) : fmt::format("{} {}", place.arrow, vein_name(marker.kind));
      if (text.read().value != want) text->value = want;
    }
    for (auto [parent, arrow] : nodes.arrows) {
      if (parent.get() != root) continue;
      ui::Node a = arrow.read();
      // At the edge the arrow is already part of the name's text, and None also takes the separate
      // one out of the layout.
      a.display = place.on_picture ? ui::Display::Flex : ui::Display::None;
      arrow.set_if_neq(a);
    }
  }
}

void hide_vein_markers(engine::Query<engine::Mut<engine::Visibility>, engine::With<VeinMarker>> markers) {
  for (auto v : markers) v.set_if_neq(engine::Visibility::Hidden);
}

}  // namespace hud
