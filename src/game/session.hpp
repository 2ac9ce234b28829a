#pragma once
// What the server has told the client about the current connection and game:
// who the player is, the lobby, the own territory and capital, the territories
// of the players in view, the settlements in view and why the last connection
// ended. A plain record: the network pump writes it, everything else reads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game_state/state.hpp"
#include "kelvo/protocol/handshake.hpp"
#include "kelvo/protocol/ids.hpp"
#include "kelvo/protocol/server_msg.hpp"

namespace game {

using protocol::PlayerId;

// Resource.
struct Session {
  std::optional<PlayerId> my_id;
  std::uint8_t role = 0;
  std::optional<protocol::Welcome> welcome;  // present exactly when my_id is
  std::optional<std::string> last_error;
  std::optional<protocol::ServerMsg::PlayerList> lobby;
  std::optional<protocol::Territory> territory;
  std::optional<protocol::Vec3> capital;
  std::map<PlayerId, protocol::TerritoryEntry> territories;
  // A settlement id lives in exactly one of the two maps, in the form last received.
  std::map<protocol::SettlementId, protocol::SettlementView> settlements;           // full records
  std::map<protocol::SettlementId, protocol::SettlementView> settlement_summaries;  // summaries
  bool spectator = false;  // this connection watches; cleared with the rest at its end
  // A kick ended the connection and the stream's own close is still to come:
  // that close must not replace the kick's reason.
  bool kick_close_pending = false;
  // The player chose to end this connection (back to the main menu): its
  // end, however the network reports it, is no failure to show.
  bool leave_chosen = false;

  // InGame when the lobby is known and started and the player has a capital or
  // only watches; TownHallPlacement otherwise.
  AppState state_rule() const;

  // The server accepted the join.
  void connected(const protocol::Welcome& welcome);
  // The player asks to leave; the end that follows records no failure.
  void choose_leave() { leave_chosen = true; }
  // The connection failed or ended: everything connection-bound goes, and
  // the reason stays for the main menu unless the player chose to leave.
  void connection_end(std::string reason);
  // A new player list: the own entry's territory (when it has one) and capital.
  void apply_lobby(protocol::ServerMsg::PlayerList lobby);
  // The game started: the lobby's phase, when a lobby is known.
  void game_started();
  void apply_territories(std::vector<protocol::TerritoryEntry> entries);
  void remove_territories(const std::vector<PlayerId>& players);
  void apply_settlements(std::vector<protocol::SettlementView> views);
  void remove_settlements(const std::vector<protocol::SettlementId>& ids);
};

// Whether a settlement view is the full record (the other form is a summary).
bool is_full(const protocol::SettlementView& v);

}  // namespace game
