#pragma once
// What the HUD writes, as plain functions of the data it reads: which actions
// a selection allows, the unit bar title, the info panel, the tooltip's cost
// line, the weather widget and the settlement panel. The systems only find
// the nodes and copy these in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <glm/vec4.hpp>

#include "binding/action.hpp"
#include "game/site_wait.hpp"
#include "ingame_hud/components.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/ids.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "kelvo/protocol/records.hpp"
#include "kelvo/protocol/stock.hpp"

namespace hud {

// The first and last of the fourteen HUD actions, and of the nine build actions.
inline constexpr input::InputAction FIRST_HUD_ACTION = input::InputAction::stop;
inline constexpr input::InputAction LAST_HUD_ACTION = input::InputAction::demolish;

// Unit commands need a selected unit, building actions a selected villager,
// demolition a selected building of the player's own that the registry
// knows (the server refuses any other without a word); nothing else is
// ever available.
bool action_available(const HudSelection& selection, input::InputAction action);

// The building kind a build action places; none for every other action.
std::optional<protocol::BuildingKind> build_kind(input::InputAction action);

// "{n} villagers" with n, or "1 villager" for one.
std::string counted(std::uint64_t n, std::string_view one, std::string_view many);

// "", "{n} villagers", "{n} units · {v} villagers" or "{n} units", each
// count in the singular when it is one ("1 villager", "3 units · 1 villager").
std::string unit_bar_title(const HudSelection& selection);

// A text broken into lines for some other width, as one paragraph that the
// node wraps at its own width: each line break becomes a blank.
std::string one_paragraph(std::string_view text);

// Rounds to the nearest integer, halves away from zero; not a number gives 0.
std::int32_t round_half_away(float value);

// What the info panel shows for one building record.
struct InfoLook {
  std::string title;
  std::string health_text;
  float fill_percent = 0.0f;  // of the track's width
  glm::vec4 fill{0.0f};       // sRGB
  std::string store_text;
  bool operator==(const InfoLook&) const = default;
};
// `wait` is what holds an own site back (none for a building that is no own
// site, or while it is not known): a site nobody builds while the stores
// hold some of what it lacks says so first, and a material the stores hold
// enough of needs no gathering. A finished building that houses villagers
// says how many.
InfoLook info_look(const protocol::BuildingRecord& record, const balance::Balance& balance,
                   const game::SiteWait* wait = nullptr);

// The tooltip's cost line: "Built instantly", or "Cost · 40 Wood   20 Stone".
std::string cost_line(const protocol::Stock& cost);

// The weather widget for intensity x at the camera's latitude (radians).
struct WeatherText {
  std::string name;
  glm::vec4 icon{0.0f};  // sRGB
  std::string sub;       // "wind {:.0} km/h · rain {}%"
  bool operator==(const WeatherText&) const = default;
};
float wind_kmh(double latitude);
std::int32_t rain_percent(float intensity);
WeatherText weather_text(float intensity, double latitude);

// An own site of the settlement that nobody builds while the stores hold
// some of what it lacks: its kind and those materials.
struct WaitingSite {
  protocol::BuildingKind kind{};
  protocol::Stock in_store;
  protocol::Stock missing;
  bool operator==(const WaitingSite&) const = default;
};
// "Wood, Stone": the display names of a stock's resources, in its order.
std::string resource_names(const protocol::Stock& stock);
// "House waits for builders\n(Wood, Stone in store)", in lines no wider than
// the panel's others.
std::string waiting_line(const WaitingSite& site);

// The settlement panel's whole text. `mine` is the local player's id when the
// server has named it; `per_villager_per_day` the food one villager eats.
// Only the owner is told how to start a production, and which of its sites
// waits for builders (`waiting`, given for the owner only).
std::string settlement_text(const protocol::SettlementView::Visible& s, const std::optional<protocol::PlayerId>& mine,
                            double per_villager_per_day, const std::optional<WaitingSite>& waiting = std::nullopt);

// The line the panel adds for a town hall whose store is full, where what is
// brought to it is lost while production goes on being reckoned; "" while
// the store has room.
std::string store_full_line(const protocol::BuildingRecord& hall, const balance::Storage& storage);

// What the panel's figures count, with the balance's numbers: the expected
// production per day (the villagers at work from their last loads, or an
// assumed rate before the first, times morale, lost goods included) and the
// food kinds (a kind counts from `variety_min_stock` in store) with what
// they and hunger do to morale.
std::string settlement_figures_help(const balance::Balance& balance);

}  // namespace hud
