#pragma once
// Move and work orders: a short click of `command` on the world becomes one
// order for the whole selection, sent to the server. With a villager among
// the selected units the click works an own completed building with worker
// slots, builds an own construction site, mines the hovered vein or cuts the
// tree under the pointer (or a few pixels beside it); otherwise (and when
// none of these is there) the units walk to the ground point. The client
// only proposes: what the server makes of it comes back in later unit
// updates. A click never passes in silence: a work order is told in a short
// notice, and so is a click that finds nothing to do (no unit selected, a
// vein or tree beyond the territory the villagers keep to, the sky).

#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "ambient_audio/sfx.hpp"
#include "camera/pointer.hpp"
#include "game/building_registry.hpp"
#include "game/session.hpp"
#include "game_state/placement_mode.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "net/net.hpp"
#include "planet/heights.hpp"
#include "units/picking.hpp"
#include "units/registry.hpp"
#include "units/selection.hpp"
#include "veins/registry.hpp"

namespace game::units {

// Message: what a right click says to the player, shown by the HUD as its
// short notice.
struct OrderNotice {
  std::string text;
  bool operator==(const OrderNotice&) const = default;
};

// Resource: the tracked `command` press.
struct RightClick {
  std::optional<glm::vec2> last_pointer;  // at the press or the last held frame; none while untracked
  float travelled = 0.0f;                 // pixels of pointer travel since the press
  bool operator==(const RightClick&) const = default;
};

void order_move(engine::Res<engine::ui::PointerOverUi> over_ui,
                std::optional<engine::Res<buildings::PlacementMode>> placement, engine::Res<input::InputState> input,
                camera::PointerWindows windows, camera::PointerCameras cameras,
                engine::Res<planet::TerrainHeights> heights, engine::ResMut<RightClick> click,
                engine::Query<const Unit&, engine::With<Selected>> selected,
                std::optional<engine::Res<veins::HoveredVein>> hovered_vein,
                std::optional<engine::Res<buildings::HoveredBuilding>> hovered_building,
                std::optional<engine::Res<buildings::BuildingRegistry>> buildings,
                std::optional<engine::Res<veins::VeinRegistry>> veins, engine::Res<Session> session,
                engine::ResMut<net::NetBridge> bridge, engine::MessageWriter<ambient_audio::sfx::PlayVoiceSfx> barks,
                engine::MessageWriter<OrderNotice> notices, engine::render::MeshRayCast rays);

}  // namespace game::units
