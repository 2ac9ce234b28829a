// The game's panels where a player reads them, end to end: `kelvo-dawn --sp`
// in the test world on a virtual X display founds its capital by itself
// (KELVO_AUTOPLACE) with the camera over it (KELVO_START), and xdotool plays
// as a player: a drag over the window selects the villagers, which brings up
// the unit bar and the build row, and the game's own screenshots show each
// step.
//
// In a 1280 x 720 window: the grass of the town hall's yard, beside it, is
// ground (no town hall popover over it); "C" starts placing a house, and its
// hint in the lower left corner stands above the build row instead of over
// its first button; the pointer on the House button shows its tooltip above
// the bar, clear of its buttons; the console with the command list lies
// over the bar and the hint, which show nothing through it.
//
// In an 800 x 500 window (the resolution in the settings): the bar, wrapped
// and standing left of the settlement panel, lies inside the window and
// leaves the panel as it was; the pointer on the town hall's tower, just
// above the unit bar, shows its popover above the pointer, off the bar's
// buttons; and the build row's house,
// where the chat's lines over the world lie (the card without its parchment
// spans the unit bar and the build row's first line), is the player's: the
// pointer on it shows its tooltip and no building's popover, and a quick
// click starts placing a house, whose hint stands above the bar. The house
// put down inside the walls (the hall holds no wood for it), the villagers
// are sent to a tree beside the bar with a right click: their carry labels
// ("20 Wood") lie under the panels beside them, as the world does.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <glm/vec2.hpp>

#include "ingame_hud/fit.hpp"
#include "ingame_hud/settlement_panel.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"
#include "x_steps.hpp"

namespace {

namespace fs = std::filesystem;
using kelvo::testing::read_picture;

const std::regex RIGS(R"(\[cull\] rig attivi [1-9]\d* / )");

// The house's button at 800 x 500: the build row's second button, on its
// first line, in the top half the chat card lies over (the card spans y 190
// to 360 at its place 140 above the bottom).
constexpr glm::uvec2 HOUSE{215, 330};
// Where the house may go: open ground inside the ring of walls, right of the
// build row and between the bar and the settlement panel, then above the bar.
constexpr glm::uvec2 SITES[] = {{600, 380}, {480, 300}, {620, 330}, {500, 100}, {250, 95}};
// A tree inside the ring, right of the build row and below the settlement panel.
constexpr glm::uvec2 TREE{495, 330};

// The parchment of the panels and buttons: warm and bright, which neither the
// night forest nor the console's black is.
bool parchment(const engine::render::Image& img, unsigned x, unsigned y) {
  const auto p = img.pixel_rgba8(x, y);
  return p[0] > 150 && p[0] > p[2] + 30;
}
int parchment_in(const engine::render::Image& img, unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
  int n = 0;
  for (unsigned y = y0; y < y1; ++y)
    for (unsigned x = x0; x < x1; ++x) n += parchment(img, x, y) ? 1 : 0;
  return n;
}

std::ptrdiff_t cull_reports(const std::string& log) {
  std::ptrdiff_t n = 0;
  for (std::size_t at = log.find("[cull] rig attivi"); at != std::string::npos; at = log.find("[cull] rig attivi", at + 1))
    ++n;
  return n;
}

// The game in a window of `w` x `h` on its own display, with the pictures it
// takes and the log's cull reports to pace the steps by.
struct Played {
  kelvo::testing::XDisplay x;
  kelvo::testing::GameRun game;
  std::string window;
  Played(unsigned w, unsigned h)
      : x(w, h), game({.args = {"--sp", "--windowed"}, .env = env(x)}) {}
  static std::map<std::string, std::optional<std::string>> env(const kelvo::testing::XDisplay& x) {
    auto e = x.game_env();
    e["KELVO_AUTOPLACE"] = "1";
    e["KELVO_CULL_DEBUG"] = "1";
    e["KELVO_START"] = "42.5,12.5,60";
    return e;
  }
  fs::path shot(int n) const { return game.folder() / "screenshots" / fmt::format("kelvo-{:03}.png", n); }
  // The window once the game is in the world with its units' rigs.
  bool in_world(const std::string& log) {
    if (!log.contains("[stato] InGame") || !std::regex_search(log, RIGS)) return false;
    auto found = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
    if (!found || found->empty()) return false;
    window = found->substr(0, found->find('\n'));
    return true;
  }
  // A drag from corner to corner, held as a hand holds it: each of its
  // gestures waits for two more cull reports (two seconds of frames each)
  // after the one before, so that a slow frame on a loaded machine never
  // reads the press, the moves and the release together. True once the last
  // has gone out and two reports more have passed, the selection's time to
  // bring the bar up.
  bool drag(const std::string& log, unsigned w, unsigned h) {
    if (!dragging) {
      dragging = true;
      gestures = {{{"mousemove", "--window", window, "8", "8"}, {"mousedown", "1"}},
                  {{"mousemove", "--window", window, std::to_string(w / 2), std::to_string(h / 2)}},
                  {{"mousemove", "--window", window, std::to_string(w - 8), std::to_string(h - 8)}},
                  {{"mouseup", "1"}},
                  {}};
      sent_at = cull_reports(log) - 2;
    }
    if (cull_reports(log) < sent_at + 2) return false;
    if (gestures.empty()) return true;
    if (auto r = x.xdotool_each(gestures.front()); !r) failure = r.error().chain();
    gestures.erase(gestures.begin());
    sent_at = cull_reports(log);
    return false;
  }
  bool dragging = false;
  std::vector<std::vector<std::vector<std::string>>> gestures;
  std::ptrdiff_t sent_at = 0;
  std::string failure;
  std::vector<std::string> point(unsigned px, unsigned py) const {
    return {"mousemove", "--window", window, std::to_string(px), std::to_string(py)};
  }
  // The run's log beside the build, and the pictures of its steps, of the
  // window's size, kept for a look under `names`; one missing or of another
  // size ends the list.
  std::vector<engine::render::Image> keep(const kelvo::testing::GameResult& r, const std::string& log_name,
                                          std::initializer_list<const char*> names, unsigned w, unsigned h) const {
    std::ofstream(fs::path(KELVO_BINARY_DIR) / log_name) << r.log;
    std::vector<engine::render::Image> shots;
    for (const char* name : names) {
      auto pic = read_picture(shot(static_cast<int>(shots.size())));
      EXPECT_TRUE(pic) << name;
      if (!pic) break;
      EXPECT_EQ(pic->width, w) << name;
      EXPECT_EQ(pic->height, h) << name;
      if (pic->width != w || pic->height != h) break;
      EXPECT_TRUE(kelvo::testing::keep_picture(*pic, name));
      shots.push_back(std::move(*pic));
    }
    return shots;
  }
};

TEST(HudLayoutEndToEnd, TheYardTheHintAndTheConsoleAt1280) {
  constexpr unsigned W = 1280, H = 720;
  Played p(W, H);
  ASSERT_TRUE(p.x.ready()) << p.x.ready().error().chain();
  ASSERT_TRUE(p.game.ready()) << p.game.ready().error().chain();
  game_steps::XSteps steps(p.x);
  const kelvo::testing::GameResult r = p.game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    switch (steps.step) {
      case 0:
        if (!p.in_world(log)) return false;
        ++steps.step;
        return false;
      case 1:
        if (!p.drag(log, W, H)) return !p.failure.empty();
        // Over the grass of the town hall's yard, right of the hall.
        steps.act({p.point(850, 330), {"sleep", "1"}, {"key", "F12"}});
        break;
      case 2:
        if (!read_picture(p.shot(0))) return false;
        steps.act({p.point(640, 200), {"key", "c"}, {"sleep", "1.5"}, {"key", "F12"}});
        break;
      case 3: {
        if (!read_picture(p.shot(1))) return false;
        // The pointer on the House button: its tooltip over the build row.
        const engine::ui::Rect bar = hud::cluster_rect(hud::ClusterFit{}, {W, H});
        // Past the row's "Build" label and the warehouse.
        steps.act({p.point(static_cast<unsigned>(bar.min.x) + 176, H - 22 - 49), {"sleep", "1.5"}, {"key", "F12"}});
        break;
      }
      case 4:
        if (!read_picture(p.shot(2))) return false;
        // The console owns the keys, the screenshot's among them: it moves
        // to the mouse's forward button first.
        steps.act({p.point(640, 200),
                   {"key", "backslash"},
                   {"type", "--delay", "40", "/bind screenshot mouseforward"},
                   {"key", "Return"},
                   {"type", "--delay", "40", "/help"},
                   {"key", "Return"},
                   {"sleep", "1"},
                   {"click", "9"}});
        break;
      default: return read_picture(p.shot(3)).has_value();
    }
    return !steps.failure.empty();
  });
  const auto shots = p.keep(r, "hud_layout_e2e_1280.log",
                            {"hud-e2e-yard", "hud-e2e-placing", "hud-e2e-tooltip", "hud-e2e-console"}, W, H);
  ASSERT_TRUE(steps.failure.empty() && p.failure.empty()) << steps.failure << p.failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << steps.step << "\n" << r.log;
  ASSERT_EQ(shots.size(), 4u);
  // The bar at its own size, centred at the bottom.
  const engine::ui::Rect bar = hud::cluster_rect(hud::ClusterFit{}, {W, H});
  const auto bar_x0 = static_cast<unsigned>(bar.min.x), bar_x1 = static_cast<unsigned>(bar.max.x);
  const unsigned build_top = H - 22 - 98;
  ASSERT_GT(parchment_in(shots[0], bar_x0, build_top, bar_x1, H - 22), 20000) << "the villagers are selected";

  // The yard: no popover right of and below the pointer.
  EXPECT_LT(parchment_in(shots[0], 864, 344, 980, 420), 100) << "no town hall popover over the yard's grass";

  // Placing: the hint's parchment, down the column just inside its left
  // edge, lies above the bar; none of it is left in the build row's rows.
  int hint_rows = 0, in_bar_rows = 0;
  for (unsigned y = 0; y < H; ++y) {
    if (!parchment(shots[1], 24, y)) continue;
    if (y < static_cast<unsigned>(bar.min.y)) ++hint_rows;
    if (y >= build_top) ++in_bar_rows;
  }
  EXPECT_GT(hint_rows, 30) << "the hint above the bar";
  EXPECT_EQ(in_bar_rows, 0) << "the hint over the build row's first button";

  // The tooltip above the bar, centred, where the toast's place above the
  // bar ends: its parchment where none was before.
  const float tip = hud::notice_places(hud::CommandBar{hud::CommandBar::Place{bar.min.x, bar.max.x, H - bar.min.y}},
                                       H, 120.0f)
                        .tooltip;
  const auto tip_y = static_cast<unsigned>(H - tip);
  EXPECT_GT(kelvo::testing::differing_pixels(shots[1], shots[2], W / 2 - 100, tip_y - 60, W / 2 + 100, tip_y - 4), 2000)
      << "no tooltip for the House button";

  // The console over the bar and the hint: where its text is not, nothing
  // of the panels' warm parchment shows through its black.
  int warm = 0, green = 0, all = 0;
  for (unsigned y = static_cast<unsigned>(bar.min.y); y < H - 22; ++y)
    for (unsigned x = 16; x < bar_x1; ++x) {
      const auto c = shots[3].pixel_rgba8(x, y);
      ++all;
      if (c[1] >= 150 && c[1] > c[0] + 40) {
        ++green;
        continue;
      }
      warm += c[0] > 45 && c[0] > c[2] + 8 ? 1 : 0;
    }
  EXPECT_GT(green, 500) << "the command list over the bar";
  EXPECT_LT(warm, all / 100) << "the panels show through the console";
}

TEST(HudLayoutEndToEnd, At800By500TheBarFitsBesideTheSettlementPanelAndThePopoverKeepsOffIt) {
  constexpr unsigned W = 800, H = 500;
  Played p(W, H);
  ASSERT_TRUE(p.x.ready()) << p.x.ready().error().chain();
  ASSERT_TRUE(p.game.ready()) << p.game.ready().error().chain();
  // The window the player chose on the settings screen.
  fs::create_directories(p.game.folder() / "config/kelvo/kelvo-game");
  std::ofstream(p.game.folder() / "config/kelvo/kelvo-game/settings.json")
      << R"({"graphics": {"display_mode": "Windowed", "resolution": [800, 500]}})";
  game_steps::XSteps steps(p.x);
  std::size_t sites_tried = 0;
  // The server's site ends the placement; past a minute the pictures tell what went wrong.
  const auto r_placed = [&](const std::string& log) {
    return log.contains("posa finita: ") || std::chrono::steady_clock::now() - steps.since >= std::chrono::seconds(60);
  };
  const kelvo::testing::GameResult r = p.game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    switch (steps.step) {
      case 0:
        if (!p.in_world(log)) return false;
        steps.act({p.point(300, 420), {"key", "F12"}});
        break;
      case 1:
        if (!read_picture(p.shot(0))) return false;
        ++steps.step;
        return false;
      case 2:
        if (!p.drag(log, W, H)) return !p.failure.empty();
        steps.act({p.point(300, 420), {"sleep", "1"}, {"key", "F12"}});
        break;
      case 3:
        if (!read_picture(p.shot(1))) return false;
        // On the town hall's tower, just over the unit bar's top edge.
        steps.act({p.point(345, 140), {"sleep", "1.5"}, {"key", "F12"}});
        break;
      case 4:
        if (!read_picture(p.shot(2))) return false;
        // On the house's button, in the top half of the build row, under the card.
        steps.act({p.point(HOUSE.x, HOUSE.y), {"sleep", "1.5"}, {"key", "F12"}});
        break;
      case 5:
        if (!read_picture(p.shot(3))) return false;
        // A click as quick as a hand makes it.
        steps.act({{"click", "1"}, {"sleep", "1.5"}, {"key", "F12"}});
        break;
      case 6: {
        // The house put down on open ground inside the ring, beside the bar,
        // at the first place where its ghost is green (a click on a red one
        // asks for nothing): the villagers carry the hall's goods to its site.
        if (!read_picture(p.shot(4))) return false;
        if (log.contains("posa edificio House: ")) {
          steps.step = 7;
          steps.since = std::chrono::steady_clock::now();
          return false;
        }
        if (sites_tried > 0 && std::chrono::steady_clock::now() - steps.since < std::chrono::seconds(5)) return false;
        if (sites_tried == std::size(SITES)) {
          steps.step = 7;
          return false;
        }
        const glm::uvec2 at = SITES[sites_tried++];
        if (auto sent = p.x.xdotool_each({p.point(at.x, at.y), p.point(at.x + 1, at.y), {"sleep", "1"}, {"click", "1"}});
            !sent)
          steps.failure = sent.error().chain();
        steps.since = std::chrono::steady_clock::now();
        return false;
      }
      case 7:
        // The hall holds no wood: the villagers are sent to the tree right of
        // the build row, a right click, and carry its wood.
        if (!r_placed(log)) return false;
        steps.act({p.point(TREE.x, TREE.y), p.point(TREE.x + 1, TREE.y), {"sleep", "1"}, {"click", "3"}});
        break;
      case 8:
        // Their labels while the first loads go over.
        if (std::chrono::steady_clock::now() - steps.since < std::chrono::seconds(45)) return false;
        steps.act({p.point(700, 40), {"sleep", "1"}, {"key", "F12"}});
        break;
      default: return read_picture(p.shot(5)).has_value();
    }
    return !steps.failure.empty();
  });
  // Of the window of the settings.
  const auto shots = p.keep(r, "hud_layout_e2e_800.log",
                            {"hud-e2e-800-before", "hud-e2e-800-bar", "hud-e2e-800-popover", "hud-e2e-800-on-house",
                             "hud-e2e-800-placing", "hud-e2e-800-carriers"},
                            W, H);
  ASSERT_TRUE(steps.failure.empty() && p.failure.empty()) << steps.failure << p.failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << steps.step << "\n" << r.log;
  ASSERT_EQ(shots.size(), 6u);
  // The bar as the fit places it beside the settlement panel's room (12
  // from the right, from 148 down); the panel's text about 117 high.
  namespace sp = hud::settlement_panel;
  const engine::ui::Rect panel{{W - 12.0f - sp::WIDTH, 148.0f}, {W - 12.0f, 265.0f}};
  const hud::ClusterFit fit =
      hud::fit_cluster({W, H}, engine::ui::Rect{{panel.min.x, 96.0f}, {panel.max.x, panel.min.y + sp::ROOM_HEIGHT}});
  const engine::ui::Rect bar = hud::cluster_rect(fit, {W, H});
  ASSERT_GT(parchment_in(shots[1], static_cast<unsigned>(bar.min.x) + 10, static_cast<unsigned>(bar.min.y) + 10,
                         static_cast<unsigned>(bar.max.x) - 10, static_cast<unsigned>(bar.max.y) - 10),
            20000)
      << "the villagers are selected";

  // Inside the window: nothing of the bar at its left and right edges.
  EXPECT_EQ(parchment_in(shots[1], 0, 290, 6, H), 0) << "the bar runs off the left edge";
  EXPECT_EQ(parchment_in(shots[1], W - 6, 290, W, H), 0) << "the bar runs off the right edge";
  // The settlement panel is as it was before the bar came up (below its
  // header, which may have said "not simulated" before the game started).
  const auto px0 = static_cast<unsigned>(panel.min.x) + 4, px1 = static_cast<unsigned>(panel.max.x) - 4;
  const auto py0 = static_cast<unsigned>(panel.min.y) + 24, py1 = static_cast<unsigned>(panel.max.y) - 4;
  EXPECT_LT(kelvo::testing::differing_pixels(shots[0], shots[1], px0, py0, px1, py1), (px1 - px0) * (py1 - py0) / 200)
      << "the bar over the settlement panel";

  // The popover beside the pointer, off the unit bar that stands below it:
  // it shows right of and above the pointer, and the bar's buttons stay as
  // they were.
  const float mid = (bar.min.x + bar.max.x) / 2, unit_w = 359.0f * fit.scale, unit_h = 120.0f * fit.scale;
  const auto ux0 = static_cast<unsigned>(mid - unit_w / 2) + 6, ux1 = static_cast<unsigned>(mid + unit_w / 2) - 6;
  const auto uy0 = static_cast<unsigned>(bar.min.y) + 6, uy1 = static_cast<unsigned>(bar.min.y + unit_h) - 6;
  EXPECT_GT(kelvo::testing::differing_pixels(shots[1], shots[2], 345 + 14, 140 - 14 - 50, 345 + 14 + 100, 140 - 14),
            300)
      << "no popover beside the pointer";
  EXPECT_LT(kelvo::testing::differing_pixels(shots[1], shots[2], ux0, uy0, ux1, uy1), 200)
      << "the popover over the unit bar";

  // The click on the house's button under the chat's lines started a
  // placement: its hint, down the column just inside its left edge, above the bar.
  const auto hint_rows = [&](const engine::render::Image& img) {
    int n = 0;
    for (unsigned y = 20; y < static_cast<unsigned>(bar.min.y); ++y) n += parchment(img, 24, y) ? 1 : 0;
    return n;
  };
  EXPECT_GT(hint_rows(shots[4]), hint_rows(shots[1]) + 30) << "the click on the house's button was lost";
}

}  // namespace
