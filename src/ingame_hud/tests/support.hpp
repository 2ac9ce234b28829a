#pragma once
// A headless app with the HUD plugin: a network bridge whose far end the test
// holds, the input state written by hand each frame, the camera, the weather,
// the clock and the building registry, and frames stepped with a chosen delta.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "binding/bindings.hpp"
#include "camera/orbit.hpp"
#include "game/building_registry.hpp"
#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "game_state/state.hpp"
#include "ingame_hud/components.hpp"
#include "ingame_hud/tests/game_resources.hpp"
#include "ingame_hud/plugin.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "net/net.hpp"
#include "sky/weather.hpp"
#include "units/registry.hpp"
#include "units/selection.hpp"

namespace hud_test {

namespace ui = engine::ui;

class HudApp : public ::testing::Test {
 protected:
  HudApp() {
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    commands_ = std::move(cmd_rx);
    events_ = std::move(ev_tx);
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    app.add_plugins(engine::TransformPlugin{});
    insert_game_resources(app);
    app.insert_resource(game::buildings::BuildingRegistry{});
    app.insert_resource(ui::HoverMap{});
    app.init_state(game::AppState::MainMenu);
  }

  void build() { app.add_plugins(hud::HudPlugin{}); }
  // Builds the plugin, runs the start-up frame and enters the game.
  void start_game() {
    build();
    step();
    enter(game::AppState::InGame);
  }
  void enter(game::AppState s) {
    app.world().resource_mut<engine::NextState<game::AppState>>()->set(s);
    step();
  }
  void step(double secs = 1.0 / 60.0) { app.update(std::chrono::duration<double>(secs)); }

  template <class T>
  T& res() {
    return *app.world().resource_mut<T>();
  }
  input::InputState& input() { return res<input::InputState>(); }

  engine::Entity unit(std::uint64_t id, protocol::UnitKind kind, bool selected = true) {
    return spawn_unit(app.world(), id, kind, selected);
  }
  void building(std::uint64_t id, protocol::BuildingRecord r = {}) {
    res<game::buildings::BuildingRegistry>().records[id] = std::move(r);
  }
  // A building of the player's own: the server has named the player, and
  // the record names them as its owner.
  void own_building(std::uint64_t id, protocol::BuildingRecord r = {}) {
    res<game::Session>().my_id = ME;
    r.owner = ME;
    building(id, std::move(r));
  }
  static constexpr protocol::PlayerId ME{7, 7, 7};

  // The messages queued on the bridge since the last call, each read back
  // from its encoded frame as the server would.
  std::vector<protocol::ClientMsg> sent() {
    std::vector<protocol::ClientMsg> out;
    while (auto c = commands_.try_recv()) {
      auto* s = std::get_if<net::NetCommand::Send>(&c->v);
      if (!s) continue;
      auto frame = s->msg.encode();
      EXPECT_TRUE(frame.has_value());
      if (!frame) continue;
      auto back = protocol::ClientMsg::decode(std::span<const std::uint8_t>(*frame).subspan(4));
      EXPECT_TRUE(back.has_value());
      if (back) out.push_back(std::move(*back));
    }
    return out;
  }

  // The single entity with marker M, and its component C.
  template <class M>
  engine::Entity entity() {
    std::vector<engine::Entity> found;
    for (engine::Entity e : app.world().query<engine::Entity, engine::With<M>>()) found.push_back(e);
    EXPECT_EQ(found.size(), 1u);
    return found.at(0);
  }
  template <class M, class C>
  const C& one() {
    const C* c = app.world().get<C>(entity<M>());
    if (!c) throw std::runtime_error("the marked entity lacks the component");
    return *c;
  }
  template <class M>
  std::string text() {
    return one<M, ui::Text>().value;
  }

  engine::App app;

 private:
  rt::Receiver<net::NetCommand> commands_;
  rt::Sender<net::NetEvent> events_;
};

}  // namespace hud_test
