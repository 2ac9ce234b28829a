#pragma once
// A stepped app with the front-end screens and a network bridge whose other
// ends the test holds, in a fresh per-user directory; and ways to read a
// screen back as a player would see it (its texts and buttons in order).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "game_state/state.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "menu/screen.hpp"
#include "menu/widgets.hpp"
#include "net/account.hpp"
#include "net/net.hpp"
#include "net/settings.hpp"
#include "update/check.hpp"
#include "update/flow.hpp"

namespace screens_test {

namespace ui = engine::ui;
using game::AppState;

class ScreensApp {
 public:
  explicit ScreensApp(AppState initial) {
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    commands_ = std::move(cmd_rx);
    events_ = std::move(ev_tx);
    // Assets come from the temporary folder (empty unless a test writes some).
    app.add_plugins(engine::HeadlessPlugins{}.set(engine::AssetPlugin{(dir / "assets").string()}));
    app.init_state(initial);
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    app.insert_resource(net::Settings{});
    app.init_resource<net::Account>();
    app.init_resource<game::Session>();
    app.init_resource<update_check::UpdateStatus>();
    app.init_resource<game::update::Modal>();
    app.init_resource<engine::input::InputSnapshot>();
    app.add_message<engine::AppExit>();
    hud::init_skins(app);
  }

  void step(double secs = 0.016) { app.update(std::chrono::duration<double>(secs)); }
  engine::World& world() { return app.world(); }
  template <class T>
  T& res() {
    return *app.world().resource_mut<T>();
  }
  AppState state() { return app.world().resource<engine::State<AppState>>()->current; }
  std::optional<AppState> requested() { return app.world().resource<engine::NextState<AppState>>()->pending; }
  void go(AppState s) {
    res<engine::NextState<AppState>>().set(s);
    step();
  }

  // Every command the screens put on the bridge since the last look.
  std::vector<net::NetCommand> sent() {
    std::vector<net::NetCommand> out;
    while (auto c = commands_.try_recv()) out.push_back(std::move(*c));
    return out;
  }

  // The front-end roots on screen.
  std::vector<engine::Entity> roots() {
    std::vector<engine::Entity> out;
    for (engine::Entity e : app.world().query<engine::Entity, engine::With<menu::MenuUi>>()) out.push_back(e);
    return out;
  }
  std::vector<engine::Entity> children(engine::Entity e) {
    const auto* c = app.world().get<engine::Children>(e);
    return c ? c->list : std::vector<engine::Entity>{};
  }
  // The one screen's panel (the root's second child, after the backdrop).
  engine::Entity panel() {
    const auto r = roots();
    EXPECT_EQ(r.size(), 1u);
    if (r.size() != 1) return {};
    const auto kids = children(r[0]);
    EXPECT_EQ(kids.size(), 2u);
    return kids.size() == 2 ? kids[1] : engine::Entity{};
  }
  // What the panel shows, top to bottom: a text as "text" itself, a button as
  // "[label]", a button that cannot be pressed as "(label)", a field box as
  // "{text}", an image as "<image>".
  std::vector<std::string> lines() { return lines_of(panel()); }
  std::vector<std::string> lines_of(engine::Entity parent) {
    std::vector<std::string> out;
    engine::World& w = app.world();
    for (engine::Entity e : children(parent)) {
      if (const auto* t = w.get<ui::Text>(e)) {
        out.push_back(t->value);
      } else if (w.get<ui::Button>(e)) {
        std::string label;
        for (engine::Entity c : children(e))
          if (const auto* t = w.get<ui::Text>(c)) label += (label.empty() ? "" : " | ") + t->value;
        const bool disabled = w.get<menu::Disabled>(e) != nullptr;
        const bool field = w.get<menu::FieldWidget>(e) != nullptr;
        out.push_back(field ? "{" + label + "}" : disabled ? "(" + label + ")" : "[" + label + "]");
      } else if (w.get<ui::ImageNode>(e)) {
        out.push_back("<image>");
      }
    }
    return out;
  }
  // The entity of the button with this label (first found).
  engine::Entity button(std::string_view label) {
    engine::World& w = app.world();
    for (auto [e, b] : w.query<engine::Entity, const ui::Button&>())
      for (engine::Entity c : children(e))
        if (const auto* t = w.get<ui::Text>(c); t && t->value == label) return e;
    ADD_FAILURE() << "no button " << label;
    return {};
  }
  void set_interaction(engine::Entity e, ui::Interaction state) { *app.world().get_mut<ui::Interaction>(e) = state; }
  // A press as the pointer makes it: hovered, pressed, and let go.
  void click(std::string_view label) {
    const engine::Entity b = button(label);
    set_interaction(b, ui::Interaction::Hovered);
    step();
    set_interaction(b, ui::Interaction::Pressed);
    step();
    if (app.world().is_alive(b)) set_interaction(b, ui::Interaction::Hovered);
  }

  kelvo::testing::TempDir dir{"kelvo-screens"};
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  engine::App app;

 private:
  rt::Receiver<net::NetCommand> commands_;
  rt::Sender<net::NetEvent> events_;
};

}  // namespace screens_test
