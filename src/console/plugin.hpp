#pragma once
// The developer and administrator console: a key ("\" or the keys bound to
// `console`) opens a one-line prompt over the bottom of the window in every
// application state; a line run with Enter becomes one `game::ConsoleCommand`
// for the feature that owns its word, a request to the server, or an answer
// in the console's log. "/spawn" and "/coords" close the prompt and wait for
// a click on the planet.
//
// `ConsolePlugin` registers `game::ConsoleState`, `game::ConsoleCommand`, the
// window's two entities at start-up and, every frame, the chain
// console_input → console_targeting → update_console_ui, so the window shows
// a change in the frame it happened. Some handlers of console commands answer
// only in their log: what their loggers write in the two frames after such a
// command reaches the console's log too (echo_handler_logs, in Last).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "binding/bindings.hpp"
#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_command.hpp"
#include "game_state/console_state.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/window/window.hpp"

namespace console {

// The panel at the bottom edge of the window and its text.
struct ConsoleRoot {};
struct ConsoleTextTag {};
// The opacity of the panel's black: what lies under it shows at 6 %.
inline constexpr float CONSOLE_VEIL = 0.94f;

// The planet's sphere, centred on the world origin.
inline constexpr double PLANET_RADIUS = 12742.0;

// Where a ray first enters the planet's sphere, as a unit vector; none when
// it passes by or the sphere lies behind its origin. The direction need not
// be of unit length.
std::optional<glm::dvec3> hit_planet(glm::dvec3 origin, glm::dvec3 direction);

// The player's role as the session holds it.
protocol::Role role_of(const game::Session& session);

// What the window shows while open: the log lines, the prompt "> {input}_"
// and the words of the commands that begin with what is typed.
std::string console_text(const game::ConsoleState& state, protocol::Role role);

// Resource: collects what the loggers of the handlers that answer only in
// their log write, for the console to show after one of their commands.
// Hooked into every logger while it lives.
class HandlerLog {
 public:
  HandlerLog();
  ~HandlerLog();
  HandlerLog(HandlerLog&&) noexcept;
  HandlerLog& operator=(HandlerLog&&) noexcept;
  HandlerLog(const HandlerLog&) = delete;
  HandlerLog& operator=(const HandlerLog&) = delete;

  // What was logged since the last call, oldest first.
  std::vector<std::string> take();
  // Frames the console still shows these lines for.
  int frames_left = 0;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

void setup_console_ui(engine::Commands commands);
void console_input(engine::Res<engine::input::InputSnapshot> devices, engine::ResMut<game::ConsoleState> state,
                   engine::MessageWriter<game::ConsoleCommand> commands, engine::Res<game::Session> session,
                   engine::ResMut<input::TextFocus> focus, engine::Res<input::Bindings> bindings);
void console_targeting(engine::ResMut<game::ConsoleState> state, engine::Res<input::InputState> input,
                       engine::Query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                                     const engine::render::PerspectiveProjection*>
                           cameras,
                       engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
                       engine::MessageWriter<game::ConsoleCommand> commands);
void update_console_ui(engine::Res<game::ConsoleState> state, engine::Res<game::Session> session,
                       engine::Query<engine::Mut<engine::Visibility>, engine::With<ConsoleRoot>> roots,
                       engine::Query<engine::Mut<engine::ui::Text>, engine::With<ConsoleTextTag>> texts);
void echo_handler_logs(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<HandlerLog> log,
                       engine::ResMut<game::ConsoleState> state);

// Run condition of what must wait while the console is open or a click on
// the planet is pending (the pause key).
bool console_closed(engine::Res<game::ConsoleState> state);

struct ConsolePlugin {
  void build(engine::App& app);
};

}  // namespace console
