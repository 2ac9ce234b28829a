/*
 * Wires the chat into the app: shared resources and the message type come first, then the start-up
 * systems, one ordered per-frame chain, and the systems that run on entering and leaving the game.
 */
#include "chat/plugin.hpp"

#include "game_state/state.hpp"

namespace chat {

bool rows_dirty(engine::Res<ChatUi> ui) { return ui->dirty; }

void ChatPlugin::build(engine::App& app) {
  using game::AppState;
  app.init_resource<ChatUi>();
  app.add_message<game::ChatMsgEvent>();
  app.add_plugins(social::SocialPlugin{});
  app.init_resource<input::TextFocus>();
  hud::init_skins(app);
  app.add_systems(engine::Startup, engine::group<setup, load_chime>());
  const auto in_game = [] { return engine::in_state(AppState::InGame); };
  app.add_systems(engine::Update, engine::system<keep_card_reachable>());
  // `follow_typing` stands last, so whatever the earlier systems did to `typing` reaches
  // `TextFocus` in the same frame. It has no state condition, so the focus also follows the line
  // outside the game.
  app.add_systems(engine::Update,
                  engine::chain(engine::system<receive>(), engine::system<keyboard>().run_if(in_game()),
                                engine::system<open_hotkey>().run_if(in_game()), engine::system<hover_and_scroll>(),
                                engine::system<buttons>(), engine::system<drag_card>(),
                                engine::system<rebuild>().run_if(engine::Condition(rows_dirty, "rows_dirty")),
                                engine::system<paint>().run_if(in_game()), engine::system<follow_typing>()));
  app.add_systems(engine::OnEnter(AppState::InGame), engine::system<show>());
  app.add_systems(engine::OnExit(AppState::InGame), engine::system<hide>());
}

}  // namespace chat
