#pragma once
// A player's steps in an end-to-end run on a virtual display: each step's
// xdotool commands, 300 ms apart so the game sees each, then the next step.
// The run's condition picks the step's commands once the game has caught up
// with the step before.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/x_display.hpp"

namespace game_steps {

class XSteps {
 public:
  explicit XSteps(const kelvo::testing::XDisplay& x) : x_(x) {}

  int step = 0;
  std::string failure;  // the first xdotool command that failed
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();  // of the last step's commands

  void act(const std::vector<std::vector<std::string>>& commands) {
    if (auto r = x_.xdotool_each(commands); !r) {
      failure = r.error().chain();
      return;
    }
    ++step;
    since = std::chrono::steady_clock::now();
  }

 private:
  const kelvo::testing::XDisplay& x_;
};

// The window of the founding runs, and where their founding click goes, and
// so where the town hall stands on screen under the camera that KELVO_START
// "42.5,12.5,160" puts over the spawn.
inline constexpr unsigned W = 1280, H = 720;
inline constexpr int HALL_X = 620, HALL_Y = 430;

// The pixels of a box about a point in a ghost's see-through green, in its
// red, and in the amber of a construction site; and the green ones inside a
// patch of that green (their eight neighbours green too): a ghost is a solid
// patch, where an owner's ring blended with the walls beside it can show the
// same green in lines a pixel or two wide.
struct Under {
  int green = 0, red = 0, amber = 0, solid_green = 0;
};
inline bool ghost_green(const engine::render::Image& p, int x, int y) {
  if (x < 0 || y < 0 || x >= static_cast<int>(W) || y >= static_cast<int>(H)) return false;
  const auto c = p.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  const int r = c[0], g = c[1], b = c[2];
  // The ghost's green holds more blue than any owner's green ring.
  return g > 140 && b > 70 && g > r + 60 && g > b + 40;
}
inline Under under(const engine::render::Image& p, int cx, int cy, int half = 36) {
  Under u;
  for (int y = std::max(0, cy - half); y < std::min<int>(H, cy + half); ++y) {
    for (int x = std::max(0, cx - half); x < std::min<int>(W, cx + half); ++x) {
      const auto c = p.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      const int r = c[0], g = c[1], b = c[2];
      if (ghost_green(p, x, y)) {
        ++u.green;
        bool solid = true;
        for (int dy = -1; dy <= 1 && solid; ++dy)
          for (int dx = -1; dx <= 1 && solid; ++dx) solid = ghost_green(p, x + dx, y + dy);
        u.solid_green += solid ? 1 : 0;
      }
      // The ghost's red holds as much blue as green, unlike an orange ring.
      u.red += r > 120 && r > g + 60 && std::abs(g - b) < 30 && b > 25 ? 1 : 0;
      u.amber += r > 150 && g > 120 && b < 90 && r >= g && r - g < 50 ? 1 : 0;
    }
  }
  return u;
}

// Places about the town hall on screen, every 30 degrees on ellipses
// `out` times the size of the ring of walls (some 260 by 170 pixels from this
// camera, its middle at `cy`), those off the window's panels only
// (`below_open` false: the lower part of the window is the HUD's).
inline std::vector<std::pair<int, int>> around(std::initializer_list<double> outs, int cy, bool below_open = true) {
  std::vector<std::pair<int, int>> out;
  double turn = 0.0;  // each ellipse's places between the last one's
  for (const double f : outs) {
    for (int k = 0; k < 12; ++k) {
      const double a = (k * 30.0 + turn) * M_PI / 180.0;
      const int px = HALL_X + static_cast<int>(std::lround(f * 262.0 * std::cos(a)));
      const int py = cy + static_cast<int>(std::lround(f * 170.0 * std::sin(a)));
      // The clock and settlement panels, the placement's hint, and with
      // units selected the unit bar and the build row.
      const bool on_panel = (px > 990 && py < 280) || (px < 400 && py > 630) || (!below_open && py > 450);
      if (px > 40 && px < static_cast<int>(W) - 40 && py > 40 && py < static_cast<int>(H) - 40 && !on_panel)
        out.emplace_back(px, py);
    }
    turn += 15.0;
  }
  return out;
}

// One placement as a player makes it: the pointer moved from place to place
// until the ghost under it is green, and what the player does there.
struct Placing {
  std::vector<std::pair<int, int>> places;
  int reach = 36;    // of the box about the pointer that the ghost shows in
  int enough = 200;  // pixels of its colour that tell it
  // Every place looked at before the first green one is taken.
  bool survey = false;
  std::size_t tried = 0;
  std::vector<std::pair<int, int>> greens;
  std::optional<std::pair<int, int>> green;  // the one taken
  int shot = -1;        // the last picture of the search
  int green_shot = -1;  // the picture of the green ghost taken
  std::string seen;     // what the ghost showed at each place tried
};

// The pointer moved to a place of the game's window, and the game's
// screenshot key; F12 pictures are numbered from 0 in the run's folder.
struct Pointer {
  std::string window;
  std::vector<std::string> to(int px, int py) const {
    return {"mousemove", "--window", window, std::to_string(px), std::to_string(py)};
  }
};
inline const std::vector<std::string> F12{"key", "F12"};

// Steps `first` and `first + 1` of a placement: the next place and its
// picture (`take` asks for one and gives its number, `picture` reads one,
// `taken` counts them), then the ghost judged there and, on green, `then`.
// False while the game has not caught up.
inline bool search(XSteps& steps, Placing& p, int first, std::vector<std::vector<std::string>> then, const Pointer& at,
                   const std::function<std::optional<engine::render::Image>(int)>& picture,
                   const std::function<int()>& take, const int& taken) {
  if (steps.step == first) {
    if (taken > 0 && !picture(taken - 1)) return false;
    if (p.tried >= p.places.size()) {
      // Surveyed: back to the first green place.
      if (p.greens.empty()) return true;
      p.green = p.greens.front();
      std::vector<std::vector<std::string>> go{at.to(p.green->first, p.green->second),
                                               at.to(p.green->first + 1, p.green->second)};
      go.insert(go.end(), then.begin(), then.end());
      steps.act(std::move(go));
      steps.step = first + 2;
      return false;
    }
    const auto [px, py] = p.places[p.tried];
    steps.act({at.to(px, py), at.to(px + 1, py), F12});
    p.shot = take();
    return false;
  }
  auto seen = picture(p.shot);
  if (!seen) return false;
  const auto [px, py] = p.places[p.tried];
  const Under u = under(*seen, px, py, p.reach);
  p.seen += fmt::format("({}, {}) green {} red {}\n", px, py, u.green, u.red);
  ++p.tried;
  steps.step = first;
  if (u.green > p.enough && u.green > 4 * u.red) {
    if (p.greens.empty()) p.green_shot = p.shot;
    p.greens.emplace_back(px, py);
    if (!p.survey) {
      p.green = p.greens.front();
      steps.act(std::move(then));
      steps.step = first + 2;
    }
  }
  return false;
}

// The game says when the server's site has ended a placement; a loaded
// machine can take long over it, and past a minute the pictures tell what
// went wrong.
inline bool placed(const XSteps& steps, const std::string& log, std::size_t placements) {
  std::size_t n = 0;
  for (auto at = log.find("posa finita: "); at != std::string::npos; at = log.find("posa finita: ", at + 1)) ++n;
  return n >= placements || std::chrono::steady_clock::now() - steps.since >= std::chrono::seconds(60);
}

// The villagers in the yard before the town hall taken with a drag, held as
// a hand holds it: each gesture waits for a picture of a frame after the one
// before (`shown` that the last one came), so that a slow frame on a loaded
// machine never reads the press, the moves and the release together. True
// once the drag is over.
inline bool drag_the_yard(const kelvo::testing::XDisplay& x, XSteps& steps, const Pointer& at, std::size_t& gestures,
                          const std::function<int()>& take) {
  const std::vector<std::vector<std::string>> drag[] = {
      {at.to(HALL_X - 70, HALL_Y + 30), {"mousedown", "1"}},
      {at.to(HALL_X, HALL_Y + 60)},
      {at.to(HALL_X + 70, HALL_Y + 90)},
      {{"mouseup", "1"}}};
  if (gestures >= std::size(drag)) return true;
  auto now = drag[gestures++];
  now.push_back(F12);
  if (auto sent = x.xdotool_each(now); !sent) steps.failure = sent.error().chain();
  take();
  return false;
}

}  // namespace game_steps
