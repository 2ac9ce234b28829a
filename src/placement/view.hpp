#pragma once
// The founding's first view: as soon as the server has told the player's
// territory, the camera looks down on it from as near as shows the whole of
// it, so the town hall's ghost, the ring of its walls and the territory's
// own ring are in sight from the first frame, not the whole globe. Once per
// visit of the founding and territory; the player moves the camera freely
// after it. A camera that `KELVO_START` placed is left where it was put.

#include <optional>
#include <string>

#include "camera/orbit.hpp"
#include "camera/pointer.hpp"
#include "game/session.hpp"
#include "kelvo/engine/app.hpp"

namespace game::placement {

// Resource: the territory the founding's view was last put over.
struct TerritoryView {
  std::optional<protocol::Territory> framed;
};

// The share of the half-picture left free around the territory, for the
// panels at its corners.
inline constexpr double TERRITORY_MARGIN = 0.08;

// The view over a territory for a window of `size` logical pixels and a
// camera of vertical field of view `fov_y`.
camera::OrbitCam territory_view(const protocol::Territory& territory, glm::vec2 size, double fov_y);

// "inquadro il territorio: lat 42.5000000°, lon 12.5000000°, a 352.3 unità".
std::string view_line(const camera::OrbitCam& cam);

// On entering the founding: a new visit frames the territory again.
void forget_territory_view(engine::ResMut<TerritoryView> view);

// Every frame of the founding: the view over a territory not framed yet.
void frame_territory(engine::Res<Session> session, engine::ResMut<TerritoryView> view,
                     std::optional<engine::ResMut<camera::OrbitCam>> cam,
                     std::optional<engine::Res<camera::FixedStart>> fixed,
                     camera::PointerWindows windows, camera::PointerCameras cameras);

}  // namespace game::placement
