// The dispatcher's own rules (the admin gate, spectators' orders, the sender's
// units, ping and leave) and the texts to one player or to all.

#include <gtest/gtest.h>

#include "kelvo/server/dispatch.hpp"
#include "kelvo/server/notices.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "world_test_util.hpp"

namespace server::testing {
namespace {

using protocol::ClientMsg;
using protocol::Role;

struct Fixture {
  std::shared_ptr<SharedWorld> shared = std::make_shared<SharedWorld>(World{WorldConfig{}});
  std::shared_ptr<nav::NavData> nav = std::make_shared<nav::NavData>();
  DispatchContext ctx{shared, nav, nullptr};
  World& w = shared->world;

  PlayerSession& join(std::uint8_t who, Role role, bool spectator = false) {
    PlayerSession& s = w.sessions.contains(pid(who)) ? w.sessions.at(pid(who)) : w.sessions.add(pid(who));
    s.id = pid(who);
    s.name = "P" + std::to_string(who);
    s.role = role;
    s.spectator = spectator;
    return s;
  }
  void unit(std::uint64_t id, std::uint8_t owner) {
    protocol::UnitRecord r;
    r.id = id;
    r.owner = pid(owner);
    r.path.points = {at(0, 0)};
    w.units.insert(r);
  }
};

TEST(Dispatch, AdminGateTellsTheRoleItNeeds) {
  Fixture f;
  kelvo::testing::LogCapture log("kelvo_server::admin");
  PlayerSession& gm = f.join(1, Role::Gm);
  PlayerSession& user = f.join(2, Role::User);
  PlayerSession& admin = f.join(3, Role::Admin);

  struct Case {
    PlayerSession* who;
    protocol::AdminCommand command;
    const char* reply;   // the gate's reply, or the command's own
    const char* warned;  // the warning's roles; empty: the command passes the gate
  };
  const Case cases[] = {
      {&gm, protocol::AdminCommand::Save{}, "comando riservato a admin o superiore", "(gm) ha tentato un comando da admin"},
      {&user, protocol::AdminCommand::Kick{"x", std::nullopt}, "comando riservato a gm o superiore",
       "(user) ha tentato un comando da gm"},
      {&gm, protocol::AdminCommand::Kick{"x", std::nullopt}, "x non è collegato", ""},
      {&admin, protocol::AdminCommand::Save{}, "questo server non persiste niente (nessun --save)", ""},
  };
  for (const Case& c : cases) {
    const std::size_t warnings = log.count("ha tentato un comando");
    EXPECT_TRUE(dispatch_client_msg(f.ctx, c.who->id, ClientMsg::Admin{c.command}));
    auto got = drain(*c.who);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<ServerMsg::ConsoleReply>(got[0].msg).text, c.reply);
    if (*c.warned == '\0') {
      EXPECT_EQ(log.count("ha tentato un comando"), warnings);
      continue;
    }
    EXPECT_EQ(log.count("ha tentato un comando"), warnings + 1);
    EXPECT_TRUE(log.contains(protocol::player_id_text(c.who->id) + " " + c.warned));
  }
}

TEST(Dispatch, RolesOfTheConsoleAndOfPlayersWithoutSession) {
  Fixture f;
  f.join(1, Role::Gm);
  EXPECT_EQ(f.w.role_of(pid(1)), Role::Gm);
  EXPECT_EQ(f.w.role_of(pid(9)), Role::User);
  EXPECT_EQ(f.w.role_of(CONSOLE_ID), Role::Superadmin);
  // Whatever a session under the console's id would say.
  f.w.sessions.add(CONSOLE_ID).role = Role::User;
  EXPECT_EQ(f.w.role_of(CONSOLE_ID), Role::Superadmin);
}

// A spectator's orders are refused, one text each; anyone's orders keep only
// the sender's own units, each once.
TEST(Dispatch, SpectatorsGiveNoOrdersAndOrdersNameOwnUnitsOnly) {
  Fixture f;
  PlayerSession& watcher = f.join(1, Role::Superadmin, true);
  const std::vector<ClientMsg> orders = {
      ClientMsg::FoundCapital{at(0, 0), 0.0f},
      ClientMsg::MoveUnits{{1}, at(1, 1)},
      ClientMsg::AssignUnits{{1}, protocol::JobTarget{}},
      ClientMsg::StopUnits{{1}},
      ClientMsg::MineVein{1, 5},
      ClientMsg::PlaceBuilding{protocol::BuildingKind::House, at(0, 0), 0.0f, {}, {}},
      ClientMsg::Demolish{1},
  };
  for (const ClientMsg& m : orders) {
    EXPECT_TRUE(dispatch_client_msg(f.ctx, watcher.id, m));
    auto got = drain(watcher);
    ASSERT_EQ(got.size(), 1u) << "order " << m.tag();
    EXPECT_EQ(std::get<ServerMsg::OrderRefused>(got[0].msg).reason, "Spectators cannot give orders");
  }
  // Other messages of a spectator are not orders.
  EXPECT_TRUE(dispatch_client_msg(f.ctx, watcher.id, ClientMsg::Ping{4}));
  auto pong = drain(watcher);
  ASSERT_EQ(pong.size(), 1u);
  EXPECT_EQ(std::get<ServerMsg::Pong>(pong[0].msg).nonce, 4u);

  f.unit(1, 2);
  f.unit(2, 3);
  f.unit(3, 2);
  EXPECT_EQ(own_units(f.w, pid(2), {3, 2, 1, 7, 3, 1}), (std::vector<std::uint64_t>{3, 1}));
  EXPECT_TRUE(own_units(f.w, pid(9), {1, 2, 3}).empty());
}

TEST(Dispatch, PingAndLeave) {
  Fixture f;
  // No session: no reply, and no failure.
  EXPECT_TRUE(dispatch_client_msg(f.ctx, pid(5), ClientMsg::Ping{1}));
  EXPECT_TRUE(dispatch_client_msg(f.ctx, pid(5), ClientMsg::SocialList{}));
  EXPECT_FALSE(dispatch_client_msg(f.ctx, pid(5), ClientMsg::Leave{}));
  PlayerSession& s = f.join(5, Role::User);
  EXPECT_TRUE(dispatch_client_msg(f.ctx, s.id, ClientMsg::Ping{0xFFFFFFFFFFFFFFFFull}));
  auto got = drain(s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<ServerMsg::Pong>(got[0].msg).nonce, 0xFFFFFFFFFFFFFFFFull);
}

// However often players ask for the social list, each is answered at most
// once a second, and the answers of one second come from one build of it.
TEST(SocialList, AnsweredOnceASecondFromOneBuild) {
  Fixture f;
  std::uint64_t now = 1'741'348'800;
  f.w.wall_clock = [&] { return now; };
  PlayerSession& ada = f.join(1, Role::User);
  PlayerSession& bob = f.join(2, Role::User);
  // The names of each list a player received since the last look.
  const auto lists = [](PlayerSession& s) {
    std::vector<std::vector<std::string>> out;
    for (const auto& m : drain(s)) {
      if (const auto* list = std::get_if<ServerMsg::SocialList>(&m.msg)) {
        out.emplace_back();
        for (const auto& e : list->players) out.back().push_back(e.name);
      }
    }
    return out;
  };
  using Lists = std::vector<std::vector<std::string>>;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(dispatch_client_msg(f.ctx, ada.id, ClientMsg::SocialList{}));
  EXPECT_EQ(lists(ada), (Lists{{"P1", "P2"}}));
  // Another player's first ask in that second is answered, from the same
  // build: a player known since then is not in it yet.
  f.w.player_names[pid(7)] = "Nuovo";
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(dispatch_client_msg(f.ctx, bob.id, ClientMsg::SocialList{}));
  EXPECT_EQ(lists(bob), (Lists{{"P1", "P2"}}));
  now += 1;
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(dispatch_client_msg(f.ctx, ada.id, ClientMsg::SocialList{}));
  EXPECT_EQ(lists(ada), (Lists{{"P1", "P2", "Nuovo"}}));
}

TEST(Notices, ToOnePlayerOrToAll) {
  Fixture f;
  PlayerSession& a = f.join(1, Role::User);
  PlayerSession& b = f.join(2, Role::User);
  f.w.notify_player(pid(1), "uno");
  f.w.notify_player_str(pid(9), "nessuno");
  f.w.console_reply_str(pid(2), "");
  f.w.console_reply(pid(9), "nessuno");
  admin::broadcast_text(f.w, "tutti");
  auto to_a = drain(a);
  ASSERT_EQ(to_a.size(), 2u);
  EXPECT_EQ(std::get<ServerMsg::Notice>(to_a[0].msg).text, "uno");
  EXPECT_EQ(std::get<ServerMsg::Notice>(to_a[1].msg).text, "tutti");
  auto to_b = drain(b);
  ASSERT_EQ(to_b.size(), 2u);
  EXPECT_EQ(std::get<ServerMsg::ConsoleReply>(to_b[0].msg).text, "");
  EXPECT_EQ(std::get<ServerMsg::Notice>(to_b[1].msg).text, "tutti");
}

}  // namespace
}  // namespace server::testing
