#pragma once
// The small panel at the top right that shows the settlement nearest the
// camera's ground point, within 400 world units: whose it is, population,
// food, starvation, morale, production and idle villagers, and a town hall
// whose store is full. It refreshes twice a second while the game is on and
// hides when the game is left. The pointer on it shows, beside it, what its
// figures count.

#include <cstdint>
#include <utility>

#include "game/building_registry.hpp"
#include "game/session.hpp"
#include "game/unit_registry.hpp"
#include "game/world_messages.hpp"
#include "hud/theme.hpp"
#include "ingame_hud/texts.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"

namespace hud::settlement_panel {

struct SettlementPanel {};
struct SettlementPanelText {};
// The tooltip beside the panel, shown while the pointer rests on the panel:
// what its figures count.
struct SettlementHelp {};
struct SettlementHelpText {};

// How far from the camera's ground point a settlement is shown, world units.
inline constexpr float RANGE = 400.0f;
inline constexpr float REFRESH_SECONDS = 0.5f;
// The panel's width, UI px: fixed, so that a longer or shorter text (the
// advice, the production lines) never moves the command bar that stands
// beside it; a line too long for it wraps.
inline constexpr float WIDTH = 280.0f;
// The height the command bar leaves the panel, UI px: that of its longest
// usual text (a production list of five goods, idle villagers, a full
// store), so that the bar does not move when the panel grows or shrinks by
// a line.
inline constexpr float ROOM_HEIGHT = 250.0f;

// The nearest settlement within range of the camera direction `d` (unit, or
// zero for no direction); none when there is none. A tie keeps the first met.
const protocol::SettlementView::Visible* nearest(const game::Session& session, const glm::vec3& d);

// The own site within range of the settlement that waits for builders (see
// game/site_wait.hpp): one the player placed before the ring of walls the
// founding laid out, the latest placed first.
std::optional<WaitingSite> waiting_site(const protocol::SettlementView::Visible& s, const game::Session& session,
                                        const game::buildings::BuildingRegistry& buildings,
                                        const game::units::UnitRegistry& units);

// What the panel last showed and logged.
struct Shown {
  std::pair<std::uint32_t, std::uint32_t> people;
  std::optional<WaitingSite> waiting;
};

void setup(engine::Commands commands, engine::Res<Skins> skins);
void refresh(std::optional<engine::Res<game::Session>> session, engine::Res<engine::Time> time,
             std::optional<engine::Res<game::GameClock>> clock,
             std::optional<engine::Res<game::buildings::BuildingRegistry>> buildings,
             std::optional<engine::Res<game::units::UnitRegistry>> units, engine::Local<float> accumulator,
             engine::Local<Shown> shown,
             engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
             engine::Query<engine::Mut<engine::Visibility>, engine::With<SettlementPanel>> panels,
             engine::Query<engine::Mut<engine::ui::Text>, engine::With<SettlementPanelText>> texts);
// Every frame in the game: the tooltip shows while the pointer is on the panel.
void show_help(engine::Query<const engine::ui::Interaction&, engine::With<SettlementPanel>> panels,
               engine::Query<engine::Mut<engine::Visibility>, engine::With<SettlementHelp>> helps,
               engine::Query<engine::Mut<engine::ui::Text>, engine::With<SettlementHelpText>> texts);
void hide(engine::Query<engine::Mut<engine::Visibility>, engine::Or<engine::With<SettlementPanel>, engine::With<SettlementHelp>>>
              panels);

struct SettlementPanelPlugin {
  void build(engine::App& app);
};

}  // namespace hud::settlement_panel
