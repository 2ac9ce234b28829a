/*
 * Key presses edit the prompt held in `ConsoleState`, and Enter passes the line to `run_line`,
 * whose commands are written out once the frame's keys are done. A line that needs a place leaves
 * a pending click there instead, which a later press of the select action turns into a command.
 * The panel is rebuilt only when that shared state is marked changed, so the systems here avoid
 * marking it without cause. At the end of the frame, lines caught by a log sink are added to the
 * same state and drawn in the next one.
 */
#include "console/plugin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "camera/plugin.hpp"
#include "console/line.hpp"
#include "console/tables.hpp"
#include "console/toggle.hpp"
#include "game_state/console_state.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/log_sinks.hpp"
#include "kelvo/base/utf8.hpp"

namespace console {

namespace ui = engine::ui;
using C = game::ConsoleCommand;

namespace {

constinit kelvo::log::Logger logger("kelvo_game::console");

// The loggers of the handlers that answer a console command only with log
// lines: input (/bind, /controls), graphics (/preset), planet (/layer, the
// scales, /foliage) and net (/balance).
constexpr std::array<std::string_view, 4> ECHOED_LOGGERS = {
    "kelvo_game::input", "kelvo_game::plugins::graphics", "kelvo_game::plugins::planet", "kelvo_game::net"};
// A command's handler runs in this frame or the next, whichever side of the
// console it was scheduled on.
constexpr int ECHO_FRAMES = 2;

// Decides which commands open the echo window in `echo_handler_logs`. A new command answered only
// by log lines must be listed here and its logger in ECHOED_LOGGERS: missing from either, its
// answer does not reach the console by this path.
bool echoed(const C& c) {
  return c.get_if<C::Layer>() || c.get_if<C::Exaggeration>() || c.get_if<C::RiverScale>() ||
         c.get_if<C::TreeScale>() || c.get_if<C::Foliage>() || c.get_if<C::Preset>() || c.get_if<C::Bind>() ||
         c.get_if<C::Controls>() || c.get_if<C::Balance>();
}

// Control characters (U+0000 to U+001F, U+007F to U+009F) are never typed.
void append_typed(std::string& text, std::string_view typed) {
  // Advances by whole characters: for "aè", three bytes long, `i` goes 0, 1, 3.
  for (std::size_t i = 0; i < typed.size();) {
    const std::size_t len = kelvo::utf8_char_len(typed, i);
    const char32_t c = kelvo::utf8_code_point(typed, i);
    // An invalid byte reads as U+FFFD, typed as that so the line stays valid UTF-8.
    if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) kelvo::utf8_append(text, c);
    i += len;
  }
}

}  // namespace

// Loggers may write from other threads, so `lines_` is touched only under the base sink's mutex:
// spdlog holds it around `sink_it_`, and `take` locks it itself.
class HandlerLog::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
    if (std::find(ECHOED_LOGGERS.begin(), ECHOED_LOGGERS.end(), name) == ECHOED_LOGGERS.end()) return;
    // The payload is a view valid only during this call, so its text is copied. It is the bare
    // message, without the time or level of a formatted log line.
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

HandlerLog::HandlerLog() : sink_(std::make_shared<Sink>()) { kelvo::log::add_sink(sink_); }
HandlerLog::~HandlerLog() {
  if (sink_) kelvo::log::remove_sink(sink_);
}
// Moving leaves the source without a sink, so its destructor unhooks nothing and the sink stays
// registered throughout. `build` depends on this when it inserts a temporary.
HandlerLog::HandlerLog(HandlerLog&& o) noexcept : frames_left(o.frames_left), sink_(std::move(o.sink_)) {}
HandlerLog& HandlerLog::operator=(HandlerLog&& o) noexcept {
  if (this != &o) {
    // The sink being replaced must be unhooked first, or the log would go on feeding lines to a
    // sink that nobody empties.
    if (sink_) kelvo::log::remove_sink(sink_);
    sink_ = std::move(o.sink_);
    frames_left = o.frames_left;
  }
  return *this;
}
std::vector<std::string> HandlerLog::take() { return sink_ ? sink_->take() : std::vector<std::string>{}; }

// Solves for the ray's nearer crossing of the sphere. From (0, 0, 20000) along (0, 0, -2), the
// unit direction is (0, 0, -1), `t0` is -20000 and `disc` is 12742 squared, so `t` is 20000 -
// 12742 = 7258 and the result is (0, 0, 1).
std::optional<glm::dvec3> hit_planet(glm::dvec3 origin, glm::dvec3 direction) {
  const double len = glm::length(direction);
  // Written as a negated comparison so that NaN is refused along with zero; the tests on `disc`
  // and `t` below work the same way.
  if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
  const glm::dvec3 d = direction / len;
  const double t0 = glm::dot(d, origin);
  const double disc = t0 * t0 - (glm::dot(origin, origin) - PLANET_RADIUS * PLANET_RADIUS);
  if (!(disc >= 0.0)) return std::nullopt;
  // The smaller root is the entry point. It is negative when the origin lies inside the sphere,
  // which therefore gives no hit.
  const double t = -t0 - std::sqrt(disc);
  if (!(t > 0.0)) return std::nullopt;
  const glm::dvec3 p = origin + t * d;
  return p / std::max(glm::length(p), 1e-12);
}

protocol::Role role_of(const game::Session& session) {
  // Numbers above 3 are held to 3 before the cast, so 7 reads as 3.
  return static_cast<protocol::Role>(std::min<std::uint8_t>(session.role, 3));
}

std::string console_text(const game::ConsoleState& state, protocol::Role role) {
  std::string text;
  for (const std::string& line : state.lines) {
    text += line;
    text += '\n';
  }
  text += "> ";
  text += state.input;
  text += '_';
  const std::vector<std::string_view> hints = hint_words(role, state.input);
  for (std::size_t i = 0; i < hints.size(); ++i) {
    // The first hint starts an indented line of its own and the others follow after three spaces:
    // a user who typed "/tre" sees "/treescale   /treepick" under the prompt.
    text += i == 0 ? "\n  " : "   ";
    text += hints[i];
  }
  return text;
}

// Spawned once and hidden; `update_console_ui` later finds the panel and its text by their tags.
// With left, right and bottom fixed but no top, the panel grows upwards as lines are added.
void setup_console_ui(engine::Commands commands) {
  commands
      .spawn(ConsoleRoot{},
             ui::Node{.position_type = ui::PositionType::Absolute, .left = ui::px(0), .right = ui::px(0),
                      .bottom = ui::px(0), .padding = ui::UiRect::all(ui::px(8))},
             // Nearly opaque: the panels it lies over (the build bar, the
             // placement hint) would otherwise show their own text through
             // its lines, as if drawn over them.
             ui::BackgroundColor{ui::Color::srgba(0.0f, 0.0f, 0.0f, CONSOLE_VEIL)}, ui::Pickable::ignore(),
             // Over every screen: the console opens in the menus too.
             ui::GlobalZIndex{1000}, engine::Visibility::Hidden)
      .with_children([](engine::ChildSpawner& panel) {
        panel.spawn(ConsoleTextTag{}, ui::Node{}, ui::Text{}, ui::TextFont{.font_size = 14.0f},
                    ui::TextColor{ui::Color::srgba(0.6f, 1.0f, 0.7f, 0.95f)});
      });
}

void console_input(engine::Res<engine::input::InputSnapshot> devices, engine::ResMut<game::ConsoleState> state,
                   engine::MessageWriter<game::ConsoleCommand> commands, engine::Res<game::Session> session,
                   engine::ResMut<input::TextFocus> focus, engine::Res<input::Bindings> bindings) {
  using engine::input::key;
  static const engine::input::KeyCode SPACE = key("Space"), BACKSPACE = key("Backspace"), ENTER = key("Enter"),
                                      NUMPAD_ENTER = key("NumpadEnter"), ESCAPE = key("Escape");
  // Plain access would mark the state changed every frame and have the panel's text rebuilt each
  // time; `set_changed` below is called only when a key had an effect.
  game::ConsoleState& s = state.bypass_change_detection();
  const bool was_open = s.open;
  bool changed = false;
  std::vector<C> out;
  for (const engine::input::KeyboardMessage& m : devices->keyboard) {
    if (m.state != engine::input::ButtonState::Pressed) continue;
    // Tested before any editing, so the character of a toggle key never reaches the input.
    // Messages are taken in order, which lets one frame open the console, type and press Enter.
    if (toggles_console(m, *bindings)) {
      // A held key toggles once; the chat's input line keeps its keys; an
      // open console closes anyway.
      if (m.repeat || (!s.open && focus.read().chat_typing)) continue;
      s.open = !s.open;
      s.input.clear();
      changed = true;
      continue;
    }
    if (!s.open) continue;
    if (m.key_code == BACKSPACE) {
      if (s.input.empty()) continue;
      kelvo::utf8_pop_back(s.input);
    } else if (m.key_code == ESCAPE) {
      s.open = false;
      s.input.clear();
      s.pending = game::PendingClick{};
    } else if (m.key_code == ENTER || m.key_code == NUMPAD_ENTER) {
      // The input is emptied before the line runs, and `line` owns the text that `run_line` views
      // while it alters the state. If the line closes the console, the keys left in this frame are
      // skipped unless one toggles it.
      const std::string line = std::exchange(s.input, {});
      run_line(s, line, role_of(*session), out);
    } else if (!m.text.empty()) {
      append_typed(s.input, m.text);
    } else if (m.key_code == SPACE) {
      // A Space press that carries no text still types a space.
      s.input.push_back(' ');
    } else {
      continue;
    }
    changed = true;
  }
  if (changed) state.set_changed();
  // Whether the prompt holds the keyboard, for whoever follows the game by its log.
  if (s.open != was_open) logger->info("{}", s.open ? "console aperta" : "console chiusa");
  for (C& c : out) commands.write(std::move(c));
  // Compared through `read` first, so the focus is marked changed only when the value differs.
  if (focus.read().console_open != s.open) focus->console_open = s.open;
}

void console_targeting(engine::ResMut<game::ConsoleState> state, engine::Res<input::InputState> input,
                       engine::Query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                                     const engine::render::PerspectiveProjection*>
                           cameras,
                       engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
                       engine::MessageWriter<game::ConsoleCommand> commands) {
  // Read without marking the state changed. This is a reference into the state, so resetting the
  // pending click also changes what it refers to.
  const game::PendingClick& pending = state.read().pending;
  if (pending.is_none() || input->just_pressed.empty()) return;
  // Checked before select, so a frame holding both drops the request instead of carrying it out.
  if (input->is_just_pressed(input::InputAction::cancel) || input->is_just_pressed(input::InputAction::command)) {
    state->pending = game::PendingClick{};
    return;
  }
  if (!input->is_just_pressed(input::InputAction::select) || !input->pointer) return;
  std::optional<glm::vec2> window_size;
  for (const engine::window::Window& w : windows) {
    window_size = glm::vec2(w.resolution);
    break;
  }
  if (!window_size) return;
  std::optional<engine::render::Ray> ray;
  for (auto [camera, transform, projection] : cameras) {
    if (!camera.is_active) continue;
    ray = camera::pointer_ray(transform, projection, *window_size, *input->pointer);
    break;
  }
  if (!ray) return;
  const std::optional<glm::dvec3> at = hit_planet(glm::dvec3(ray->origin), glm::dvec3(ray->direction));
  // A click that misses the planet leaves the request pending, and the player can click again.
  if (!at) return;
  if (const auto* spawn = std::get_if<game::PendingClick::Spawn>(&pending.click))
    commands.write(C{C::SpawnAt{spawn->kind, spawn->count, *at}});
  else
    commands.write(C{C::CoordsAt{*at}});
  // Must come after the write, since `spawn` points into the pending click cleared here.
  state->pending = game::PendingClick{};
}

void update_console_ui(engine::Res<game::ConsoleState> state, engine::Res<game::Session> session,
                       engine::Query<engine::Mut<engine::Visibility>, engine::With<ConsoleRoot>> roots,
                       engine::Query<engine::Mut<ui::Text>, engine::With<ConsoleTextTag>> texts) {
  if (!state.is_changed()) return;
  for (auto visibility : roots) visibility.set_if_neq(state->open ? engine::Visibility::Visible : engine::Visibility::Hidden);
  // A closed console keeps its text for the next opening, which rebuilds it.
  if (!state->open) return;
  const std::string text = console_text(*state, role_of(*session));
  for (auto t : texts) t.set_if_neq(ui::Text{text});
}

// Shows handler lines for two frames, counting the one in which the command is read: `frames_left`
// goes 2, 1, 0, and lines of the third frame are dropped. Another such command in between sets it
// back to 2 rather than adding to it.
void echo_handler_logs(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<HandlerLog> log,
                       engine::ResMut<game::ConsoleState> state) {
  HandlerLog& l = log.bypass_change_detection();
  for (const C& c : commands.read())
    if (echoed(c)) l.frames_left = ECHO_FRAMES;
  // Emptied every frame, even with the window shut; otherwise old lines would pile up and appear
  // after the next echoed command.
  std::vector<std::string> lines = l.take();
  if (l.frames_left == 0) return;
  --l.frames_left;
  // The state is reached for writing only when there is a line to add, so quiet frames cause no
  // redraw.
  for (std::string& line : lines) state->push_line(std::move(line));
}

bool console_closed(engine::Res<game::ConsoleState> state) { return state->closed(); }

void ConsolePlugin::build(engine::App& app) {
  app.init_resource<game::ConsoleState>();
  app.add_message<game::ConsoleCommand>();
  app.init_resource<input::TextFocus>();
  app.insert_resource(HandlerLog{});
  app.add_systems(engine::Startup, engine::system<setup_console_ui>());
  app.add_systems(engine::Update, engine::chain<console_input, console_targeting, update_console_ui>());
  // Last runs after Update, so what handlers log during this frame's Update is already in the sink
  // when it is emptied.
  app.add_systems(engine::Last, engine::system<echo_handler_logs>());
}

}  // namespace console
