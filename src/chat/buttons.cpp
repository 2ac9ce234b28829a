/*
 * Turns presses on the chat card into changes of the chat's state, the settings and the social
 * panel, and moves the card when its header is dragged. A drag lives in ChatUi's `drag`, the
 * pointer's offset from the card's lower left corner: a press sets it, later frames place the card
 * by it, and the release clears it and saves the place. keep_card_reachable works from that saved
 * place when the window's size changes, and stands back while a drag is on.
 */
#include "chat/buttons.hpp"

#include <algorithm>
#include <cmath>

#include "game/social_ui.hpp"
#include "kelvo/engine/ui/scale.hpp"

namespace chat {

namespace ui = engine::ui;

namespace {

// The one window there is; none without one or with several.
const engine::window::Window* only_window(const engine::Query<const engine::window::Window&>& windows) {
  return windows.single();
}

}  // namespace

// Without a bridge nothing is sent, and the caller is not told.
void request_social_list(std::optional<engine::ResMut<net::NetBridge>>& bridge) {
  if (bridge) (*bridge)->send(net::NetCommand{net::NetCommand::Send{protocol::ClientMsg{protocol::ClientMsg::SocialList{}}}});
}

void buttons(engine::Query<const ui::Interaction&, const ChannelChip*, const ReplyTo*, engine::Has<CollapseBtn>,
                           engine::Has<HideBtn>, engine::Has<SocialBtn>, engine::Changed<ui::Interaction>>
                 pressed,
             engine::ResMut<ChatUi> ui, engine::ResMut<net::Settings> settings, engine::ResMut<game::SocialUi> social,
             std::optional<engine::ResMut<net::NetBridge>> bridge) {
  // The Changed filter passes over buttons whose interaction was not written since the last run,
  // so a held press does not act again each frame.
  for (auto [interaction, chip, reply, collapse, hide, social_btn] : pressed) {
    if (interaction != ui::Interaction::Pressed) continue;
    if (chip) {
      ui->channel = chip->channel;
      // The partner goes with the old channel: after a press on a Whisper chip, a line without a
      // name gets the NO_RECIPIENT notice from enter_line.
      ui->reply_to.reset();
      ui->typing = true;
      ui->dirty = true;
    }
    if (reply) {
      ui->reply_to = reply->name;
      ui->channel = ChatChannel::Whisper;
      ui->typing = true;
      ui->dirty = true;
    }
    if (collapse) {
      settings->chat.collapsed = !settings.read().chat.collapsed;
      net::Settings::save(settings.read());
      ui->dirty = true;
    }
    if (hide) {
      settings->chat.hidden = true;
      net::Settings::save(settings.read());
      // Typing has to end with the card, or keyboard() would go on taking keys for a line nobody
      // sees. The text typed so far is kept.
      ui->typing = false;
    }
    if (social_btn) {
      social->open = !social.read().open;
      if (social.read().open) request_social_list(bridge);
    }
  }
}

std::optional<DragFrame> drag_frame(glm::vec2 window_pointer, glm::vec2 window_size,
                                    const std::optional<engine::Res<ui::UiScale>>& scale, bool pressed,
                                    bool released) {
  // Written as a negated whole so that a NaN coordinate counts as outside too. The far edges are
  // excluded: in a 1280 wide window x = 1280 is out.
  if (!(window_pointer.x >= 0.0f && window_pointer.x < window_size.x && window_pointer.y >= 0.0f &&
        window_pointer.y < window_size.y))
    return std::nullopt;
  return DragFrame{ui::window_to_ui(scale, window_pointer), ui::window_to_ui(scale, window_size.y), pressed, released};
}

void drag_card(engine::Res<engine::input::InputSnapshot> devices, engine::Query<const engine::window::Window&> windows,
               std::optional<engine::Res<ui::UiScale>> ui_scale,
               engine::Query<const ui::Interaction&, engine::With<ChatHeader>> headers, HeaderButtons header_buttons,
               engine::Query<engine::Mut<ui::Node>, engine::With<ChatRoot>> cards, engine::ResMut<ChatUi> ui,
               engine::ResMut<net::Settings> settings) {
  const engine::window::Window* window = only_window(windows);
  if (!window || !devices->cursor_position) return;
  const auto left_button = engine::input::MouseButton::left();
  const auto frame = drag_frame(*devices->cursor_position, glm::vec2(window->resolution), ui_scale,
                                devices->mouse_buttons.just_pressed(left_button),
                                devices->mouse_buttons.just_released(left_button));
  if (!frame) return;
  auto it = cards.begin();
  if (it == cards.end()) return;
  auto card = *it;
  // The sums below use the bare values, which are pixels only when both sides are of the Px kind.
  const bool placed = card.read().left.kind == ui::Val::Kind::Px && card.read().bottom.kind == ui::Val::Kind::Px;
  const float cx = frame->pointer.x, cy = frame->pointer.y, h = frame->height;

  // A release ends the drag in progress; without one, a press in the same
  // frame may still grab below.
  if (frame->released && ui.read().drag) {
    ui->drag.reset();
    if (placed) {
      // The release frame does not move the card; what is stored is the place the last drag frame
      // gave it.
      settings->chat.x = card.read().left.value;
      settings->chat.y = card.read().bottom.value;
      net::Settings::save(settings.read());
    }
    return;
  }
  if (const auto& grab = ui.read().drag) {
    card->left = ui::px(std::max(cx - grab->x, 0.0f));
    // The pointer's y runs down and `bottom` runs up, so h - cy is the pointer's height above the
    // lower edge. With h 720, cy 240 and a grab of 170 the card's bottom is at 310.
    card->bottom = ui::px(std::max(h - cy - grab->y, 0.0f));
    return;
  }
  if (!frame->pressed || !placed) return;
  // A press reaches every node under the pointer: one on a header button is
  // that button's, never a grab.
  bool on_header = false, on_button = false;
  // Hovering counts as well, since the press itself is read from the mouse button.
  for (const ui::Interaction& i : headers) on_header = on_header || i != ui::Interaction::None;
  for (const ui::Interaction& i : header_buttons) on_button = on_button || i == ui::Interaction::Pressed;
  if (!on_header || on_button) return;
  // With the card at left 20, bottom 300 and the pointer at (50, 250) in a height of 720, the grab
  // is (30, 170).
  ui->drag = glm::vec2(cx - card.read().left.value, (h - cy) - card.read().bottom.value);
}

glm::vec2 reachable_place(glm::vec2 stored, glm::vec2 size, float reach) {
  const auto hold = [](float v, float most) {
    // A hand-edited file may hold anything; a NaN place is the corner.
    if (std::isnan(v)) return 0.0f;
    // The inner max keeps the bounds in order, as std::clamp requires: a height of 720 with a
    // reach of 220 holds a stored 900 at 500, and a height of 200 gives 0, not -20.
    return std::clamp(v, 0.0f, std::max(most, 0.0f));
  };
  return {hold(stored.x, size.x - CARD_WIDTH), hold(stored.y, size.y - reach)};
}

void keep_card_reachable(engine::Query<const engine::window::Window&> windows,
                         std::optional<engine::Res<ui::UiScale>> ui_scale,
                         engine::Query<engine::Mut<ui::Node>, const ui::ComputedNode*, engine::With<ChatRoot>> cards,
                         engine::Res<ChatUi> ui, engine::Res<net::Settings> settings,
                         engine::Local<std::optional<glm::vec2>> seen) {
  const engine::window::Window* window = only_window(windows);
  // A window of no size leaves `seen` alone, so coming back at the old size moves nothing.
  if (!window || window->resolution.x == 0 || window->resolution.y == 0) return;
  const glm::vec2 size = ui::window_to_ui(ui_scale, glm::vec2(window->resolution));
  // During a drag `seen` is not updated, so a size that changed meanwhile is still handled once
  // the drag is over.
  if (*seen == size || ui->drag) return;
  *seen = size;
  const glm::vec2 stored(settings->chat.x, settings->chat.y);
  for (auto [node, computed] : cards) {
    float reach = CARD_REACH;
    // A computed height of 480 with an inverse factor of 0.5 is 240, which then replaces the 220
    // of CARD_REACH.
    if (computed) reach = std::max(reach, computed->size.y * computed->inverse_scale_factor);
    const glm::vec2 at = reachable_place(stored, size, reach);
    // Changed on a copy, so that set_if_neq touches the node only if the place really differs.
    ui::Node placed = node.read();
    placed.left = ui::px(at.x);
    placed.bottom = ui::px(at.y);
    node.set_if_neq(placed);
  }
}

}  // namespace chat
