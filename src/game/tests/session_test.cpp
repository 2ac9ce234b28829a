#include <gtest/gtest.h>

#include "game/session.hpp"
#include "game/view.hpp"

namespace game {
namespace {

using protocol::GamePhase;
using protocol::PlayerEntry;
using protocol::ServerMsg;
using protocol::SettlementId;

PlayerId id(std::uint8_t b) {
  PlayerId p{};
  p.fill(b);
  return p;
}

ServerMsg::PlayerList lobby(GamePhase phase, std::vector<PlayerEntry> players) {
  return ServerMsg::PlayerList{phase, std::move(players), 1, 8};
}

protocol::SettlementView remote(std::uint64_t sid) {
  return protocol::SettlementView{protocol::SettlementView::Remote{sid, id(1), {0, 1, 0}, 40.0f, 140.0f}};
}
protocol::SettlementView visible(std::uint64_t sid) {
  protocol::SettlementView::Visible v{};
  v.id = sid;
  return protocol::SettlementView{v};
}

TEST(Session, StateRule) {
  Session s;
  EXPECT_EQ(s.state_rule(), AppState::TownHallPlacement);
  s.lobby = lobby(GamePhase::Started, {});
  EXPECT_EQ(s.state_rule(), AppState::TownHallPlacement);
  s.spectator = true;
  EXPECT_EQ(s.state_rule(), AppState::InGame);
  s.spectator = false;
  s.capital = protocol::Vec3{1, 0, 0};
  EXPECT_EQ(s.state_rule(), AppState::InGame);
  s.lobby->phase = GamePhase::Lobby;
  EXPECT_EQ(s.state_rule(), AppState::TownHallPlacement);
}

TEST(Session, LobbyTerritoryAndCapital) {
  Session s;
  protocol::Welcome w;
  w.player_id = id(7);
  w.world_seed = 99;
  w.role = protocol::Role::Admin;
  s.last_error = "old";
  s.connected(w);
  EXPECT_EQ(s.my_id, id(7));
  EXPECT_EQ(s.role, 2);
  EXPECT_FALSE(s.last_error);
  const protocol::Territory assigned{{0, 0, 1}, 140};
  s.territory = assigned;
  // Own entry without territory but with a capital: territory kept, capital set.
  PlayerEntry me{id(7), "me", true, std::nullopt, protocol::Vec3{0, 0, 1}, 100};
  s.apply_lobby(lobby(GamePhase::Started, {me}));
  EXPECT_EQ(s.territory, assigned);
  EXPECT_TRUE(s.capital);
  EXPECT_EQ(s.state_rule(), AppState::InGame);
  // A list without the player: territory and capital unchanged, lobby replaced.
  s.apply_lobby(lobby(GamePhase::Started, {PlayerEntry{id(8), "other", false, std::nullopt, std::nullopt, 0}}));
  EXPECT_TRUE(s.capital);
  EXPECT_EQ(s.lobby->players.size(), 1u);
  // Own entry with no capital clears it.
  me.capital.reset();
  s.apply_lobby(lobby(GamePhase::Started, {me}));
  EXPECT_FALSE(s.capital);
  // Game started before any list: no lobby to change.
  Session fresh;
  fresh.game_started();
  EXPECT_FALSE(fresh.lobby);
}

// A leave the player chose ends without a failure for the main menu, however
// the network reports that end; the next end, unchosen, shows its reason.
TEST(Session, AChosenLeaveEndsWithoutAFailure) {
  struct Case {
    const char* what;
    bool chosen;
    const char* reason;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"back to the main menu", true, "chiuso", std::nullopt},
      {"the server gone while leaving", true, "stream chiuso", std::nullopt},
      {"the stream closed unasked", false, "chiuso", "chiuso"},
      {"a failed connection", false, "timeout", "timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.connected(protocol::Welcome{});
    s.last_error = "old";
    if (c.chosen) s.choose_leave();
    s.connection_end(c.reason);
    EXPECT_EQ(s.last_error, c.shown);
    EXPECT_FALSE(s.my_id);
    s.connection_end("later");
    EXPECT_EQ(s.last_error, "later") << "the choice covers one end only";
  }
  // A new connection forgets a choice its predecessor never reported.
  Session s;
  s.choose_leave();
  s.connected(protocol::Welcome{});
  s.connection_end("chiuso");
  EXPECT_EQ(s.last_error, "chiuso");
}

TEST(Session, SettlementsLiveInOneMapAndEndClearsAll) {
  Session s;
  s.apply_settlements({visible(5)});
  s.apply_settlements({remote(5)});
  EXPECT_FALSE(s.settlements.contains(SettlementId{5}));
  EXPECT_TRUE(s.settlement_summaries.contains(SettlementId{5}));
  s.apply_settlements({visible(5), remote(6)});
  EXPECT_TRUE(s.settlements.contains(SettlementId{5}));
  EXPECT_FALSE(s.settlement_summaries.contains(SettlementId{5}));
  s.remove_settlements({SettlementId{6}, SettlementId{77}});
  EXPECT_TRUE(s.settlement_summaries.empty());
  s.apply_territories({protocol::make_territory_entry(id(3), {1, 0, 0})});
  s.remove_territories({id(9)});
  EXPECT_EQ(s.territories.size(), 1u);

  s.spectator = true;
  s.connected(protocol::Welcome{});
  s.lobby = lobby(GamePhase::Started, {});
  s.connection_end("espulso: spam");
  EXPECT_EQ(s.last_error, "espulso: spam");
  EXPECT_FALSE(s.my_id);
  EXPECT_FALSE(s.welcome);
  EXPECT_FALSE(s.lobby);
  EXPECT_TRUE(s.settlements.empty());
  EXPECT_TRUE(s.territories.empty());
  // Watching ends with the connection: a game started later from the menu
  // must not count its player as a spectator (InGame without a capital).
  EXPECT_FALSE(s.spectator);
  s.lobby = lobby(GamePhase::Started, {});
  EXPECT_EQ(s.state_rule(), AppState::TownHallPlacement);
}

TEST(ViewReportRule, Thresholds) {
  auto at = [](double angle, float altitude) {
    return ViewSample{glm::vec3(std::sin(angle), 0.0, std::cos(angle)), altitude};
  };
  ViewReport r;
  EXPECT_TRUE(report_due(r, at(0, 500)));
  r.last = at(0, 1000);
  // 20 units of drift per step: the eighth step passes 150.
  int step = 1;
  for (; step <= 10; ++step)
    if (report_due(r, at(step * 20.0 / 12742.0, 1000))) break;
  EXPECT_EQ(step, 8);
  EXPECT_FALSE(report_due(r, at(0, 1240 - 241 + 200)));  // 1199: within a quarter, same side
  EXPECT_TRUE(report_due(r, at(0, 1240)));                // crosses 1200
  r.last = at(0, 1200);
  EXPECT_FALSE(report_due(r, at(0, 1150)));  // exactly 1200 counts as at or below
  r.last = at(0, 0);
  EXPECT_TRUE(report_due(r, at(0, 0.5f)));
  EXPECT_FALSE(view_sample({0.5f, 0, 0}));
  const auto inside = view_sample({0, 100.0f, 0});
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->altitude, 0.0f);
  const auto msg = view_message(*view_sample({0, 0, 13000.0f}));
  EXPECT_DOUBLE_EQ(msg.centre.z, 1.0);
  EXPECT_FLOAT_EQ(msg.altitude, 258.0f);
}

}  // namespace
}  // namespace game
