#pragma once
// The loading screen of the Loading state: a title, a progress bar with its
// percentage and six rows, four following the server's preparation of the
// world and two the client's own (its models and its ore veins), and a panel
// of the other players with how far each has loaded. The client reports its
// percentage to the server whenever it changes and, once all six rows are
// done, asks once per stay to leave Loading; the server decides when the
// game starts.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/building_assets.hpp"
#include "game/session.hpp"
#include "game/unit_assets.hpp"
#include "game/vein_assets.hpp"
#include "game/world_messages.hpp"
#include "game_state/state.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "net/net.hpp"

namespace game::loading {

// Components of the loading panel.
struct LoadRoot {};
struct LoadBarFill {};
struct LoadPctText {};
struct LoadRow {
  std::uint64_t index = 0;
};
// Components of the peer panel.
struct PeerRoot {};
struct PeerTitle {};
struct PeerRow {
  std::uint64_t index = 0;
};
struct PeerName {
  std::uint64_t index = 0;
};
struct PeerFill {
  std::uint64_t index = 0;
};

inline constexpr std::size_t ROWS = 6;
inline constexpr std::size_t PEER_ROWS = 8;

// One status row as shown.
struct Row {
  std::string text;
  bool done = false;
  bool active = false;
  bool operator==(const Row&) const = default;
};
// How far the client's models are. Settled once none is still loading: every
// one loaded, or failed for good (a failed load never comes back, and
// waiting on it held every player of the server at 83 % for ever).
struct ModelsState {
  bool settled = false;
  std::vector<std::string> failed;  // the paths of the models that failed, in the order looked at
  bool operator==(const ModelsState&) const = default;
};

// The six rows from the server's last report (none yet: rows 0 to 3 wait,
// not active) and the client's two own steps; the model row is done once the
// models settled, naming those that failed, and the vein row once the
// client's list arrived (even an empty one) or its worker failed.
std::array<Row, ROWS> rows(const std::optional<protocol::ServerMsg::ServerLoading>& progress,
                           const ModelsState& models, veins::VeinListState veins);
// Done rows times 100 over 6, the remainder dropped: 0, 16, 33, 50, 66, 83, 100.
std::uint8_t percent(const std::array<Row, ROWS>& rows);
engine::ui::Color row_color(const Row& row);

// Resource: the model loads that failed, each told once in the log.
struct FailedModels {
  std::set<std::uint64_t> told;
};
// The client's models with all their dependencies: the units' nine scenes,
// then every vein model, then every building model. A missing resource or a
// handle still loading (or not tracked by the server) keeps them unsettled.
// Every failed handle is logged once at WARN with its path.
ModelsState models_state(const engine::AssetServer& server, const units::UnitAssets* units,
                         const veins::VeinAssets* veins, const buildings::BuildingAssets* buildings,
                         FailedModels& failed);

// The other players of the lobby (every entry but the own), in the server's
// order, with how far each has loaded; none without a lobby or an own id.
std::vector<std::pair<std::string, std::uint8_t>> peers(const Session& session);

// Systems.
void spawn_loading_ui(engine::Commands commands, engine::Res<hud::Skins> skins);
void despawn_loading_ui(engine::Commands commands,
                        engine::Query<engine::Entity, engine::Or<engine::With<LoadRoot>, engine::With<PeerRoot>>> roots);
void update_loading(engine::ResMut<LoadStatus> status, engine::Res<Session> session, engine::ResMut<net::NetBridge> bridge,
                    engine::Res<engine::AssetServer> server, std::optional<engine::Res<units::UnitAssets>> unit_assets,
                    std::optional<engine::Res<veins::VeinAssets>> vein_assets,
                    std::optional<engine::Res<buildings::BuildingAssets>> building_assets,
                    engine::Res<veins::VeinRegistry> vein_registry, engine::ResMut<FailedModels> failed,
                    engine::ResMut<engine::NextState<AppState>> next,
                    engine::Query<const LoadRow&, engine::Mut<engine::ui::Text>, engine::Mut<engine::ui::TextColor>,
                                  engine::Without<LoadPctText>>
                        row_texts,
                    engine::Query<engine::Mut<engine::ui::Text>, engine::With<LoadPctText>> pct_texts,
                    engine::Query<engine::Mut<engine::ui::Node>, engine::With<LoadBarFill>> fills);
void update_peers(engine::Res<Session> session,
                  engine::Query<engine::Mut<engine::Visibility>, engine::With<PeerRoot>, engine::Without<PeerRow>> roots,
                  engine::Query<engine::Mut<engine::Visibility>, engine::With<PeerTitle>, engine::Without<PeerRoot>,
                                engine::Without<PeerRow>>
                      titles,
                  engine::Query<const PeerRow&, engine::Mut<engine::Visibility>, engine::Mut<engine::ui::Node>,
                                engine::Without<PeerRoot>, engine::Without<PeerTitle>>
                      peer_rows,
                  engine::Query<const PeerName&, engine::Mut<engine::ui::Text>> names,
                  engine::Query<const PeerFill&, engine::Mut<engine::ui::Node>> fills);

struct LoadingPlugin {
  void build(engine::App& app);
};

}  // namespace game::loading
