#pragma once
// The chat card: spawned once at start-up, hidden until the game; its rows
// rebuilt from the kept lines when the state is dirty; scrolled by the wheel
// over the log; painted every frame in the game (a parchment card with dark
// text while typing, only the fading lines over the world otherwise); shown
// on entering the game and hidden on leaving it. Only the typing card takes
// the pointer: the lines over the world let every click through to what lies
// below them, and take the wheel only over their own letters still showing.

#include <cstdint>
#include <optional>
#include <string>

#include "chat/state.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "net/settings.hpp"

namespace chat {

// The card; placed by `left` and `bottom` from the window's bottom-left corner.
struct ChatRoot {};
// The header row: the title, the channel chips and the three buttons; the
// handle the card is dragged by. Laid out only while typing.
struct ChatHeader {};
// The column of message rows.
struct ChatLog {};
struct ChatInputRow {};
struct ChatInputText {};
// On both texts of a row: the row's place in the shown window, 0 at the top.
struct LineIdx {
  std::size_t k = 0;
};
// The header's buttons.
struct ChannelChip {
  ChatChannel channel = ChatChannel::Global;
};
struct SocialBtn {};
struct CollapseBtn {};
struct HideBtn {};
// A row's sender name, a button that starts a whisper to that sender.
struct ReplyTo {
  std::string name;
};

inline constexpr float CARD_WIDTH = 460.0f;

void setup(engine::Res<hud::Skins> skins, engine::Res<net::Settings> settings, engine::Commands commands);
void rebuild(engine::Query<engine::Entity, engine::With<ChatLog>> logs, engine::Query<const engine::Children&> children,
             engine::ResMut<ChatUi> ui, engine::Res<net::Settings> settings, engine::Commands commands);
// The rows' texts as last laid out, with the colour they were painted in.
using ShownLineTexts = engine::Query<const engine::ui::ComputedNode&, const engine::ui::TextColor&, engine::With<LineIdx>>;
// Whether `pointer` (UI px) lies on a line's letters that still show (not faded out).
bool over_shown_line(glm::vec2 pointer, const ShownLineTexts& lines);
void hover_and_scroll(engine::Res<engine::input::InputSnapshot> devices,
                      engine::Query<const engine::ui::Interaction&, engine::With<ChatLog>> logs,
                      engine::Query<const engine::Visibility&, engine::With<ChatRoot>> cards, ShownLineTexts texts,
                      std::optional<engine::Res<engine::ui::UiScale>> ui_scale, engine::ResMut<ChatUi> ui);
// What takes the pointer while the player types, and nothing otherwise.
using PointerTakers = engine::Query<engine::Mut<engine::ui::Pickable>,
                                    engine::Or<engine::With<ChatRoot>, engine::With<ChatLog>, engine::With<ReplyTo>>>;
void paint(engine::Res<ChatUi> ui, engine::Res<net::Settings> settings, engine::Res<engine::Time> time,
           engine::Query<engine::Mut<engine::Visibility>, engine::Mut<engine::ui::ImageNode>, engine::With<ChatRoot>> roots,
           engine::Query<engine::Mut<engine::ui::Node>, engine::With<ChatHeader>> headers,
           engine::Query<engine::Mut<engine::Visibility>, engine::Mut<engine::ui::Node>, engine::With<ChatInputRow>> rows,
           engine::Query<engine::Mut<engine::ui::Text>, engine::With<ChatInputText>> input_texts,
           engine::Query<engine::Mut<engine::ui::TextColor>, const LineIdx&> line_texts, PointerTakers takers);
void show(engine::Res<net::Settings> settings,
          engine::Query<engine::Mut<engine::Visibility>, engine::With<ChatRoot>> roots);
void hide(engine::ResMut<ChatUi> ui, engine::Query<engine::Mut<engine::Visibility>, engine::With<ChatRoot>> roots);

}  // namespace chat
