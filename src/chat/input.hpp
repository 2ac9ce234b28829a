#pragma once
// The talking half of the chat: keys typed into the input line, a finished
// line read for its channel prefix and sent to the server, the server's lines
// and notices entering the log, a chime for a whisper from someone else, and
// the key that opens the input line.
//
// A line the player sends enters the log only when the server sends it back.

#include <optional>
#include <string>

#include "ambient_audio/layers.hpp"
#include "binding/bindings.hpp"
#include "chat/state.hpp"
#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/audio/audio.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "net/net.hpp"
#include "net/settings.hpp"

namespace chat {

// The notices of the input line itself.
inline constexpr std::string_view UNKNOWN_PREFIX =
    "comando sconosciuto — /g mondo, /z vicinato, /gilda, /w <nome>, e la console è su \\";
inline constexpr std::string_view NO_RECIPIENT = "a chi? usa /w <nome> <messaggio>";
// Of the effects level, for the whisper chime.
inline constexpr float WHISPER_LEVEL = 0.9f;

// Enter on the input line at `now`: an empty or blank line closes it;
// otherwise the line is taken out of `input` (the line stays open) and read:
// a channel prefix alone switches the channel, a line for someone gives the
// message to send, and a slash word that picks no channel or a whisper
// without a recipient adds a notice instead.
std::optional<protocol::ClientMsg::Chat> enter_line(ChatUi& ui, float now);

inline constexpr std::string_view CHIME = "sounds/ui/chat.mp3";

// Resource: the whisper chime, loaded at start-up. A chime that fails to load
// plays as silence.
struct ChatSfx {
  engine::Handle<engine::audio::AudioSource> sound;
};

// The chime's level: the effects bus of the mix times 0.9, within 0 to 1.
float whisper_level(const ambient_audio::layers::AudioMixSettings& mix);

void keyboard(engine::Res<engine::input::InputSnapshot> devices, engine::ResMut<ChatUi> ui,
              std::optional<engine::ResMut<net::NetBridge>> bridge, engine::Res<engine::Time> time,
              engine::Res<input::Bindings> bindings);
// Start-up: loads the chime (nothing without an asset server).
void load_chime(std::optional<engine::Res<engine::AssetServer>> server, engine::Commands commands);
// Without the mix the game's fixed one counts.
void receive(engine::MessageReader<game::ChatMsgEvent> events, engine::ResMut<ChatUi> ui,
             engine::Res<engine::Time> time, std::optional<engine::Res<ChatSfx>> sfx,
             std::optional<engine::Res<ambient_audio::layers::AudioMixSettings>> mix,
             std::optional<engine::Res<game::Session>> session, engine::Commands commands);
void open_hotkey(engine::Res<input::InputState> input, engine::Res<input::TextFocus> focus,
                 engine::ResMut<ChatUi> ui, engine::ResMut<net::Settings> settings);
// Keeps `TextFocus::chat_typing` equal to `typing`, so the text capture (and
// with it every hotkey) follows the input line and the console stays shut.
void follow_typing(engine::Res<ChatUi> ui, engine::ResMut<input::TextFocus> focus);

}  // namespace chat
