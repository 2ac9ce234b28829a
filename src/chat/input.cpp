/*
 * Runs the chat's input line and takes in the messages that arrive. open_hotkey opens the line,
 * keyboard() edits it and hands Enter to enter_line, which settles channel and recipient and
 * returns the message to send, if there is one. A sent message is not added to the card here;
 * lines from players come in through receive(). ChatUi is the state they share, its `typing`
 * deciding who takes the keys, and follow_typing copies that flag into TextFocus for other
 * systems.
 */
#include "chat/input.hpp"

#include <algorithm>

#include "kelvo/base/unicode.hpp"
#include "kelvo/base/utf8.hpp"

namespace chat {

namespace {

using engine::input::KeyboardMessage;
using protocol::ClientMsg;

// Neither sender nor channel is set, the same form receive() gives the server's notices.
void notice(ChatUi& ui, std::string_view text, float now) {
  ui.push_line(ChatLine{std::string(text), std::nullopt, now, std::nullopt});
}

ClientMsg::Chat message(ChatChannel channel, std::string_view text, std::optional<std::string> to = std::nullopt) {
  return ClientMsg::Chat{channel, std::string(text), std::move(to)};
}

// Control characters (below U+0020, U+007F to U+009F) are never typed, and
// nothing beyond the limit.
void append_typed(std::string& input, std::string_view typed) {
  // The limit counts characters, not bytes: "è" takes two bytes but counts as one.
  std::size_t count = kelvo::utf8_char_count(input);
  for (std::size_t i = 0; i < typed.size();) {
    const std::size_t len = kelvo::utf8_char_len(typed, i);
    const char32_t c = kelvo::utf8_code_point(typed, i);
    // Advanced before the test below, so that a skipped character cannot hold the loop in place.
    i += len;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || count >= INPUT_LIMIT) continue;
    // An invalid byte reads as U+FFFD and is typed as that, so the line stays valid UTF-8.
    kelvo::utf8_append(input, c);
    ++count;
  }
}

bool bound_to_chat(const KeyboardMessage& m, const input::Bindings& bindings) {
  for (const input::InputCode& code : bindings.get(input::InputAction::chat))
    if (const auto* key = code.get_if<input::KeyCode>(); key && *key == m.key_code) return true;
  return false;
}

// Drops the unfinished text but keeps the channel and the whisper partner for the next time.
void close(ChatUi& ui) {
  ui.typing = false;
  ui.input.clear();
}

}  // namespace

std::optional<ClientMsg::Chat> enter_line(ChatUi& ui, float now) {
  // The text is moved out first: the views below point into `taken`, and whichever way the
  // function returns, the input line is left empty.
  const std::string taken = std::exchange(ui.input, {});
  const std::string_view line = kelvo::trim_white_space(taken);
  if (line.empty()) {
    // Only an empty Enter closes the line; after a message or a notice it stays open for the next
    // one.
    ui.typing = false;
    return std::nullopt;
  }
  const auto prefix = protocol::chat::parse_channel_prefix(line);
  if (!prefix) {
    // An unknown prefix is answered with a notice and the text dropped, so a mistyped command is
    // never sent to a channel as chat.
    if (line.starts_with('/')) {
      notice(ui, UNKNOWN_PREFIX, now);
      return std::nullopt;
    }
    if (ui.channel != ChatChannel::Whisper) return message(ui.channel, line);
    // The case after a chip or Tab has chosen the whisper channel, as both clear the partner.
    if (!ui.reply_to) {
      notice(ui, NO_RECIPIENT, now);
      return std::nullopt;
    }
    return message(ChatChannel::Whisper, line, ui.reply_to);
  }
  const auto& [channel, rest_text] = *prefix;
  const std::string_view rest = kelvo::trim_white_space(rest_text);
  if (channel != ChatChannel::Whisper) {
    // The channel stays chosen for later lines. A prefix alone only switches and forgets the
    // whisper partner; with text after it the partner is kept.
    ui.channel = channel;
    if (rest.empty()) {
      ui.reply_to.reset();
      return std::nullopt;
    }
    return message(channel, rest);
  }
  if (rest.empty()) return std::nullopt;
  std::size_t space = std::string_view::npos;
  // Steps by whole characters, so a name with multi-byte letters is never cut and white space
  // beyond ASCII also ends it. The rest is already trimmed, so the name before the space is not
  // empty.
  for (std::size_t i = 0; i < rest.size(); i += kelvo::utf8_char_len(rest, i)) {
    if (kelvo::is_white_space(kelvo::utf8_code_point(rest, i))) {
      space = i;
      break;
    }
  }
  if (space != std::string_view::npos) {
    const std::string_view text = kelvo::trim_white_space(rest.substr(space));
    if (text.empty()) return std::nullopt;
    // From "Ada ciao a te" the name is "Ada" and the text "ciao a te". Ada is remembered, so the
    // next whisper can go without a name.
    ui.reply_to = std::string(rest.substr(0, space));
    ui.channel = ChatChannel::Whisper;
    return message(ChatChannel::Whisper, text, ui.reply_to);
  }
  // One word: an answer to the last whisper partner.
  if (!ui.reply_to) {
    notice(ui, NO_RECIPIENT, now);
    return std::nullopt;
  }
  ui.channel = ChatChannel::Whisper;
  // The single word is sent as text, never taken as a name: "ciao" goes to the remembered partner.
  return message(ChatChannel::Whisper, rest, ui.reply_to);
}

void keyboard(engine::Res<engine::input::InputSnapshot> devices, engine::ResMut<ChatUi> ui,
              std::optional<engine::ResMut<net::NetBridge>> bridge, engine::Res<engine::Time> time,
              engine::Res<input::Bindings> bindings) {
  using engine::input::key;
  // Static, so the codes are looked up on the first call only.
  static const engine::input::KeyCode SPACE = key("Space"), BACKSPACE = key("Backspace"), TAB = key("Tab"),
                                      ENTER = key("Enter"), NUMPAD_ENTER = key("NumpadEnter"), ESCAPE = key("Escape");
  // Keys pressed while the line is closed are dropped, never kept for later.
  if (!ui.read().typing) return;
  const float now = static_cast<float>(time->elapsed_secs());
  // Marked changed only by the keys it handles.
  ChatUi& u = ui.bypass_change_detection();
  for (const KeyboardMessage& m : devices->keyboard) {
    if (m.state != engine::input::ButtonState::Pressed) continue;
    // A line closed by an earlier key of this frame takes no more keys.
    if (!u.typing) break;
    // A held key that sends or closes acts once: the repeats of the Enter
    // that opened the line would close it again, those of a sending Enter
    // would close the line it emptied.
    if (m.repeat && (m.key_code == ENTER || m.key_code == NUMPAD_ENTER || m.key_code == ESCAPE ||
                     (m.text.empty() && bound_to_chat(m, *bindings))))
      continue;
    if (m.key_code == ENTER || m.key_code == NUMPAD_ENTER) {
      // The line is handled before the bridge is looked at: without one it is still emptied and
      // notices still appear, but the message goes nowhere.
      if (auto msg = enter_line(u, now); msg && bridge)
        (*bridge)->send(net::NetCommand{net::NetCommand::Send{protocol::ClientMsg{std::move(*msg)}}});
    } else if (m.key_code == ESCAPE) {
      close(u);
    } else if (m.key_code == BACKSPACE) {
      kelvo::utf8_pop_back(u.input);
    } else if (m.key_code == TAB) {
      u.channel = next_channel(u.channel);
      u.reply_to.reset();
    } else if (m.key_code == SPACE) {
      u.input.push_back(' ');
    } else if (!m.text.empty()) {
      // Text comes before the chat binding: a chat key that yields a letter is typed into the
      // line, and only one that yields no text closes it, below.
      append_typed(u.input, m.text);
    } else if (bound_to_chat(m, *bindings)) {
      close(u);
    } else {
      // A key with no effect leaves both `dirty` and the change mark alone, so nothing is redrawn
      // for it.
      continue;
    }
    u.dirty = true;
    ui.set_changed();
  }
}

// The factors multiply, so either slider at 0 gives 0, and receive() then starts no sound.
float whisper_level(const ambient_audio::layers::AudioMixSettings& mix) {
  return ambient_audio::layers::clamp01(mix.master * mix.sfx * WHISPER_LEVEL);
}

// Without an asset server ChatSfx is never inserted, and receive() takes its absence as no chime.
void load_chime(std::optional<engine::Res<engine::AssetServer>> server, engine::Commands commands) {
  if (server) commands.insert_resource(ChatSfx{(*server)->load<engine::audio::AudioSource>(CHIME)});
}

void receive(engine::MessageReader<game::ChatMsgEvent> events, engine::ResMut<ChatUi> ui,
             engine::Res<engine::Time> time, std::optional<engine::Res<ChatSfx>> sfx,
             std::optional<engine::Res<ambient_audio::layers::AudioMixSettings>> mix,
             std::optional<engine::Res<game::Session>> session, engine::Commands commands) {
  const float now = static_cast<float>(time->elapsed_secs());
  const auto line_of = [](const protocol::ChatRecord& r, float at) {
    return ChatLine{r.text, r.from_name, at, r.channel};
  };
  for (const game::ChatMsgEvent& e : events.read()) {
    if (const auto* live = std::get_if<game::ChatMsgEvent::Line>(&e.msg)) {
      ui->push_line(line_of(live->line, now));
      // A chime for a whisper from someone else; the own echo is silent. Before
      // the join the own id is unknown, and every whisper chimes.
      if (!sfx || live->line.channel != ChatChannel::Whisper) continue;
      if (session && (*session)->my_id == live->line.from) continue;
      const float level = whisper_level(mix ? **mix : ambient_audio::layers::AudioMixSettings{});
      // Phrased this way round so that a NaN level is silent too.
      if (!(level > 0.0f)) continue;
      engine::audio::PlaybackSettings playback = engine::audio::PlaybackSettings::despawn();
      playback.volume = level;
      commands.spawn(engine::audio::AudioPlayer{(*sfx)->sound}, playback);
    } else if (const auto* history = std::get_if<game::ChatMsgEvent::History>(&e.msg)) {
      // Stamped HISTORY_AGE back, so that old lines do not pass for ones that have just arrived.
      for (const protocol::ChatRecord& r : history->lines) ui->push_line(line_of(r, now - HISTORY_AGE));
    } else if (const auto* n = std::get_if<game::ChatMsgEvent::Notice>(&e.msg)) {
      ui->push_line(ChatLine{n->text, std::nullopt, now, std::nullopt});
    }
  }
}

void open_hotkey(engine::Res<input::InputState> input, engine::Res<input::TextFocus> focus,
                 engine::ResMut<ChatUi> ui, engine::ResMut<net::Settings> settings) {
  // With the line already open the chat key belongs to keyboard(), and with the console open it is
  // being typed there.
  if (ui.read().typing || focus->console_open) return;
  if (!input->is_just_pressed(input::InputAction::chat)) return;
  // A hidden card is shown again, and saved so, before the line opens; otherwise the typing would
  // be out of sight.
  if (settings.read().chat.hidden) {
    settings->chat.hidden = false;
    net::Settings::save(settings.read());
  }
  ChatUi& u = *ui;
  u.typing = true;
  // The view goes back to its starting position. The input is not cleared, so text left when the
  // card was hidden is there again.
  u.scroll = 0;
  u.dirty = true;
}

void follow_typing(engine::Res<ChatUi> ui, engine::ResMut<input::TextFocus> focus) {
  // Compared first, so that the focus is not marked changed in frames where nothing happened.
  if (focus.read().chat_typing != ui->typing) focus->chat_typing = ui->typing;
}

}  // namespace chat
