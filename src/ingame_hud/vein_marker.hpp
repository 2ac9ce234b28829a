#pragma once
// The way to the ore a site lacks. While an own site is selected whose
// info tells the player to mine an ore the stores do not hold enough of
// ("Stone: mine a grey stone vein"), a marker stands over the nearest vein
// of that ore inside the player's territory (where villagers go): the
// vein's name with an arrow down onto it, or, while the vein is off the
// picture, at the window's edge with an arrow pointing its way. One marker
// per ore; they lie under every panel, as the world's labels do.

#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "camera/pointer.hpp"
#include "game/building_registry.hpp"
#include "game/session.hpp"
#include "game/site_wait.hpp"
#include "game/unit_registry.hpp"
#include "game/vein_assets.hpp"
#include "ingame_hud/components.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/ui/scale.hpp"
#include "planet/heights.hpp"

namespace hud {

// On a marker's root, for its ore; its children carry the two texts.
struct VeinMarker {
  game::veins::VeinKind kind{};
};
struct VeinMarkerName {};
struct VeinMarkerArrow {};

// The ores a site's villagers must mine: of what it lacks, what the stores
// do not hold enough of, one ore per vein kind, in the order of `missing`.
std::vector<game::veins::VeinKind> ores_to_mine(const protocol::BuildingRecord& site, const game::SiteWait& wait);

// The vein of that kind nearest to `from` that still holds ore and, where
// the client knows the player's territory, lies inside it.
std::optional<game::veins::VeinId> nearest_vein(const game::veins::VeinRegistry& veins, game::veins::VeinKind kind,
                                                const glm::dvec3& from, const game::Session& session);

// Where a marker goes for a world point seen by `view` in a window of
// `window` logical pixels: over the point when it lies inside the picture
// (less `edge` pixels all round), else on that inner edge towards the point
// with the arrow that points its way.
struct MarkerPlace {
  glm::vec2 at{0.0f};  // the arrow's tip, logical window pixels
  bool on_picture = false;
  std::string arrow;  // "▼" over the point; "←", "↗"... at the edge
  bool operator==(const MarkerPlace&) const = default;
};
MarkerPlace marker_place(const engine::render::CameraView& view, const glm::vec3& point, glm::vec2 window, float edge);

// Start-up: one hidden marker per ore.
void setup_vein_markers(engine::Commands commands);

// What the markers last showed: a vein per ore, for the log.
struct MarkedVeins {
  std::vector<std::pair<game::veins::VeinKind, game::veins::VeinId>> marked;
};

struct VeinMarkerNodes {
  using param_bundle = void;
  engine::Query<engine::Entity, const VeinMarker&, engine::Mut<engine::ui::Node>, engine::Mut<engine::Visibility>> roots;
  engine::Query<const engine::Parent&, engine::Mut<engine::ui::Text>, engine::With<VeinMarkerName>> names;
  engine::Query<const engine::Parent&, engine::Mut<engine::ui::Node>, engine::With<VeinMarkerArrow>,
                engine::Without<VeinMarker>>
      arrows;
};

// Every frame in the game.
void mark_veins_to_mine(engine::Res<HudSelection> selection,
                        std::optional<engine::Res<game::buildings::BuildingRegistry>> buildings,
                        std::optional<engine::Res<game::units::UnitRegistry>> units,
                        std::optional<engine::Res<game::Session>> session,
                        std::optional<engine::Res<game::veins::VeinRegistry>> veins,
                        std::optional<engine::Res<planet::TerrainHeights>> heights,
                        std::optional<engine::Res<engine::ui::UiScale>> ui_scale, camera::PointerWindows windows,
                        camera::PointerCameras cameras, engine::Local<MarkedVeins> shown, VeinMarkerNodes nodes);

// Leaving the game: no marker stays.
void hide_vein_markers(engine::Query<engine::Mut<engine::Visibility>, engine::With<VeinMarker>> markers);

}  // namespace hud
