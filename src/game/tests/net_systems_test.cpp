/*
 * Runs the whole game plugin frame by frame, with the test in the place of the network. Events the
 * test queues are read by the pump in the next step, and commands the game sends wait in a channel
 * until the test takes them out. A state requested in one frame becomes current in the following
 * one, which is why several tests step once more before checking it.
 */
#include <gtest/gtest.h>

#include "camera/orbit.hpp"
#include "game/connect.hpp"
#include "game/plugin.hpp"
#include "kelvo/engine/asset.hpp"

namespace game {
namespace {

// The game plugin with a bridge whose other ends the test holds.
class NetApp : public ::testing::Test {
 protected:
  // The bridge gets the sending end of the commands and the receiving end of the events; the test
  // keeps the opposite ends. The resources go in before GamePlugin is added.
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
  // The world seed belongs to the process, not to the app, and a join changes it, so it is put
  // back for the next test.
  void TearDown() override { set_world_seed(DEFAULT_WORLD_SEED); }
  void step(double secs = 0.1) { app.update(std::chrono::duration<double>(secs)); }
  void send(net::NetEvent e) { ASSERT_EQ(events.try_send(std::move(e)), rt::SendStatus::Sent); }
  void place_camera(glm::vec3 p) {
    app.world().get_mut<engine::Transform>(camera)->translation = p;
  }
  // Empties the command queue and drops commands other than Send, so each call counts only what
  // came since the last one.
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
  // PostUpdate runs after the pump, so this reader sees the messages in the frame that wrote them.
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
  EXPECT_DOUBLE_EQ(app.world().resource<camera::OrbitCam>()->lon, std::numbers::pi / 2);
  step();
  EXPECT_EQ(state(), AppState::Loading);
  // Both ends are queued for the same frame; the next step handles them and the one after it
  // applies the state change. The first reason must survive the second.
  send({net::NetEvent::Disconnected{"espulso: spam"}});
  send({net::NetEvent::Disconnected{"stream chiuso"}});
  step();
  step();
  EXPECT_EQ(state(), AppState::MainMenu);
  EXPECT_EQ(app.world().resource<Session>()->last_error, "espulso: spam");
}

TEST_F(NetApp, ViewReportsOnlyInGameAtMostTwiceASecond) {
  place_camera({0, 0, 14000});
  for (int i = 0; i < 10; ++i) step();
  EXPECT_TRUE(sent().empty());  // not in the game
  app.world().resource_mut<engine::NextState<AppState>>()->set(AppState::InGame);
  step(0.1);
  // The timer ran meanwhile: the first report comes on its next completion.
  std::size_t reports = 0;
  // Ten steps make one second, enough for the timer to complete more than once.
  for (int i = 0; i < 10; ++i) {
    step(0.1);
    reports += sent().size();
  }
  EXPECT_EQ(reports, 1u);  // a still camera is reported once
  place_camera({0, 0, 16000});  // altitude 1258 → 3258: more than a quarter
  for (int i = 0; i < 5; ++i) step(0.1);
  auto msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& v = std::get<protocol::ClientMsg::View>(msgs[0].msg);
  // The centre is a direction of length 1: (0, 0, 16000) becomes (0, 0, 1).
  EXPECT_DOUBLE_EQ(v.centre.z, 1.0);
  EXPECT_FLOAT_EQ(v.altitude, 3258.0f);
  // Inside one unit of the centre: nothing.
  place_camera({0.5f, 0, 0});
  // Without a last report the camera would count as moved, so only its closeness to the centre can
  // hold the report back.
  app.world().resource_mut<ViewReport>()->last.reset();
  for (int i = 0; i < 6; ++i) step(0.1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(NetApp, SpectateStartJoinsAsSpectatorWithoutAServer) {
  LaunchArgs args;
  // Both starts are asked for at once, and the spectator one must win.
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

TEST(JoinName, AccountNameWinsWhenItHasOne) {
  net::Account a;
  EXPECT_EQ(join_name(&a, "Settings"), "Settings");
  a.stored = net::StoredAccount{"tok", ""};
  // A stored token alone doesn't change the name: the settings' name is used until the account has
  // a username.
  EXPECT_EQ(join_name(&a, "Settings"), "Settings");
  EXPECT_EQ(account_token(&a), "tok");
  a.stored->username = "ada";
  EXPECT_EQ(join_name(&a, "Settings"), "ada");
  EXPECT_EQ(join_name(nullptr, "Settings"), "Settings");
}

}  // namespace
}  // namespace game
