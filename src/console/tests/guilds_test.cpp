// The guild systems: requests on the wire, the summary of a bare "/guild",
// the server's news in the console and in `MyGuild`.

#include <gtest/gtest.h>

#include "console/guilds.hpp"
#include "game_state/console_state.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "support.hpp"

namespace {

using namespace console_test;
using game::GuildCommand;
using game::GuildMsg;

protocol::GuildInfo aquile(std::vector<std::string> members, std::vector<std::string> invited = {}) {
  protocol::GuildInfo g;
  g.id = 7;
  g.name = "Aquile";
  for (std::size_t i = 0; i < members.size(); ++i) {
    protocol::GuildMember m;
    m.id[0] = static_cast<std::uint8_t>(i + 1);
    m.name = members[i];
    g.members.push_back(std::move(m));
  }
  g.invited = std::move(invited);
  return g;
}

// The console and the guilds with a bridge whose far end the test holds.
class Guilds : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = rt::channel<net::NetCommand>();
    sent = std::move(rx);
    console.app.insert_resource(net::NetBridge(std::move(tx), rt::channel<net::NetEvent>().second));
    console.app.add_plugins(guilds::GuildsPlugin{});
  }
  // The frame bodies that went out: variant index, then the payload.
  std::vector<std::vector<std::uint8_t>> bodies() {
    std::vector<std::vector<std::uint8_t>> out;
    while (auto c = sent.try_recv()) {
      const auto& send = std::get<net::NetCommand::Send>(c->v);
      auto frame = send.msg.encode();
      EXPECT_TRUE(frame.has_value());
      if (frame) out.emplace_back(frame->begin() + 4, frame->end());  // after the length
    }
    return out;
  }
  void news(GuildMsg m) { console.app.world().send(std::move(m)); }
  const game::MyGuild& guild() { return *console.app.world().resource<game::MyGuild>(); }

  ConsoleApp console{Role::User};
  rt::Receiver<net::NetCommand> sent;
};

std::vector<std::uint8_t> bytes(std::uint8_t variant, std::string_view text) {
  std::vector<std::uint8_t> b{variant, static_cast<std::uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

TEST_F(Guilds, RequestsGoOutAsTheirClientMessages) {
  console.run("/guild create Red Fox");
  console.run("/guild invite Bea");
  console.run("/guild accept Aquile");
  console.run("/guild leave");
  console.run("/lut");
  EXPECT_EQ(bodies(), (std::vector<std::vector<std::uint8_t>>{bytes(15, "Red Fox"), bytes(16, "Bea"),
                                                              bytes(17, "Aquile"), {18}}));
  // Sent, not answered: the server's answer comes as guild news.
  EXPECT_EQ(console.lines().back(), "ok");
}

TEST_F(Guilds, ABareGuildSummarisesTheLastStatus) {
  struct Case {
    std::optional<protocol::GuildInfo> guild;
    std::vector<std::string> lines;
  } cases[] = {
      {std::nullopt, {"non sei in nessuna gilda (/guild create <nome>)"}},
      {aquile({"Ada", "Bea", "Cid"}), {"gilda «Aquile» — 3 membri: Ada, Bea, Cid"}},
      {aquile({"Ada"}, {"Dan", "Eva"}), {"gilda «Aquile» — 1 membri: Ada", "inviti in sospeso: Dan, Eva"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guilds::summary(game::MyGuild{c.guild}), c.lines);
  }
  // Through the console, from the status the server sent; nothing goes out.
  news(GuildMsg{GuildMsg::State{aquile({"Ada", "Bea", "Cid"})}});
  console.step();
  console.run("/guild");
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"> /guild", "ok", "gilda «Aquile» — 3 membri: Ada, Bea, Cid"}));
  EXPECT_TRUE(bodies().empty());
}

TEST_F(Guilds, NewsReachesTheConsoleAndTheStatusReplacesMyGuild) {
  kelvo::testing::LogCapture log("kelvo_game::plugins::guilds");
  EXPECT_FALSE(guild().guild);
  news(GuildMsg{GuildMsg::Invite{"Aquile", "Bea"}});
  news(GuildMsg{GuildMsg::Reply{"non sei il fondatore di «Aquile»"}});
  news(GuildMsg{GuildMsg::State{aquile({"Ada", "Bea"})}});
  news(GuildMsg{GuildMsg::Reply{"sei entrato in «Aquile»"}});
  console.step();
  // In the order received; the invitation ends with the command that accepts it.
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"Bea ti invita in «Aquile» — /guild accept Aquile",
                                                       "non sei il fondatore di «Aquile»",
                                                       "sei entrato in «Aquile»"}));
  ASSERT_TRUE(guild().guild);
  EXPECT_EQ(*guild().guild, aquile({"Ada", "Bea"}));
  EXPECT_EQ(log.text(), "info gilda: «Aquile», 2 membri\n");

  // A status without a guild takes it away; it prints nothing in the console.
  news(GuildMsg{GuildMsg::State{std::nullopt}});
  console.step();
  EXPECT_FALSE(guild().guild);
  EXPECT_EQ(console.lines().size(), 3u);
  EXPECT_EQ(log.lines().back(), "info gilda: nessuna");
  console.run("/guild");
  EXPECT_EQ(console.lines().back(), "non sei in nessuna gilda (/guild create <nome>)");
}

TEST(GuildsPlugin, RegistersBesideWhatTheGamePluginRegistered) {
  engine::App app;
  app.add_message<GuildMsg>().add_message<Command>();
  app.insert_resource(game::MyGuild{aquile({"Ada"})});
  app.init_resource<game::ConsoleState>();
  app.add_plugins(guilds::GuildsPlugin{});
  // A value already present stays.
  ASSERT_TRUE(app.world().resource<game::MyGuild>()->guild);
  app.world().send(GuildMsg{GuildMsg::Reply{"ciao"}});
  app.update(16ms);
  EXPECT_EQ(app.world().resource<game::ConsoleState>()->lines.back(), "ciao");
}

}  // namespace
