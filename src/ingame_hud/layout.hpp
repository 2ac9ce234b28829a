#pragma once
// The in-game interface as a fixed set of UI trees, built once at start-up
// and hidden until the game reveals them: the cluster panel (unit bar with
// the four unit commands, the build row with the nine buildings), the info
// panel with the demolish button, the weather widget, the toast and the
// build tooltip. Roots are drawn in creation order, so the toast and the
// tooltip lie above the panels they may overlap.

#include <optional>
#include <string>

#include "hud/theme.hpp"
#include "ingame_hud/components.hpp"
#include "ingame_hud/fit.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/protocol/kinds.hpp"

namespace hud {

// A build button's icon: the kind's own picture, "ui/icons/<file name>.png"
// (where the icon renderer writes it), so that each kind is told apart.
std::string build_icon(protocol::BuildingKind kind);

// Queues one HUD button (78 × 78: an optional 34-pixel icon, the action's
// label and the hotkey chip in the top-right corner); the caller attaches it.
engine::Entity spawn_hud_button(engine::Commands& commands, input::InputAction action,
                                std::optional<engine::Handle<engine::render::Image>> icon, const Skins& skins);

// Requests the build icons (without a server the icon nodes stay empty) and
// queues every HUD node.
void build_hud(engine::Commands& commands, const engine::AssetServer* server, const Skins& skins);

void setup_hud(engine::Commands commands, std::optional<engine::Res<engine::AssetServer>> server,
               engine::Res<Skins> skins);

}  // namespace hud
