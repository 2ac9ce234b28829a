// A new player's first hour end to end, played as a player plays it, from
// what the game shows and says, at a faster time scale and without a cheat:
// `kelvo-dawn --sp` on a virtual X display, the camera where the game puts
// it. The founding opens over the player's territory with the town hall's
// ghost and its rings in sight; a click founds the capital and the wheel
// brings the view down to the town hall. The villagers in the yard, taken
// with a drag, get a house from the build row's key (C) on a green site
// beside the town hall. The site, selected, tells what it lacks and marks
// the stone vein on the knoll; then every villager is sent to gather, some
// with a right click to a tree, the others to the marked vein, and the
// console's "/timescale 1500" hurries the clock. Once the stores hold what
// the house lacks, the game says that nobody builds it; the player takes
// every villager in view back to it with a right click, the house is
// finished and the sixth villager is born. Every step waits for the game:
// a picture of a frame after its gestures (F12), or a line of its log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "camera/orbit.hpp"
#include "kelvo/core/veins.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/x_display.hpp"
#include "x_steps.hpp"

namespace {

namespace fs = std::filesystem;
using game_steps::Commands;
using game_steps::count;

constexpr unsigned W = 1280, H = 720;
constexpr std::uint64_t SINGLE_PLAYER_SEED = 517194;
// Wheel notches down to the town hall from the founding's view: to some 130
// units (the log says where the view comes to rest), near enough for the
// yard's villagers and the knoll in one picture.
constexpr int NOTCHES = 9;
// Frames a right click is given for its answer in the log before the next
// try; rounds of tries about a point before the run gives up.
constexpr int ANSWER_FRAMES = 12;
constexpr int ROUNDS = 3;

// The test world's ground: heights in game units (7 / 500 of the atlas's
// metres), and the stone vein nearest to a point.
struct World {
  fs::path atlas = fs::path(KELVO_BINARY_DIR) / "test-world" / "assets" / "atlas";
  veins::VeinSampler sampler{atlas};
  std::vector<veins::Vein> list;
  World() {
    const std::optional<veins::RiverMask> mask = veins::RiverMask::load(atlas);
    list = veins::generate(SINGLE_PLAYER_SEED, sampler, mask ? &*mask : nullptr);
  }
  double ground(const glm::dvec3& dir) const {
    const auto g = sampler.sample_fine(dir);
    return g ? std::max(0.0f, g->height) * 7.0 / 500.0 : 0.0;
  }
  glm::dvec3 on_ground(const glm::dvec3& dir, double above = 0.0) const {
    return glm::normalize(dir) * (camera::PLANET_RADIUS + ground(dir) + above);
  }
  const veins::Vein* stone_near(const glm::dvec3& at) const {
    const veins::Vein* best = nullptr;
    for (const veins::Vein& v : list)
      if (v.kind == veins::VeinKind::Stone && (!best || glm::dot(v.pos, at) > glm::dot(best->pos, at))) best = &v;
    return best;
  }
};

// The marker over a vein: its light blue letters and arrow, counted in a
// box above the point it marks.
int marker_ink(const engine::render::Image& p, std::pair<int, int> at) {
  int n = 0;
  for (int y = std::max(0, at.second - 60); y < std::min<int>(H, at.second + 6); ++y)
    for (int x = std::max(0, at.first - 90); x < std::min<int>(W, at.first + 90); ++x) {
      const auto c = p.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      n += c[2] > 200 && c[1] > 180 && c[0] < c[2] - 40 ? 1 : 0;
    }
  return n;
}

TEST(FirstHourEndToEnd, APlayersHouseIsFinishedAndTheVillageGrowsPastFiveVillagers) {
  // The test world's veins, worked out while the game starts.
  std::future<std::unique_ptr<World>> worked_out =
      std::async(std::launch::async, [] { return std::make_unique<World>(); });
  std::unique_ptr<World> known;
  // Where the player founds: the ground some 12 units south and 3 west of
  // the spawn (under the window point 620, 430 of a camera 130 units over
  // it), where earlier runs found a house site beside the town hall.
  camera::OrbitCam over_spawn;
  over_spawn.lat = 42.5 * M_PI / 180.0;
  over_spawn.lon = 12.5 * M_PI / 180.0;
  over_spawn.distance = over_spawn.target_distance = 130.0;
  const std::optional<glm::dvec3> site = game_steps::under_pixel(over_spawn, 620, 430, W, H);
  ASSERT_TRUE(site);
  const glm::dvec3 SITE = *site;
  std::string story;

  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_AUTOPLACE"] = std::nullopt;
  env["KELVO_START"] = std::nullopt;
  kelvo::testing::GameRun game(
      {.args = {"--sp", "--windowed", "--preset", "low"}, .env = env, .timeout = std::chrono::seconds(480)});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  game_steps::Player p(x, game.folder() / "screenshots");

  // What the run learns from the game as it goes.
  camera::OrbitCam cam;
  std::pair<int, int> hall{0, 0}, vein{0, 0}, woods{0, 0}, founding_at{0, 0};
  glm::dvec3 capital{0.0};
  game_steps::Placing house;
  std::size_t gestures = 0;
  int framed_shot = -1, founding = -1, founded = -1, path = -1, nobody_popover = -1, nobody_info = -1, roomy = -1, grown = -1;
  int shot = -1, clicks = 0, looks = 0, frames = 0;
  game_steps::ConsoleLine console;
  std::size_t heard = 0, rests = 0;
  double expected = 0.0;
  int notches = 0;

  // The answers to right clicks: an order, a walk or a refusal.
  auto answers = [](const std::string& log) {
    return count(log, "kelvo_game::game::units: assegno ") + count(log, "ordine di movimento") +
           count(log, "nessun ordine: ");
  };
  // Right clicks about a point, nearest first: a player's tries at the rocks
  // or a tree among others. With `popover` each try waits for the popover of
  // what the pointer rests on first, as a player reads it before clicking.
  std::vector<std::pair<int, int>> tries;
  for (int r = 0; r <= 24; r += 6)
    for (int k = 0; k < (r == 0 ? 1 : 8); ++k)
      tries.emplace_back(static_cast<int>(std::lround(r * std::cos(k * M_PI / 4))),
                         static_cast<int>(std::lround(r * std::sin(k * M_PI / 4))));
  std::size_t tried = 0;
  int round = 0;
  std::optional<std::size_t> wanted_before;  // the wanted answers before the first try
  enum class Try { Move, Click, Answer } phase = Try::Move;
  auto right_click = [&](const std::string& log, std::pair<int, int> about, bool popover, std::string_view wanted) {
    if (!p.caught_up()) return false;
    if (!wanted_before) wanted_before = count(log, wanted);
    // The wanted order, whenever it comes: a late answer to an earlier try
    // counts too, and no later click undoes it.
    if (count(log, wanted) > *wanted_before) {
      tried = 0;
      round = 0;
      wanted_before.reset();
      phase = Try::Move;
      return true;
    }
    if (phase == Try::Answer) {
      // A click the game has not answered within some frames (one taken
      // for a drag, or pressed over a panel) is not judged on one frame:
      // the next try, aimed again.
      if (answers(log) <= heard && looks < ANSWER_FRAMES) {
        p.look();
        ++looks;
        return false;
      }
      phase = Try::Move;
    }
    if (tried >= tries.size()) {
      // Every place about the point tried: the round again, as a player
      // clicks on until the game answers, a few times.
      if (++round >= ROUNDS) {
        p.failure =
            fmt::format("no right click about ({}, {}) was answered with \"{}\"", about.first, about.second, wanted);
        return false;
      }
      tried = 0;
    }
    const int px = about.first + tries[tried].first, py = about.second + tries[tried].second;
    if (phase == Try::Move) {
      shot = p.look({p.to(px, py), p.to(px + 1, py)});
      looks = 1;
      phase = Try::Click;
      return false;
    }
    // The popover by the pointer says the game sees what it rests on.
    const auto seen = p.picture(shot);
    if (popover && game_steps::popover_paper_about(*seen, px + 1, py, 60, 30) < 600) {
      if (looks < game_steps::LOOKS_PER_PLACE) {
        shot = p.look();
        ++looks;
      } else {
        ++tried;
        phase = Try::Move;
      }
      return false;
    }
    heard = answers(log);
    ++tried;
    p.look({{"click", "3"}});
    looks = 1;
    phase = Try::Answer;
    return false;
  };
  // The settlement panel's line: the population and the room for it.
  const std::regex PANEL(R"(\[insediamento\] Population (\d+) / (\d+) \(tempo di gioco (\d+) s\))");
  struct Seen {
    unsigned population = 0, capacity = 0;
    double time = 0.0;
  };
  auto panel = [&](const std::string& log) {
    std::vector<Seen> out;
    for (std::sregex_iterator it(log.begin(), log.end(), PANEL), end; it != end; ++it)
      out.push_back({static_cast<unsigned>(std::stoul((*it)[1])), static_cast<unsigned>(std::stoul((*it)[2])),
                     std::stod((*it)[3])});
    return out;
  };
  // The house's wood and stone both in store, and nobody building it.
  const std::string WAITS = "il cantiere House aspetta costruttori (in magazzino: Wood 40 di 40, Stone 10 di 10;";

  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    if (!p.failure.empty() || log.contains("piazzamento rifiutato")) return true;
    switch (p.step) {
      case 0: {
        // The founding's first view, the pointer on the globe for the ghost,
        // where the player founds: a little south of the territory's centre,
        // on the open ground beside which a house finds a site.
        if (!log.contains("[stato] TownHallPlacement") || !log.contains("ghost del town hall creato (fondazione)") ||
            game_steps::views(log, "inquadro il territorio").empty() || !p.find_window())
          return false;
        // The player looks at the territory drawn whole before pointing: the
        // ground under the pointer is met on the heights of the chunks in,
        // and a click while the near ones still come founds the capital some
        // ten units off, where the house's places about it fall under the
        // HUD. A picture of a frame after the framing first, so that its
        // "in costruzione" is in the log.
        if (framed_shot < 0) {
          framed_shot = p.look();
          return false;
        }
        if (!p.caught_up() || !game_steps::view_complete(log)) return false;
        const auto site = game_steps::on_screen(game_steps::views(log, "inquadro il territorio").back(),
                                                SITE * camera::PLANET_RADIUS, W, H);
        if (!site) {
          p.failure = "the founding's site is not in its view";
          return false;
        }
        founding_at = *site;
        founding = p.act({p.to(site->first, site->second + 1), p.to(site->first, site->second)});
        looks = 1;
        return false;
      }
      case 1: {
        // Once the ghost stands there in its green, a click founds the
        // capital: the ghost's look comes a few frames after its model.
        const auto seen = p.picture(founding);
        if (!seen) return false;
        if (game_steps::under(*seen, founding_at.first, founding_at.second, 80).solid_green <= 400 && looks < 20) {
          founding = p.look();
          ++looks;
          return false;
        }
        p.act({{"click", "1"}});
        return false;
      }
      case 2: {
        if (!log.contains("[stato] InGame")) return false;
        const auto c = game_steps::founded(log);
        if (!c) return false;
        capital = *c;
        // The wheel over the middle, the view's own ground point, which stays
        // where it is: the camera comes down towards the town hall.
        rests = count(log, "vista ferma: ");
        expected = game_steps::views(log, "inquadro il territorio").back().distance * std::exp(-0.12 * NOTCHES);
        p.act({p.to(W / 2, H / 2)});
        notches = NOTCHES;
        return false;
      }
      case 3:
        if (!game_steps::turn_wheel(p, notches, "4")) return false;
        ++p.step;
        return false;
      case 4: {
        // The zoom at rest, where the log says it is.
        const auto rest = game_steps::rested(log, rests, expected);
        if (!rest || !p.caught_up()) return false;
        cam = *rest;
        if (!known) known = worked_out.get();
        const World& world = *known;
        const auto h = game_steps::on_screen(cam, world.on_ground(capital), W, H);
        const veins::Vein* stone = world.stone_near(capital);
        const auto v = stone ? game_steps::on_screen(cam, world.on_ground(stone->pos, 0.5), W, H) : std::nullopt;
        story += fmt::format("view {:.7f}, {:.7f}, {:.1f}; town hall on screen at {}, {}\n", cam.lat * 180.0 / M_PI,
                             cam.lon * 180.0 / M_PI, cam.distance, h ? h->first : -1, h ? h->second : -1);
        if (!h || !v) {
          p.failure = "the town hall or the stone vein is not in the view\n" + story;
          return false;
        }
        hall = *h;
        vein = *v;
        story += fmt::format("stone vein {} {:.0f} units from the town hall, on screen at {}, {}\n", stone->id,
                             std::acos(std::clamp(glm::dot(stone->pos, capital), -1.0, 1.0)) * camera::PLANET_RADIUS,
                             vein.first, vein.second);
        // A tree among the many on the knoll's slopes, left of its stone.
        woods = {vein.first - 60, vein.second + 10};
        // Beside the town hall, right of it: a click on the places at its
        // left, next to the placement's hint, is seen at times to place nothing.
        house.places = game_steps::around(hall.first, hall.second, {0.58, 0.8}, W, H, false);
        std::erase_if(house.places, [&](const std::pair<int, int>& q) { return q.first < hall.first - 40; });
        founded = p.act({p.to(hall.first, hall.second - 250)});
        return false;
      }
      case 5:
        // The whole yard, and the house for them to build.
        if (!game_steps::drag(p, gestures, hall.first - 90, hall.second + 10, hall.first + 90, hall.second + 110))
          return false;
        p.act({{"key", "c"}});
        return false;
      case 6:
      case 7:
        if (!game_steps::search(p, house, 6, {{"click", "1"}})) return false;
        p.failure = "the house's ghost turned green nowhere beside the town hall:\n" + house.seen;
        return false;
      case 8:
        // The server's site ends the placement. A click that found no
        // placement in its frame is given again, as a player would who
        // sees the ghost still there.
        if (!p.caught_up()) return false;
        if (!log.contains("posa edificio House: ")) {
          if (frames < game_steps::LOOKS_PER_PLACE) {
            p.look();
            ++frames;
            return false;
          }
          if (++clicks > 3) p.failure = "three clicks on the green ghost placed nothing";
          p.look({{"click", "1"}});
          frames = 0;
          return false;
        }
        if (!log.contains("posa finita: ")) return false;
        // The site under the pointer: its popover.
        shot = p.act({p.to(house.green->first, house.green->second + 1), p.to(house.green->first, house.green->second)});
        looks = 1;
        return false;
      case 9: {
        // Selected, it tells what it lacks, and the marker shows the way to
        // the stone. The click waits for the site's popover: the game sees
        // the pointer on it.
        const auto seen = p.picture(shot);
        if (!seen) return false;
        if (game_steps::popover_paper_about(*seen, house.green->first, house.green->second) < 1500 &&
            ++looks < game_steps::LOOKS_PER_PLACE) {
          shot = p.look();
          return false;
        }
        p.act({{"click", "1"}});
        frames = 0;
        return false;
      }
      case 10:
        if (!p.caught_up()) return false;
        if (!log.contains("[vene] segnata la vena di Stone")) {
          // A click the game has not taken in some frames is given again.
          if (++frames % (2 * game_steps::LOOKS_PER_PLACE) == 0) {
            if (frames > 6 * game_steps::LOOKS_PER_PLACE) p.failure = "three clicks on the site marked no vein";
            p.look({{"click", "1"}});
          } else {
            p.look();
          }
          return false;
        }
        path = p.act({p.to(hall.first, hall.second - 250)});
        return false;
      case 11:
        // Every villager goes to gather: those on the yard's left to the
        // woods, the rest (the middle one with them) to the stone.
        if (!game_steps::drag(p, gestures, hall.first - 90, hall.second + 10, hall.first + 1, hall.second + 110))
          return false;
        ++p.step;
        return false;
      case 12:
        if (!right_click(log, woods, false, "(albero cliccato)")) return false;
        ++p.step;
        return false;
      case 13:
        if (!game_steps::drag(p, gestures, hall.first + 1, hall.second + 10, hall.first + 90, hall.second + 110))
          return false;
        ++p.step;
        return false;
      case 14:
        if (!right_click(log, vein, true, "assegno Mining a ")) return false;
        // The clock hurried, as a player with the admin role may, the
        // pointer off the world's things.
        p.send({p.to(hall.first, hall.second - 250)});
        ++p.step;
        return false;
      case 15:
        if (!console.type(p, log, "/timescale 1500", "\u2192 /clock")) return false;
        p.step = 18;
        return false;
      case 18:
        // Everything the house lacks lies in the town hall, and the game
        // says that nobody builds it: the pointer on the site for its words.
        if (!log.contains(WAITS)) return false;
        nobody_popover =
            p.act({p.to(house.green->first, house.green->second + 1), p.to(house.green->first, house.green->second)});
        return false;
      case 19:
        if (!p.caught_up()) return false;
        p.look({{"click", "1"}});
        ++p.step;
        return false;
      case 20:
        if (!p.caught_up()) return false;
        nobody_info = p.act({p.to(hall.first, hall.second - 250)});
        return false;
      case 21:
        // Every villager in view taken back, then the right click on the site.
        if (!game_steps::drag(p, gestures, 60, 110, 1000, 560)) return false;
        ++p.step;
        return false;
      case 22:
        if (!right_click(log, *house.green, true, "(cantiere cliccato)")) return false;
        ++p.step;
        return false;
      case 23: {
        // The house gives room: its picture.
        const auto seen = panel(log);
        if (seen.empty() || seen.back().capacity <= 5 || !p.caught_up()) return false;
        roomy = p.act();
        return false;
      }
      case 24: {
        const auto seen = panel(log);
        if (seen.empty() || seen.back().population <= 5 || !p.caught_up()) return false;
        grown = p.act();
        return false;
      }
      default: return p.caught_up();
    }
  });
  game_steps::keep_run(game.folder(), "first_hour", story + r.log);
  ASSERT_TRUE(p.failure.empty()) << p.failure << "\n" << story << house.seen << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << p.step << "\n" << story << house.seen << r.log;
  EXPECT_FALSE(r.log.contains("/give")) << r.log;
  EXPECT_FALSE(r.log.contains("KELVO_AUTOPLACE")) << r.log;

  auto keep = [&](int n, const char* name) -> std::optional<engine::render::Image> {
    auto picture = p.picture(n);
    EXPECT_TRUE(picture) << name;
    if (!picture) return std::nullopt;
    EXPECT_EQ(picture->width, W);
    EXPECT_TRUE(kelvo::testing::keep_picture(*picture, name));
    return picture;
  };
  // The founding opens over the territory: the ghost under the pointer in
  // the middle, green on land, a town hall of some size, not a speck on a
  // globe.
  const auto first = keep(founding, "first-hour-founding-view");
  ASSERT_TRUE(first);
  const game_steps::Under ghost = game_steps::under(*first, founding_at.first, founding_at.second, 80);
  EXPECT_GT(ghost.solid_green, 400) << "no ghost of a town hall in the founding's first view";
  const auto over = game_steps::views(r.log, "inquadro il territorio");
  ASSERT_FALSE(over.empty());
  EXPECT_LT(over.front().distance, 1000.0);
  keep(founded, "first-hour-founded");
  keep(house.green_shot, "first-hour-house-ghost");

  // All five builders on the house, then every one of them sent to gather.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.log, m, std::regex(R"(posa edificio House: (\d+) costruttori)"))) << r.log;
  EXPECT_EQ(m[1], "5") << r.log;
  unsigned gatherers = 0;
  const std::regex GATHER(R"(assegno (Wood Cutting|Mining) a (\d+) unità)");
  for (std::sregex_iterator it(r.log.begin(), r.log.end(), GATHER), end; it != end; ++it)
    gatherers += static_cast<unsigned>(std::stoul((*it)[2]));
  EXPECT_GE(gatherers, 5u) << "a villager was left on the house";

  // The way to the stone: the selected site's marker over the knoll's vein.
  const auto marked = keep(path, "first-hour-path-to-the-stone");
  ASSERT_TRUE(marked);
  EXPECT_GT(marker_ink(*marked, vein), 40) << "no marker over the stone vein at " << vein.first << ", " << vein.second;

  // Nobody builds: the site says so under the pointer and in its info, and
  // the settlement panel names it; then the builders came back.
  const auto words = keep(nobody_popover, "first-hour-no-builders-popover");
  ASSERT_TRUE(words);
  EXPECT_GT(game_steps::popover_paper_about(*words, house.green->first, house.green->second, 200, 70), 6000)
      << "the site's popover has not its four lines";
  keep(nobody_info, "first-hour-no-builders-info");
  const std::size_t waited = r.log.find(WAITS), rebuilt = r.log.find("(cantiere cliccato)", waited);
  EXPECT_NE(waited, std::string::npos) << r.log;
  EXPECT_NE(rebuilt, std::string::npos) << "the builders were not taken back to the house\n" << r.log;

  const auto seen = panel(r.log);
  ASSERT_FALSE(seen.empty()) << r.log;
  const Seen start = seen.front();
  EXPECT_EQ(start.population, 5u);
  EXPECT_EQ(start.capacity, 5u);
  const auto room = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.capacity > 5; });
  const auto more = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.population > 5; });
  ASSERT_NE(room, seen.end()) << r.log;
  ASSERT_NE(more, seen.end()) << r.log;
  // Within the first hour of play at the default speed: 60 game seconds a
  // second, from the founding.
  EXPECT_LE(more->time - start.time, 3600.0 * 60.0) << r.log;
  RecordProperty("house_done_game_secs", fmt::format("{:.0f}", room->time - start.time));
  RecordProperty("grown_game_secs", fmt::format("{:.0f}", more->time - start.time));
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "first_hour_times.txt")
      << fmt::format("house {:.0f} s, population {} at {:.0f} s after the founding\n", room->time - start.time,
                     more->population, more->time - start.time);
  keep(roomy, "first-hour-house-finished");
  keep(grown, "first-hour-population-6");
}

}  // namespace
