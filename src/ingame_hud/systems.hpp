#pragma once
// The HUD's per-frame systems. Five run in every state (the pointer-over-UI
// flag, the panels' slide, the buttons' looks, the hotkey chips, the toast);
// the rest only in the game. None is ordered after another: a reader may see
// a value written this frame or the last.

#include <optional>

#include <glm/vec2.hpp>

#include "binding/bindings.hpp"
#include "camera/orbit.hpp"
#include "game/building_registry.hpp"
#include "game/session.hpp"
#include "game/unit_registry.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_command.hpp"
#include "game_state/console_state.hpp"
#include "game_state/placement_mode.hpp"
#include "hud/selection.hpp"
#include "hud/theme.hpp"
#include "ingame_hud/components.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "net/net.hpp"
#include "sky/weather.hpp"
#include "units/orders.hpp"
#include "units/registry.hpp"
#include "units/selection.hpp"

namespace hud {

namespace ui = engine::ui;

// A press and release of `select` whose pointer path is shorter than this
// picks the building under the pointer.
inline constexpr float CLICK_TRAVEL = 6.0f;
// The world units per unit of arc that the routes are sampled with.
inline constexpr double ROUTE_DIVISOR = 12742.0;

// True while a pointer hovers a live UI node, false under the controller
// scheme with the pointer hidden; written only on a change.
void compute_pointer_over_ui(std::optional<engine::Res<ui::HoverMap>> hover, engine::Res<input::InputState> input,
                             engine::Query<engine::Entity, engine::With<ui::ComputedNode>> nodes,
                             engine::ResMut<ui::PointerOverUi> over_ui);

// One frame of a panel's slide for a frame of `dt` seconds: exponential
// towards the target with a time constant of 1/12 s, snapped within 0.001.
float slide_step(float progress, bool open, float dt);
void animate_slide(engine::Res<engine::Time> time,
                   engine::Query<engine::Mut<SlidePanel>, engine::Mut<ui::Node>, engine::Mut<engine::Visibility>> panels);

void button_visuals(engine::Res<HudSelection> selection, engine::Res<Skins> skins,
                    engine::Query<const ui::Interaction&, const HudButton&, engine::Mut<ui::ImageNode>> buttons);

// The refresh key: the controller-scheme flag and the glyph style of the last refresh.
struct ChipKey {
  bool gamepad = false;
  input::GlyphStyle glyphs{};
  bool operator==(const ChipKey&) const = default;
};
void update_hotkey_chips(engine::Res<input::Bindings> bindings, engine::Res<input::InputState> input,
                         engine::Local<std::optional<ChipKey>> key,
                         engine::Query<const HotkeyChip&, engine::Mut<ui::Text>, const engine::Parent&> chips,
                         engine::Query<engine::Mut<ui::Node>, engine::Without<HotkeyChip>> backdrops);

// The toast's alpha `remaining` seconds before it has faded out.
float toast_alpha(float remaining);
void update_toast(engine::Res<engine::Time> time, engine::Res<Toast> toast,
                  engine::Query<engine::Mut<ui::Text>, engine::Mut<ui::TextColor>, engine::Mut<ui::ImageNode>,
                                engine::With<ToastText>>
                      nodes);

// The click that may select a building: whether its press began off the
// interface, the last pointer position seen while held and the path length.
struct ClickTracker {
  bool armed = false;
  std::optional<glm::vec2> last;
  float travel = 0.0f;
};
void select_building(engine::Res<ui::PointerOverUi> over_ui, engine::Res<input::InputState> input,
                     std::optional<engine::Res<game::buildings::HoveredBuilding>> hovered,
                     std::optional<engine::Res<game::buildings::PlacementMode>> placement,
                     engine::ResMut<SelectedBuilding> selected, engine::Local<ClickTracker> tracker,
                     engine::Query<engine::Entity, engine::With<game::units::Selected>> selected_units,
                     engine::Commands commands);

// The building's owner is compared with the player the server named; before
// it has named one no building counts as the player's own.
void aggregate_selection(engine::Query<const game::units::Unit&, engine::With<game::units::Selected>> units,
                         engine::Res<SelectedBuilding> selected,
                         std::optional<engine::Res<game::buildings::BuildingRegistry>> registry,
                         std::optional<engine::Res<game::Session>> session, engine::ResMut<HudSelection> selection);

void update_cluster_target(engine::Res<HudSelection> selection,
                           engine::Query<engine::Mut<SlidePanel>, engine::With<ClusterWrap>> cluster,
                           engine::Query<engine::Mut<ui::Node>, engine::With<BuildRow>> build_row);
void update_info_target(engine::Res<HudSelection> selection,
                        engine::Query<engine::Mut<SlidePanel>, engine::With<InfoPanel>> info);

void update_unit_bar_text(engine::Res<HudSelection> selection,
                          engine::Query<engine::Mut<ui::Text>, engine::With<UnitBarTitle>> titles);

struct InfoNodes {
  using param_bundle = void;
  engine::Query<engine::Mut<ui::Text>, engine::With<InfoTitle>> title;
  engine::Query<engine::Mut<ui::Text>, engine::With<InfoHealthText>> health;
  engine::Query<engine::Mut<ui::Text>, engine::With<InfoStoreText>> store;
  engine::Query<engine::Mut<ui::Node>, engine::Mut<ui::BackgroundColor>, engine::With<InfoHealthFill>> fill;
};
// An own site's info also tells what holds it back (game/site_wait.hpp).
void update_info_panel(engine::Res<HudSelection> selection,
                       std::optional<engine::Res<game::buildings::BuildingRegistry>> registry,
                       std::optional<engine::Res<game::units::UnitRegistry>> units,
                       std::optional<engine::Res<game::Session>> session, InfoNodes nodes);

struct WeatherNodes {
  using param_bundle = void;
  engine::Query<engine::Mut<ui::BackgroundColor>, engine::With<WeatherIcon>> icon;
  engine::Query<engine::Mut<ui::Text>, engine::With<WeatherLabel>, engine::Without<WeatherSub>> label;
  engine::Query<engine::Mut<ui::Text>, engine::With<WeatherSub>, engine::Without<WeatherLabel>> sub;
};
void update_weather(engine::Res<sky::weather::Weather> weather, engine::Res<camera::OrbitCam> cam, WeatherNodes nodes);

struct TooltipNodes {
  using param_bundle = void;
  engine::Query<engine::Mut<ui::Node>, engine::With<TooltipRoot>> root;
  engine::Query<engine::Mut<ui::Text>, engine::With<TooltipTitle>, engine::Without<TooltipDesc>,
                engine::Without<TooltipCost>>
      title;
  engine::Query<engine::Mut<ui::Text>, engine::With<TooltipDesc>, engine::Without<TooltipTitle>,
                engine::Without<TooltipCost>>
      desc;
  engine::Query<engine::Mut<ui::Text>, engine::With<TooltipCost>, engine::Without<TooltipTitle>,
                engine::Without<TooltipDesc>>
      cost;
};
void update_build_tooltip(engine::Query<const ui::Interaction&, const HudButton&> buttons, TooltipNodes nodes);

void command_hotkeys(engine::Res<input::InputState> input, engine::Res<HudSelection> selection,
                     std::optional<engine::Res<game::ConsoleState>> console,
                     engine::MessageWriter<HudActionEvent> actions);

void button_click(engine::Query<const ui::Interaction&, const HudButton&, engine::Changed<ui::Interaction>> buttons,
                  engine::Res<HudSelection> selection, engine::MessageWriter<HudActionEvent> actions);

struct DispatchTargets {
  using param_bundle = void;
  engine::ResMut<SelectedBuilding> selected;
  engine::ResMut<Toast> toast;
  engine::MessageWriter<game::ConsoleCommand> console;
  std::optional<engine::ResMut<net::NetBridge>> bridge;  // none: the orders go nowhere
};
void dispatch_action(engine::MessageReader<HudActionEvent> actions,
                     engine::Query<const game::units::Unit&, engine::With<game::units::Selected>> units,
                     engine::Res<engine::Time> time, engine::Res<game::GameClock> clock, DispatchTargets targets);

// What the right clicks say (units/orders.hpp), as the HUD's notice.
void show_order_notices(engine::MessageReader<game::units::OrderNotice> notices, engine::Res<engine::Time> time,
                        engine::ResMut<Toast> toast);

void show_weather(engine::Query<engine::Mut<engine::Visibility>, engine::With<WeatherRoot>> roots);

// Back to the closed HUD for the next game: no building chosen, both panels
// sliding out, the weather widget hidden.
void leave_ingame(engine::ResMut<SelectedBuilding> selected, engine::Query<engine::Mut<SlidePanel>> panels,
                  engine::Query<engine::Mut<engine::Visibility>, engine::With<WeatherRoot>> weather);

}  // namespace hud
