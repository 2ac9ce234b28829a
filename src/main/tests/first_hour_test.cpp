// A new player's first hour end to end, played through as a player plays it
// at a faster time scale and without a cheat: `kelvo-dawn --sp` on a virtual
// X display with the camera over the spawn; a click founds the capital; the
// villagers in the yard, taken with a drag, get a house from the build row's
// key (C) on a green site beside the town hall, and wait there for its wood
// and stone; a drag over the yard's left part sends one of them with a right
// click to a tree, one over its right part another to the stone vein on the
// knoll (its place on screen worked out from the world and the camera), the
// others stay on the house; the console's "/timescale 600" hurries the
// clock. The settlement panel's log line tells when the house gives room
// and when the sixth villager is born; the game's own screenshots (F12)
// show both.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "camera/orbit.hpp"
#include "kelvo/core/veins.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"
#include "x_steps.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using game_steps::W;
using game_steps::H;
using game_steps::HALL_X;
using game_steps::HALL_Y;

constexpr std::uint64_t SINGLE_PLAYER_SEED = 517194;
// Near enough that the low preset shows the knoll's vein (its rocks stand
// within some 209 units of the camera), far enough for the town hall, its
// yard and the knoll in one picture.
constexpr double START_LAT = 42.5, START_LON = 12.5, START_DISTANCE = 130.0;

// Where the stone vein nearest the spawn shows in the window of the camera
// that KELVO_START puts over the spawn, found with the game's own generator
// and seed and projected through the camera's own frame.
std::optional<std::pair<int, int>> stone_vein_on_screen(std::string& story) {
  const fs::path atlas = fs::path(KELVO_BINARY_DIR) / "test-world" / "assets" / "atlas";
  const std::optional<veins::RiverMask> mask = veins::RiverMask::load(atlas);
  const veins::VeinSampler sampler(atlas);
  const std::vector<veins::Vein> list = veins::generate(SINGLE_PLAYER_SEED, sampler, mask ? &*mask : nullptr);
  camera::OrbitCam cam;
  cam.lat = START_LAT * M_PI / 180.0;
  cam.lon = START_LON * M_PI / 180.0;
  cam.distance = cam.target_distance = START_DISTANCE;
  const glm::dvec3 spawn = camera::direction_of(cam.lat, cam.lon);
  const veins::Vein* best = nullptr;
  for (const veins::Vein& v : list)
    if (v.kind == veins::VeinKind::Stone && (!best || glm::dot(v.pos, spawn) > glm::dot(best->pos, spawn))) best = &v;
  if (!best) return std::nullopt;
  const auto ground = sampler.sample_fine(best->pos);
  const double height = ground ? std::max(0.0f, ground->height) * 7.0 / 500.0 : 0.0;
  // A little above the ground: the rocks stand on it.
  const glm::dvec3 at = best->pos * (camera::PLANET_RADIUS + height + 1.0);
  const camera::CamBasis b = camera::basis(cam);
  const glm::dvec3 eye = camera::camera_position(cam, b);
  const glm::dvec3 back = -b.forward;
  const glm::dvec3 side = glm::normalize(glm::cross(b.up, back));
  const glm::dvec3 up = glm::cross(back, side);
  const glm::dvec3 rel = at - eye;
  const double depth = glm::dot(rel, b.forward);
  story += fmt::format("stone vein {} {:.0f} units from the spawn, ground {:.1f}, depth {:.1f}\n", best->id,
                       std::acos(std::clamp(glm::dot(best->pos, spawn), -1.0, 1.0)) * camera::PLANET_RADIUS, height,
                       depth);
  if (!(depth > 1.0)) return std::nullopt;
  const double f = 1.0 / std::tan(0.785398 / 2.0);
  const double x = W / 2.0 * (1.0 + glm::dot(rel, side) / depth * f * H / W);
  const double y = H / 2.0 * (1.0 - glm::dot(rel, up) / depth * f);
  story += fmt::format("on screen at {:.0f}, {:.0f}, {:.0f} units from the camera\n", x, y, glm::length(rel));
  if (x < 0 || y < 0 || x >= W || y >= H) return std::nullopt;
  return std::pair{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

TEST(FirstHourEndToEnd, APlayersHouseIsFinishedAndTheVillageGrowsPastFiveVillagers) {
  std::string story;
  const auto vein = stone_vein_on_screen(story);
  ASSERT_TRUE(vein) << "the stone vein near the spawn is not in the start camera's window\n" << story;

  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_AUTOPLACE"] = std::nullopt;
  env["KELVO_START"] = fmt::format("{},{},{}", START_LAT, START_LON, START_DISTANCE);
  kelvo::testing::GameRun game(
      {.args = {"--sp", "--windowed", "--preset", "low"}, .env = env, .timeout = std::chrono::seconds(300)});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path shots = game.folder() / "screenshots";
  auto shot = [&](int n) { return shots / fmt::format("kelvo-{:03}.png", n); };
  const std::function<std::optional<engine::render::Image>(int)> picture = [&](int n) {
    return kelvo::testing::read_picture(shot(n));
  };

  game_steps::XSteps steps(x);
  // Beside the town hall, right of it: a click on the places at its left,
  // next to the placement's hint, is seen at times to place nothing.
  game_steps::Placing house{game_steps::around({0.58, 0.8}, HALL_Y, false)};
  std::erase_if(house.places, [](const std::pair<int, int>& p) { return p.first < HALL_X - 60; });
  game_steps::Pointer at;
  int shots_taken = 0;
  const std::function<int()> take = [&] { return shots_taken++; };
  std::size_t gestures = 0;
  int founded = -1, ordered = -1, roomy = -1, grown = -1;
  int rounds = 0;
  using game_steps::F12;
  auto mouse = [&](int px, int py) { return at.to(px, py); };
  // The yard's villagers stand on a small spiral before the town hall's
  // door: a drag over its left part takes some, one over its right part
  // others, and the one in the middle between them is left.
  auto drag = [&](int x0, int x1) {
    if (!picture(shots_taken - 1)) return false;
    const std::vector<std::vector<std::string>> hand[] = {
        {mouse(x0, HALL_Y + 30), {"mousedown", "1"}},
        {mouse((x0 + x1) / 2, HALL_Y + 60)},
        {mouse(x1, HALL_Y + 90)},
        {{"mouseup", "1"}}};
    if (gestures >= std::size(hand)) {
      gestures = 0;
      return true;
    }
    auto now = hand[gestures++];
    now.push_back(F12);
    if (auto sent = x.xdotool_each(now); !sent) steps.failure = sent.error().chain();
    take();
    return false;
  };
  // Right clicks about a point, nearest first, until the game answers one
  // with `wanted`: a player's tries at the rocks or a tree among others.
  std::vector<std::pair<int, int>> tries;
  for (int r = 0; r <= 36; r += 6)
    for (int k = 0; k < (r == 0 ? 1 : 8); ++k)
      tries.emplace_back(static_cast<int>(std::lround(r * std::cos(k * M_PI / 4))),
                         static_cast<int>(std::lround(r * std::sin(k * M_PI / 4))));
  std::size_t tried = 0, answers = 0;
  auto count = [](const std::string& log, std::string_view what) {
    std::size_t n = 0;
    for (auto p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
  };
  auto order = [&](const std::string& log, std::pair<int, int> about, std::string_view wanted) {
    const std::size_t heard = count(log, "assegno ") + count(log, "ordine di movimento");
    if (tried > 0) {
      // Each click's answer first, or a while on a slow machine.
      if (heard <= answers && Clock::now() - steps.since < std::chrono::seconds(20)) return false;
      if (count(log, wanted) > 0) {
        tried = 0;
        return true;
      }
    }
    if (tried >= tries.size()) {
      steps.failure = fmt::format("no right click about ({}, {}) was answered with \"{}\"", about.first, about.second,
                                  wanted);
      return false;
    }
    answers = heard;
    const auto [dx, dy] = tries[tried++];
    if (auto sent = x.xdotool_each({mouse(about.first + dx, about.second + dy),
                                    mouse(about.first + dx + 1, about.second + dy), {"click", "3"}});
        !sent)
      steps.failure = sent.error().chain();
    steps.since = Clock::now();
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
  // A tree among the many on the knoll's slopes, left of its stone.
  const std::pair<int, int> woods{vein->first - 60, vein->second + 10};
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    if (!steps.failure.empty() || log.contains("piazzamento rifiutato")) return true;
    switch (steps.step) {
      case 0: {
        if (!log.contains("[stato] TownHallPlacement") || !log.contains("ghost del town hall creato (fondazione)"))
          return false;
        auto window = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!window || window->empty()) return false;
        at.window = window->substr(0, window->find('\n'));
        steps.act({mouse(HALL_X - 20, HALL_Y - 10), mouse(HALL_X, HALL_Y), {"click", "1"}});
        return false;
      }
      case 1:
        if (!log.contains("[stato] InGame")) return false;
        steps.act({mouse(HALL_X, HALL_Y - 250), F12});
        founded = take();
        return false;
      case 2:
        // The whole yard, and the house for them to build.
        if (!drag(HALL_X - 70, HALL_X + 70)) return false;
        steps.act({{"key", "c"}});
        return false;
      case 3:
      case 4: {
        if (!game_steps::search(steps, house, 3, {{"click", "1"}}, at, picture, take, shots_taken)) return false;
        // Red all round: on a loaded machine the trees the founding felled
        // can reach the ghost late, so look round the hall again a few times.
        if (house.green || ++rounds >= 6) return true;
        house.tried = 0;
        house.seen += "again\n";
        steps.step = 3;
        return false;
      }
      case 5:
        // A click that a slow frame missed is clicked again, as a player
        // would who sees the ghost still there.
        if (!log.contains("posa edificio House: ") && Clock::now() - steps.since > std::chrono::seconds(10)) {
          if (auto sent = x.xdotool_each({{"click", "1"}}); !sent) steps.failure = sent.error().chain();
          steps.since = Clock::now();
          return false;
        }
        // The builders wait in the yard for wood and stone.
        if (!game_steps::placed(steps, log, 1)) return false;
        steps.act({mouse(HALL_X, HALL_Y - 250), F12});
        take();
        return false;
      case 6:
        // Those on the left to the woods.
        if (!drag(HALL_X - 70, HALL_X - 3)) return false;
        ++steps.step;
        return false;
      case 7:
        if (!order(log, woods, "(albero cliccato)")) return false;
        steps.act({F12});
        take();
        return false;
      case 8:
        // Those on the right to the stone.
        if (!drag(HALL_X + 5, HALL_X + 70)) return false;
        ++steps.step;
        return false;
      case 9:
        if (!order(log, *vein, "assegno Mining a ")) return false;
        steps.act({mouse(vein->first, vein->second + 40), F12});
        ordered = take();
        return false;
      case 10:
        // The clock hurried, as a player with the admin role may.
        if (!picture(ordered)) return false;
        steps.act({{"key", "backslash"}, {"type", "--delay", "30", "/timescale 600"}, {"key", "Return"},
                   {"key", "backslash"}, mouse(house.green->first, house.green->second + 60)});
        return false;
      case 11: {
        // The house gives room: its picture.
        const auto seen = panel(log);
        if (seen.empty() || seen.back().capacity <= 5) return false;
        steps.act({F12});
        roomy = take();
        return false;
      }
      case 12: {
        const auto seen = panel(log);
        if (seen.empty() || seen.back().population <= 5) return false;
        steps.act({F12});
        grown = take();
        return false;
      }
      default: return picture(grown).has_value();
    }
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "first_hour_stderr.log") << story << r.log;
  ASSERT_TRUE(steps.failure.empty()) << steps.failure << "\n" << story << r.log;
  ASSERT_TRUE(house.green) << "the house's ghost turned green nowhere beside the town hall:\n" << house.seen;
  ASSERT_TRUE(r.done) << "stuck at step " << steps.step << "\n" << story << r.log;
  EXPECT_FALSE(r.log.contains("/give")) << r.log;
  // Some builders were left on the house, others sent to the woods and the vein.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.log, m, std::regex(R"(posa edificio House: (\d+) costruttori)"))) << r.log;
  EXPECT_EQ(m[1], "5") << r.log;
  EXPECT_TRUE(r.log.contains("(albero cliccato)")) << r.log;
  EXPECT_TRUE(r.log.contains("assegno Mining a ")) << r.log;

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

  auto keep = [&](int n, const char* name) {
    auto p = picture(n);
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->width, W);
    EXPECT_TRUE(kelvo::testing::keep_picture(*p, name));
  };
  keep(founded, "first-hour-founded");
  keep(house.green_shot, "first-hour-house-ghost");
  keep(ordered, "first-hour-orders");
  keep(roomy, "first-hour-house-finished");
  keep(grown, "first-hour-population-6");
}

}  // namespace
