/*
 * Calls the pump's handlers directly on a hand-built world, with no network and no frames, and
 * checks what each server message or connection end leaves behind. State goes to resources such as
 * the session, the clock and the console, while news for the world's domains goes to message
 * queues that the tests drain. As no schedule runs between the steps, state changes are never
 * applied: a test sets the current state itself and reads the requested one from NextState.
 * Further tests cover a world where few message types are registered and the change marks that
 * readers rely on.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "game/pump.hpp"
#include "game/social_ui.hpp"
#include "game_state/console_state.hpp"

namespace game {
namespace {

using protocol::ServerMsg;

// The pump's targets in a world as the game plugin and the plugins reading
// the world messages leave it; each step runs like one frame of the pump.
class Pump : public ::testing::Test {
 protected:
  Pump() {
    app.init_state(AppState::Login);
    app.init_resource<Session>()
        .init_resource<GameClock>()
        .init_resource<SocialUi>()
        .init_resource<LoadStatus>()
        .init_resource<ConsoleState>()
        .init_resource<camera::OrbitCam>();
    // Registering a type creates its queue. Without it the pump finds no writer for that type and
    // skips the message, as PumpWithoutReaders shows.
    app.add_message<UnitsMsg>()
        .add_message<VeinsMsg>()
        .add_message<BuildingsMsg>()
        .add_message<TreesMsg>()
        .add_message<NavRegionMsg>()
        .add_message<GuildMsg>()
        .add_message<ChatMsgEvent>()
        .add_message<WeatherSync>();
  }
  template <class F>
  void pump(F f) {
    // The targets are fetched from the world anew on each call, so nothing is held between two
    // steps. A false result means the system couldn't run, and the test fails there.
    ASSERT_TRUE(engine::run_once(app.world(), [&](PumpTargets t) { f(t); }));
  }
  void msg(ServerMsg m) {
    pump([&](PumpTargets& t) { on_server_msg(t, std::move(m)); });
  }
  void end(std::string reason) {
    pump([&](PumpTargets& t) { on_connection_end(t, std::move(reason)); });
  }
  // A fixed id, 7 in each byte. join() makes it the client's own, so entries built with it later
  // count as the player's.
  protocol::PlayerId me() {
    protocol::PlayerId p{};
    p.fill(7);
    return p;
  }
  // Accepting the connection also sets the process-wide world seed to 4242, so a test that joins
  // has to restore the default.
  void join() {
    protocol::Welcome w;
    w.player_id = me();
    w.world_seed = 4242;
    pump([&](PumpTargets& t) { on_connected(t, w); });
  }
  template <class T>
  const T& res() {
    return *app.world().resource<T>();
  }
  template <class T>
  T& mut() {
    return *app.world().resource_mut<T>();
  }
  // Writes the current state in place: no transition runs and nothing is left pending.
  void at(AppState s) { app.world().resource_mut<engine::State<AppState>>()->current = s; }
  // Takes the request out as it reads it, so a later call sees only requests made since.
  std::optional<AppState> requested() {
    return std::exchange(app.world().resource_mut<engine::NextState<AppState>>()->pending, std::nullopt);
  }
  // Copies the queued messages from oldest to newest and then empties the queue, so the next drain
  // starts from nothing. The type must be registered, since the queue is dereferenced unchecked.
  template <class T>
  std::vector<T> drain() {
    engine::Messages<T>& m = *app.world().resource_mut<engine::Messages<T>>();
    std::vector<T> out;
    for (std::uint64_t i = m.queue().start_seq(); i < m.queue().end_seq(); ++i) out.push_back(m.queue().at(i));
    m.clear();
    return out;
  }

  engine::App app;
};

TEST_F(Pump, EveryWorldMessageKindReachesItsDomain) {
  pump([](PumpTargets& t) {
    on_server_msg(t, ServerMsg::UnitsReset{});
    on_server_msg(t, ServerMsg::Units{{protocol::UnitRecord{}}});
    on_server_msg(t, ServerMsg::UnitsGone{{1, 2}});
    on_server_msg(t, ServerMsg::VeinsReset{});
    on_server_msg(t, ServerMsg::VeinAmounts{{protocol::VeinAmount{}}});
    on_server_msg(t, ServerMsg::VeinsDepleted{{3}});
    on_server_msg(t, ServerMsg::BuildingsReset{});
    on_server_msg(t, ServerMsg::Buildings{{protocol::BuildingRecord{}}});
    on_server_msg(t, ServerMsg::BuildingsGone{{4}});
    // A refused order has no queue of its own: it travels with the buildings as Rejected, which
    // makes it the fourth buildings message here.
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
    // A notice goes out through the chat queue, after the single line and the history.
    on_server_msg(t, ServerMsg::Notice{"avviso"});
    on_server_msg(t, ServerMsg::Weather{{protocol::WeatherZone{}}});
    // Pong has no queue to check; handling it without trouble is enough.
    on_server_msg(t, ServerMsg::Pong{9});
  });

  // The variant index tells which kind a message is, so 0, 1, 2 shows both the right kinds and the
  // order of arrival.
  auto kinds = [](const auto& list) {
    std::vector<std::size_t> out;
    for (const auto& m : list) out.push_back(m.msg.index());
    return out;
  };
  auto u = drain<UnitsMsg>();
  EXPECT_EQ(kinds(u), (std::vector<std::size_t>{0, 1, 2}));  // in arrival order
  EXPECT_EQ(std::get<UnitsMsg::Remove>(u[2].msg).ids, (std::vector{protocol::UnitId{1}, protocol::UnitId{2}}));
  auto v = drain<VeinsMsg>();
  EXPECT_EQ(kinds(v), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(std::get<VeinsMsg::Depleted>(v[2].msg).ids, std::vector{protocol::VeinId{3}});
  auto b = drain<BuildingsMsg>();
  EXPECT_EQ(kinds(b), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(std::get<BuildingsMsg::Removed>(b[2].msg).ids, std::vector{protocol::BuildingId{4}});
  EXPECT_EQ(std::get<BuildingsMsg::Rejected>(b[3].msg).reason, "troppo vicino");
  auto tr = drain<TreesMsg>();
  EXPECT_EQ(kinds(tr), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(std::get<TreesMsg::Felled>(tr[1].msg).cells, std::vector{protocol::TreeId{5}});
  EXPECT_EQ(std::get<TreesMsg::Regrown>(tr[2].msg).cells, std::vector{protocol::TreeId{6}});
  EXPECT_EQ(drain<NavRegionMsg>().size(), 1u);
  auto g = drain<GuildMsg>();
  EXPECT_EQ(kinds(g), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(std::get<GuildMsg::Invite>(g[1].msg).from, "Ada");
  auto c = drain<ChatMsgEvent>();
  EXPECT_EQ(kinds(c), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(std::get<ChatMsgEvent::History>(c[1].msg).lines.size(), 2u);
  EXPECT_EQ(drain<WeatherSync>().size(), 1u);
}

TEST_F(Pump, SessionClockLoadingSocialAndConsole) {
  // Negative time and speed both end at 0, and a speed of 0 doesn't by itself mark the clock as
  // frozen.
  msg(ServerMsg::Clock{-5.0, -1.0});
  EXPECT_EQ(res<GameClock>().time, 0.0);
  EXPECT_EQ(res<GameClock>().speed, 0.0);
  EXPECT_FALSE(res<GameClock>().frozen);
  // The fields are judged apart: the NaN time leaves the clock at 0 while the valid speed of 60 is
  // taken.
  msg(ServerMsg::Clock{NAN, 60.0});
  EXPECT_EQ(res<GameClock>().time, 0.0);
  EXPECT_EQ(res<GameClock>().speed, 60.0);
  msg(ServerMsg::GameStarted{100.0});
  EXPECT_EQ(res<GameClock>().time, 100.0);
  // No player list has arrived yet, and the game start must not make up a lobby.
  EXPECT_FALSE(res<Session>().lobby);

  msg(ServerMsg::TerritoryAssigned{{0, 0, 1}, 140.0});
  EXPECT_EQ(res<Session>().territory->radius, 140.0);
  msg(ServerMsg::Territories{{protocol::make_territory_entry(me(), {1, 0, 0})}});
  EXPECT_EQ(res<Session>().territories.size(), 1u);
  msg(ServerMsg::TerritoriesGone{{me()}});
  EXPECT_TRUE(res<Session>().territories.empty());
  protocol::SettlementView::Visible v{};
  v.id = 11;
  msg(ServerMsg::Settlements{{protocol::SettlementView{v}}});
  EXPECT_TRUE(res<Session>().settlements.contains(protocol::SettlementId{11}));
  // Settlement 12 was never known; removing an unknown id is harmless and 11 still goes.
  msg(ServerMsg::SettlementsGone{{11, 12}});
  EXPECT_TRUE(res<Session>().settlements.empty());

  msg(ServerMsg::ServerLoading{});
  EXPECT_TRUE(res<LoadStatus>().progress);
  msg(ServerMsg::SocialList{{protocol::SocialEntry{}}});
  EXPECT_EQ(res<SocialUi>().players.size(), 1u);
  EXPECT_TRUE(res<SocialUi>().dirty);

  // CRLF counts as one line break, and the newline at the end doesn't add an empty line.
  msg(ServerMsg::ConsoleReply{"a\r\nb\n"});
  EXPECT_EQ(res<ConsoleState>().lines, (std::deque<std::string>{"a", "b"}));
  // The console keeps the newest 8 lines. With a and b from before there are 14, so the oldest 6
  // go: a, b and l0 to l3, which leaves l4 in front.
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "l" + std::to_string(i) + "\n";
  msg(ServerMsg::ConsoleReply{twelve});
  EXPECT_EQ(res<ConsoleState>().lines.size(), 8u);
  EXPECT_EQ(res<ConsoleState>().lines.front(), "l4");
  EXPECT_EQ(console_lines(""), std::vector<std::string>{});
  // An empty line between two others is kept, unlike the one a final newline would make.
  EXPECT_EQ(console_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
}

// The unfolded row of the social panel follows its player through a new list.
TEST_F(Pump, TheUnfoldedPlayerIsKeptByIdWhenTheListIsReplaced) {
  const auto entry = [](std::uint8_t id) {
    protocol::SocialEntry e;
    e.id.fill(id);
    e.name = fmt::format("p{}", id);
    return e;
  };
  using List = std::vector<std::uint8_t>;
  // The lists hold player ids, while `selected` and `expected` are row indexes. In "moved down",
  // row 1 of {1, 2, 3} is player 2, who stands at row 2 of {0, 1, 2, 3}. In "index past the old
  // list", row 4 named nobody, so nothing is unfolded even though the new list has a row 4.
  struct Case {
    const char* name;
    List before;
    std::optional<std::uint64_t> selected;
    List after;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"moved down", {1, 2, 3}, 1, {0, 1, 2, 3}, 2},
      {"moved up", {1, 2, 3}, 2, {3, 1}, 0},
      {"gone", {1, 2, 3}, 1, {1, 3}, std::nullopt},
      {"list emptied", {1, 2}, 0, {}, std::nullopt},
      {"nothing unfolded", {1, 2}, std::nullopt, {2, 1}, std::nullopt},
      {"index past the old list", {1}, 4, {1, 2, 3, 4, 5, 6}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocialUi& ui = mut<SocialUi>();
    ui.players.clear();
    for (std::uint8_t id : c.before) ui.players.push_back(entry(id));
    ui.expanded = c.selected;
    // Cleared so that the check below shows the message itself set it, also in the rows where
    // nothing was unfolded.
    ui.dirty = false;
    std::vector<protocol::SocialEntry> list;
    for (std::uint8_t id : c.after) list.push_back(entry(id));
    msg(ServerMsg::SocialList{list});
    EXPECT_EQ(res<SocialUi>().players, list);
    EXPECT_EQ(res<SocialUi>().expanded, c.expected);
    EXPECT_TRUE(res<SocialUi>().dirty);
  }
}

TEST_F(Pump, CameraToMovesOnlyLatitudeAndLongitude) {
  mut<camera::OrbitCam>().distance = 777.0;
  // The y axis is the pole, a latitude of 90 degrees; the camera stops at MAX_LAT instead, with
  // longitude 0.
  msg(ServerMsg::CameraTo{"Ada", {0, 1, 0}});
  EXPECT_DOUBLE_EQ(res<camera::OrbitCam>().lat, camera::MAX_LAT);
  EXPECT_DOUBLE_EQ(res<camera::OrbitCam>().lon, 0.0);
  EXPECT_EQ(res<camera::OrbitCam>().distance, 777.0);
  EXPECT_EQ(res<ConsoleState>().lines.back(), "camera su Ada");
  // The x axis lies on the equator at longitude pi/2, since longitude is counted from the z axis.
  msg(ServerMsg::CameraTo{"Bo", {1, 0, 0}});
  EXPECT_DOUBLE_EQ(res<camera::OrbitCam>().lat, 0.0);
  EXPECT_DOUBLE_EQ(res<camera::OrbitCam>().lon, std::numbers::pi / 2);
  // A zero, NaN or infinite vector gives no direction to look along, so the camera keeps the
  // longitude Bo's message gave it.
  for (protocol::Vec3 bad : {protocol::Vec3{0, 0, 0}, protocol::Vec3{NAN, 1, 0}, protocol::Vec3{INFINITY, 0, 0}}) {
    msg(ServerMsg::CameraTo{"X", bad});
    EXPECT_DOUBLE_EQ(res<camera::OrbitCam>().lon, std::numbers::pi / 2);
  }
}

TEST_F(Pump, ConnectionStatesAndTheStateRule) {
  // The seed is shared by the whole process, so this holds only while each test that changes it
  // puts the default back, as the last line here does.
  EXPECT_EQ(world_seed(), DEFAULT_WORLD_SEED);  // before any acceptance
  at(AppState::Connecting);
  // Left from an earlier connection; being accepted must clear it, or the status would go on
  // showing an old failure.
  mut<Session>().last_error = "old";
  join();
  EXPECT_EQ(world_seed(), 4242u);
  EXPECT_EQ(requested(), AppState::Loading);
  EXPECT_FALSE(res<Session>().last_error);

  // In the placement state a started lobby with the own capital sends the client into the game.
  at(AppState::TownHallPlacement);
  // The id matches the one join() set and the position is the capital, the two things the rule
  // needs to find the player's own capital in the list.
  protocol::PlayerEntry self{me(), "me", true, std::nullopt, protocol::Vec3{0, 0, 1}, 100};
  msg(ServerMsg::PlayerList{protocol::GamePhase::Started, {self}, 1, 8});
  EXPECT_EQ(requested(), AppState::InGame);
  // In Loading the rule is the loading screen's: no request.
  at(AppState::Loading);
  msg(ServerMsg::PlayerList{protocol::GamePhase::Lobby, {self}, 1, 8});
  EXPECT_FALSE(requested());
  // The game start re-applies the rule.
  at(AppState::TownHallPlacement);
  // The last list still said Lobby, so this message has to mark the stored lobby as started before
  // the rule can send the client into the game.
  msg(ServerMsg::GameStarted{1.0});
  EXPECT_EQ(requested(), AppState::InGame);

  // A kick in the game.
  at(AppState::InGame);
  end("espulso: spam");
  EXPECT_EQ(res<Session>().last_error, "espulso: spam");
  EXPECT_FALSE(res<Session>().lobby);
  EXPECT_EQ(requested(), AppState::MainMenu);
  // One message for each domain tells it to drop what the old server had sent.
  EXPECT_EQ(drain<UnitsMsg>().size(), 1u);
  EXPECT_EQ(drain<VeinsMsg>().size(), 1u);
  EXPECT_EQ(drain<BuildingsMsg>().size(), 1u);
  EXPECT_EQ(drain<TreesMsg>().size(), 1u);
  // The old server's weather zones go with it: an empty list clears them.
  const auto weather = drain<WeatherSync>();
  ASSERT_EQ(weather.size(), 1u);
  EXPECT_TRUE(weather[0].zones.empty());
  // And so does its guild: a status of no guild.
  const auto guild = drain<GuildMsg>();
  ASSERT_EQ(guild.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<GuildMsg::State>(guild[0].msg));
  EXPECT_FALSE(std::get<GuildMsg::State>(guild[0].msg).guild);
  // The stream's close that follows the kick keeps the kick's reason.
  at(AppState::MainMenu);
  end("stream chiuso");
  EXPECT_EQ(res<Session>().last_error, "espulso: spam");
  // The first end already cleared the domains, so the close that follows writes nothing more.
  EXPECT_TRUE(drain<UnitsMsg>().empty());
  EXPECT_TRUE(drain<GuildMsg>().empty());
  // A failure in the main menu: the same steps, no state request.
  at(AppState::MainMenu);
  // Unlike the stream's close just before, this end replaces the stored reason.
  end("connect");
  EXPECT_FALSE(requested());
  EXPECT_EQ(res<Session>().last_error, "connect");
  set_world_seed(DEFAULT_WORLD_SEED);
}

// The messages nobody registered (no plugin reads them yet) are not written,
// and the rest of each event still applies.
TEST(PumpWithoutReaders, WritesOnlyTheMessagesSomeoneRegistered) {
  // Only the veins queue is registered, and there is no orbit camera either. The system must still
  // run, with the absent targets left empty.
  engine::App app;
  app.init_state(AppState::InGame);
  app.init_resource<Session>().init_resource<GameClock>().init_resource<SocialUi>().init_resource<LoadStatus>();
  app.init_resource<ConsoleState>();
  app.add_message<VeinsMsg>();
  ASSERT_TRUE(engine::run_once(app.world(), [](PumpTargets t) {
    EXPECT_FALSE(t.units);
    EXPECT_FALSE(t.cam);
    on_server_msg(t, ServerMsg::Units{{protocol::UnitRecord{}}});
    on_server_msg(t, ServerMsg::VeinsReset{});
    on_server_msg(t, ServerMsg::TerritoryAssigned{{0, 0, 1}, 140.0});
    // With no camera to move, the console line is still written.
    on_server_msg(t, ServerMsg::CameraTo{"Ada", {1, 0, 0}});
    on_net_event(t, {net::NetEvent::Ping{}});
    on_connection_end(t, "chiuso");
  }));
  // Handling a message must not create the queue it lacks.
  EXPECT_FALSE(app.world().contains_resource<engine::Messages<UnitsMsg>>());
  EXPECT_FALSE(app.world().contains_resource<engine::Messages<net::PingMsg>>());
  EXPECT_EQ(app.world().resource<engine::Messages<VeinsMsg>>()->size(), 2u);  // the reset and the end's clear
  EXPECT_EQ(app.world().resource<Session>()->last_error, "chiuso");
  EXPECT_EQ(app.world().resource<ConsoleState>()->lines.back(), "camera su Ada");
  EXPECT_EQ(app.world().resource<engine::NextState<AppState>>()->pending, AppState::MainMenu);
}

// Readers of the session, the clock and the rest see a change only from the
// events that wrote them.
TEST_F(Pump, MarksChangedOnlyWhatAnEventWrites) {
  // The order here must match the columns of `changed` in the cases below, because the two are
  // compared by position.
  const auto ticks = [this] {
    const engine::World& w = app.world();
    return std::vector<engine::Tick>{
        w.resource_ticks<Session>()->changed,    w.resource_ticks<GameClock>()->changed,
        w.resource_ticks<LoadStatus>()->changed, w.resource_ticks<SocialUi>()->changed,
        w.resource_ticks<ConsoleState>()->changed, w.resource_ticks<camera::OrbitCam>()->changed,
    };
  };
  // Turns the camera to Ada before the cases run, so that "same camera" asks for the direction it
  // already has. That case must stay ahead of "camera", which turns it to the z axis: the cases
  // share one world and run in order.
  msg(ServerMsg::CameraTo{"Ada", {1, 0, 0}});
  struct Case {
    const char* what;
    ServerMsg msg;
    std::vector<bool> changed;  // session, clock, load, social, console, camera
  };
  const std::vector<Case> cases{
      {"units", ServerMsg::Units{{protocol::UnitRecord{}}}, {false, false, false, false, false, false}},
      {"clock", ServerMsg::Clock{10.0, 60.0}, {false, true, false, false, false, false}},
      {"territory", ServerMsg::TerritoryAssigned{{0, 0, 1}, 140.0}, {true, false, false, false, false, false}},
      {"loading", ServerMsg::ServerLoading{}, {false, false, true, false, false, false}},
      {"social", ServerMsg::SocialList{{}}, {false, false, false, true, false, false}},
      {"reply", ServerMsg::ConsoleReply{"ok"}, {false, false, false, false, true, false}},
      // The camera already looks there: only the console hears of it.
      {"same camera", ServerMsg::CameraTo{"Ada", {1, 0, 0}}, {false, false, false, false, true, false}},
      {"camera", ServerMsg::CameraTo{"Bo", {0, 0, 1}}, {false, false, false, false, true, true}},
  };
  for (const Case& c : cases) {
    const std::vector<engine::Tick> before = ticks();
    msg(c.msg);
    const std::vector<engine::Tick> after = ticks();
    std::vector<bool> changed;
    // A tick that moved means the resource was marked as written, even if its value stayed the
    // same.
    for (std::size_t i = 0; i < before.size(); ++i) changed.push_back(after[i] != before[i]);
    EXPECT_EQ(changed, c.changed) << c.what;
  }
}

}  // namespace
}  // namespace game
