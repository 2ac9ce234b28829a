#pragma once
// What the founding screen shows besides the ghost: the lobby panel in the
// top left corner (its list rewritten every frame from the session) and the
// King standing where the capital was asked for.

#include <optional>
#include <string>

#include "game/session.hpp"
#include "game/unit_assets.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "placement/components.hpp"
#include "planet/heights.hpp"

namespace game::placement {

// The lobby list: a header with the counts, one line per player (♛ ready,
// · not yet, " (you)" for the local player), "Game started!" once it has.
std::string lobby_text(const Session& session);

void spawn_placement_hud(engine::Res<hud::Skins> skins, engine::Commands commands);
void despawn_placement_hud(engine::Query<engine::Entity, engine::With<PlacementHud>> huds, engine::Commands commands);

void update_capital_marker(engine::Res<Session> session, engine::Res<planet::TerrainHeights> heights,
                           std::optional<engine::Res<units::UnitAssets>> assets,
                           engine::Query<engine::Entity, engine::Mut<engine::Transform>, engine::With<CapitalMarker>> markers,
                           engine::Commands commands);

void update_placement_hud(engine::Res<Session> session,
                          engine::Query<engine::Mut<engine::ui::Text>, engine::With<LobbyListText>> texts);

}  // namespace game::placement
