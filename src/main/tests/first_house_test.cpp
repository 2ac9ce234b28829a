// A new player's first buildings end to end, as a player builds them:
// `kelvo-dawn --sp` on a virtual X display with the camera over the spawn; a
// click on the globe a little off the territory's centre founds the capital;
// in the game "/place house" typed into the console puts the house's ghost
// under the pointer, which the player moves about beside the town hall,
// inside its ring of walls: it is green at many places there; a click on
// one asks the server for the site, which it puts down: the ghost goes and
// the amber construction site stands where it was. Then the villagers in the yard,
// taken with a drag, get a cereal field from the build row's key, placed the
// same way outside the walls among the trees. The game's own screenshots
// (F12) show each step, the town hall and the field from close by: a red
// ghost's hint saying why, the site's popover under the pointer, the field's
// plot under the pointer with its shed beside it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"
#include "x_steps.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr unsigned W = 1280, H = 720;

// Where the founding click goes, and so where the town hall stands on screen.
constexpr int HALL_X = 620, HALL_Y = 430;

// The pixels of a box about a point in a ghost's see-through green, in its
// red, and in the amber of a construction site; and the green ones inside a
// patch of that green (their eight neighbours green too): a ghost is a solid
// patch, where an owner's ring blended with the walls beside it can show the
// same green in lines a pixel or two wide.
struct Under {
  int green = 0, red = 0, amber = 0, solid_green = 0;
};
bool ghost_green(const engine::render::Image& p, int x, int y) {
  if (x < 0 || y < 0 || x >= static_cast<int>(W) || y >= static_cast<int>(H)) return false;
  const auto c = p.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  const int r = c[0], g = c[1], b = c[2];
  // The ghost's green holds more blue than any owner's green ring.
  return g > 140 && b > 70 && g > r + 60 && g > b + 40;
}
Under under(const engine::render::Image& p, int cx, int cy, int half = 36) {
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
std::vector<std::pair<int, int>> around(std::initializer_list<double> outs, int cy, bool below_open = true) {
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
  int red_shot = -1;    // the first picture of a red one
  std::string seen;     // what the ghost showed at each place tried
};

TEST(FirstHouseEndToEnd, AfterAClickedFoundingTheHousesGhostTurnsGreenBesideTheTownHallAndIsBuiltThere) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_AUTOPLACE"] = std::nullopt;
  env["KELVO_START"] = "42.5,12.5,160";
  kelvo::testing::GameRun game(
      {.args = {"--sp", "--windowed", "--preset", "low"}, .env = env, .timeout = std::chrono::seconds(480)});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path shots = game.folder() / "screenshots";
  auto shot = [&](int n) { return shots / fmt::format("kelvo-{:03}.png", n); };

  // The house inside the ring of walls, clear of the ring on the ground under
  // them; the field outside it, where the trees stand. The field's ghost is
  // its shed, some 60 pixels beside the pointer.
  Placing house{around({0.45, 0.62}, HALL_Y)}, field{around({1.3, 1.55}, HALL_Y + 40, false), 90, 60};
  house.survey = true;
  game_steps::XSteps steps(x);
  std::string id;
  int shots_taken = 0;  // F12 pictures asked for
  std::size_t gestures = 0;  // of the drag that takes the villagers
  int hall_close = -1, house_site = -1, site_popover = -1, field_ghost = -1, field_site = -1;
  const std::vector<std::string> F12{"key", "F12"}, wheel{"click", "4"}, back{"click", "5"};
  auto mouse = [&](int px, int py) {
    return std::vector<std::string>{"mousemove", "--window", id, std::to_string(px), std::to_string(py)};
  };
  auto picture = [&](int n) { return kelvo::testing::read_picture(shot(n)); };
  auto take = [&] { return shots_taken++; };
  // The wheel eases the camera in or out for a moment.
  auto eased = [&] { return Clock::now() - steps.since >= std::chrono::seconds(2); };
  // The game says when the server's site has ended a placement; a loaded
  // machine can take long over it, and past a minute the pictures tell what
  // went wrong.
  auto placed = [&](const std::string& log, std::size_t placements) {
    std::size_t n = 0;
    for (auto at = log.find("posa finita: "); at != std::string::npos; at = log.find("posa finita: ", at + 1)) ++n;
    return n >= placements || Clock::now() - steps.since >= std::chrono::seconds(60);
  };
  // Steps `first` and `first + 1` of a placement: the next place and its
  // picture, then the ghost judged there and, on green, `then`. False while
  // the game has not caught up.
  auto search = [&](Placing& p, int first, std::vector<std::vector<std::string>> then) {
    if (steps.step == first) {
      if (shots_taken > 0 && !picture(shots_taken - 1)) return false;
      if (p.tried >= p.places.size()) {
        // Surveyed: back to the first green place.
        if (p.greens.empty()) return true;
        p.green = p.greens.front();
        std::vector<std::vector<std::string>> go{mouse(p.green->first, p.green->second),
                                                 mouse(p.green->first + 1, p.green->second)};
        go.insert(go.end(), then.begin(), then.end());
        steps.act(std::move(go));
        steps.step = first + 2;
        return false;
      }
      const auto [px, py] = p.places[p.tried];
      steps.act({mouse(px, py), mouse(px + 1, py), F12});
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
    if (p.red_shot < 0 && u.red > p.enough && u.red > 4 * u.green) p.red_shot = p.shot;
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
  };
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    if (!steps.failure.empty() || log.contains("piazzamento rifiutato")) return true;
    switch (steps.step) {
      case 0: {
        if (!log.contains("[stato] TownHallPlacement") || !log.contains("ghost del town hall creato (fondazione)"))
          return false;
        auto window = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!window || window->empty()) return false;
        id = window->substr(0, window->find('\n'));
        // A short click on the ground a little off the territory's centre.
        steps.act({mouse(HALL_X - 20, HALL_Y - 10), mouse(HALL_X, HALL_Y), {"click", "1"}});
        return false;
      }
      case 1:
        // The founded capital and its rings.
        if (!log.contains("[stato] InGame")) return false;
        steps.act({mouse(HALL_X, HALL_Y - 250), F12});
        take();
        return false;
      case 2:
        // The town hall from close by: the wheel over the middle of the
        // window, the camera's own ground point, which stays where it is.
        if (!picture(0)) return false;
        steps.act({mouse(640, 360), wheel, wheel, wheel, wheel, wheel, wheel, wheel});
        return false;
      case 3:
        if (!eased()) return false;
        steps.act({mouse(1200, 690), F12});
        hall_close = take();
        return false;
      case 4:
        // Out again, the view as it was.
        if (!picture(hall_close)) return false;
        steps.act({mouse(640, 360), back, back, back, back, back, back, back});
        return false;
      case 5:
        if (!eased()) return false;
        steps.act({{"key", "backslash"}, {"type", "--delay", "30", "/place house"}, {"key", "Return"},
                   {"key", "backslash"}});
        return false;
      case 6:
      case 7: return search(house, 6, {{"click", "1"}});
      case 8:
        // The server's answer: its site puts an end to the placement.
        if (!placed(log, 1)) return false;
        // The pointer on the site, for its popover, then off it.
        steps.act({mouse(house.green->first, house.green->second), {"sleep", "1.5"}, F12, {"sleep", "1"},
                   mouse(house.green->first, house.green->second + 70), F12});
        site_popover = take();
        house_site = take();
        return false;
      case 9: {
        // The villagers in the yard before the town hall taken with a drag,
        // held as a hand holds it: each gesture waits for a picture of a
        // frame after the one before, so that a slow frame on a loaded
        // machine never reads the press, the moves and the release together.
        // Then the build row's field (F) for them to build.
        if (!picture(shots_taken - 1)) return false;
        const std::vector<std::vector<std::string>> drag[] = {
            {mouse(HALL_X - 70, HALL_Y + 30), {"mousedown", "1"}},
            {mouse(HALL_X, HALL_Y + 60)},
            {mouse(HALL_X + 70, HALL_Y + 90)},
            {{"mouseup", "1"}}};
        if (gestures < std::size(drag)) {
          auto now = drag[gestures++];
          now.push_back(F12);
          if (auto sent = x.xdotool_each(now); !sent) steps.failure = sent.error().chain();
          take();
          return false;
        }
        steps.act({{"key", "f"}});
        return false;
      }
      case 10:
      case 11:
        // On green the wheel draws the ground under the ghost nearer; the
        // ghost stays under the pointer.
        return search(field, 10, {wheel, wheel, wheel, wheel, wheel});
      case 12:
        if (!eased()) return false;
        steps.act({F12});
        field_ghost = take();
        return false;
      case 13:
        if (!picture(field_ghost)) return false;
        steps.act({{"click", "1"}});
        return false;
      case 14:
        if (!placed(log, 2)) return false;
        steps.act({mouse(1200, 690), F12});
        field_site = take();
        return false;
      default: return picture(field_site).has_value();
    }
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "first_house_stderr.log") << r.log;
  ASSERT_TRUE(steps.failure.empty()) << steps.failure << "\n" << r.log;
  EXPECT_FALSE(r.log.contains("piazzamento rifiutato")) << r.log;
  ASSERT_TRUE(house.green) << "the house's ghost turned green nowhere beside the town hall:\n" << house.seen;
  ASSERT_TRUE(r.done) << "stuck at step " << steps.step << "\n" << r.log;
  EXPECT_TRUE(r.log.contains("capitale fondata @ [")) << r.log;
  EXPECT_FALSE(r.log.contains("KELVO_AUTOPLACE")) << r.log;

  auto keep = [&](int n, const char* name) -> std::optional<engine::render::Image> {
    auto p = picture(n);
    if (!p) return std::nullopt;
    EXPECT_EQ(p->width, W);
    EXPECT_TRUE(kelvo::testing::keep_picture(*p, name));
    return p;
  };
  keep(0, "first-house-founded");
  keep(hall_close, "first-house-town-hall-close");
  // Open ground is common beside the capital: the ghost is green at a third
  // of the places at least, not at one here and there.
  EXPECT_GE(3 * house.greens.size(), house.places.size()) << house.seen;
  ASSERT_TRUE(keep(house.green_shot, "first-house-green-ghost"));
  EXPECT_TRUE(r.log.contains("posa edificio House: ")) << r.log;
  EXPECT_TRUE(r.log.contains("posa finita: ")) << r.log;
  // A red ghost says why in the hint, a line the green one has not: the
  // hint's parchment, up the column just inside its left edge, is taller.
  const auto hint_rows = [](const engine::render::Image& p) {
    int n = 0;
    for (unsigned y = H / 2; y < H; ++y) {
      const auto c = p.pixel_rgba8(24, y);
      n += c[0] > 150 && c[0] > c[2] + 30 ? 1 : 0;
    }
    return n;
  };
  const auto red = keep(house.red_shot, "first-house-red-ghost-says-why");
  ASSERT_TRUE(red) << "the house's ghost was red nowhere:\n" << house.seen;
  const auto green = picture(house.green_shot);
  ASSERT_TRUE(green);
  EXPECT_GT(hint_rows(*red), hint_rows(*green) + 12) << "no reason under the red ghost's hint";
  // Built: the ghost has gone with the placement, and the site stands there.
  // The pointer on it shows its popover beside the pointer.
  const auto popover = keep(site_popover, "first-house-site-popover");
  ASSERT_TRUE(popover);
  int paper = 0;
  for (int y = house.green->second + 16; y < house.green->second + 60; ++y)
    for (int x = house.green->first + 16; x < house.green->first + 120; ++x) {
      const auto c = popover->pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      paper += c[0] > 150 && c[0] > c[2] + 30 ? 1 : 0;
    }
  EXPECT_GT(paper, 2000) << "no popover over the site";
  const auto built = keep(house_site, "first-house-site");
  ASSERT_TRUE(built);
  const Under site = under(*built, house.green->first, house.green->second);
  EXPECT_LT(site.green, 50) << "the ghost stays";
  EXPECT_GT(site.amber, 200) << "no construction site";

  // The field, for the villagers who were taken, from close by: its ghost
  // green among the trees, then its site there, the placement over.
  ASSERT_TRUE(field.green) << "the field's ghost turned green nowhere:\n" << field.seen;
  keep(field.green_shot, "first-house-field-search");
  const auto ghost = keep(field_ghost, "first-house-field-ghost");
  ASSERT_TRUE(ghost);
  const Under shown = under(*ghost, field.green->first, field.green->second, 200);
  EXPECT_GT(shown.green, 100) << "no ghost";
  // Its plot lies on the ground under the pointer, where the shed is not.
  EXPECT_GT(under(*ghost, field.green->first, field.green->second, 20).solid_green, 400) << "no plot under the pointer";
  EXPECT_TRUE(r.log.contains("posa edificio CerealField: ")) << r.log;
  EXPECT_FALSE(r.log.contains("posa edificio CerealField: 0 costruttori")) << r.log;
  const auto sown = keep(field_site, "first-house-field-site");
  ASSERT_TRUE(sown);
  const Under shed = under(*sown, field.green->first, field.green->second, 200);
  EXPECT_GT(shown.solid_green, 20) << "no ghost";
  EXPECT_LT(4 * shed.solid_green, shown.solid_green) << "the ghost stays";
  EXPECT_GT(shed.amber, 100) << "no field site";
}

}  // namespace
