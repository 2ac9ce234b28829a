/*
 * Fills and clears the client's record of one connection. connected() opens it and
 * connection_end() empties it; in between, player lists replace the lobby whole, while territories
 * and settlements are merged and removed by id. state_rule() derives its answer from the lobby,
 * capital and spectator flag, so it must be asked after they are updated.
 */
#include "game/session.hpp"

namespace game {

bool is_full(const protocol::SettlementView& v) {
  return std::holds_alternative<protocol::SettlementView::Visible>(v.value);
}

AppState Session::state_rule() const {
  if (lobby && lobby->phase == protocol::GamePhase::Started && (capital || spectator)) return AppState::InGame;
  return AppState::TownHallPlacement;
}

void Session::connected(const protocol::Welcome& w) {
  my_id = w.player_id;
  welcome = w;
  role = static_cast<std::uint8_t>(w.role);
  last_error.reset();
  kick_close_pending = false;
  leave_chosen = false;
}

void Session::connection_end(std::string reason) {
  // Tested before the flag is cleared below; otherwise a chosen exit would be shown as a failure.
  if (leave_chosen) {
    last_error.reset();
  } else {
    last_error = std::move(reason);
  }
  leave_chosen = false;
  my_id.reset();
  welcome.reset();
  role = 0;
  lobby.reset();
  territory.reset();
  capital.reset();
  territories.clear();
  settlements.clear();
  settlement_summaries.clear();
  // Watching was this connection's; the next game (a single-player start
  // from the menu, say) is played.
  spectator = false;
}

void Session::apply_lobby(protocol::ServerMsg::PlayerList l) {
  if (my_id) {
    for (const protocol::PlayerEntry& p : l.players) {
      if (p.id != *my_id) continue;
      // An entry without a territory keeps the one already known, whereas the capital is
      // overwritten even when absent, so a lost capital is forgotten.
      if (p.territory) territory = p.territory;
      capital = p.capital;
      break;
    }
  }
  lobby = std::move(l);
}

void Session::game_started() {
  if (lobby) lobby->phase = protocol::GamePhase::Started;
}

void Session::apply_territories(std::vector<protocol::TerritoryEntry> entries) {
  for (protocol::TerritoryEntry& e : entries) {
    // Copied first, so the key does not depend on an entry being moved from.
    const PlayerId id = e.player;
    territories.insert_or_assign(id, std::move(e));
  }
}

void Session::remove_territories(const std::vector<PlayerId>& players) {
  for (const PlayerId& p : players) territories.erase(p);
}

void Session::apply_settlements(std::vector<protocol::SettlementView> views) {
  for (protocol::SettlementView& v : views) {
    const protocol::SettlementId id{v.id()};
    if (is_full(v)) {
      // Erasing from the other map keeps an id in one form: a summary of settlement 7 followed by
      // its full record leaves only the record.
      settlement_summaries.erase(id);
      settlements.insert_or_assign(id, std::move(v));
    } else {
      settlements.erase(id);
      settlement_summaries.insert_or_assign(id, std::move(v));
    }
  }
}

void Session::remove_settlements(const std::vector<protocol::SettlementId>& ids) {
  for (protocol::SettlementId id : ids) {
    // The ids do not tell which form is held, so both maps are tried; erasing an absent id does
    // nothing.
    settlements.erase(id);
    settlement_summaries.erase(id);
  }
}

}  // namespace game
