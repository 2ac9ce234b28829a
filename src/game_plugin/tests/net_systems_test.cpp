/*
 * Drives the game plugin frame by frame and checks what passes between it and the network bridge.
 * A test sends `NetEvent`s into one channel and steps the app, and the pump turns them into
 * session state, world messages and state changes; the `NetCommand`s the game asks for come back
 * on the other channel, and reading them drains it. `LocalServerApp` adds single-player servers on
 * loopback ports. The world seed and the balance are set through free functions rather than held
 * in the app, so the fixtures put them back after each test.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "camera/orbit.hpp"
#include "game/connect.hpp"
#include "game/session.hpp"
#include "game/vein_assets.hpp"
#include "game/view.hpp"
#include "game_plugin/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/server_world.hpp"

namespace game {
namespace {

// The game plugin with a bridge whose other ends the test holds.
class NetApp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    commands = std::move(cmd_rx);
    events = std::move(ev_tx);
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    app.insert_resource(net::Settings{});
    app.insert_resource(camera::OrbitCam{});
    app.add_plugins(engine::TransformPlugin{}, GamePlugin{});
    camera = app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, engine::render::Camera3d{});
  }
  void TearDown() override { set_world_seed(DEFAULT_WORLD_SEED); }
  // Time is simulated: a frame advances by the seconds given, without waiting, so timers can be
  // counted in steps.
  void step(double secs = 0.1) { app.update(std::chrono::duration<double>(secs)); }
  // A failed ASSERT returns from this helper only; the test that called it goes on, already marked
  // as failed.
  void send(net::NetEvent e) { ASSERT_EQ(events.try_send(std::move(e)), rt::SendStatus::Sent); }
  void place_camera(glm::vec3 p) {
    app.world().get_mut<engine::Transform>(camera)->translation = p;
  }
  // Empties the command channel, so a second call returns just what was sent since the first.
  // Commands other than `Send`, such as `Connect`, are dropped on the way.
  std::vector<protocol::ClientMsg> sent() {
    std::vector<protocol::ClientMsg> out;
    while (auto c = commands.try_recv())
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->v)) out.push_back(s->msg);
    return out;
  }
  AppState state() { return app.world().resource<engine::State<AppState>>()->current; }

  engine::App app;
  rt::Receiver<net::NetCommand> commands;
  rt::Sender<net::NetEvent> events;
  engine::Entity camera;
};

TEST_F(NetApp, EventsQueuedInOneFrameApplyInOrderThatFrame) {
  std::vector<std::size_t> seen;
  // Reading in PostUpdate sees the messages in the frame the pump writes them. The variant index
  // is enough to tell reset, units and gone apart, hence the 0, 1, 2 expected below.
  app.add_systems(engine::PostUpdate, engine::system([&seen](engine::MessageReader<UnitsMsg> r) {
                    for (const auto& m : r.read()) seen.push_back(m.msg.index());
                  }));
  step();
  send({net::NetEvent::Joined{protocol::Welcome{}}});
  send({net::NetEvent::Server{protocol::ServerMsg::UnitsReset{}}});
  send({net::NetEvent::Server{protocol::ServerMsg::Units{{protocol::UnitRecord{}}}}});
  send({net::NetEvent::Server{protocol::ServerMsg::UnitsGone{{1}}}});
  send({net::NetEvent::Server{protocol::ServerMsg::CameraTo{"Ada", {1, 0, 0}}}});
  step();
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(app.world().resource<Session>()->my_id);
  // The direction {1, 0, 0} lies a quarter turn from +z, where longitude is 0, so the camera's
  // longitude becomes pi/2.
  EXPECT_DOUBLE_EQ(app.world().resource<camera::OrbitCam>()->lon, std::numbers::pi / 2);
  // The state is read after one more frame, which gives a change requested during the last one
  // time to apply.
  step();
  EXPECT_EQ(state(), AppState::Loading);
  // Both disconnects arrive in one frame. The first carries the real reason, and the stream
  // closing after it must not overwrite it.
  send({net::NetEvent::Disconnected{"espulso: spam"}});
  send({net::NetEvent::Disconnected{"stream chiuso"}});
  step();
  step();
  EXPECT_EQ(state(), AppState::MainMenu);
  EXPECT_EQ(app.world().resource<Session>()->last_error, "espulso: spam");
}

TEST_F(NetApp, WorldMessagesNobodyReadsAreNotWritten) {
  // The game plugin registers none of them itself; of the plugins in its
  // places the units and veins plugins read their messages and the server
  // browser the pings.
  EXPECT_TRUE(app.world().contains_resource<engine::Messages<UnitsMsg>>());
  EXPECT_TRUE(app.world().contains_resource<engine::Messages<VeinsMsg>>());
  send({net::NetEvent::Joined{protocol::Welcome{}}});
  send({net::NetEvent::Server{protocol::ServerMsg::VeinAmounts{{protocol::VeinAmount{7, 30}}}}});
  send({net::NetEvent::Server{protocol::ServerMsg::TreesFelled{{1}}}});
  send({net::NetEvent::Server{protocol::ServerMsg::Chat{protocol::ChatRecord{}}}});
  send({net::NetEvent::Ping{}});
  step();
  EXPECT_TRUE(app.world().resource<Session>()->my_id);  // the pump ran
  step();  // the veins read what the pump wrote in the frame before
  // The amount 30 sent for vein 7 has reached the registry, so a message that does have a reader
  // gets through.
  EXPECT_EQ(app.world().resource<veins::VeinRegistry>()->lookup(protocol::VeinId{7}), 30u);
  EXPECT_FALSE(app.world().contains_resource<engine::Messages<TreesMsg>>());
  EXPECT_FALSE(app.world().contains_resource<engine::Messages<ChatMsgEvent>>());
  ASSERT_TRUE(app.world().contains_resource<engine::Messages<net::PingMsg>>());
  EXPECT_EQ(app.world().resource<engine::Messages<net::PingMsg>>()->size(), 1u);
}

TEST_F(NetApp, ViewReportsOnlyInGameAtMostTwiceASecond) {
  place_camera({0, 0, 14000});
  // Ten steps of 0.1 s make a whole second, long enough for a half-second timer to complete, so
  // the silence comes from the state and not from the timer.
  for (int i = 0; i < 10; ++i) step();
  EXPECT_TRUE(sent().empty());  // not in the game
  app.world().resource_mut<engine::NextState<AppState>>()->set(AppState::InGame);
  step(0.1);
  // The timer ran meanwhile: the first report comes on its next completion.
  std::size_t reports = 0;
  // One second covers two completions of the timer. `sent()` drains at each step, so the sum
  // counts a report once.
  for (int i = 0; i < 10; ++i) {
    step(0.1);
    reports += sent().size();
  }
  EXPECT_EQ(reports, 1u);  // a still camera is reported once
  place_camera({0, 0, 16000});  // altitude 1258 → 3258: more than a quarter
  // Five steps of 0.1 s span one completion, so the large move yields exactly one message. Its
  // centre is the camera's direction, (0, 0, 16000) scaled to length 1, which gives z = 1.
  for (int i = 0; i < 5; ++i) step(0.1);
  auto msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& v = std::get<protocol::ClientMsg::View>(msgs[0].msg);
  EXPECT_DOUBLE_EQ(v.centre.z, 1.0);
  EXPECT_FLOAT_EQ(v.altitude, 3258.0f);
  // Inside one unit of the centre: nothing.
  place_camera({0.5f, 0, 0});
  // With the last report forgotten, the camera counts as not yet reported; what holds the message
  // back is then its closeness to the centre alone.
  app.world().resource_mut<ViewReport>()->last.reset();
  for (int i = 0; i < 6; ++i) step(0.1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(NetApp, SpectateStartJoinsAsSpectatorWithoutAServer) {
  LaunchArgs args;
  // Both start modes are requested; the spectator address wins, as the join to port 4000 shows.
  args.single_player = true;
  args.spectate = parse_socket_address("127.0.0.1:4000");
  app.insert_resource(args);
  step();
  auto c = commands.try_recv();
  ASSERT_TRUE(c);
  const auto& connect = std::get<net::NetCommand::Connect>(c->v);
  EXPECT_TRUE(connect.spectate);
  EXPECT_EQ(connect.addr.port(), 4000);
  EXPECT_EQ(connect.name, "Player");
  EXPECT_TRUE(app.world().resource<Session>()->spectator);
  step();
  EXPECT_EQ(state(), AppState::Connecting);
}

using kelvo::testing::server_sample_world;

// Whether a UDP socket can take this loopback port, i.e. no server holds it.
bool loopback_port_free(std::uint16_t port) {
  // Binding is the probe: it fails while another socket holds the port. A socket that cannot be
  // opened also gives false, so only true is conclusive. The probe closes its own socket before
  // returning, which leaves the port as it was.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class LocalServerApp : public NetApp {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_sample_world().made()) << server_sample_world().made().error().chain();
    // The directories are set before the base class builds the plugins, so anything read from the
    // environment at that point already leads to the sample world.
    atlas_.set(server_sample_world().atlas().string());
    cache_.set((server_sample_world().root() / "cache").string());
    NetApp::SetUp();
  }
  void TearDown() override {
    // The server goes first, before the balance it plays by is put back to the defaults.
    app.world().remove_resource<LocalServer>();
    tuning::set_base(balance::Balance::defaults());
    NetApp::TearDown();
  }
  // The join the last start asked for.
  net::NetCommand::Connect connect_sent() {
    // Drains the channel and keeps the last `Connect`, so a call after each start sees that
    // start's join. With none, the failure is recorded and an empty request returned, letting the
    // test run on.
    std::optional<net::NetCommand::Connect> last;
    while (auto c = commands.try_recv())
      if (auto* j = std::get_if<net::NetCommand::Connect>(&c->v)) last = *j;
    EXPECT_TRUE(last) << "no connect request";
    return last.value_or(net::NetCommand::Connect{});
  }
  std::uint16_t local_port() {
    const LocalServer* s = app.world().resource<LocalServer>();
    EXPECT_TRUE(s && s->handle) << "no LocalServer";
    // Port 0 stands for no server, which avoids reading through a null handle after the failed
    // expectation.
    return s && s->handle ? s->handle->local_addr.port() : 0;
  }
  // One more start, as the main menu's single-player action makes it.
  void start_again(std::optional<std::string> balance) {
    // The system stays in the schedule after this call, so it holds its own copy of `balance` and
    // a `done` flag. Without the flag every later step would start yet another server.
    app.add_systems(engine::Update,
                    engine::system([balance, done = false](engine::Res<net::Settings> settings,
                                                           engine::ResMut<net::NetBridge> bridge,
                                                           engine::ResMut<engine::NextState<AppState>> next,
                                                           engine::Commands commands) mutable {
                      if (std::exchange(done, true)) return;
                      start_local_server(*settings, nullptr, bridge.bypass_change_detection(), balance, commands,
                                         *next);
                    }));
    // Runs the new system at once, so the caller can read the port and the join straight away.
    step();
  }

  kelvo::testing::ScopedEnv atlas_{"KELVO_ATLAS_DIR"};
  kelvo::testing::ScopedEnv cache_{"KELVO_CACHE_DIR"};
};

TEST_F(LocalServerApp, SinglePlayerStartRunsTheServerAndJoinsItByNameWithoutTheToken) {
  kelvo::testing::LogCapture log("kelvo_game::game");
  net::Account account;
  account.stored = net::StoredAccount{"tok", "ada"};
  app.insert_resource(std::move(account));
  LaunchArgs args;
  args.single_player = true;
  app.insert_resource(args);
  step();
  const net::NetCommand::Connect join = connect_sent();
  const std::uint16_t port = local_port();
  EXPECT_NE(port, 0);
  EXPECT_EQ(join.addr, net::SocketAddr(asio::ip::address_v4::loopback(), port));
  EXPECT_EQ(join.name, "ada");
  EXPECT_EQ(join.password, std::nullopt);
  EXPECT_EQ(join.token, std::nullopt);  // the local server knows no accounts
  EXPECT_FALSE(join.spectate);
  EXPECT_FALSE(app.world().resource<Session>()->spectator);
  // The same port has to appear twice in the line: as the server's own address and as the one the
  // client connects to.
  EXPECT_EQ(log.count(fmt::format("server locale su 127.0.0.1:{} → connessione 127.0.0.1:{}", port, port)), 1u);
  step();
  EXPECT_EQ(state(), AppState::Connecting);
}

TEST_F(LocalServerApp, ALaterStartReplacesTheServerAndStopsTheFirst) {
  start_again(std::nullopt);
  const std::uint16_t first = local_port();
  EXPECT_EQ(connect_sent().name, "Player");
  // The probe has to find the port taken here; otherwise finding it free after the second start
  // would prove nothing.
  EXPECT_FALSE(loopback_port_free(first));
  start_again(std::nullopt);
  const std::uint16_t second = local_port();
  EXPECT_NE(second, first);
  EXPECT_EQ(connect_sent().addr.port(), second);
  // No waiting in between: the first server has let go of its port by the time the second start's
  // frame is over.
  EXPECT_TRUE(loopback_port_free(first));
  EXPECT_FALSE(loopback_port_free(second));
}

// A local game's balance is the defaults with its own file over them: what a
// server played before installed is gone, as is an earlier local game's file;
// a file that cannot be read is logged and the game starts anyway.
TEST_F(LocalServerApp, ALocalGameStartsFromTheDefaultsAndItsOwnFileAfterARemoteBalance) {
  kelvo::testing::LogCapture log("kelvo_game::game");
  const auto file = server_sample_world().root() / "balance.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // server reads it. It names only `chop_secs`; `mine_secs` has to come from the defaults.
  std::ofstream(file) << R"({"work": {"chop_secs": 7.5}})";
  const auto missing = (server_sample_world().root() / "missing.json").string();
  const balance::Balance defaults = balance::Balance::defaults();
  balance::Balance remote = defaults;
  remote.work.chop_secs = 99.0;
  // No case's file sets this one, so a 42 left after a start would mean that the remote balance
  // survived.
  remote.work.mine_secs = 42.0;
  const struct {
    const char* what;
    std::optional<std::string> file;
    double chop_secs;
    bool ignored;
  } cases[] = {
      {"no file", std::nullopt, defaults.work.chop_secs, false},
      {"a file", file.string(), 7.5, false},
      {"a file that cannot be read", missing, defaults.work.chop_secs, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A remote game as the client leaves it: no server in this process, the
    // remote server's balance installed.
    app.world().remove_resource<LocalServer>();
    tuning::set_server_in_process(false);
    tuning::adopt_server_balance(remote);
    // Makes sure the remote balance is really in force; without it a case could pass with nothing
    // to replace.
    ASSERT_EQ(balance::balance_current().work.chop_secs, 99.0);
    // Drops the lines of earlier cases, so the count below belongs to this start.
    log.clear();
    start_again(c.file);
    EXPECT_EQ(balance::balance_current().work.chop_secs, c.chop_secs);
    EXPECT_EQ(balance::balance_current().work.mine_secs, defaults.work.mine_secs);
    // The expected line names the missing file, so it is counted once in the third case and not at
    // all in the other two.
    EXPECT_EQ(log.count(fmt::format("taratura ignorata: taratura: {} non leggibile", missing)), c.ignored ? 1u : 0u);
    EXPECT_EQ(connect_sent().addr.port(), local_port());
  }
  step();
  EXPECT_EQ(state(), AppState::Connecting);
}

TEST(JoinName, AccountNameWinsWhenItHasOne) {
  net::Account a;
  EXPECT_EQ(join_name(&a, "Settings"), "Settings");
  // A stored account with an empty username still has its token, but the name falls back to the
  // settings.
  a.stored = net::StoredAccount{"tok", ""};
  EXPECT_EQ(join_name(&a, "Settings"), "Settings");
  EXPECT_EQ(account_token(&a), "tok");
  a.stored->username = "ada";
  EXPECT_EQ(join_name(&a, "Settings"), "ada");
  EXPECT_EQ(join_name(nullptr, "Settings"), "Settings");
}

}  // namespace
}  // namespace game
