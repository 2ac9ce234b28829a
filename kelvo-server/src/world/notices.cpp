// Short texts to players outside the world updates: notices and console
// replies to one player, and notices to everybody.

#include "kelvo/protocol/handshake.hpp"
#include "kelvo/server/notices.hpp"
#include "kelvo/server/state.hpp"

namespace server {

void World::notify_player(const PlayerId& player, std::string text) {
  if (sessions.empty()) return;
  if (auto it = sessions.find(player); it != sessions.end()) it->second.send(protocol::ServerMsg::Notice{std::move(text)});
}

void World::notify_player_str(const PlayerId& player, std::string_view text) {
  if (sessions.empty()) return;
  if (auto it = sessions.find(player); it != sessions.end()) it->second.send(protocol::ServerMsg::Notice{std::string(text)});
}

void World::console_reply(const PlayerId& player, std::string text) {
  if (sessions.empty()) return;
  if (auto it = sessions.find(player); it != sessions.end()) {
    it->second.send(protocol::ServerMsg::ConsoleReply{std::move(text)});
  }
}

void World::console_reply_str(const PlayerId& player, std::string_view text) {
  if (sessions.empty()) return;
  if (auto it = sessions.find(player); it != sessions.end()) {
    it->second.send(protocol::ServerMsg::ConsoleReply{std::string(text)});
  }
}

protocol::Role World::role_of(const PlayerId& player) const {
  if (player == protocol::CONSOLE_ID) return protocol::Role::Superadmin;
  if (auto it = sessions.find(player); it != sessions.end()) return it->second.role;
  return protocol::Role::User;
}

}  // namespace server

namespace admin {

void broadcast_text(server::World& world, std::string_view text) {
  world.broadcast(protocol::ServerMsg::Notice{std::string(text)});
}

}  // namespace admin
