#pragma once
// The chat in a stepped app without a window: the input plugin turns the
// device snapshot's keys into actions as in the game, keys arrive as the
// snapshot's keyboard messages, the settings file goes to a temporary folder,
// and what the chat sends stays in a queue the test reads.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/plugin.hpp"
#include "game/social_ui.hpp"
#include "input/plugin.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/keys.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace chat_test {

using namespace std::chrono_literals;
using engine::input::ButtonState;
using engine::input::KeyboardMessage;
using engine::input::key;
using protocol::ChatChannel;

using kelvo::testing::keys_of;
using kelvo::testing::press;
using kelvo::testing::typed;
inline const KeyboardMessage ENTER = press("Enter");

class ChatApp {
 public:
  // `first` adds what the test needs before the chat's plugins (a window, the UI).
  explicit ChatApp(const std::function<void(engine::App&)>& first = {}) {
    if (first) first(app);
    auto [tx, rx] = rt::channel<net::NetCommand>();
    sent_ = std::move(rx);
    app.insert_resource(net::Settings{});
    app.add_plugins(input::InputPlugin{});
    app.init_state(game::AppState::Login);
    app.init_resource<game::Session>();
    app.insert_resource(net::NetBridge(std::move(tx), rt::channel<net::NetEvent>().second));
    app.add_plugins(chat::ChatPlugin{});
    step();
  }

  // One frame with these keyboard messages; what lasts one frame on the
  // devices is cleared after it.
  void step(std::vector<KeyboardMessage> keys = {}) {
    devices().keyboard = std::move(keys);
    app.update(16ms);
    devices().keyboard.clear();
    devices().wheel.clear();
    devices().keys.clear_just();
    devices().mouse_buttons.clear_just();
  }
  void go_to(game::AppState s) {
    app.world().resource_mut<engine::NextState<game::AppState>>()->set(s);
    step();
  }
  // A key held down for one frame (its message and its held state), then let go.
  void tap(std::string_view key_name, std::string text = {}) {
    devices().keys.press(key(key_name));
    step({press(key_name, std::move(text))});
    devices().keys.release(key(key_name));
    step();
  }
  // The chat key (Enter), as the player opens the input line.
  void open_chat() { tap("Enter"); }
  // Types a line into the open input line and sends it with Enter, in one frame.
  void send(std::string_view line) {
    std::vector<KeyboardMessage> keys = keys_of(line);
    keys.push_back(ENTER);
    step(std::move(keys));
  }
  void receive(game::ChatMsgEvent e) {
    app.world().send(std::move(e));
    step();
  }

  engine::input::InputSnapshot& devices() { return *app.world().resource_mut<engine::input::InputSnapshot>(); }
  const chat::ChatUi& ui() { return *app.world().resource<chat::ChatUi>(); }
  chat::ChatUi& ui_mut() { return *app.world().resource_mut<chat::ChatUi>(); }
  const net::Settings& settings() { return *app.world().resource<net::Settings>(); }
  net::Settings& settings_mut() { return *app.world().resource_mut<net::Settings>(); }
  game::SocialUi& social() { return *app.world().resource_mut<game::SocialUi>(); }
  double now() { return app.world().resource<engine::Time>()->elapsed_secs(); }

  // The bodies of the frames the chat sent since the last call: variant
  // index, then the payload.
  std::vector<std::vector<std::uint8_t>> sent() {
    std::vector<std::vector<std::uint8_t>> out;
    while (auto c = sent_.try_recv()) {
      const auto& s = std::get<net::NetCommand::Send>(c->v);
      auto frame = s.msg.encode();
      if (frame) out.emplace_back(frame->begin() + 4, frame->end());  // after the length
    }
    return out;
  }

  // Where the settings are saved, and whether they were since the last call
  // (the file is taken away each time).
  std::filesystem::path settings_file() const { return dir_.path() / "kelvo/kelvo-game/settings.json"; }
  bool saved() {
    const bool was = std::filesystem::exists(settings_file());
    std::filesystem::remove(settings_file());
    return was;
  }

 private:
  kelvo::testing::TempDir dir_{"kelvo-chat-config"};
  kelvo::testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path().string()};
  kelvo::testing::ScopedEnv platform_{"KELVO_PLATFORM", std::nullopt};
  kelvo::testing::ScopedEnv scheme_{"KELVO_INPUT", std::nullopt};
  rt::Receiver<net::NetCommand> sent_;

 public:
  engine::App app;
};

// The wire body of a chat message: variant 8, the channel, the text, the recipient.
inline std::vector<std::uint8_t> chat_bytes(ChatChannel channel, std::string_view text,
                                            std::optional<std::string_view> to = std::nullopt) {
  std::vector<std::uint8_t> b{8, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(to ? 1 : 0);
  if (to) {
    b.push_back(static_cast<std::uint8_t>(to->size()));
    b.insert(b.end(), to->begin(), to->end());
  }
  return b;
}

inline protocol::ChatRecord record(ChatChannel channel, std::string from, std::string text, std::uint8_t id = 2) {
  protocol::ChatRecord r;
  r.channel = channel;
  r.from[0] = id;
  r.from_name = std::move(from);
  r.text = std::move(text);
  return r;
}

}  // namespace chat_test
