/*
 * Turns the session into what the player sees of the lobby and of the requested capital. The panel
 * is spawned once with an empty list, which `update_placement_hud` then fills from `lobby_text`.
 * `update_capital_marker` brings the King in line with `session.capital` on each run: it spawns,
 * moves or removes him, so other code only has to set or clear that value. The marker components
 * are the sole link between the spawning functions and the updating ones.
 */
#include "placement/lobby.hpp"

#include <fmt/format.h>

#include "kelvo/engine/gltf/loader.hpp"
#include "units/picking.hpp"
#include "units/rig.hpp"
#include "veins/scale.hpp"

namespace game::placement {

namespace ui = engine::ui;

std::string lobby_text(const Session& session) {
  if (!session.lobby) return "Waiting for the lobby…";
  const protocol::ServerMsg::PlayerList& lobby = *session.lobby;
  std::string out = protocol::lobby_line(lobby.players, lobby.max_players, lobby.players_needed);
  out += '\n';
  for (const protocol::PlayerEntry& p : lobby.players) {
    // While the local id is unknown no line gets the suffix. A ready local player called Ada reads
    // "♛ Ada (you)", anyone else who is not ready "· Ada".
    const bool me = session.my_id && *session.my_id == p.id;
    out += fmt::format("{} {}{}\n", p.ready ? "♛" : "·", p.name, me ? " (you)" : "");
  }
  // The text already ends in a newline here, so the leading one leaves an empty line above the
  // message.
  if (lobby.phase == protocol::GamePhase::Started) out += "\nGame started!";
  return out;
}

void spawn_placement_hud(engine::Res<hud::Skins> skins, engine::Commands commands) {
  ui::Node root{.position_type = ui::PositionType::Absolute,
                .left = ui::px(12),
                .top = ui::px(12),
                .width = ui::px(320),
                .padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10)),
                .flex_direction = ui::FlexDirection::Column,
                .row_gap = ui::px(8)};
  commands
      .spawn(PlacementHud{}, ui::Pickable{}, root,
             ui::ImageNode{skins->panel, ui::WHITE, ui::ImageMode::sliced(skins->panel_slice)},
             engine::Name("placement hud"))
      .with_children([](engine::ChildSpawner& c) {
        c.spawn(ui::Node{}, ui::Text{"Click the globe to place your King"}, ui::TextFont{.font_size = 15.0f},
                ui::TextColor{ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)});
        // Starts empty and is found again through `LobbyListText`. It has to stay the only entity
        // with that marker, since the update asks for a single match and gives up otherwise.
        c.spawn(LobbyListText{}, ui::Node{}, ui::Text{""}, ui::TextFont{.font_size = 13.0f},
                ui::TextColor{ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f)});
      });
}

void despawn_placement_hud(engine::Query<engine::Entity, engine::With<PlacementHud>> huds, engine::Commands commands) {
  for (engine::Entity e : huds) commands.despawn(e);
}

void update_capital_marker(engine::Res<Session> session, engine::Res<planet::TerrainHeights> heights,
                           std::optional<engine::Res<units::UnitAssets>> assets,
                           engine::Query<engine::Entity, engine::Mut<engine::Transform>, engine::With<CapitalMarker>> markers,
                           engine::Commands commands) {
  // Before the unit models exist nothing is spawned or removed; a capital set by then gets its
  // King on a later run.
  if (!assets) return;
  const std::optional<protocol::Vec3>& capital = session->capital;
  // The capital can be cleared again after it was set, and the King must then go too.
  if (!capital) {
    for (auto [e, t] : markers) commands.despawn(e);
    return;
  }
  // Re-seated every frame: finer terrain under it may have loaded.
  const engine::Transform at = units::ground_transform(*capital, std::nullopt, *heights, veins::unit_scale());
  // The first marker is moved and ends the function, so the spawn below is reached only when there
  // is none.
  for (auto [e, t] : markers) {
    t.set_if_neq(at);
    return;  // a second marker, left by someone else, stays as it is
  }
  commands.spawn(CapitalMarker{}, units::AnimRig{.idle_only = true}, engine::gltf::SceneRoot{(*assets)->king_scene}, at,
                 engine::Visibility::Inherited, engine::Name("capital king"));
}

void update_placement_hud(engine::Res<Session> session,
                          engine::Query<engine::Mut<engine::ui::Text>, engine::With<LobbyListText>> texts) {
  // No match, or more than one, leaves the texts untouched.
  auto text = texts.single();
  if (!text) return;
  // Written only when it differs, so the layout is not redone every frame.
  (*text).set_if_neq(ui::Text{lobby_text(*session)});
}

}  // namespace game::placement
