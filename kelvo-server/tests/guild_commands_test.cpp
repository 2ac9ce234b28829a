// The guild commands: their checks and texts, the limits, leadership, and the
// status every member is kept up to date with.

#include <gtest/gtest.h>

#include <functional>

#include "kelvo/protocol/admin.hpp"
#include "kelvo/server/guild_commands.hpp"

#include "orders_test_util.hpp"

using namespace server;
using namespace server::testing;

namespace {

struct GuildCommands : ::testing::Test {
  OrdersWorld ow;
  World& w = ow.w();

  PlayerSession& join(std::uint8_t n, const std::string& name) { return ow.connect(pid(n), at(0, 0), name); }

  // Runs a command as the dispatcher does and gives the one reply the sender
  // received.
  std::string reply(std::uint8_t sender, const std::function<GuildResult(const PlayerId&)>& op) {
    PlayerSession& s = w.sessions.at(pid(sender));
    drain(s);
    send_guild_reply(w, pid(sender), op(pid(sender)));
    const auto msgs = drain(s);
    const auto replies = messages_of<ServerMsg::GuildFeedback>(msgs);
    EXPECT_EQ(replies.size(), 1u);
    // The status messages the command sent stay for last_status.
    kept[sender] = messages_of<ServerMsg::GuildStatus>(msgs);
    return replies.empty() ? std::string() : replies.back().text;
  }
  std::map<std::uint8_t, std::vector<ServerMsg::GuildStatus>> kept;
  std::string create(std::uint8_t s, std::string_view name) {
    return reply(s, [&](const PlayerId& p) { return guild_create(w, p, name); });
  }
  std::string invite(std::uint8_t s, std::string_view name) {
    return reply(s, [&](const PlayerId& p) { return guild_invite(w, p, name); });
  }
  std::string accept(std::uint8_t s, std::string_view name) {
    return reply(s, [&](const PlayerId& p) { return guild_accept(w, p, name); });
  }
  std::string leave(std::uint8_t s) {
    return reply(s, [&](const PlayerId& p) { return guild_leave(w, p); });
  }

  // The guild the player last heard it is in.
  std::optional<protocol::GuildInfo> last_status(std::uint8_t n) {
    auto st = std::exchange(kept[n], {});
    for (auto& m : messages_of<ServerMsg::GuildStatus>(drain(w.sessions.at(pid(n))))) st.push_back(std::move(m));
    EXPECT_FALSE(st.empty());
    return st.empty() ? std::nullopt : st.back().guild;
  }
};

TEST_F(GuildCommands, NamesAreTrimmedCountedInCharactersAndUniqueWhateverTheCase) {
  join(1, "Ada");
  const std::string letters24 = [] {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "è";
    return s;
  }();
  const struct {
    std::string typed;
    std::string reply;
  } refused[] = {{"", "gilda: il nome deve stare tra 1 e 24 caratteri"},
                 {"   ", "gilda: il nome deve stare tra 1 e 24 caratteri"},
                 {letters24 + "x", "gilda: il nome deve stare tra 1 e 24 caratteri"}};
  for (const auto& c : refused) EXPECT_EQ(create(1, c.typed), c.reply) << c.typed;
  EXPECT_TRUE(w.guilds.empty());

  EXPECT_EQ(create(1, "  " + letters24 + "\t"), "gilda «" + letters24 + "» fondata");
  ASSERT_EQ(w.guilds.size(), 1u);
  const Guild& g = w.guilds.begin()->second;
  EXPECT_EQ(g.name, letters24);
  EXPECT_EQ(g.founder, pid(1));
  EXPECT_EQ(w.guilds.player_guild().at(pid(1)), g.id);
  EXPECT_TRUE(w.save_marks.world_dirty());
  const auto status = last_status(1);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->name, letters24);
  ASSERT_EQ(status->members.size(), 1u);
  EXPECT_EQ(status->members[0].name, "Ada");

  EXPECT_EQ(create(1, "Altra"), "gilda: sei già in «" + letters24 + "»: esci prima di fondarne un'altra");
  join(2, "Bea");
  EXPECT_EQ(create(2, " Lupi "), "gilda «Lupi» fondata");
  join(3, "Cid");
  EXPECT_EQ(create(3, "LUPI"), "gilda: «LUPI» esiste già");
  EXPECT_EQ(find_guild_by_name(w, "lupi"), w.guilds.player_guild().at(pid(2)));
}

// A guild's name is shown in lists and logs: no control or direction
// character gets into one. An invitation to a name two players share goes to
// neither (the one with the smaller id would otherwise get the guild's vision
// and chat meant for the other).
TEST_F(GuildCommands, NamesWithControlsAndSharedNamesAreRefused) {
  join(1, "Ada");
  for (const std::string typed : {"Lupi\x1b[2J", "Lu\npi", "Lu\xc2\x85pi", "\xe2\x80\xaeipuL", "Lu\xe2\x81\xa6pi"}) {
    EXPECT_EQ(create(1, typed), "gilda: il nome non può contenere caratteri di controllo") << typed;
  }
  EXPECT_TRUE(w.guilds.empty());
  EXPECT_EQ(create(1, "Lupi"), "gilda «Lupi» fondata");

  PlayerSession& victim = join(9, "Bruno");
  PlayerSession& impostor = join(3, "bruno");  // a smaller id than the victim's
  EXPECT_EQ(invite(1, "Bruno"), "gilda: «Bruno» è il nome di più giocatori: nessun invito mandato");
  EXPECT_TRUE(messages_of<ServerMsg::GuildInvite>(drain(victim)).empty());
  EXPECT_TRUE(messages_of<ServerMsg::GuildInvite>(drain(impostor)).empty());
  EXPECT_TRUE(w.guilds.begin()->second.invites.empty());
  // The same when one of them is known only from an earlier visit.
  w.sessions.remove(pid(3));
  w.player_names[pid(3)] = "BRUNO";
  EXPECT_EQ(invite(1, "bruno"), "gilda: «bruno» è il nome di più giocatori: nessun invito mandato");

  // A name typed with a mebibyte after it is capped before it is matched or
  // echoed: it names nobody (not the player whose name it begins with), and
  // the reply stays short.
  w.player_names[pid(4)] = "Dora";
  const std::string reply = invite(1, "Dora" + std::string(1 << 20, ' ') + "x");
  EXPECT_LT(reply.size(), 128u);
  EXPECT_NE(reply.find("non ha mai giocato su questo server"), std::string::npos) << reply.substr(0, 80);
  EXPECT_TRUE(w.guilds.begin()->second.invites.empty());
}

TEST_F(GuildCommands, InvitationsFindKnownPlayersByNameAndTellTheInvitee) {
  join(1, "Ada");
  join(2, "Bea");
  PlayerSession& bruno = join(3, "Bruno");
  // A known player who is not connected can be invited too.
  w.player_names[pid(4)] = "Dora";

  EXPECT_EQ(invite(1, "Bruno"), "gilda: non sei in nessuna gilda");
  create(1, "Lupi");
  const struct {
    std::string typed;
    std::string reply;
  } cases[] = {
      {"Nessuno", "gilda: «Nessuno» non ha mai giocato su questo server"},
      {"ada", "gilda: non puoi invitare te stesso"},
      {" bruno ", "invito mandato a «bruno»"},
      {"BRUNO", "gilda: «BRUNO» è già stato invitato"},
      {"dora", "invito mandato a «dora»"},
  };
  for (const auto& c : cases) EXPECT_EQ(invite(1, c.typed), c.reply) << c.typed;

  const auto invites = messages_of<ServerMsg::GuildInvite>(drain(bruno));
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0].guild, "Lupi");
  EXPECT_EQ(invites[0].from, "Ada");
  const auto status = last_status(1);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->invited, (std::vector<std::string>{"Bruno", "Dora"}));

  // Someone in another guild cannot be invited.
  create(2, "Orsi");
  EXPECT_EQ(invite(1, "bea"), "gilda: «bea» è già in una gilda");
}

TEST_F(GuildCommands, AcceptanceHonoursTheInvitationAndTheMemberLimit) {
  join(1, "Ada");
  join(2, "Bea");
  EXPECT_EQ(accept(2, "Lupi"), "gilda: «Lupi» non esiste");
  create(1, "Lupi");
  EXPECT_EQ(accept(2, "lupi"), "gilda: non hai un invito per «lupi»");
  invite(1, "Bea");
  EXPECT_EQ(accept(2, "LUPI"), "sei entrato in «Lupi»");
  EXPECT_EQ(w.guilds.player_guild().at(pid(2)), w.guilds.player_guild().at(pid(1)));
  EXPECT_TRUE(w.guilds.begin()->second.invites.empty());
  // Both members hear the new member list.
  for (std::uint8_t n : {1, 2}) {
    const auto status = last_status(n);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->members.size(), 2u);
    EXPECT_EQ(status->members[1].name, "Bea");
  }
  EXPECT_EQ(accept(2, "Lupi"), "gilda: sei già in una gilda: esci prima di entrare in un'altra");

  // Filled up to 24, with one more invited before it filled: an invitation
  // every few seconds, as the chat's rate lets a player.
  std::uint64_t now = unix_now();
  w.wall_clock = [&] { return now; };
  join(50, "Ultimo");
  invite(1, "Ultimo");
  for (std::uint8_t n = 3; n <= 24; ++n) {
    now += 4;
    join(n, fmt::format("m{}", n));
    invite(1, fmt::format("m{}", n));
    ASSERT_EQ(accept(n, "Lupi"), "sei entrato in «Lupi»") << int(n);
  }
  join(60, "Tardi");
  EXPECT_EQ(invite(1, "Tardi"), "gilda: la gilda è al completo (24 membri)");
  EXPECT_EQ(accept(50, "Lupi"), "gilda: «Lupi» è al completo (24 membri)");
  // The invitation stays: once a member has left it can be accepted.
  EXPECT_EQ(leave(24), "sei uscito da «Lupi»");
  EXPECT_EQ(accept(50, "Lupi"), "sei entrato in «Lupi»");
  EXPECT_EQ(w.guilds.begin()->second.members.size(), 24u);
}

TEST_F(GuildCommands, LeadershipPassesOnAndTheLastToLeaveDissolvesTheGuild) {
  join(1, "Ada");
  join(2, "Bea");
  join(3, "Cid");
  EXPECT_EQ(leave(1), "gilda: non sei in nessuna gilda");
  create(1, "Lupi");
  invite(1, "Cid");
  invite(1, "Bea");
  accept(3, "Lupi");
  accept(2, "Lupi");
  const GuildId id = w.guilds.player_guild().at(pid(1));

  EXPECT_EQ(leave(1), "sei uscito da «Lupi»");
  EXPECT_EQ(w.guilds.at(id).founder, pid(3));  // joined second
  EXPECT_FALSE(w.guilds.player_guild().contains(pid(1)));
  EXPECT_FALSE(last_status(1));  // now in no guild
  const auto seen_by_bea = last_status(2);
  ASSERT_TRUE(seen_by_bea);
  EXPECT_EQ(seen_by_bea->founder, pid(3));
  // Invitations outlive their inviter.
  join(4, "Dora");
  invite(3, "Dora");
  leave(3);
  EXPECT_EQ(w.guilds.at(id).invites, std::vector<PlayerId>{pid(4)});

  EXPECT_EQ(leave(2), "sei uscito da «Lupi», che si è sciolta");
  EXPECT_TRUE(w.guilds.empty());
  EXPECT_TRUE(w.guilds.player_guild().empty());
  // The name is free again, under a new id.
  EXPECT_EQ(create(2, "Lupi"), "gilda «Lupi» fondata");
  EXPECT_GT(w.guilds.player_guild().at(pid(2)), id);
}

TEST_F(GuildCommands, RepliesReachOnlyConnectedSendersAndNamesFallBackToTheId) {
  // A failure to a player without a session is dropped; so is a success.
  send_guild_reply(w, pid(9), GuildResult(kelvo::fail("x")));
  send_guild_reply(w, pid(9), GuildResult(std::string("y")));
  EXPECT_EQ(display_name(w, pid(9)), protocol::player_id_text(pid(9)));
  w.player_names[pid(9)] = "Nove";
  EXPECT_EQ(display_name(w, pid(9)), "Nove");
}

}  // namespace
