#pragma once
// A virtual X display (Xvfb) for end-to-end tests that use the game as a
// player does, through the X server's test extension (xdotool): keys typed,
// the pointer moved, buttons clicked, a window asked to close; and what the
// screen shows. The game draws there with SDL's x11 driver; pass `game_env()`
// to its run (game_run.hpp).
//
//   kelvo::testing::XDisplay x;
//   ASSERT_TRUE(x.ready()) << x.ready().error().chain();
//   kelvo::testing::GameRun game({.args = {"--sp"}, .env = x.game_env()});
//   ... from the run's condition: x.xdotool({"key", "backslash"}) ...

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "kelvo/base/error.hpp"

namespace kelvo::testing {

class XDisplay {
 public:
  // Xvfb with one screen of width x height on a display number it finds free
  // itself; it goes with this object.
  explicit XDisplay(unsigned width = 1280, unsigned height = 720);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Whether the display runs (Xvfb found and answering on its socket).
  const kelvo::Result<void>& ready() const { return ready_; }
  // ":3" and so on.
  const std::string& name() const { return name_; }
  // What a game needs to draw on this display.
  std::map<std::string, std::optional<std::string>> game_env() const;
  // xdotool with these arguments on this display, within a minute: what it
  // wrote on standard output, or why it failed.
  kelvo::Result<std::string> xdotool(const std::vector<std::string>& args) const;
  // xdotool once per command, in order, each followed by `pause` so the game
  // sees the commands in separate frames; stops at the first failure.
  kelvo::Result<void> xdotool_each(const std::vector<std::vector<std::string>>& commands,
                                   std::chrono::milliseconds pause = std::chrono::milliseconds(300)) const;
  // Asks the window (its id as xdotool gives it) to close, as a window
  // manager does for its close button or Alt+F4 (WM_DELETE_WINDOW; Xvfb runs
  // no window manager of its own).
  kelvo::Result<void> close_window(const std::string& window) const;
  // What the screen shows now, as a player sees it: whatever lies off the
  // screen is not in it. Rows top first, four bytes a pixel (RGBA, alpha 255).
  struct Screen {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
  };
  kelvo::Result<Screen> screen() const;

 private:
  kelvo::Result<void> ready_;
  std::string name_;
  pid_t pid_ = -1;
};

}  // namespace kelvo::testing
