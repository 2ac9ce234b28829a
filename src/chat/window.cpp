/*
 * Builds the chat card once, then keeps it current by two separate routes. rebuild replaces the
 * log's rows when the kept lines or the scroll offset have changed, while paint only recolours,
 * shows or hides what is already there, so lines can fade without new entities. The two meet in
 * LineIdx: rebuild stores each text's place in the shown window, and paint uses that place to find
 * the line's age and channel again. hover_and_scroll closes the loop by reading the colours paint
 * left, moving the offset in ChatUi and setting `dirty` for the next rebuild.
 */
#include "chat/window.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kelvo/engine/ui/scale.hpp"

namespace chat {

namespace ui = engine::ui;
using engine::Visibility;

namespace {

// Muted ink: the title and the small buttons' labels.
constexpr ui::Color MUTED = ui::Color::srgba(0.44f, 0.35f, 0.25f, 0.85f);
// Only the line being typed uses this; the rows of the log get their colour from line_color.
constexpr ui::Color INK = ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f);
constexpr float HEADER_TEXT = 11.0f;
constexpr float LOG_TEXT = 12.0f;

ui::TextFont font(float size) { return ui::TextFont{.font_size = size, .language = ui::TextLanguage::Italian}; }

// Only the card the player types on takes the pointer: over the world the
// lines are letters on the view, and whatever lies under them (the unit bar,
// the build row, the ground) gets the clicks. The rows and their texts never
// pick themselves; while typing the log behind them and the sender buttons do.
ui::Pickable takes_pointer(bool typing) { return typing ? ui::Pickable{} : ui::Pickable::ignore(); }

// Sliced, so the borders keep their thickness while the middle stretches to labels of different
// lengths.
ui::ImageNode button_skin(const hud::Skins& skins) {
  return ui::ImageNode{skins.button, ui::WHITE, ui::ImageMode::sliced(skins.button_slice)};
}

// The marker sits on the button entity beside its Interaction, not on the label below it, so a
// query by marker type finds the entity that is pressed.
template <class Marker>
void header_button(engine::ChildSpawner& header, const hud::Skins& skins, Marker marker, std::string label,
                   ui::Color color) {
  header
      .spawn(ui::Node{.padding = ui::UiRect::axes(ui::px(5), ui::px(1))}, ui::Button{}, ui::Interaction::None,
             std::move(marker), button_skin(skins))
      .with_children([&](engine::ChildSpawner& b) {
        b.spawn(ui::Node{}, ui::Text{std::move(label)}, font(HEADER_TEXT), ui::TextColor{color});
      });
}

}  // namespace

// Starts hidden and letting clicks through; show and paint change that later. The saved position
// is read here only, so in these functions a later change of `x` or `y` does not move a card
// already spawned.
void setup(engine::Res<hud::Skins> skins, engine::Res<net::Settings> settings, engine::Commands commands) {
  const net::ChatConfig& place = settings->chat;
  commands
      .spawn(ChatRoot{},
             ui::Node{.position_type = ui::PositionType::Absolute,
                      .left = ui::px(place.x),
                      .bottom = ui::px(place.y),
                      .width = ui::px(CARD_WIDTH),
                      .padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10)),
                      .flex_direction = ui::FlexDirection::Column},
             ui::ImageNode{skins->panel, ui::WHITE, ui::ImageMode::sliced(skins->panel_slice)}, Visibility::Hidden,
             takes_pointer(false))
      .with_children([&](engine::ChildSpawner& card) {
        card.spawn(ChatHeader{},
                   ui::Node{.margin = ui::UiRect::with_bottom(ui::px(3)),
                            .align_items = ui::AlignItems::Center,
                            .column_gap = ui::px(4)},
                   ui::Interaction::None)
            .with_children([&](engine::ChildSpawner& header) {
              header.spawn(ui::Node{}, ui::Text{"Chat"}, font(HEADER_TEXT), ui::TextColor{MUTED});
              // The chips take the typing colours outright, because the header is laid out only
              // while typing.
              for (ChatChannel c : {ChatChannel::Global, ChatChannel::Zone, ChatChannel::Guild})
                header_button(header, *skins, ChannelChip{c}, std::string(channel_label(c)), line_color(c, true));
              header_button(header, *skins, SocialBtn{}, "Rubrica", MUTED);
              header_button(header, *skins, CollapseBtn{}, "\u2014", MUTED);
              header_button(header, *skins, HideBtn{}, "\u2715", MUTED);
            });
        // This Interaction is what hover_and_scroll reads while typing; paint lets the log take
        // the pointer in that state.
        card.spawn(ChatLog{},
                   ui::Node{.min_height = ui::px(150),
                            .flex_direction = ui::FlexDirection::Column,
                            .row_gap = ui::px(1),
                            .overflow = ui::Overflow::clip()},
                   ui::Interaction::None, takes_pointer(false));
        card.spawn(ChatInputRow{},
                   ui::Node{.margin = ui::UiRect::with_top(ui::px(3)), .column_gap = ui::px(4)}, Visibility::Hidden)
            .with_children([&](engine::ChildSpawner& row) {
              row.spawn(ChatInputText{}, ui::Node{}, ui::Text{}, font(LOG_TEXT), ui::TextColor{INK});
            });
      });
}

// Replaces all rows instead of patching them. It clears `dirty` but does not test it, so each call
// does the full work.
void rebuild(engine::Query<engine::Entity, engine::With<ChatLog>> logs, engine::Query<const engine::Children&> children,
             engine::ResMut<ChatUi> ui, engine::Res<net::Settings> settings, engine::Commands commands) {
  // Until the card exists (or while there are two) the rows wait, still dirty.
  const auto log = logs.single();
  if (!log) return;
  // Cleared before the collapsed check, so a collapsed log loses its rows once and is then
  // settled. Expanding it has to set `dirty` again, or the rows stay away.
  ui->dirty = false;
  if (const engine::Children* old = children.get(*log))
    for (engine::Entity row : *old) commands.despawn(row);
  if (settings->chat.collapsed) return;
  const ChatUi& u = ui.read();
  const ShownLines shown = shown_lines(u.lines.size(), u.scroll);
  commands.entity(*log).with_children([&](engine::ChildSpawner& rows) {
    for (std::size_t k = 0; k < shown.size(); ++k) {
      const ChatLine& line = u.lines[shown.start + k];
      const ui::Color color = line_color(line.channel, u.typing);
      rows.spawn(ui::Node{.column_gap = ui::px(4)}, ui::Pickable::ignore()).with_children([&](engine::ChildSpawner& row) {
        // A line without a sender gets its text alone, with no button to reply to.
        if (line.from) {
          // The name keeps its one line; a long message wraps beside it.
          row.spawn(ui::Node{.flex_shrink = 0.0f}, ui::Button{}, ui::Interaction::None, ReplyTo{*line.from},
                    takes_pointer(u.typing))
              .with_children([&](engine::ChildSpawner& name) {
                // Carries the same place as the message text, so name and message fade together.
                name.spawn(ui::Node{}, ui::Text{sender_label(line.channel, *line.from)}, font(LOG_TEXT),
                           ui::TextColor{color}, LineIdx{k}, ui::Pickable::ignore());
              });
        }
        row.spawn(ui::Node{}, ui::Text{line.text}, font(LOG_TEXT), ui::TextColor{color}, LineIdx{k},
                  ui::Pickable::ignore());
      });
    }
  });
}

bool over_shown_line(glm::vec2 pointer, const ShownLineTexts& lines) {
  for (auto [computed, color] : lines) {
    // A fully faded line no longer catches the wheel. The negated test also skips an alpha that is
    // NaN.
    if (!(color.color.a > 0.0f)) continue;
    const float to_ui = computed.inverse_scale_factor;
    // Letters cut off by the clip do not count. The scale then brings the rectangle to the
    // pointer's units: at 0.5, an edge at 300 becomes 150.
    const ui::Rect shown = computed.rect().intersect(computed.clip);
    if (ui::Rect{shown.min * to_ui, shown.max * to_ui}.contains(pointer)) return true;
  }
  return false;
}

void hover_and_scroll(engine::Res<engine::input::InputSnapshot> devices,
                      engine::Query<const ui::Interaction&, engine::With<ChatLog>> logs,
                      engine::Query<const Visibility&, engine::With<ChatRoot>> cards, ShownLineTexts texts,
                      std::optional<engine::Res<ui::UiScale>> ui_scale, engine::ResMut<ChatUi> ui) {
  // Wheel turns elsewhere are spent there; they never wait for the pointer to come over the log.
  bool over = false;
  if (ui.read().typing) {
    for (const ui::Interaction& i : logs) over = over || i != ui::Interaction::None;
  } else if (const auto card = cards.single(); card && *card != Visibility::Hidden && devices->cursor_position) {
    // Over the world the log takes no pointer; the wheel is its own only over the letters still showing.
    over = over_shown_line(ui::window_to_ui(ui_scale, *devices->cursor_position), texts);
  }
  if (!over) return;
  double lines = 0.0;
  // Pixel turns are converted to lines at 15 to one, so 30 pixels count as 2 lines; the frame's
  // messages are summed first.
  for (const engine::input::MouseWheelMessage& m : devices->wheel)
    lines += m.unit == engine::input::WheelUnit::Pixel ? m.y / 15.0 : m.y;
  // NaN would pass through the clamp, and converting it to an integer is undefined.
  if (lines == 0.0 || std::isnan(lines)) return;
  // The comparison comes first because the sizes are unsigned: with fewer lines than the window
  // holds, the subtraction would wrap to a huge limit.
  const double most = static_cast<double>(ui.read().lines.size() > SHOWN_LINES ? ui.read().lines.size() - SHOWN_LINES : 0);
  // Clamped as a double, before the cast to unsigned: an offset of 2 and a turn of -5 give -3,
  // which becomes 0.
  const auto scroll =
      static_cast<std::uint64_t>(std::clamp(static_cast<double>(ui.read().scroll) + lines, 0.0, most));
  // Turning further at either end changes nothing, so it must not cause a rebuild.
  if (scroll == ui.read().scroll) return;
  ui->scroll = scroll;
  ui->dirty = true;
}

void paint(engine::Res<ChatUi> ui, engine::Res<net::Settings> settings, engine::Res<engine::Time> time,
           engine::Query<engine::Mut<Visibility>, engine::Mut<ui::ImageNode>, engine::With<ChatRoot>> roots,
           engine::Query<engine::Mut<ui::Node>, engine::With<ChatHeader>> headers,
           engine::Query<engine::Mut<Visibility>, engine::Mut<ui::Node>, engine::With<ChatInputRow>> rows,
           engine::Query<engine::Mut<ui::Text>, engine::With<ChatInputText>> input_texts,
           engine::Query<engine::Mut<ui::TextColor>, const LineIdx&> line_texts, PointerTakers takers) {
  auto card = roots.single();
  if (!card) return;
  auto& [card_visibility, card_image] = *card;
  // The children inherit the card's visibility, so the rest can stay stale until the first paint
  // after `hidden` is cleared.
  if (settings->chat.hidden) {
    *card_visibility = Visibility::Hidden;
    return;
  }
  const ChatUi& u = *ui;
  const bool typing = u.typing;
  *card_visibility = Visibility::Inherited;
  // Only the background goes transparent; the card itself must stay visible, or its fading lines
  // would vanish with it.
  card_image->color.a = typing ? 1.0f : 0.0f;
  for (auto pickable : takers) pickable.set_if_neq(takes_pointer(typing));
  for (auto node : headers) node->display = typing ? ui::Display::Flex : ui::Display::None;
  for (auto [visibility, node] : rows) {
    *visibility = typing ? Visibility::Inherited : Visibility::Hidden;
    // Hiding alone would keep the row's space. Out of the layout, it lets the log drop to the
    // card's fixed bottom edge.
    node->display = typing ? ui::Display::Flex : ui::Display::None;
  }
  const double t = time->elapsed_secs();
  if (auto text = input_texts.single()) (*text)->value = input_text(u, t);

  struct Shown {
    float age;
    std::optional<ChatChannel> channel;
  };
  const ShownLines window = shown_lines(u.lines.size(), u.scroll);
  // Places from window.size() on are never filled, so check window.contains before reading one.
  // The window must not exceed SHOWN_LINES, or the loop below writes past the end.
  Shown shown[SHOWN_LINES];
  for (std::size_t k = 0; k < window.size(); ++k) {
    const ChatLine& line = u.lines[window.start + k];
    // Age in seconds: a line stamped 40 has age 2.5 at time 42.5.
    shown[k] = {static_cast<float>(t) - line.time, line.channel};
  }
  for (auto [color, idx] : line_texts) {
    if (window.contains(idx.k)) {
      const Shown& s = shown[idx.k];
      const ui::Color c = line_color(s.channel, typing);
      color->color = typing ? c : c.with_alpha(passive_alpha(s.age, idx.k));
    } else {
      // A row without a line (rebuilt for an older state) keeps its notice colour.
      const ui::Color c = line_color(std::nullopt, typing);
      // Age 0 treats the row as new, and the cap keeps the place within the window, so an index
      // equal to SHOWN_LINES counts as the last row.
      color->color = typing ? c : c.with_alpha(passive_alpha(0.0f, std::min(idx.k, SHOWN_LINES - 1)));
    }
  }
}

void show(engine::Res<net::Settings> settings, engine::Query<engine::Mut<Visibility>, engine::With<ChatRoot>> roots) {
  for (auto visibility : roots) *visibility = settings->chat.hidden ? Visibility::Hidden : Visibility::Inherited;
}

// Ends typing too, so the card comes back in its passive look. The `hidden` setting is left alone,
// which lets show restore the player's choice.
void hide(engine::ResMut<ChatUi> ui, engine::Query<engine::Mut<Visibility>, engine::With<ChatRoot>> roots) {
  ui->typing = false;
  for (auto visibility : roots) *visibility = Visibility::Hidden;
}

}  // namespace chat
