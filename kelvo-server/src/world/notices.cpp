// Short texts to players outside the world updates: notices and console
// replies to one player, and notices to everybody.

#include <algorithm>

#include "kelvo/protocol/handshake.hpp"
#include "kelvo/server/notices.hpp"
#include "kelvo/server/state.hpp"

namespace server {

// Sends short texts to players and answers which role a player holds. Notices go through the
// player's session and are dropped when there is none. Console replies first look for an open
// console channel and fall back to the session, so a reply takes one route, not both. Role lookups
// ask the live session first, and only the stored variant goes on to the roster for a player who
// is not connected.
void World::notify_player(const PlayerId& player, std::string text) {
  if (sessions.empty()) return;
  if (auto* s = sessions.find(player)) s->send(protocol::ServerMsg::Notice{std::move(text)});
}

void World::notify_player_str(const PlayerId& player, std::string_view text) {
  if (sessions.empty()) return;
  if (auto* s = sessions.find(player)) s->send(protocol::ServerMsg::Notice{std::string(text)});
}

namespace {

// The open console channel of the player, forgetting one whose console has
// gone; null when there is none.
const rt::Sender<std::string>* console_channel(PlayerMap<rt::Sender<std::string>>& channels,
                                               const PlayerId& player) {
  if (channels.empty()) return nullptr;
  auto it = channels.find(player);
  if (it == channels.end()) return nullptr;
  if (it->second.is_closed()) {
    channels.erase(it);
    return nullptr;
  }
  // Points into the map itself, so use it before the entry is replaced or erased.
  return &it->second;
}

}  // namespace

void World::console_reply(const PlayerId& player, std::string text) {
  if (const auto* channel = console_channel(console_channels, player)) {
    channel->try_send(std::move(text));
    return;
  }
  if (sessions.empty()) return;
  if (auto* s = sessions.find(player)) {
    s->send(protocol::ServerMsg::ConsoleReply{std::move(text)});
  }
}

void World::console_reply_str(const PlayerId& player, std::string_view text) {
  if (const auto* channel = console_channel(console_channels, player)) {
    channel->try_send(std::string(text));
    return;
  }
  if (sessions.empty()) return;
  if (auto* s = sessions.find(player)) {
    s->send(protocol::ServerMsg::ConsoleReply{std::string(text)});
  }
}

rt::Receiver<std::string> World::open_console_channel(const PlayerId& caller) {
  auto [tx, rx] = rt::channel<std::string>();
  // Opening again for the same caller replaces the earlier sender, so later replies reach only the
  // newest receiver.
  console_channels.insert_or_assign(caller, std::move(tx));
  return std::move(rx);
}

protocol::Role World::role_of(const PlayerId& player) const {
  // Decided before the session lookup, so the console has its role without being connected.
  if (player == protocol::CONSOLE_ID) return protocol::Role::Superadmin;
  if (auto* s = sessions.find(player)) return s->role;
  return protocol::Role::User;
}

protocol::Role World::stored_role(const PlayerId& player) const {
  // A connected player's session role wins over the roster's.
  if (player == protocol::CONSOLE_ID || sessions.contains(player)) return role_of(player);
  const auto meta = chat_state.roster.find(player);
  if (meta == chat_state.roster.end() || !meta->second.staff_role) return protocol::Role::User;
  // A stored number above Superadmin is lowered to it before the cast; smaller ones pass
  // unchanged.
  return static_cast<protocol::Role>(std::min<std::uint8_t>(*meta->second.staff_role,
                                                            static_cast<std::uint8_t>(protocol::Role::Superadmin)));
}

}  // namespace server

namespace admin {

void broadcast_text(server::World& world, std::string_view text) {
  world.broadcast(protocol::ServerMsg::Notice{std::string(text)});
}

}  // namespace admin
