#pragma once
// A headless app for the sky's systems: a network bridge whose far ends the
// test holds (what the systems send, what the pump would receive), the
// camera's state, and frames stepped with a chosen delta.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "camera/orbit.hpp"
#include "game_state/console_command.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "net/net.hpp"
#include "net/settings.hpp"

namespace sky_test {

class SkyApp : public ::testing::Test {
 protected:
  SkyApp() {
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    commands_ = std::move(cmd_rx);
    events_ = std::move(ev_tx);
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    app.insert_resource(net::Settings{});
    app.insert_resource(camera::OrbitCam{});
    app.add_plugins(engine::TransformPlugin{});
  }

  void step(double secs = 1.0 / 60.0) { app.update(std::chrono::duration<double>(secs)); }
  void type(game::ConsoleCommand c) {
    app.world().resource_mut<engine::Messages<game::ConsoleCommand>>()->write(std::move(c));
  }
  game::GameClock& clock() { return *app.world().resource_mut<game::GameClock>(); }
  camera::OrbitCam& cam() { return *app.world().resource_mut<camera::OrbitCam>(); }

  // The client messages the systems queued since the last call.
  std::vector<protocol::ClientMsg> sent() {
    std::vector<protocol::ClientMsg> out;
    while (auto c = commands_.try_recv())
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->v)) out.push_back(s->msg);
    return out;
  }

  engine::App app;

 private:
  rt::Receiver<net::NetCommand> commands_;
  rt::Sender<net::NetEvent> events_;
};

// A message's frame body: the bytes after the four-byte length.
inline std::vector<std::uint8_t> body(const protocol::ClientMsg& m) {
  auto frame = m.encode();
  EXPECT_TRUE(frame) << frame.error().chain();
  if (!frame || frame->size() < 4) return {};
  return std::vector<std::uint8_t>(frame->begin() + 4, frame->end());
}

template <class T>
void append_raw(std::vector<std::uint8_t>& out, T v) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));  // little-endian on this machine
  out.insert(out.end(), b, b + sizeof(T));
}

}  // namespace sky_test
