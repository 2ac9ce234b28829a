#pragma once
// A player at the game's window in an end-to-end run on a virtual display:
// the hand (xdotool, gestures sent at once, with no pause of their own) and
// the eyes (the game's own F12 pictures, numbered from 0 in the run's
// folder). A step sends its gestures and then asks for a picture; the run's
// condition takes the next step only once that picture is on disk, so the
// game has drawn a frame after the gestures whatever its frame rate: a slow
// frame on a loaded machine never takes two steps' gestures as one, and
// nothing waits for a fixed time. What the game says in its log paces the
// rest (a placement ended, an order given, a zoom at rest).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "camera/orbit.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"

namespace game_steps {

using Commands = std::vector<std::vector<std::string>>;
inline const std::vector<std::string> F12{"key", "F12"};

// How many times `what` stands in `log`.
inline std::size_t count(std::string_view log, std::string_view what) {
  std::size_t n = 0;
  for (auto p = log.find(what); p != std::string_view::npos; p = log.find(what, p + 1)) ++n;
  return n;
}

// The steps of a run that sends xdotool commands 300 ms apart, the next
// step when the run's condition sees the game caught up with the last.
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

// The pointer moved to a place of the game's window `window`.
struct Pointer {
  std::string window;
  std::vector<std::string> to(int px, int py) const {
    return {"mousemove", "--window", window, std::to_string(px), std::to_string(py)};
  }
};

class Player {
 public:
  Player(const kelvo::testing::XDisplay& x, std::filesystem::path shots) : x_(x), shots_(std::move(shots)) {}

  int step = 0;
  std::string failure;  // the first xdotool command that failed
  // When the last step's gestures went out: for the story of a run only.
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();

  // The game's window, once it is there.
  bool find_window() {
    if (!window_.empty()) return true;
    auto found = x_.xdotool({"search", "--name", "^Kelvo Dawn$"});
    if (!found || found->empty()) return false;
    window_ = found->substr(0, found->find('\n'));
    return true;
  }
  std::vector<std::string> to(int px, int py) const { return Pointer{window_}.to(px, py); }
  // The gestures at once, in order.
  void send(const Commands& gestures) {
    if (auto r = x_.xdotool_each(gestures, std::chrono::milliseconds(0)); !r) failure = r.error().chain();
    since = std::chrono::steady_clock::now();
  }
  // The gestures, then the picture of a frame that took them: its number.
  int look(Commands gestures = {}) {
    gestures.push_back(F12);
    send(gestures);
    return taken_++;
  }
  // The same, as the step: the next step once the picture is there.
  int act(Commands gestures = {}) {
    const int n = look(std::move(gestures));
    ++step;
    return n;
  }
  std::filesystem::path shot(int n) const { return shots_ / fmt::format("kelvo-{:03}.png", n); }
  std::optional<engine::render::Image> picture(int n) const {
    if (n < 0) return std::nullopt;
    return kelvo::testing::read_picture(shot(n));
  }
  // The last picture asked for is there (none asked for counts as there).
  bool caught_up() const { return taken_ == 0 || picture(taken_ - 1).has_value(); }
  int taken() const { return taken_; }

 private:
  const kelvo::testing::XDisplay& x_;
  std::filesystem::path shots_;
  std::string window_;
  int taken_ = 0;
};

// A drag held as a hand holds it, from (x0, y0) to (x1, y1): the press,
// two moves and the release, each in a frame after the one before (a
// picture between them). True once it is over; `gestures` counts its parts.
inline bool drag(Player& p, std::size_t& gestures, int x0, int y0, int x1, int y1) {
  if (!p.caught_up()) return false;
  const Commands hand[] = {{p.to(x0, y0), {"mousedown", "1"}},
                           {p.to((x0 + x1) / 2, (y0 + y1) / 2)},
                           {p.to(x1, y1)},
                           {{"mouseup", "1"}}};
  if (gestures >= std::size(hand)) {
    gestures = 0;
    return true;
  }
  p.look(hand[gestures++]);
  return false;
}

// Whether the game's view is drawn whole now: of its log's lines "[pianeta]
// vista completa" and "[pianeta] vista in costruzione", the last is the first.
inline bool view_complete(const std::string& log) {
  const std::size_t whole = log.rfind("[pianeta] vista completa"), filling = log.rfind("[pianeta] vista in costruzione");
  return whole != std::string::npos && (filling == std::string::npos || filling < whole);
}

// A line typed into the console as a player types it: "\\" opens the prompt
// (the log says "console aperta"), the line and Enter go in, the answer is
// awaited in the log where there is one (it must come again: `answer`
// counted before the line), and "\\" shuts the prompt ("console chiusa").
// The prompt owns the keyboard, F12 included, so its log paces it. True
// once the prompt is shut again.
struct ConsoleLine {
  int stage = 0;
  std::size_t before = 0;
  bool type(Player& p, const std::string& log, const std::string& line, std::string_view answer = {}) {
    switch (stage) {
      case 0:
        before = count(log, "console aperta");
        p.send({{"key", "backslash"}});
        ++stage;
        return false;
      case 1:
        if (count(log, "console aperta") <= before) return false;
        before = answer.empty() ? 0 : count(log, answer);
        p.send({{"type", "--delay", "30", line}, {"key", "Return"}});
        ++stage;
        return false;
      case 2:
        if (!answer.empty() && count(log, answer) <= before) return false;
        before = count(log, "console chiusa");
        p.send({{"key", "backslash"}});
        ++stage;
        return false;
      default:
        if (count(log, "console chiusa") <= before) return false;
        stage = 0;
        return true;
    }
  }
};

// What a run leaves beside its log for whoever looks into it: its game
// log and its pictures, as `<name>_stderr.log` and `<name>_pictures` in the
// build folder.
inline void keep_run(const std::filesystem::path& game_folder, const std::string& name, const std::string& log) {
  namespace fs = std::filesystem;
  const fs::path kept = fs::path(KELVO_BINARY_DIR) / (name + "_pictures");
  std::error_code ec;
  fs::remove_all(kept, ec);
  fs::copy(game_folder / "screenshots", kept, fs::copy_options::recursive, ec);
  std::ofstream(fs::path(KELVO_BINARY_DIR) / (name + "_stderr.log")) << log;
}

// A turn of the wheel of `notches` (button 4 turns it towards the player,
// 5 away) as the game's frames take it: a frame reads three notches at most,
// so the turn goes three at a time, each three after a picture of the frame
// that took the last. `left` counts what is still to turn; true once the
// turn is over and its last picture is there.
inline bool turn_wheel(Player& p, int& left, const char* button) {
  if (!p.caught_up()) return false;
  if (left <= 0) return true;
  const int now = std::min(left, 3);
  left -= now;
  p.look({{"click", "--repeat", std::to_string(now), "--delay", "30", button}});
  return false;
}

// The pixels of a box about a point in a ghost's see-through green, in its
// red, and in the amber of a construction site; and the green ones inside a
// patch of that green (their eight neighbours green too): a ghost is a solid
// patch, where an owner's ring blended with the walls beside it can show the
// same green in lines a pixel or two wide.
struct Under {
  int green = 0, red = 0, amber = 0, solid_green = 0;
};
inline bool ghost_green(const engine::render::Image& p, int x, int y) {
  if (x < 0 || y < 0 || x >= static_cast<int>(p.width) || y >= static_cast<int>(p.height)) return false;
  const auto c = p.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  const int r = c[0], g = c[1], b = c[2];
  // The ghost's green holds more blue than any owner's green ring.
  return g > 140 && b > 70 && g > r + 60 && g > b + 40;
}
inline Under under(const engine::render::Image& p, int cx, int cy, int half = 36) {
  Under u;
  const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  for (int y = std::max(0, cy - half); y < std::min(h, cy + half); ++y) {
    for (int x = std::max(0, cx - half); x < std::min(w, cx + half); ++x) {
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

// The parchment of a popover beside the pointer (14 pixels right of and
// below it): its pixels in the box it opens into.
inline int popover_paper(const engine::render::Image& p, int px, int py, int wide = 104, int tall = 40) {
  int paper = 0;
  for (int y = py + 16; y < py + 16 + tall; ++y)
    for (int x = px + 16; x < px + 16 + wide; ++x) {
      if (x < 0 || y < 0 || x >= static_cast<int>(p.width) || y >= static_cast<int>(p.height)) continue;
      const auto c = p.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      paper += c[0] > 150 && c[0] > c[2] + 30 ? 1 : 0;
    }
  return paper;
}

// The same, on whichever side of the pointer the popover opens (it goes
// to another where the window's edge or a panel is in the way): the most
// of the four.
inline int popover_paper_about(const engine::render::Image& p, int px, int py, int wide = 104, int tall = 40) {
  int best = 0;
  for (const int sx : {1, -1})
    for (const int sy : {1, -1})
      best = std::max(best, popover_paper(p, sx > 0 ? px : px - 32 - wide, sy > 0 ? py : py - 32 - tall, wide, tall));
  return best;
}

// Places about a point on screen, every 30 degrees on ellipses `out` times
// the size of a town hall's ring of walls seen from some 160 units (260 by
// 170 pixels), those inside the window and off its panels (the clock and
// settlement panels, the placement's hint, and with `below_open` false the
// lower part, where the HUD's unit bar and build row are).
inline std::vector<std::pair<int, int>> around(int cx, int cy, std::initializer_list<double> outs, unsigned w,
                                               unsigned h, bool below_open = true) {
  std::vector<std::pair<int, int>> out;
  double turn = 0.0;  // each ellipse's places between the last one's
  for (const double f : outs) {
    for (int k = 0; k < 12; ++k) {
      const double a = (k * 30.0 + turn) * M_PI / 180.0;
      const int px = cx + static_cast<int>(std::lround(f * 262.0 * std::cos(a)));
      const int py = cy + static_cast<int>(std::lround(f * 170.0 * std::sin(a)));
      const bool on_panel = (px > static_cast<int>(w) - 290 && py < 280) || (px < 400 && py > static_cast<int>(h) - 90) ||
                            (!below_open && py > static_cast<int>(h) - 270);
      if (px > 40 && px < static_cast<int>(w) - 40 && py > 40 && py < static_cast<int>(h) - 40 && !on_panel)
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
  int looks = 0;  // pictures of the place being tried
  std::vector<std::pair<int, int>> greens;
  std::optional<std::pair<int, int>> green;  // the one taken
  int shot = -1;        // the last picture of the search
  int green_shot = -1;  // the picture of the green ghost taken
  int red_shot = -1;    // the first picture of a red one
  std::optional<char> last;  // what the last picture of the place showed
  std::string seen;     // what the ghost showed at each place tried
};

// How many pictures a place gets before its ghost counts as showing what
// the last of them shows: the ghost may come a frame or two after the
// pointer, and its colour and the hint's reason settle a frame after that.
inline constexpr int LOOKS_PER_PLACE = 6;

// Steps `first` and `first + 1` of a placement: the next place and its
// picture, then the ghost judged there once two pictures in a row show the
// same (green, red, or neither of the ghost's colours) and, on green,
// `then`. True when the search is over without a green place.
inline bool search(Player& p, Placing& s, int first, Commands then) {
  if (!p.caught_up()) return false;
  if (p.step == first) {
    if (s.tried >= s.places.size()) {
      // Surveyed: back to the first green place, and `then` once a picture
      // shows the ghost green there again (it follows the pointer a frame
      // or more late).
      if (s.greens.empty()) return true;
      const auto seen = s.green ? p.picture(s.shot) : std::nullopt;
      if (!s.green || !seen) {
        s.green = s.greens.front();
        s.shot = p.look({p.to(s.green->first, s.green->second), p.to(s.green->first + 1, s.green->second)});
        s.looks = 1;
        return false;
      }
      const Under u = under(*seen, s.green->first, s.green->second, s.reach);
      if (!(u.green > s.enough && u.green > 4 * u.red) && s.looks < LOOKS_PER_PLACE) {
        s.shot = p.look();
        ++s.looks;
        return false;
      }
      p.look(std::move(then));
      p.step = first + 2;
      return false;
    }
    const auto [px, py] = s.places[s.tried];
    s.shot = p.look({p.to(px, py), p.to(px + 1, py)});
    s.looks = 1;
    s.last.reset();
    p.step = first + 1;
    return false;
  }
  const auto seen = p.picture(s.shot);
  if (!seen) return false;
  const auto [px, py] = s.places[s.tried];
  const Under u = under(*seen, px, py, s.reach);
  const bool green = u.green > s.enough && u.green > 4 * u.red, red = u.red > s.enough && u.red > 4 * u.green;
  const char shows = green ? 'g' : red ? 'r' : '-';
  if (s.last != shows && s.looks < LOOKS_PER_PLACE) {
    s.last = shows;
    s.shot = p.look();
    ++s.looks;
    return false;
  }
  s.seen += fmt::format("({}, {}) green {} red {} in picture {}\n", px, py, u.green, u.red, s.shot);
  ++s.tried;
  p.step = first;
  if (s.red_shot < 0 && red) s.red_shot = s.shot;
  if (green) {
    if (s.greens.empty()) s.green_shot = s.shot;
    s.greens.emplace_back(px, py);
    if (!s.survey) {
      s.green = s.greens.front();
      p.look(std::move(then));
      p.step = first + 2;
    }
  }
  return false;
}

// What the game's log says of the view: the founding's view over the
// territory ("inquadro il territorio: ...") and each zoom come to rest
// ("vista ferma: ..."), as the camera they describe (heading 0, no tilt of
// the player's).
inline std::vector<camera::OrbitCam> views(const std::string& log, std::string_view what) {
  const std::regex line(std::string(what) + R"(: lat (-?[0-9.]+)°, lon (-?[0-9.]+)°, a ([0-9.]+) unità)");
  std::vector<camera::OrbitCam> out;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    camera::OrbitCam c;
    c.lat = std::stod((*it)[1]) * M_PI / 180.0;
    c.lon = std::stod((*it)[2]) * M_PI / 180.0;
    c.distance = c.target_distance = std::stod((*it)[3]);
    out.push_back(c);
  }
  return out;
}

// The view a turn of the wheel comes to rest at: the first zoom at rest
// after the `after`th rest line within half a percent of `distance` (a turn's
// notches may reach the game over several frames, and a slow frame eases a
// zoom to rest at once, so a rest can come between them).
inline std::optional<camera::OrbitCam> rested(const std::string& log, std::size_t after, double distance) {
  const std::vector<camera::OrbitCam> rests = views(log, "vista ferma");
  for (std::size_t i = after; i < rests.size(); ++i)
    if (std::abs(rests[i].distance - distance) <= 0.005 * distance) return rests[i];
  return std::nullopt;
}

// Where a world point shows in a window of w x h under `cam` (the game's
// camera: a vertical field of view of 45 degrees); none behind it.
inline std::optional<std::pair<int, int>> on_screen(const camera::OrbitCam& cam, const glm::dvec3& point, unsigned w,
                                                    unsigned h) {
  const camera::CamBasis b = camera::basis(cam);
  const glm::dvec3 rel = point - camera::camera_position(cam, b);
  const double depth = glm::dot(rel, b.forward);
  if (!(depth > 1.0)) return std::nullopt;
  const glm::dvec3 side = glm::normalize(glm::cross(b.forward, b.up));
  const double f = 1.0 / std::tan(0.785398 / 2.0);
  const double x = w / 2.0 * (1.0 + glm::dot(rel, side) / depth * f * h / w);
  const double y = h / 2.0 * (1.0 - glm::dot(rel, b.up) / depth * f);
  return std::pair{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

// The other way: the direction of the sea-level point under a window
// point of w x h under `cam`; none off the planet.
inline std::optional<glm::dvec3> under_pixel(const camera::OrbitCam& cam, int px, int py, unsigned w, unsigned h) {
  const camera::CamBasis b = camera::basis(cam);
  const glm::dvec3 eye = camera::camera_position(cam, b);
  const glm::dvec3 side = glm::normalize(glm::cross(b.forward, b.up));
  const double t = std::tan(0.785398 / 2.0);
  const glm::dvec3 d = glm::normalize(b.forward + side * ((2.0 * px / w - 1.0) * t * w / h) +
                                      b.up * ((1.0 - 2.0 * py / h) * t));
  const double bb = glm::dot(eye, d), c = glm::dot(eye, eye) - camera::PLANET_RADIUS * camera::PLANET_RADIUS;
  const double disc = bb * bb - c;
  if (!(disc >= 0.0)) return std::nullopt;
  return glm::normalize(eye + (-bb - std::sqrt(disc)) * d);
}

// The capital the click founded, as the game logs it.
inline std::optional<glm::dvec3> founded(const std::string& log) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(R"(capitale fondata @ \[([-0-9.e]+), ([-0-9.e]+), ([-0-9.e]+)\])")))
    return std::nullopt;
  return glm::normalize(glm::dvec3(std::stod(m[1]), std::stod(m[2]), std::stod(m[3])));
}

}  // namespace game_steps
