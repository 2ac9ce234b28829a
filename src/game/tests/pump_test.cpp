#include <gtest/gtest.h>

#include <numbers>

#include "game/pump.hpp"

namespace game {
namespace {

using protocol::ServerMsg;

template <class T>
std::vector<T> drain(engine::Messages<T>& m) {
  std::vector<T> out;
  for (std::uint64_t i = m.queue().start_seq(); i < m.queue().end_seq(); ++i) out.push_back(m.queue().at(i));
  m.clear();
  return out;
}

class Pump : public ::testing::Test {
 protected:
  Pump() {
    t.session = &session;
    t.clock = &clock;
    t.next = &next;
    t.units = &units;
    t.veins = &veins;
    t.buildings = &buildings;
    t.trees = &trees;
    t.nav = &nav;
    t.guild = &guild;
    t.chat = &chat;
    t.weather = &weather;
    t.social = &social;
    t.load = &load;
    t.console = &console;
    t.cam = &cam;
  }
  protocol::PlayerId me() {
    protocol::PlayerId p{};
    p.fill(7);
    return p;
  }
  void join() {
    protocol::Welcome w;
    w.player_id = me();
    w.world_seed = 4242;
    on_connected(t, w);
  }

  Session session;
  GameClock clock;
  engine::NextState<AppState> next;
  engine::Messages<UnitsMsg> units;
  engine::Messages<VeinsMsg> veins;
  engine::Messages<BuildingsMsg> buildings;
  engine::Messages<TreesMsg> trees;
  engine::Messages<NavRegionMsg> nav;
  engine::Messages<GuildMsg> guild;
  engine::Messages<ChatMsgEvent> chat;
  engine::Messages<WeatherSync> weather;
  SocialUi social;
  LoadStatus load;
  ConsoleState console;
  camera::OrbitCam cam;
  PumpTargets t;
};

TEST_F(Pump, EveryWorldMessageKindReachesItsDomain) {
  // (message, which queue, the alternative index expected there)
  on_server_msg(t, ServerMsg::UnitsReset{});
  on_server_msg(t, ServerMsg::Units{{protocol::UnitRecord{}}});
  on_server_msg(t, ServerMsg::UnitsGone{{1, 2}});
  on_server_msg(t, ServerMsg::VeinsReset{});
  on_server_msg(t, ServerMsg::VeinAmounts{{protocol::VeinAmount{}}});
  on_server_msg(t, ServerMsg::VeinsDepleted{{3}});
  on_server_msg(t, ServerMsg::BuildingsReset{});
  on_server_msg(t, ServerMsg::Buildings{{protocol::BuildingRecord{}}});
  on_server_msg(t, ServerMsg::BuildingsGone{{4}});
  on_server_msg(t, ServerMsg::OrderRefused{"troppo vicino"});
  on_server_msg(t, ServerMsg::TreesReset{});
  on_server_msg(t, ServerMsg::TreesFelled{{5}});
  on_server_msg(t, ServerMsg::TreesRegrown{{6}});
  on_server_msg(t, ServerMsg::NavRegion{{protocol::NavCell{}}});
  on_server_msg(t, ServerMsg::GuildStatus{std::nullopt});
  on_server_msg(t, ServerMsg::GuildInvite{"Lega", "Ada"});
  on_server_msg(t, ServerMsg::GuildFeedback{"ok"});
  on_server_msg(t, ServerMsg::Chat{protocol::ChatRecord{}});
  on_server_msg(t, ServerMsg::ChatHistory{{protocol::ChatRecord{}, protocol::ChatRecord{}}});
  on_server_msg(t, ServerMsg::Notice{"avviso"});
  on_server_msg(t, ServerMsg::Weather{{protocol::WeatherZone{}}});
  on_server_msg(t, ServerMsg::Pong{9});

  auto kinds = [](const auto& list) {
    std::vector<std::size_t> out;
    for (const auto& m : list) out.push_back(m.msg.index());
    return out;
  };
  auto u = drain(units);
  EXPECT_EQ(kinds(u), (std::vector<std::size_t>{0, 1, 2}));  // in arrival order
  EXPECT_EQ(std::get<UnitsMsg::Remove>(u[2].msg).ids, (std::vector{protocol::UnitId{1}, protocol::UnitId{2}}));
  auto v = drain(veins);
  EXPECT_EQ(kinds(v), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(std::get<VeinsMsg::Remove>(v[2].msg).ids, std::vector{protocol::VeinId{3}});
  auto b = drain(buildings);
  EXPECT_EQ(kinds(b), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(std::get<BuildingsMsg::Remove>(b[2].msg).ids, std::vector{protocol::BuildingId{4}});
  EXPECT_EQ(std::get<BuildingsMsg::PlacementRejected>(b[3].msg).reason, "troppo vicino");
  auto tr = drain(trees);
  EXPECT_EQ(kinds(tr), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(std::get<TreesMsg::Felled>(tr[1].msg).cells, std::vector{protocol::TreeId{5}});
  EXPECT_EQ(std::get<TreesMsg::Regrown>(tr[2].msg).cells, std::vector{protocol::TreeId{6}});
  EXPECT_EQ(drain(nav).size(), 1u);
  auto g = drain(guild);
  EXPECT_EQ(kinds(g), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(std::get<GuildMsg::Invite>(g[1].msg).from, "Ada");
  auto c = drain(chat);
  EXPECT_EQ(kinds(c), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(std::get<ChatMsgEvent::History>(c[1].msg).lines.size(), 2u);
  EXPECT_EQ(drain(weather).size(), 1u);
}

TEST_F(Pump, SessionClockLoadingSocialAndConsole) {
  on_server_msg(t, ServerMsg::Clock{-5.0, -1.0});
  EXPECT_EQ(clock.time, 0.0);
  EXPECT_EQ(clock.speed, 0.0);
  EXPECT_FALSE(clock.frozen);
  on_server_msg(t, ServerMsg::Clock{NAN, 60.0});
  EXPECT_EQ(clock.time, 0.0);
  EXPECT_EQ(clock.speed, 60.0);
  on_server_msg(t, ServerMsg::GameStarted{100.0});
  EXPECT_EQ(clock.time, 100.0);
  EXPECT_FALSE(session.lobby);

  on_server_msg(t, ServerMsg::TerritoryAssigned{{0, 0, 1}, 140.0});
  EXPECT_EQ(session.territory->radius, 140.0);
  on_server_msg(t, ServerMsg::Territories{{protocol::make_territory_entry(me(), {1, 0, 0})}});
  EXPECT_EQ(session.territories.size(), 1u);
  on_server_msg(t, ServerMsg::TerritoriesGone{{me()}});
  EXPECT_TRUE(session.territories.empty());
  protocol::SettlementView::Visible v{};
  v.id = 11;
  on_server_msg(t, ServerMsg::Settlements{{protocol::SettlementView{v}}});
  EXPECT_TRUE(session.settlements.contains(protocol::SettlementId{11}));
  on_server_msg(t, ServerMsg::SettlementsGone{{11, 12}});
  EXPECT_TRUE(session.settlements.empty());

  on_server_msg(t, ServerMsg::ServerLoading{});
  EXPECT_TRUE(load.progress);
  on_server_msg(t, ServerMsg::SocialList{{protocol::SocialEntry{}}});
  EXPECT_EQ(social.entries.size(), 1u);
  EXPECT_TRUE(social.dirty);

  on_server_msg(t, ServerMsg::ConsoleReply{"a\r\nb\n"});
  EXPECT_EQ(console.lines, (std::deque<std::string>{"a", "b"}));
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "l" + std::to_string(i) + "\n";
  on_server_msg(t, ServerMsg::ConsoleReply{twelve});
  EXPECT_EQ(console.lines.size(), 8u);
  EXPECT_EQ(console.lines.front(), "l4");
  EXPECT_EQ(console_lines(""), std::vector<std::string>{});
  EXPECT_EQ(console_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
}

TEST_F(Pump, CameraToMovesOnlyLatitudeAndLongitude) {
  cam.distance = 777.0;
  on_server_msg(t, ServerMsg::CameraTo{"Ada", {0, 1, 0}});
  EXPECT_DOUBLE_EQ(cam.lat, camera::MAX_LAT);
  EXPECT_DOUBLE_EQ(cam.lon, 0.0);
  EXPECT_EQ(cam.distance, 777.0);
  EXPECT_EQ(console.lines.back(), "camera su Ada");
  on_server_msg(t, ServerMsg::CameraTo{"Bo", {1, 0, 0}});
  EXPECT_DOUBLE_EQ(cam.lat, 0.0);
  EXPECT_DOUBLE_EQ(cam.lon, std::numbers::pi / 2);
  for (protocol::Vec3 bad : {protocol::Vec3{0, 0, 0}, protocol::Vec3{NAN, 1, 0}, protocol::Vec3{INFINITY, 0, 0}}) {
    on_server_msg(t, ServerMsg::CameraTo{"X", bad});
    EXPECT_DOUBLE_EQ(cam.lon, std::numbers::pi / 2);
  }
}

TEST_F(Pump, ConnectionStatesAndTheStateRule) {
  EXPECT_EQ(world_seed(), DEFAULT_WORLD_SEED);  // before any acceptance
  t.current = AppState::Connecting;
  session.last_error = "old";
  join();
  EXPECT_EQ(world_seed(), 4242u);
  EXPECT_EQ(next.pending, AppState::Loading);
  EXPECT_FALSE(session.last_error);
  next.reset();

  // In the placement state a started lobby with the own capital sends the client into the game.
  t.current = AppState::TownHallPlacement;
  protocol::PlayerEntry self{me(), "me", true, std::nullopt, protocol::Vec3{0, 0, 1}, 100};
  on_server_msg(t, ServerMsg::PlayerList{protocol::GamePhase::Started, {self}, 1, 8});
  EXPECT_EQ(next.pending, AppState::InGame);
  next.reset();
  // In Loading the rule is the loading screen's: no request.
  t.current = AppState::Loading;
  on_server_msg(t, ServerMsg::PlayerList{protocol::GamePhase::Lobby, {self}, 1, 8});
  EXPECT_FALSE(next.pending);
  // The game start re-applies the rule.
  t.current = AppState::TownHallPlacement;
  on_server_msg(t, ServerMsg::GameStarted{1.0});
  EXPECT_EQ(next.pending, AppState::InGame);
  next.reset();

  // A kick in the game.
  t.current = AppState::InGame;
  on_connection_end(t, "espulso: spam");
  EXPECT_EQ(session.last_error, "espulso: spam");
  EXPECT_FALSE(session.lobby);
  EXPECT_EQ(next.pending, AppState::MainMenu);
  EXPECT_EQ(drain(units).size(), 1u);
  EXPECT_EQ(drain(veins).size(), 1u);
  EXPECT_EQ(drain(buildings).size(), 1u);
  EXPECT_EQ(drain(trees).size(), 1u);
  next.reset();
  // The stream's close that follows the kick keeps the kick's reason.
  t.current = AppState::MainMenu;
  on_connection_end(t, "stream chiuso");
  EXPECT_EQ(session.last_error, "espulso: spam");
  EXPECT_TRUE(drain(units).empty());
  // A failure in the main menu: the same steps, no state request.
  t.current = AppState::MainMenu;
  on_connection_end(t, "connect");
  EXPECT_FALSE(next.pending);
  EXPECT_EQ(session.last_error, "connect");
  set_world_seed(DEFAULT_WORLD_SEED);
}

}  // namespace
}  // namespace game
