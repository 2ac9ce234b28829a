/*
 * Carries guild requests from the console to the network and the server's answers back to the
 * console. send_commands turns typed operations into client messages, while show_status is what
 * updates MyGuild, the state that summary reads to answer a bare "/guild" without asking the
 * server. A request changes nothing locally: membership shows only after a status message has
 * arrived.
 */
#include "console/guilds.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "game_state/console_state.hpp"
#include "kelvo/base/log.hpp"

namespace guilds {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::guilds");

using game::GuildCommand;
using protocol::ClientMsg;

}  // namespace

std::vector<std::string> summary(const game::MyGuild& guild) {
  // With no guild there is no member list to format, so the answer is a single line naming the
  // command that creates one.
  if (!guild.guild) return {"non sei in nessuna gilda (/guild create <nome>)"};
  const protocol::GuildInfo& g = *guild.guild;
  std::vector<std::string> names;
  names.reserve(g.members.size());
  for (const protocol::GuildMember& m : g.members) names.push_back(m.name);
  std::vector<std::string> out{fmt::format("gilda «{}» — {} membri: {}", g.name, g.members.size(), fmt::join(names, ", "))};
  if (!g.invited.empty()) out.push_back(fmt::format("inviti in sospeso: {}", fmt::join(g.invited, ", ")));
  return out;
}

void send_commands(engine::MessageReader<game::ConsoleCommand> commands, engine::Res<game::MyGuild> guild,
                   std::optional<engine::ResMut<net::NetBridge>> bridge, engine::ResMut<game::ConsoleState> console) {
  for (const game::ConsoleCommand& c : commands.read()) {
    const auto* g = c.get_if<game::ConsoleCommand::Guild>();
    if (!g) continue;
    // The names go as the console cut them; the server checks them. Without
    // a network thread a request is dropped, as a closed queue drops it.
    net::NetBridge* b = bridge ? &bridge->bypass_change_detection() : nullptr;
    auto request = [&](ClientMsg msg) {
      if (b) b->send(net::NetCommand{net::NetCommand::Send{std::move(msg)}});
    };
    std::visit(
        [&](const auto& op) {
          using Op = std::decay_t<decltype(op)>;
          // The branches are chosen at compile time for each operation, so `op.name` is compiled
          // only for those that carry a name. The last branch takes whatever is not listed, so an
          // operation added to the variant would print the summary until it gets its own branch.
          if constexpr (std::is_same_v<Op, GuildCommand::Create>) request(ClientMsg::GuildCreate{op.name});
          else if constexpr (std::is_same_v<Op, GuildCommand::Invite>) request(ClientMsg::GuildInvite{op.name});
          else if constexpr (std::is_same_v<Op, GuildCommand::Accept>) request(ClientMsg::GuildAccept{op.name});
          else if constexpr (std::is_same_v<Op, GuildCommand::Leave>) request(ClientMsg::GuildLeave{});
          else
            for (std::string& line : summary(*guild)) console->push_line(std::move(line));
        },
        g->op.op);
  }
}

void show_status(engine::MessageReader<game::GuildMsg> messages, engine::ResMut<game::MyGuild> guild,
                 engine::ResMut<game::ConsoleState> console) {
  for (const game::GuildMsg& m : messages.read()) {
    std::visit(
        [&](const auto& msg) {
          using M = std::decay_t<decltype(msg)>;
          if constexpr (std::is_same_v<M, game::GuildMsg::Invite>) {
            // The line ends with the very command that accepts.
            console->push_line(fmt::format("{} ti invita in «{}» — /guild accept {}", msg.from, msg.guild, msg.guild));
          } else if constexpr (std::is_same_v<M, game::GuildMsg::Reply>) {
            // A reply is only printed, word for word; it leaves MyGuild as it was.
            console->push_line(msg.text);
          } else {
            // An empty guild is stored as well, which is how leaving one clears the earlier
            // membership.
            guild->guild = msg.guild;
            if (msg.guild) logger->info("gilda: «{}», {} membri", msg.guild->name, msg.guild->members.size());
            else logger->info("gilda: nessuna");
          }
        },
        m.msg);
  }
}

void GuildsPlugin::build(engine::App& app) {
  // Both systems take MyGuild as a required parameter, so it is registered along with them; the
  // network bridge is optional to send_commands and is not set up here.
  app.init_resource<game::MyGuild>();
  app.add_message<game::GuildMsg>();
  app.add_systems(engine::Update, engine::group<send_commands, show_status>());
}

}  // namespace guilds
