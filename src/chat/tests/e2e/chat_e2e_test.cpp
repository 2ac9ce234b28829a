// The chat end to end, as a player uses it: a game server in this process on
// the sample world, `kelvo-dawn --spectate` watching it on a virtual X
// display, and a test client playing Bob. Until Bob founds his capital the
// spectator waits outside the game, and its automatic screenshot shows no
// chat card. Bob founds, the game starts and the spectator reaches the game;
// the screenshot key before and after Bob's line on the world channel shows
// the line appear over the world in the card's place; then the chat key,
// "/g ciao" and Enter typed with xdotool reach Bob as a world line from the
// spectator.
//
// And as a player starts the game, `kelvo-dawn --sp` founding its capital by
// itself: the chat key opens the parchment card over the world, and O opens
// the server's list of players with the player's own row.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "kelvo/testing/server_world.hpp"
#include "kelvo/testing/x_display.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::ChatChannel;
using protocol::ClientMsg;
using protocol::ServerMsg;

constexpr unsigned W = 1280, H = 720;

std::optional<engine::render::Image> picture(const fs::path& p) {
  auto image = engine::render::read_png(p);
  return image ? std::optional(std::move(*image)) : std::nullopt;
}

// Where the card's log lies with the default place (16 px from the left, 140
// from the bottom, 460 wide, its rows from 10 px inside the top of a
// 150-px log), less a margin.
struct Box {
  unsigned x0, y0, x1, y1;
};
constexpr Box LOG{30, H - 140 - 160, 470, H - 150};

// Light, near-neutral pixels: the world channel's text over the world.
int light_pixels(const engine::render::Image& img, Box b) {
  int n = 0;
  for (unsigned y = b.y0; y < b.y1; ++y)
    for (unsigned x = b.x0; x < b.x1; ++x) {
      const auto p = img.pixel_rgba8(x, y);
      n += p[0] > 110 && p[1] > 105 && p[2] > 90 && p[0] >= p[2] && std::abs(p[0] - p[1]) < 30;
    }
  return n;
}
// Warm, light pixels: the card's parchment.
int parchment_pixels(const engine::render::Image& img, Box b) {
  int n = 0;
  for (unsigned y = b.y0; y < b.y1; ++y)
    for (unsigned x = b.x0; x < b.x1; ++x) {
      const auto p = img.pixel_rgba8(x, y);
      n += p[0] > 200 && p[1] > 180 && p[2] > 130 && p[0] > p[2] + 25;
    }
  return n;
}

class ChatEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& world = kelvo::testing::server_sample_world();
    ASSERT_TRUE(world.made()) << world.made().error().chain();
    auto s = kelvo_server::run(server::in_process_config(), kelvo::testing::loopback(), std::nullopt);
    ASSERT_TRUE(s.has_value()) << s.error().chain();
    server_ = std::move(*s);
  }
  void TearDown() override { server_.reset(); }
  std::string addr() const { return fmt::format("127.0.0.1:{}", server_->local_addr.port()); }

  kelvo::testing::ServerWorldEnv world_;
  std::unique_ptr<server::ServerHandle> server_;
};

TEST_F(ChatEndToEnd, ASpectatorSeesBobsLineAndAnswersHim) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_AUTOSHOT"] = "2";
  kelvo::testing::GameRun game({.args = {"--spectate", addr(), "--windowed"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();

  auto net = kelvo::testing::ClientNet::create();
  ASSERT_TRUE(net) << net.error().chain();
  auto bob = kelvo::testing::TestClient::connect(**net, kelvo::testing::loopback(server_->local_addr.port()));
  ASSERT_TRUE(bob) << bob.error().chain();
  ASSERT_TRUE(bob->join_welcome(kelvo::testing::join_as(2, "Bob")));
  auto zone = bob->recv_until<ServerMsg::TerritoryAssigned>();
  ASSERT_TRUE(zone) << zone.error().chain();

  const fs::path shots = game.folder() / "screenshots";
  auto shot = [&](int n) { return shots / fmt::format("kelvo-{:03}.png", n); };
  int step = 0;
  std::string failure;
  std::optional<std::string> window;
  bool in_game_at_autoshot = true;
  auto fail = [&](std::string why) {
    failure = std::move(why);
    return true;
  };
  // Keys typed and the pointer moved; true when xdotool failed.
  auto press = [&](std::vector<std::vector<std::string>> commands) {
    if (auto r = x.xdotool_each(commands); !r) return fail(r.error().chain());
    return false;
  };
  // The keys of a step, after which the next one waits for the game.
  auto keys = [&](std::vector<std::vector<std::string>> commands) {
    if (press(std::move(commands))) return true;
    ++step;
    return false;
  };
  std::optional<ServerMsg::Chat> heard;
  // Bob's line reaches the spectator through the server: pictures are taken
  // until one shows it, bounded by time, the last one the test's "after".
  std::optional<engine::render::Image> before_line;
  int line_shot = 1;
  std::chrono::steady_clock::time_point line_deadline;
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    switch (step) {
      case 0: {
        // The automatic shot first, while the game has not started.
        if (!g.screenshot_complete()) return false;
        in_game_at_autoshot = g.log().contains("[stato] InGame");
        // Loaded and founded: the start conditions of the world hold, the game begins.
        if (!bob->send(ClientMsg::LoadingProgress{100})) return fail("loading report");
        if (!bob->send(ClientMsg::FoundCapital{zone->centre, 0.0f})) return fail("founding");
        ++step;
        return false;
      }
      case 1: {
        if (!g.log().contains("[stato] InGame")) return false;
        auto found = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!found || found->empty()) return false;
        window = found->substr(0, found->find('\n'));
        // Let the scene settle; keys go where the pointer is (there is no window manager).
        std::this_thread::sleep_for(2s);
        return keys({{"mousemove", "--window", *window, "900", "200"}, {"key", "F12"}});
      }
      case 2: {
        before_line = picture(shot(0));
        if (!before_line) return false;
        if (!bob->send(ClientMsg::Chat{ChatChannel::Global, "salve a tutti, benvenuti al porto", std::nullopt}))
          return fail("bob's line");
        line_deadline = std::chrono::steady_clock::now() + 60s;
        return keys({{"key", "F12"}});
      }
      case 3: {
        const auto after = picture(shot(line_shot));
        if (!after) return false;
        if (light_pixels(*after, LOG) <= light_pixels(*before_line, LOG) + 60 &&
            std::chrono::steady_clock::now() < line_deadline) {
          ++line_shot;
          return press({{"key", "F12"}});
        }
        // Keys of the frame that opens the line are not typed into it: the
        // line is given a moment to open on a slow frame.
        if (press({{"key", "Return"}})) return true;
        std::this_thread::sleep_for(2s);
        return keys({{"type", "--delay", "40", "/g ciao"}, {"key", "Return"}});
      }
      default: {
        auto m = bob->recv_until<ServerMsg::Chat>(20s);
        while (m && m->line.text != "ciao") m = bob->recv_until<ServerMsg::Chat>(20s);
        if (!m) return fail(m.error().chain());
        heard = std::move(*m);
        return true;
      }
    }
  });
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << step << "\n" << r.log;

  // The automatic shot, outside the game: no card.
  EXPECT_FALSE(in_game_at_autoshot);
  const auto autoshot = picture(game.screenshot());
  ASSERT_TRUE(autoshot);
  EXPECT_TRUE(kelvo::testing::keep_picture(*autoshot, "chat-e2e-loading"));
  const Box card{16, H - 140 - 220, 476, H - 140};
  EXPECT_LT(parchment_pixels(*autoshot, card), 200);

  const auto before = picture(shot(0)), after = picture(shot(line_shot));
  ASSERT_TRUE(before && after);
  ASSERT_EQ(after->width, W);
  EXPECT_TRUE(kelvo::testing::keep_picture(*before, "chat-e2e-before"));
  EXPECT_TRUE(kelvo::testing::keep_picture(*after, "chat-e2e-after"));
  // Bob's line: light text over the world in the card's log, no parchment behind it.
  EXPECT_GT(light_pixels(*after, LOG), light_pixels(*before, LOG) + 60)
      << light_pixels(*after, LOG) << " " << light_pixels(*before, LOG);
  EXPECT_LT(parchment_pixels(*after, card), 200);

  // The spectator's line reached Bob on the world channel, under the spectator's name.
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->line.channel, ChatChannel::Global);
  EXPECT_EQ(heard->line.from_name, "Player");
}

// Pixels of the online players' green: the name line of an online row.
int online_green_pixels(const engine::render::Image& img, Box b) {
  int n = 0;
  for (unsigned y = b.y0; y < b.y1; ++y)
    for (unsigned x = b.x0; x < b.x1; ++x) {
      const auto p = img.pixel_rgba8(x, y);
      n += p[1] > 150 && p[1] > p[0] + 50 && p[1] > p[2] + 50;
    }
  return n;
}

TEST(ChatSinglePlayer, TheCardOpensForTypingAndOShowsThePlayersList) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_AUTOPLACE"] = "1";
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path shots = game.folder() / "screenshots";
  auto shot = [&](int n) { return shots / fmt::format("kelvo-{:03}.png", n); };

  int step = 0;
  std::string failure;
  // The player's keys and clicks; true when xdotool failed.
  auto act = [&](std::vector<std::vector<std::string>> commands) {
    if (auto r = x.xdotool_each(commands); !r) {
      failure = r.error().chain();
      return true;
    }
    return false;
  };
  // Each step once the game has caught up with the one before.
  auto next = [&](std::vector<std::vector<std::string>> commands) {
    if (act(std::move(commands))) return true;
    ++step;
    return false;
  };
  // While the chat's line owns the keyboard the screenshot key is muted, as
  // every bound key is: the player moves it to the mouse's forward button.
  const std::vector<std::string> SHOT{"click", "9"};
  // The players' panel, 360 px wide in the middle of the window.
  const Box panel{W / 2 - 170, H / 2 - 40, W / 2 + 170, H / 2 + 40};
  std::optional<engine::render::Image> typing;
  int list_shot = 2;
  std::chrono::steady_clock::time_point list_deadline;
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    switch (step) {
      case 0: {
        if (!g.log().contains("[stato] InGame")) return false;
        auto found = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!found || found->empty()) return false;
        const std::string window = found->substr(0, found->find('\n'));
        // Keys go where the pointer is (there is no window manager); away from the card and the panel.
        return next({{"mousemove", "--window", window, "1100", "200"},
                     {"key", "backslash"},
                     {"type", "--delay", "30", "/bind screenshot mouseforward"},
                     {"key", "Return"}});
      }
      case 1:
        if (!g.log().contains("bind screenshot → ")) return false;
        // The world with the console shut.
        return next({{"key", "backslash"}, SHOT});
      case 2:
        if (!picture(shot(0))) return false;
        // The card opened with a line sent on it (it stays open), once the
        // server has sent the line back.
        // Keys of the frame that opens the line are not typed into it: the
        // line is given a moment to open on a slow frame.
        if (act({{"key", "Return"}})) return true;
        std::this_thread::sleep_for(2s);
        if (act({{"type", "--delay", "30", "ciao a tutti"}, {"key", "Return"}})) return true;
        std::this_thread::sleep_for(1500ms);
        return next({SHOT});
      case 3:
        typing = picture(shot(1));
        if (!typing) return false;
        // The line closed, the list asked for with O and shown once the
        // server answers: pictures until one shows it, bounded by time.
        list_deadline = std::chrono::steady_clock::now() + 60s;
        return next({{"key", "Escape"}, {"key", "o"}, SHOT});
      default: {
        const auto listed = picture(shot(list_shot));
        if (!listed) return false;
        if (parchment_pixels(*listed, panel) > parchment_pixels(*typing, panel) + 5000 ||
            std::chrono::steady_clock::now() >= list_deadline)
          return true;
        ++list_shot;
        return act({SHOT});
      }
    }
  });
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << step << "\n" << r.log;

  const char* names[] = {"chat-sp-world", "chat-sp-typing", "chat-sp-social"};
  std::vector<engine::render::Image> pictures;
  for (int i = 0; i < 3; ++i) {
    auto p = picture(shot(i < 2 ? i : list_shot));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->width, W);
    EXPECT_TRUE(kelvo::testing::keep_picture(*p, names[i]));
    pictures.push_back(std::move(*p));
  }
  // The card at its default place, 16 px from the left and 140 from the
  // bottom: parchment only while typing.
  const Box card{16, H - 140 - 200, 476, H - 140};
  const int world = parchment_pixels(pictures[0], card);
  EXPECT_GT(parchment_pixels(pictures[1], card), world + 20000) << parchment_pixels(pictures[1], card) << " " << world;
  EXPECT_LT(parchment_pixels(pictures[2], card), world + 2000) << parchment_pixels(pictures[2], card) << " " << world;
  // The panel, 360 px wide in the middle of the window, with the player's own
  // row, online.
  EXPECT_GT(parchment_pixels(pictures[2], panel), parchment_pixels(pictures[1], panel) + 5000);
  EXPECT_GT(online_green_pixels(pictures[2], panel), online_green_pixels(pictures[1], panel) + 20);
}

}  // namespace
