// The chat against a whole game server started in this process on loopback
// over the sample world: the client's plugins and the network pump in a
// stepped app join as Ada while a test client plays Bob. History arrives with
// the join, a typed line enters the log only when the server sends it back,
// Bob's whisper chimes once and Ada's own echoed whisper does not, and
// "Rubrica" brings the list of both players.

#include <gtest/gtest.h>

#include <algorithm>

#include "game/social_ui.hpp"
#include "game/tests/loopback.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "../support.hpp"

namespace {

using namespace chat_test;
using protocol::ClientMsg;
using protocol::ServerMsg;

class ChatOnServer : public game::loopback::OnServer {
 protected:
  ChatOnServer() : OnServer("kelvo-chat-net-config") {}
  void SetUp() override {
    start();
    if (HasFatalFailure()) return;
    game::loopback::add_player(app, "Ada");
    // Without an asset server the chime is a handle that plays nothing; the entity shows it played.
    app.insert_resource(chat::ChatSfx{});
    app.add_plugins(engine::TransformPlugin{}, input::InputPlugin{});
    game::loopback::add_client(app);
    app.add_plugins(chat::ChatPlugin{});
    step();
  }

  void step(std::vector<KeyboardMessage> keys = {}) {
    auto& d = *app.world().resource_mut<engine::input::InputSnapshot>();
    d.keyboard = std::move(keys);
    app.update(16ms);
    d.keyboard.clear();
    d.keys.clear_just();
  }
  template <class F>
  bool frames_until(F done) {
    return game::loopback::frames_until(done, [&] { step(); }, 30s);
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

  kelvo::testing::ScopedEnv platform_{"KELVO_PLATFORM", std::nullopt};
  kelvo::testing::ScopedEnv scheme_{"KELVO_INPUT", std::nullopt};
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

  connect("Ada");
  ASSERT_TRUE(frames_until([&] { return line("prima di te") != nullptr; })) << log_text();
  EXPECT_EQ(line("prima di te")->from, "Bob");
  EXPECT_NEAR(line("prima di te")->time, app.world().resource<engine::Time>()->elapsed_secs() - 12.0, 0.5);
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
  ASSERT_TRUE(ui().typing);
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
  ASSERT_TRUE(frames_until([&] { return app.world().resource<game::SocialUi>()->players.size() == 2; }));
  std::vector<std::string> names;
  for (const protocol::SocialEntry& e : app.world().resource<game::SocialUi>()->players) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Ada", "Bob"}));
  // The rows follow the answer.
  EXPECT_EQ(app.world().query<const chat::social::PlayerRow&>().count(), 2u);
}

}  // namespace
