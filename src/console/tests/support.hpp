/*
 * Puts keys into an app's input snapshot, runs one update, and leaves the snapshot empty for the
 * next frame. A typed line takes the same path, all its keys in a single frame. `ConsoleApp` wraps
 * both around an app of its own with a chosen role, while the free functions serve an app set up
 * elsewhere, which must already hold an `InputSnapshot` and, for a typed line, a `ConsoleState`.
 */
#pragma once
// The console in a stepped app without a window: keys arrive as the device
// snapshot's keyboard messages, and every `ConsoleCommand` written in a frame
// is collected.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "console/plugin.hpp"
#include "game_state/console_state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/testing/keys.hpp"

namespace console_test {

using namespace std::chrono_literals;
using engine::input::ButtonState;
using engine::input::KeyboardMessage;
using engine::input::key;
using protocol::Role;
using Command = game::ConsoleCommand;

using kelvo::testing::keys_of;
using kelvo::testing::press;
using kelvo::testing::release;
using kelvo::testing::typed;
inline const KeyboardMessage BACKSLASH = press("Backslash", "\\");
inline const KeyboardMessage ENTER = press("Enter");

// One frame of `app` with these keyboard messages.
inline void step(engine::App& app, std::vector<KeyboardMessage> keys = {}) {
  app.world().resource_mut<engine::input::InputSnapshot>()->keyboard = std::move(keys);
  app.update(16ms);
  // Without this, a later `app.update` not made through `step` could read the same keys again.
  app.world().resource_mut<engine::input::InputSnapshot>()->keyboard.clear();
}
// Opens the console when closed, types the line and runs it, in one frame.
inline void run_line(engine::App& app, std::string_view line) {
  std::vector<KeyboardMessage> keys;
  // The state is read before the frame runs, so an open console gets the line alone, with no extra
  // key in front of it.
  if (!app.world().resource<game::ConsoleState>()->open) keys.push_back(BACKSLASH);
  for (KeyboardMessage& k : keys_of(line)) keys.push_back(std::move(k));
  keys.push_back(ENTER);
  step(app, std::move(keys));
}

class ConsoleApp {
 public:
  explicit ConsoleApp(Role role = Role::Superadmin) {
    app.insert_resource(engine::input::InputSnapshot{});
    app.insert_resource(input::Bindings::defaults());
    app.insert_resource(input::InputState{});
    game::Session session;
    session.role = static_cast<std::uint8_t>(role);
    app.insert_resource(std::move(session));
    app.add_plugins(console::ConsolePlugin{});
    // The system keeps `this`, so a `ConsoleApp` must stay where it was built, neither copied nor
    // moved.
    app.add_systems(engine::PostUpdate, engine::system([this](engine::MessageReader<Command> commands) {
                      for (const Command& c : commands.read()) written.push_back(c);
                    }));
    step();
  }

  void step(std::vector<KeyboardMessage> keys = {}) { console_test::step(app, std::move(keys)); }
  void run(std::string_view line) { run_line(app, line); }

  const game::ConsoleState& state() { return *app.world().resource<game::ConsoleState>(); }
  game::ConsoleState& state_mut() { return *app.world().resource_mut<game::ConsoleState>(); }
  // A copy, so it compares with a plain vector and later frames leave it as it was.
  std::vector<std::string> lines() { return {state().lines.begin(), state().lines.end()}; }
  input::TextFocus& focus() { return *app.world().resource_mut<input::TextFocus>(); }
  void set_role(Role role) { app.world().resource_mut<game::Session>()->role = static_cast<std::uint8_t>(role); }

  engine::App app;
  // Grows over the whole life of the object and is not emptied between frames, so index 0 is the
  // first command since construction.
  std::vector<Command> written;
};

}  // namespace console_test
