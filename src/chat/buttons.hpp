#pragma once
// What the chat card's buttons do and how the card is dragged by its header.
// The place a drag ends at is stored in the settings; the place shown is the
// stored one held inside the window, so a card left off the edge of a larger
// screen comes back within reach.

#include <optional>

#include <glm/glm.hpp>

#include "chat/state.hpp"
#include "chat/window.hpp"
#include "game/social_ui.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/window/window.hpp"
#include "net/net.hpp"
#include "net/settings.hpp"

namespace chat {

// The height the card is held below the window's top by, at least: the whole
// card while typing with its ten rows, so the header can always be grabbed.
inline constexpr float CARD_REACH = 220.0f;

// Asks the server for the players it knows.
void request_social_list(std::optional<engine::ResMut<net::NetBridge>>& bridge);

void buttons(engine::Query<const engine::ui::Interaction&, const ChannelChip*, const ReplyTo*, engine::Has<CollapseBtn>,
                           engine::Has<HideBtn>, engine::Has<SocialBtn>, engine::Changed<engine::ui::Interaction>>
                 pressed,
             engine::ResMut<ChatUi> ui, engine::ResMut<net::Settings> settings, engine::ResMut<game::SocialUi> social,
             std::optional<engine::ResMut<net::NetBridge>> bridge);

// The pointer and the window as the drag sees them, in the UI's logical
// pixels (the window's scale factor and the UI scale taken out).
struct DragFrame {
  glm::vec2 pointer{0.0f};  // y downwards from the top edge
  float height = 0.0f;
  bool pressed = false, released = false;
};
// The frame's pointer inside the one window, both given in logical window
// pixels as the devices report them; none outside the window.
std::optional<DragFrame> drag_frame(glm::vec2 window_pointer, glm::vec2 window_size,
                                    const std::optional<engine::Res<engine::ui::UiScale>>& scale, bool pressed,
                                    bool released);

using HeaderButtons =
    engine::Query<const engine::ui::Interaction&,
                  engine::Or<engine::With<ChannelChip>, engine::With<SocialBtn>, engine::With<CollapseBtn>,
                             engine::With<HideBtn>>>;
void drag_card(engine::Res<engine::input::InputSnapshot> devices,
               engine::Query<const engine::window::Window&> windows,
               std::optional<engine::Res<engine::ui::UiScale>> ui_scale,
               engine::Query<const engine::ui::Interaction&, engine::With<ChatHeader>> headers,
               HeaderButtons header_buttons,
               engine::Query<engine::Mut<engine::ui::Node>, engine::With<ChatRoot>> cards, engine::ResMut<ChatUi> ui,
               engine::ResMut<net::Settings> settings);

// The stored place held inside a window of `size` logical pixels: the whole
// width of the card and `reach` of its height within it.
glm::vec2 reachable_place(glm::vec2 stored, glm::vec2 size, float reach);

// When the window's size (in the UI's pixels) becomes known or changes, the
// card is put at the stored place held inside it; never during a drag, and
// the settings are left as they are.
void keep_card_reachable(engine::Query<const engine::window::Window&> windows,
                         std::optional<engine::Res<engine::ui::UiScale>> ui_scale,
                         engine::Query<engine::Mut<engine::ui::Node>, const engine::ui::ComputedNode*,
                                       engine::With<ChatRoot>>
                             cards,
                         engine::Res<ChatUi> ui, engine::Res<net::Settings> settings,
                         engine::Local<std::optional<glm::vec2>> seen);

}  // namespace chat
