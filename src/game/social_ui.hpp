#pragma once
// The social panel's record, which the network pump fills with the server's
// list of players and the chat's social panel (chat/social.hpp, beside its
// markers and systems) shows. It lives in the game library because the pump
// writes it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kelvo/protocol/session.hpp"

namespace game {

// Resource: the social panel: the server's last list of the players it knows
// (replaced whole by each answer, which marks the rows dirty), the player whose
// villages are unfolded, whether the panel is open, and whether the camera was
// sent to a village from it (the home button is offered then).
struct SocialUi {
  std::vector<protocol::SocialEntry> players;
  // An index into `players`; it may point past a shorter list.
  std::optional<std::uint64_t> expanded;
  bool open = false;
  bool away_from_home = false;
  bool dirty = false;

  // A new list from the server, rows to rebuild. The unfolded player stays
  // unfolded where the new list puts them, and nothing is unfolded when they
  // are gone: an index kept as it was would unfold whoever now stands there.
  void replace_players(std::vector<protocol::SocialEntry> list) {
    if (expanded) {
      std::optional<std::uint64_t> now;
      if (*expanded < players.size()) {
        const protocol::PlayerId& id = players[*expanded].id;
        for (std::size_t i = 0; i < list.size(); ++i)
          if (list[i].id == id) {
            now = i;
            break;
          }
      }
      expanded = now;
    }
    players = std::move(list);
    dirty = true;
  }
};

}  // namespace game
