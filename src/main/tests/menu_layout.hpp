#pragma once
// Where the game puts its front-end buttons: the same screens laid out in a
// headless app at the window's size, so that the end-to-end runs click where
// a player would see the button.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <glm/vec2.hpp>

#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_state.hpp"
#include "menu/forms.hpp"
#include "menu/screen.hpp"
#include "net/account.hpp"
#include "screens/menu.hpp"
#include "update/check.hpp"
#include "update/flow.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "screens/pause.hpp"
#include "screens/settings.hpp"

namespace screens_e2e {

struct Layout {
  std::vector<std::pair<std::string, engine::ui::Rect>> texts;  // every text, with its button's rectangle when in one
  engine::ui::Rect panel;

  // The middle of the button labelled `label`.
  std::optional<glm::vec2> button(std::string_view label) const {
    for (const auto& [t, r] : texts)
      if (t == label) return (r.min + r.max) * 0.5f;
    return std::nullopt;
  }
};

inline Layout read_layout(engine::World& w, std::optional<engine::Entity> panel) {
  Layout out;
  for (auto [e, t, node] : w.query<engine::Entity, const engine::ui::Text&, const engine::ui::ComputedNode&>()) {
    engine::ui::Rect r = node.rect();
    if (const auto* p = w.get<engine::Parent>(e); p && w.get<engine::ui::Button>(p->entity))
      r = w.get<engine::ui::ComputedNode>(p->entity)->rect();
    out.texts.emplace_back(t.value, r);
  }
  // The boxes without a label of their own: choice buttons by their kind,
  // list options by kind and index, the player-name field.
  namespace su = game::settings_ui;
  for (auto [e, v] : w.query<engine::Entity, const su::ChoiceValue&>())
    out.texts.emplace_back(fmt::format("choice:{}", static_cast<int>(v.kind)),
                           w.get<engine::ui::ComputedNode>(w.get<engine::Parent>(e)->entity)->rect());
  for (auto [e, o, node] : w.query<engine::Entity, const su::OptionRow&, const engine::ui::ComputedNode&>())
    out.texts.emplace_back(fmt::format("option:{}:{}", static_cast<int>(o.kind), o.index), node.rect());
  for (auto [e, f, node] : w.query<engine::Entity, const menu::FieldWidget&, const engine::ui::ComputedNode&>())
    out.texts.emplace_back("field", node.rect());
  if (panel) out.panel = w.get<engine::ui::ComputedNode>(*panel)->rect();
  return out;
}

// A headless app with the front end's screens at the window's size.
struct FrontEnd {
  engine::App app;
  rt::Receiver<net::NetCommand> commands;
  rt::Sender<net::NetEvent> events;

  FrontEnd(glm::uvec2 size, game::AppState state) {
    app.add_plugins(engine::window::WindowPlugin::headless_mode(), engine::HeadlessPlugins{});
    app.add_plugins(engine::ui::UiPlugin{});
    app.insert_resource(engine::ui::UiViewport{glm::vec2(size), 1.0f});
    app.init_state(state);
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    commands = std::move(cmd_rx);
    events = std::move(ev_tx);
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    app.insert_resource(net::Settings{});
    app.insert_resource(input::Bindings::defaults());
    app.init_resource<input::InputState>();
    app.init_resource<input::PadInfo>();
    app.insert_resource(input::Platform::Linux);
    app.init_resource<graphics::HwInfo>();
    app.init_resource<game::ConsoleState>();
    app.init_resource<game::Session>();
    app.init_resource<update_check::UpdateStatus>();
    app.init_resource<game::update::Modal>();
    app.init_resource<engine::input::InputSnapshot>();
    app.add_message<engine::AppExit>();
  }
  void frames(int n = 3) {
    for (int i = 0; i < n; ++i) app.update(std::chrono::milliseconds(16));
  }
};

// The main menu of a player with this account, after a session that ended
// with `failure` (none: no failure line).
inline Layout main_menu_of(glm::uvec2 size, net::Account account, std::optional<std::string> failure = std::nullopt) {
  FrontEnd f(size, game::AppState::MainMenu);
  f.app.insert_resource(std::move(account));
  f.app.world().resource_mut<game::Session>()->last_error = std::move(failure);
  f.app.add_plugins(menu::MenuPlugin{});
  f.frames();
  std::optional<engine::Entity> panel;
  engine::World& w = f.app.world();
  for (engine::Entity root : w.query<engine::Entity, engine::With<menu::MenuUi>>())
    panel = w.get<engine::Children>(root)->list.at(1);  // after the backdrop
  return read_layout(w, panel);
}

// The main menu of a signed-in player whose account service answers.
inline Layout main_menu(glm::uvec2 size, std::string username) {
  net::Account account;
  account.stored = net::StoredAccount{"tok", std::move(username)};
  return main_menu_of(size, std::move(account));
}

// The main menu of a player who never signed in and whose web service does
// not answer (offered no multiplayer), with the session's failure line when
// `failure` holds one.
inline Layout main_menu_offline(glm::uvec2 size, std::optional<std::string> failure) {
  net::Account account;
  account.offline = true;
  return main_menu_of(size, std::move(account), std::move(failure));
}

// The settings screen of the main menu on `page`, with `open`'s list shown.
// `monitor`: the display the game runs on (its resolution list).
inline Layout settings_screen(glm::uvec2 size, game::settings_ui::SettingsPage page,
                              std::optional<game::settings_ui::ChoiceKind> open = std::nullopt) {
  FrontEnd f(size, game::AppState::Settings);
  f.app.init_resource<net::Account>();
  f.app.add_plugins(menu::MenuPlugin{}, game::settings_ui::SettingsUiPlugin{});
  f.app.world().spawn(engine::window::Monitor{"x", size});
  f.frames(2);
  *f.app.world().resource_mut<game::settings_ui::SettingsPage>() = page;
  f.frames(2);
  f.app.world().resource_mut<game::settings_ui::OpenChoice>()->kind = open;
  f.frames(3);
  std::optional<engine::Entity> panel;
  for (engine::Entity e : f.app.world().query<engine::Entity, engine::With<game::settings_ui::SettingsPanel>>())
    panel = e;
  return read_layout(f.app.world(), panel);
}

// The pause menu's buttons over a game; `shown`: the question before a leave,
// for one.
inline Layout pause_menu(glm::uvec2 size, game::pause::PauseMenu shown = {true, false}) {
  FrontEnd f(size, game::AppState::InGame);
  f.app.add_plugins(game::pause::PausePlugin{});
  *f.app.world().resource_mut<game::pause::PauseMenu>() = shown;
  f.frames();
  engine::World& w = f.app.world();
  std::optional<engine::Entity> panel;
  for (engine::Entity root : w.query<engine::Entity, engine::With<game::PauseUi>>())
    panel = w.get<engine::Children>(root)->list.at(0);
  return read_layout(w, panel);
}

}  // namespace screens_e2e
