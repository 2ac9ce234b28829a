#pragma once
// The in-game chat: one card at the bottom left that shows the latest lines
// of the four channels over the world and becomes an input card while the
// player types, with the social panel beside it.
//
// `ChatPlugin` registers `ChatUi`, `ChatMsgEvent`, the social panel, the card
// at start-up and, every frame, one chain: receive, keyboard, open_hotkey,
// hover_and_scroll, buttons, drag_card, rebuild (while dirty) and paint, so a
// line received, typed or scrolled shows in the frame it happened. Lines are
// received and rows rebuilt in every state; typing, the chat key and painting
// happen only in the game, and leaving the game closes the input line and
// hides the card. The keyboard reads the frame's keys before the chat key can
// open the line, so the key that opens it is never typed into it.

#include "chat/buttons.hpp"
#include "chat/input.hpp"
#include "chat/social.hpp"
#include "chat/state.hpp"
#include "chat/window.hpp"
#include "kelvo/engine/app.hpp"

namespace chat {

// Run condition of the rebuild.
bool rows_dirty(engine::Res<ChatUi> ui);

struct ChatPlugin {
  void build(engine::App& app);
};

}  // namespace chat
