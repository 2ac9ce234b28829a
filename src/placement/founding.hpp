#pragma once
// Founding the capital: a click on land inside the territory (far enough in
// for the walls), or the territory's centre when an unattended run asks for
// it with `KELVO_AUTOPLACE`. The client only proposes; the server decides
// and the lobby updates carry its answer.

#include <optional>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

#include "camera/pointer.hpp"
#include "game/session.hpp"
#include "game_state/ghost_state.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "net/net.hpp"
#include "placement/components.hpp"
#include "planet/heights.hpp"

namespace game::placement {

// Why a site is refused, none when it may be proposed.
std::optional<std::string_view> founding_refusal(const glm::dvec3& dir, const planet::TerrainHeights& heights,
                                                 const std::optional<protocol::Territory>& territory);

// "capitale fondata @ [x, y, z]", each component in its shortest exact form.
std::string founded_line(const glm::dvec3& dir);

// Without an interface nothing lies under the pointer.
void place_town_hall_on_click(std::optional<engine::Res<engine::ui::PointerOverUi>> over_ui,
                              engine::Res<input::InputState> input, engine::Res<planet::TerrainHeights> heights,
                              engine::ResMut<net::NetBridge> bridge, std::optional<engine::Res<GhostState>> ghost,
                              camera::PointerWindows windows, camera::PointerCameras cameras,
                              engine::ResMut<ClickTracker> tracker, engine::ResMut<Session> session);

void auto_place_town_hall(engine::Local<bool> done, engine::ResMut<Session> session,
                          engine::ResMut<net::NetBridge> bridge);

}  // namespace game::placement
