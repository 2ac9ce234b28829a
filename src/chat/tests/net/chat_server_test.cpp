// The chat against a whole game server started in this process on loopback
// over the sample world: the client's plugins and the network pump in a
// stepped app join as Ada while a test client plays Bob. History arrives with
// the join, a typed line enters the log only when the server sends it back,
// Bob's whisper chimes once and Ada's own echoed whisper does not, and
// "Rubrica" brings the list of both players.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "camera/orbit.hpp"
#include "game/connect.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "kelvo/testing/server_world.hpp"
#include "net/net.hpp"
#include "../support.hpp"

namespace {

using namespace chat_test;
using protocol::ClientMsg;
using protocol::ServerMsg;

class ChatOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& world = kelvo::testing::server_sample_world();
    ASSERT_TRUE(world.made()) << world.made().error().chain();
    server::RunOptions options;
    options.transport = kelvo::testing::quic_test_options();
    auto s = kelvo_server::run(server::in_process_config(), kelvo::testing::loopback(), std::nullopt, options);
    ASSERT_TRUE(s.has_value()) << s.error().chain();
    server_ = std::move(*s);

    net::Settings settings;
    settings.player_name = "Ada";
    app.insert_resource(std::move(settings));
    app.insert_resource(camera::OrbitCam{});
    // Without an asset server the chime is a handle that plays nothing; the entity shows it played.
    app.insert_resource(chat::ChatSfx{});
    net::NetOptions net_options;
    net_options.transport = kelvo::testing::quic_test_options();
    app.add_plugins(engine::TransformPlugin{}, input::InputPlugin{}, net::NetPlugin{net_options});
    // The game library's session and pump, as the game plugin sets them up.
    app.init_state(game::AppState::Login);
    app.init_resource<game::Session>()
        .init_resource<game::GameClock>()
        .init_resource<game::SocialUi>()
        .init_resource<game::ConsoleState>()
        .init_resource<game::LoadStatus>();
    app.add_systems(engine::Update, engine::system<game::pump_net>());
    app.add_plugins(chat::ChatPlugin{});
    step();
  }
  // The client leaves before its server goes.
  void TearDown() override {
    app.world().remove_resource<net::NetBridge>();
    server_.reset();
  }

  net::SocketAddr addr() const { return kelvo::testing::loopback(server_->local_addr.port()); }
  void step(std::vector<KeyboardMessage> keys = {}) {
    auto& d = *app.world().resource_mut<engine::input::InputSnapshot>();
    d.keyboard = std::move(keys);
    app.update(16ms);
    d.keyboard.clear();
    d.keys.clear_just();
  }
  template <class F>
  bool frames_until(F done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      step();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  const chat::ChatUi& ui() { return *app.world().resource<chat::ChatUi>(); }
  const chat::ChatLine* line(std::string_view text) {
    for (const chat::ChatLine& l : ui().lines)
      if (l.text == text) return &l;
    return nullptr;
  }
  std::size_t chimes() { return app.world().query<const engine::audio::AudioPlayer&>().count(); }
  std::string log_text() {
    std::string out;
    for (const chat::ChatLine& l : ui().lines) out += l.from.value_or("-") + ": " + l.text + "\n";
    return out;
  }

  kelvo::testing::TempDir config_{"kelvo-chat-net-config"};
  kelvo::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
  kelvo::testing::ScopedEnv api_{"KELVO_API_URL", "http://127.0.0.1:9"};
  kelvo::testing::ServerWorldEnv world_;
  kelvo::testing::ScopedEnv platform_{"KELVO_PLATFORM", std::nullopt};
  kelvo::testing::ScopedEnv scheme_{"KELVO_INPUT", std::nullopt};
  std::unique_ptr<server::ServerHandle> server_;
  engine::App app;
};

TEST_F(ChatOnServer, HistoryEchoesWhispersAndTheList) {
  // Bob speaks before Ada comes: his line reaches her as history.
  auto net = kelvo::testing::ClientNet::create();
  ASSERT_TRUE(net) << net.error().chain();
  auto bob = kelvo::testing::TestClient::connect(**net, addr());
  ASSERT_TRUE(bob) << bob.error().chain();
  ASSERT_TRUE(bob->join_welcome(kelvo::testing::join_as(2, "Bob")));
  ASSERT_TRUE(bob->send(ClientMsg::Chat{ChatChannel::Global, "prima di te", std::nullopt}));
  ASSERT_TRUE(bob->recv_until<ServerMsg::Chat>());

  app.world().resource_mut<net::NetBridge>()->send(
      net::NetCommand{net::NetCommand::Connect{"Ada", std::nullopt, std::nullopt, addr(), false}});
  ASSERT_TRUE(frames_until([&] { return line("prima di te") != nullptr; })) << log_text();
  EXPECT_EQ(line("prima di te")->from, "Bob");
  EXPECT_NEAR(line("prima di te")->at, app.world().resource<engine::Time>()->elapsed_secs() - 12.0, 0.5);
  ASSERT_TRUE(app.world().resource<game::Session>()->my_id);

  // Typing happens in the game. Without the loading screen the client waits
  // in Loading; once the server's player list is in, nothing moves it.
  ASSERT_TRUE(frames_until([&] { return app.world().resource<game::Session>()->lobby.has_value(); }));
  for (int i = 0; i < 10; ++i) step();
  app.world().resource_mut<engine::NextState<game::AppState>>()->set(game::AppState::InGame);
  step();
  ASSERT_EQ(app.world().resource<engine::State<game::AppState>>()->current, game::AppState::InGame);
  auto& keys = app.world().resource_mut<engine::input::InputSnapshot>()->keys;
  keys.press(key("Enter"));
  step({ENTER});
  keys.release(key("Enter"));
  step();
  ASSERT_TRUE(ui().open);
  std::vector<KeyboardMessage> typed_line = keys_of("/g ciao a tutti");
  typed_line.push_back(ENTER);
  step(std::move(typed_line));
  EXPECT_EQ(line("ciao a tutti"), nullptr);  // not before the server sends it back
  ASSERT_TRUE(frames_until([&] { return line("ciao a tutti") != nullptr; })) << log_text();
  EXPECT_EQ(line("ciao a tutti")->from, "Ada");
  EXPECT_EQ(line("ciao a tutti")->channel, ChatChannel::Global);
  auto heard = bob->recv_until<ServerMsg::Chat>();
  ASSERT_TRUE(heard) << heard.error().chain();
  EXPECT_EQ(heard->line.text, "ciao a tutti");
  EXPECT_EQ(heard->line.from_name, "Ada");

  // Bob's whisper chimes once.
  ASSERT_TRUE(bob->send(ClientMsg::Chat{ChatChannel::Whisper, "psst", "Ada"}));
  ASSERT_TRUE(frames_until([&] { return line("psst") != nullptr; })) << log_text();
  EXPECT_EQ(line("psst")->channel, ChatChannel::Whisper);
  EXPECT_EQ(chimes(), 1u);
  // Ada's own whisper comes back to her without a chime.
  step(keys_of("/w Bob segreto"));
  step({ENTER});
  ASSERT_TRUE(frames_until([&] { return line("segreto") != nullptr; })) << log_text();
  EXPECT_EQ(line("segreto")->from, "Ada");
  EXPECT_EQ(chimes(), 1u);
  EXPECT_EQ(ui().reply_to, "Bob");

  // "Rubrica" asks the server for the players it knows.
  const engine::Entity rubrica = *app.world().query<engine::Entity, engine::With<chat::SocialBtn>>().single();
  app.world().insert(rubrica, engine::ui::Interaction::Pressed);
  step();
  EXPECT_TRUE(app.world().resource<game::SocialUi>()->open);
  ASSERT_TRUE(frames_until([&] { return app.world().resource<game::SocialUi>()->entries.size() == 2; }));
  std::vector<std::string> names;
  for (const protocol::SocialEntry& e : app.world().resource<game::SocialUi>()->entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Ada", "Bob"}));
  // The rows follow the answer.
  EXPECT_EQ(app.world().query<const chat::social::PlayerRow&>().count(), 2u);
}

}  // namespace
