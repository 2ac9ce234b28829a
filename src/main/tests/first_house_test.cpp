// A new player's first buildings end to end, as a player builds them:
// `kelvo-dawn --sp` on a virtual X display with the camera put over the spawn
// (KELVO_START); a click on the globe a little off the territory's centre
// founds the capital;
// in the game "/place house" typed into the console puts the house's ghost
// under the pointer, which the player moves about beside the town hall,
// inside its ring of walls: it is green at many places there; a click on
// one asks the server for the site, which it puts down: the ghost goes and
// the amber construction site stands where it was. Then the villagers in the yard,
// taken with a drag, get a cereal field from the build row's key, placed the
// same way outside the walls among the trees. The game's own screenshots
// (F12) show each step, the town hall and the field from close by: a red
// ghost's hint saying why, the site's popover under the pointer, the field's
// plot under the pointer with its shed beside it. Every step waits for the
// game: a picture of a frame after its gestures, or a line of its log (a
// zoom at rest, the console open or closed, a placement ended).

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
using game_steps::Commands;
using game_steps::count;
using game_steps::Placing;
using game_steps::Under;
using game_steps::under;
constexpr unsigned W = 1280, H = 720;

// Where the founding click goes, and so where the town hall stands on screen.
constexpr int HALL_X = 620, HALL_Y = 430;

TEST(FirstHouseEndToEnd, AfterAClickedFoundingTheHousesGhostTurnsGreenBesideTheTownHallAndIsBuiltThere) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_AUTOPLACE"] = std::nullopt;
  env["KELVO_START"] = "42.5,12.5,160";
  kelvo::testing::GameRun game(
      {.args = {"--sp", "--windowed", "--preset", "low"}, .env = env, .timeout = std::chrono::seconds(480)});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  game_steps::Player p(x, game.folder() / "screenshots");

  // The house inside the ring of walls, clear of the ring on the ground under
  // them; the field outside it, where the trees stand. The field's ghost is
  // its shed, some 60 pixels beside the pointer.
  Placing house{game_steps::around(HALL_X, HALL_Y, {0.45, 0.62}, W, H)},
      field{game_steps::around(HALL_X, HALL_Y + 40, {1.3, 1.55}, W, H, false), 90, 60};
  house.survey = true;
  std::size_t gestures = 0;  // of the drag that takes the villagers
  std::size_t rests = 0;
  game_steps::ConsoleLine console;
  int founding = -1, founded = -1, hall_close = -1, house_site = -1, site_popover = -1, field_ghost = -1, field_site = -1;
  int looks = 0;
  // The wheel eases the camera in or out; the log says where it came to rest.
  double distance = 160.0;  // where the view is to come to rest
  int notches = 0;          // still to turn
  auto at_rest = [&](const std::string& log) {
    return game_steps::rested(log, rests, distance).has_value() && p.caught_up();
  };
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    if (!p.failure.empty() || log.contains("piazzamento rifiutato")) return true;
    switch (p.step) {
      case 0:
        if (!log.contains("[stato] TownHallPlacement") || !log.contains("ghost del town hall creato (fondazione)") ||
            !p.find_window())
          return false;
        // A short click on the ground a little off the territory's centre,
        // once the ghost stands there in its green (its look comes a few
        // frames after the pointer).
        if (founding < 0) {
          founding = p.look({p.to(HALL_X - 20, HALL_Y - 10), p.to(HALL_X, HALL_Y)});
          looks = 1;
          return false;
        }
        if (const auto seen = p.picture(founding); !seen) {
          return false;
        } else if (under(*seen, HALL_X, HALL_Y, 80).solid_green <= 400 && looks < 20) {
          founding = p.look();
          ++looks;
          return false;
        }
        p.act({{"click", "1"}});
        return false;
      case 1:
        // The founded capital and its rings.
        if (!log.contains("[stato] InGame") || !p.caught_up()) return false;
        founded = p.act({p.to(HALL_X, HALL_Y - 250)});
        return false;
      case 2:
        // The town hall from close by: the wheel over the middle of the
        // window, the camera's own ground point, which stays where it is.
        if (!p.caught_up()) return false;
        rests = count(log, "vista ferma: ");
        distance = 160.0 * std::exp(-0.12 * 7);
        notches = 7;
        p.act({p.to(640, 360)});
        return false;
      case 3:
      case 6:
        if (!game_steps::turn_wheel(p, notches, p.step == 3 ? "4" : "5")) return false;
        ++p.step;
        return false;
      case 4:
        if (!at_rest(log)) return false;
        hall_close = p.act({p.to(1200, 690)});
        return false;
      case 5:
        // Out again, the view as it was.
        if (!p.caught_up()) return false;
        rests = count(log, "vista ferma: ");
        distance = 160.0;
        notches = 7;
        p.act({p.to(640, 360)});
        return false;
      case 7:
        if (!at_rest(log)) return false;
        p.step = 9;
        return false;
      case 9:
        if (!console.type(p, log, "/place house")) return false;
        ++p.step;
        return false;
      case 10:
      case 11: return game_steps::search(p, house, 10, {{"click", "1"}});
      case 12:
        // The server's answer: its site puts an end to the placement. The
        // pointer on the site for its popover, until the game shows it.
        if (!log.contains("posa finita: ") || !p.caught_up()) return false;
        site_popover = p.act({p.to(house.green->first, house.green->second + 1), p.to(house.green->first, house.green->second)});
        looks = 1;
        return false;
      case 13: {
        const auto seen = p.picture(site_popover);
        if (!seen) return false;
        if (game_steps::popover_paper_about(*seen, house.green->first, house.green->second) < 2000 &&
            looks++ < game_steps::LOOKS_PER_PLACE) {
          site_popover = p.look();
          return false;
        }
        // Then off it: the site itself.
        house_site = p.act({p.to(house.green->first, house.green->second + 70)});
        return false;
      }
      case 14:
        // The villagers in the yard before the town hall taken with a drag,
        // then the build row's field (F) for them to build.
        if (!game_steps::drag(p, gestures, HALL_X - 70, HALL_Y + 30, HALL_X + 70, HALL_Y + 90)) return false;
        p.act({{"key", "f"}});
        return false;
      case 15:
      case 16:
        // On green the wheel draws the ground under the ghost nearer; the
        // ghost stays under the pointer.
        if (!game_steps::search(p, field, 15, {})) return false;
        p.failure = "the field's ghost turned green nowhere:\n" + field.seen;
        return false;
      case 17:
        if (!p.caught_up()) return false;
        rests = count(log, "vista ferma: ");
        distance = game_steps::views(log, "vista ferma").back().distance * std::exp(-0.12 * 5);
        notches = 5;
        ++p.step;
        return false;
      case 18:
        if (!game_steps::turn_wheel(p, notches, "4")) return false;
        ++p.step;
        return false;
      case 19:
        if (!at_rest(log)) return false;
        field_ghost = p.act();
        return false;
      case 20:
        if (!p.caught_up()) return false;
        p.act({{"click", "1"}});
        return false;
      case 21:
        if (count(log, "posa finita: ") < 2 || !p.caught_up()) return false;
        field_site = p.act({p.to(1200, 690)});
        return false;
      default: return p.caught_up();
    }
  });
  game_steps::keep_run(game.folder(), "first_house", r.log);
  ASSERT_TRUE(p.failure.empty()) << p.failure << "\n" << r.log;
  EXPECT_FALSE(r.log.contains("piazzamento rifiutato")) << r.log;
  // A run that never came to the house's search says where it stood.
  ASSERT_TRUE(r.done || p.step > 11) << "stuck at step " << p.step << "\n" << r.log;
  ASSERT_TRUE(house.green) << "the house's ghost turned green nowhere beside the town hall:\n" << house.seen;
  ASSERT_TRUE(r.done) << "stuck at step " << p.step << "\n" << house.seen << field.seen << r.log;
  EXPECT_TRUE(r.log.contains("capitale fondata @ [")) << r.log;
  EXPECT_FALSE(r.log.contains("KELVO_AUTOPLACE")) << r.log;

  auto keep = [&](int n, const char* name) -> std::optional<engine::render::Image> {
    auto picture = p.picture(n);
    if (!picture) return std::nullopt;
    EXPECT_EQ(picture->width, W);
    EXPECT_TRUE(kelvo::testing::keep_picture(*picture, name));
    return picture;
  };
  keep(founded, "first-house-founded");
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
  const auto green = p.picture(house.green_shot);
  ASSERT_TRUE(green);
  EXPECT_GT(hint_rows(*red), hint_rows(*green) + 12) << "no reason under the red ghost's hint\n" << house.seen;
  // Built: the ghost has gone with the placement, and the site stands there.
  // The pointer on it shows its popover beside the pointer.
  const auto popover = keep(site_popover, "first-house-site-popover");
  ASSERT_TRUE(popover);
  EXPECT_GT(game_steps::popover_paper_about(*popover, house.green->first, house.green->second, 104, 44), 2000)
      << "no popover over the site";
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
