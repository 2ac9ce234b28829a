// The chat card and the social panel drawn by the whole app on Mesa's
// software rasteriser over a flat scene: passive lines over the world with
// no card behind them (a fresh one bright, an old one gone), the parchment
// card with dark text and the caret while typing, and the panel with a
// player's villages unfolded and the home button above it. The pictures are
// kept for a look.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat/plugin.hpp"
#include "game/social_ui.hpp"
#include "input/plugin.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace render = engine::render;
namespace ui = engine::ui;
using protocol::ChatChannel;

constexpr unsigned W = 640, H = 400;
// The scene: a dark blue-green, as the sea reads from above.
constexpr glm::vec4 SCENE{0.05f, 0.18f, 0.22f, 1.0f};

struct Rgb {
  int r, g, b;
  int luma() const { return (r * 3 + g * 6 + b) / 10; }
};
Rgb at(const render::Image& img, float x, float y) {
  const auto p = img.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return {p[0], p[1], p[2]};
}
// Pixels in a rectangle that pass a test.
template <class F>
int count_in(const render::Image& img, ui::Rect r, F pass) {
  int n = 0;
  for (float y = std::max(r.min.y, 0.0f); y < std::min(r.max.y, float(H)); ++y)
    for (float x = std::max(r.min.x, 0.0f); x < std::min(r.max.x, float(W)); ++x) n += pass(at(img, x, y));
  return n;
}

class ChatWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {W, H}});
    app.add_plugins(ui::UiPlugin{});
    app.insert_resource(net::Settings{});
    app.add_plugins(input::InputPlugin{});
    app.init_state(game::AppState::Login);
    app.init_resource<game::Session>();
    app.insert_resource(camera::OrbitCam{});
    app.add_plugins(chat::ChatPlugin{});
    grab = kelvo::testing::grab_after(app, ui::UiPass::Draw);
    app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, render::Tonemapping::None,
                      render::Camera3d{.clear_color = SCENE});
    frames(2);
    app.world().resource_mut<engine::NextState<game::AppState>>()->set(game::AppState::InGame);
    frames(2);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) app.update(16ms);
  }
  double now() { return app.world().resource<engine::Time>()->elapsed_secs(); }
  chat::ChatUi& ui_state() { return *app.world().resource_mut<chat::ChatUi>(); }
  // The box of the first text node holding exactly this text, physical pixels.
  ui::Rect text_box(std::string_view text) {
    for (auto [t, node] : app.world().query<const ui::Text&, const ui::ComputedNode&>())
      if (t.value == text) return node.rect();
    ADD_FAILURE() << "no text " << text;
    return {};
  }
  template <class Marker>
  ui::Rect box_of() {
    for (auto [m, node] : app.world().query<const Marker&, const ui::ComputedNode&>()) return node.rect();
    ADD_FAILURE() << "no node";
    return {};
  }
  render::Image picture(std::string_view name) {
    frames(3);
    EXPECT_EQ(grab->picture.width, W);
    EXPECT_TRUE(kelvo::testing::keep_picture(grab->picture, name));
    return grab->picture;
  }

  kelvo::testing::TempDir dir_{"kelvo-chat-gui-config"};
  kelvo::testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path().string()};
  engine::App app;
  std::shared_ptr<kelvo::testing::Grab> grab;
};

TEST_F(ChatWindow, PassiveLinesFloatOverTheWorldAndTypingShowsTheCard) {
  const float t = static_cast<float>(now());
  // Ten rows: the older ones half an hour old, the newest two just in (the
  // bottom rows of the window, at full strength).
  for (int i = 0; i < 7; ++i) ui_state().push_line({fmt::format("riga vecchia {}", i), "Bea", t - 1800.0f, ChatChannel::Global});
  ui_state().push_line({"una riga di mezz'ora fa", std::nullopt, t - 1800.0f, std::nullopt});
  ui_state().push_line({"benvenuti al porto", "Ugo", t, ChatChannel::Global});
  ui_state().push_line({"ci vediamo al mercato", "Ada", t, ChatChannel::Zone});
  const render::Image passive = picture("chat-passive");
  const Rgb scene = at(passive, W - 5, 5);

  // No card: the scene shows at the card's corners (16 px from the left, 140 from the bottom).
  const ui::Rect card = box_of<chat::ChatRoot>();
  ASSERT_GT(card.size().x, 400.0f);
  EXPECT_NEAR(card.min.x, 16.0f, 0.5f);
  EXPECT_NEAR(card.max.y, H - 140.0f, 0.5f);
  for (const glm::vec2 p : {card.min + 3.0f, glm::vec2(card.max.x - 3, card.max.y - 3)})
    EXPECT_EQ(at(passive, p.x, p.y).luma(), scene.luma()) << p.x << " " << p.y;
  // The fresh line is bright over the world; the old one is gone.
  const auto bright = [](const Rgb& p) { return p.luma() > 170; };
  EXPECT_GT(count_in(passive, text_box("benvenuti al porto"), bright), 30);
  EXPECT_GT(count_in(passive, text_box("[Vicinato] Ada:"), [](const Rgb& p) { return p.g > 150 && p.g > p.r + 40; }), 15);
  EXPECT_EQ(count_in(passive, text_box("una riga di mezz'ora fa"), [&](const Rgb& p) { return p.luma() != scene.luma(); }),
            0);

  // Typing: the parchment card, every line in dark ink, the input line with its caret.
  const std::string long_line =
      "una riga lunga che non sta in una sola riga della carta e deve andare a capo senza uscire dal bordo";
  ui_state().push_line({long_line, "Bea", t, ChatChannel::Guild});
  ui_state().typing = true;
  ui_state().dirty = true;
  ui_state().input = "ciao";
  const render::Image typing = picture("chat-typing");
  const ui::Rect open_card = box_of<chat::ChatRoot>();
  EXPECT_GT(open_card.size().y, card.size().y);  // the header and the input row are laid out
  const Rgb paper = at(typing, open_card.min.x + 20, (open_card.min.y + open_card.max.y) / 2);
  EXPECT_GT(paper.luma(), 150);
  EXPECT_GT(paper.r, paper.b + 20);  // warm paper
  const auto dark = [](const Rgb& p) { return p.luma() < 110; };
  EXPECT_GT(count_in(typing, text_box("una riga di mezz'ora fa"), dark), 30);
  EXPECT_GT(count_in(typing, text_box("benvenuti al porto"), dark), 30);
  const ui::Rect input = box_of<chat::ChatInputText>();
  const std::string text = app.world().query<const ui::Text&, engine::With<chat::ChatInputText>>().single()->value;
  ASSERT_TRUE(text.starts_with("[Vicinato] ciao")) << text;
  if (text.ends_with("\u258C")) {
    // The caret: a solid dark block at the end of the line.
    const ui::Rect caret{{input.max.x - 6, input.min.y + 2}, {input.max.x, input.max.y - 2}};
    EXPECT_GT(count_in(typing, caret, dark), 10);
  }
  EXPECT_GT(count_in(typing, input, dark), 40);
  // A long line wraps inside the card.
  const ui::Rect wrapped = text_box(long_line);
  EXPECT_LE(wrapped.max.x, open_card.max.x);
  EXPECT_GT(wrapped.size().y, 20.0f);
  // The sender's label keeps its one line: wider than twice a short name's.
  EXPECT_GT(text_box("[Gilda] Bea:").size().x, 2.0f * text_box("Ugo:").size().x);
  // The header's chips and buttons.
  EXPECT_GT(text_box("Rubrica").size().x, 20.0f);
}

TEST_F(ChatWindow, TheSocialPanelWithAPlayerUnfoldedAndTheHomeButton) {
  protocol::SocialEntry ada;
  ada.name = "Ada";
  ada.online = true;
  ada.seen = protocol::LastSeen::Online;
  ada.guild = "Aquile";
  ada.population = 130;
  ada.years = 3.5;
  for (auto [name, capital] : {std::pair{"Adaia", true}, {"Colonia 12", false}}) {
    protocol::VillageEntry v;
    v.name = name;
    v.capital = capital;
    v.position = {0, 1, 0};
    v.population = capital ? 90 : 40;
    v.level = capital ? 3 : 1;
    ada.villages.push_back(v);
  }
  protocol::SocialEntry bea;
  bea.name = "Bea";
  bea.seen = protocol::LastSeen::Within7Days;
  bea.years = 0.4;
  game::SocialUi& social = *app.world().resource_mut<game::SocialUi>();
  social.players = {ada, bea};
  social.expanded = 0;
  social.open = true;
  social.away_from_home = true;
  social.dirty = true;
  app.world().resource_mut<game::Session>()->capital = glm::dvec3(0, 0, 1);
  const render::Image panel = picture("social-panel");

  const ui::Rect title = text_box("Rubrica del server");
  const ui::Rect capital = text_box("    \u2605 Adaia · 90 abitanti · liv. 3");
  const ui::Rect bea_row = text_box("\u25CB Bea");
  const ui::Rect home = box_of<chat::social::HomeBtn>();
  // The villages right under their player, before the next player.
  EXPECT_LT(title.max.y, capital.min.y);
  EXPECT_LT(capital.max.y, bea_row.min.y);
  // The home button floats at the top centre, above the panel.
  EXPECT_NEAR((home.min.x + home.max.x) / 2, W / 2.0f, 30.0f);
  EXPECT_NEAR(home.min.y, 90.0f, 1.0f);
  EXPECT_GT(home.size().x, 60.0f);
  EXPECT_GT(at(panel, W / 2.0f, (home.min.y + home.max.y) / 2).luma(), 120);
  // The panel's parchment in the middle; the world around it.
  const Rgb paper = at(panel, W / 2.0f + 150, (title.max.y + bea_row.min.y) / 2);
  EXPECT_GT(paper.luma(), 150);
  EXPECT_EQ(at(panel, 5, H - 5).luma(), at(panel, W - 5, H - 5).luma());
  EXPECT_LT(at(panel, 5, H - 5).luma(), paper.luma() - 40);
  // Bea's dim line and Ada's green one.
  EXPECT_GT(count_in(panel, text_box("\u25CF Ada"), [](const Rgb& p) { return p.g > 150 && p.g > p.r + 30; }), 10);
}

}  // namespace
