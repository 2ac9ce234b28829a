// The front-end screens drawn by the software rasteriser at 1280 x 720 (SDL's
// offscreen driver), as a player sees them: each screen kept as a PNG in the
// build folder for review, and checked where a fault would show: the
// backdrop darkening the corners, the panel's rounded corners, a themed
// button's hover and pressed looks under the pointer, the danger button's
// red, the disabled button that does not react, the sharp QR modules.

#include <gtest/gtest.h>

#include <cstring>

#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "screens/loading.hpp"
#include "screens/login.hpp"
#include "screens/menu.hpp"
#include "screens/qr.hpp"
#include "screens/servers.hpp"

namespace {

namespace ui = engine::ui;
namespace render = engine::render;
using game::AppState;
using UpdateStatus = update_check::UpdateStatus;
using namespace std::chrono_literals;

constexpr unsigned W = 1280, H = 720;

glm::vec2 mid(const ui::Rect& r) { return (r.min + r.max) * 0.5f; }

using kelvo::testing::push_mouse_button;
using kelvo::testing::push_mouse_motion;

class ScreensWindow : public ::testing::Test {
 protected:
  ScreensWindow() {
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    commands_ = std::move(cmd_rx);
    events_ = std::move(ev_tx);
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {W, H}});
    app.add_plugins(ui::UiPlugin{});
    grab = kelvo::testing::grab_after(app, ui::UiPass::Draw);
    app.init_state(AppState::Connecting);
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    app.insert_resource(net::Settings{});
    app.init_resource<net::Account>();
    app.init_resource<game::Session>();
    app.init_resource<UpdateStatus>();
    app.init_resource<game::update::Modal>();
    app.init_resource<game::veins::VeinRegistry>();
    // The login screen stays on the view the test gives it: no attempt starts.
    app.world().resource_mut<net::Account>()->login.v = net::LoginState::Requesting{};
    app.add_plugins(game::login::LoginPlugin{game::login::Browser{[](std::string_view) { return kelvo::Result<void>{}; }}},
                    menu::MenuPlugin{}, game::servers::ServerListPlugin{}, game::loading::LoadingPlugin{});
    // What the screens go over in the game: a light, even picture, so the
    // backdrop's darkening shows.
    app.world().spawn(ui::Node{.position_type = ui::PositionType::Absolute, .left = ui::px(0), .top = ui::px(0),
                               .width = ui::percent(100), .height = ui::percent(100)},
                      ui::BackgroundColor{ui::Color::srgb(0.55f, 0.62f, 0.7f)}, ui::GlobalZIndex{-1000},
                      ui::Pickable::ignore());
  }

  engine::World& world() { return app.world(); }
  template <class T>
  T& res() {
    return *app.world().resource_mut<T>();
  }
  void go(AppState s) {
    res<engine::NextState<AppState>>().set(s);
    app.update(16ms);
  }
  render::Image frame(int frames = 3) {
    for (int i = 0; i < frames; ++i) app.update(16ms);
    EXPECT_EQ(grab->picture.width, W);
    return grab->picture;
  }
  render::Image keep(const char* name, int frames = 3) {
    render::Image img = frame(frames);
    auto kept = render::write_png(std::filesystem::path(KELVO_BINARY_DIR) / fmt::format("screen-{}.png", name), img);
    EXPECT_TRUE(kept) << kept.error().chain();
    return img;
  }
  ui::Rect rect_of_text(std::string_view text) {
    for (auto [t, node] : world().query<const ui::Text&, const ui::ComputedNode&>())
      if (t.value == text) return node.rect();
    ADD_FAILURE() << "no text " << text;
    return {};
  }
  // The button whose label is `text` (its parent).
  engine::Entity button(std::string_view text) {
    for (auto [e, t] : world().query<engine::Entity, const ui::Text&>())
      if (t.value == text) return world().get<engine::Parent>(e)->entity;
    ADD_FAILURE() << "no button " << text;
    return {};
  }
  ui::Rect rect_of(engine::Entity e) { return world().get<ui::ComputedNode>(e)->rect(); }
  engine::Entity panel() {
    for (engine::Entity r : world().query<engine::Entity, engine::With<menu::MenuUi>>())
      return world().get<engine::Children>(r)->list.at(1);
    return {};
  }
  static float luma(const render::Image& img, float x, float y) {
    return kelvo::testing::luma(img, static_cast<int>(x), static_cast<int>(y));
  }
  static std::array<std::uint8_t, 4> at(const render::Image& img, float x, float y) {
    return img.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  }

  kelvo::testing::TempDir dir{"kelvo-screens-gui"};
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  engine::App app;
  std::shared_ptr<kelvo::testing::Grab> grab;

 private:
  rt::Receiver<net::NetCommand> commands_;
  rt::Sender<net::NetEvent> events_;
};

TEST_F(ScreensWindow, ConnectingScreenBackdropAndPanelCorners) {
  const render::Image img = keep("connecting");
  // The vignette: the corners darker than the middle of an edge, and that
  // darker than near the centre (outside the panel).
  const ui::Rect p = rect_of(panel());
  EXPECT_LT(luma(img, 3, 3), luma(img, W / 2.0f, 6) - 15);
  EXPECT_LT(luma(img, W / 2.0f, 6), luma(img, p.min.x - 40, H / 2.0f) + 1);
  // Rounded corners: the panel's very corner shows what is behind it, a few
  // pixels in along the diagonal it is paper.
  const float behind = luma(img, p.min.x - 3, p.min.y - 3);
  EXPECT_NEAR(luma(img, p.min.x + 1, p.min.y + 1), behind, 12);
  EXPECT_GT(luma(img, p.min.x + 14, p.min.y + 14), 180);
  EXPECT_GT(luma(img, mid(p).x, p.max.y - 8), 180);
  const ui::Rect title = rect_of_text("Connecting…");
  EXPECT_GT(title.size().y, 20);
  EXPECT_LT(title.max.y, rect_of_text("Handshake and authentication in progress.").min.y);
}

TEST_F(ScreensWindow, MainMenuButtonsUnderThePointer) {
  res<UpdateStatus>() = UpdateStatus{UpdateStatus::Available{"0.4.0", std::nullopt, std::nullopt}};
  res<net::Account>().stored = net::StoredAccount{"tok", "ada"};
  res<game::Session>().last_error = "server pieno";
  go(AppState::MainMenu);
  const render::Image rest = keep("main-menu-update-hint-failure");
  const ui::Rect settings = rect_of(button("Settings"));
  const ui::Rect quit = rect_of(button("Quit game"));
  EXPECT_NEAR(settings.size().y, 46.0f, 0.5f);
  // Danger: reddish at rest, against a plain button at the same place.
  const auto plain = at(rest, settings.min.x + 20, mid(settings).y);
  const auto danger = at(rest, quit.min.x + 20, mid(quit).y);
  EXPECT_GT(danger[0] - danger[2], plain[0] - plain[2] + 20) << "danger tint";
  // The pointer over "Settings": the hover tint brightens its paper.
  push_mouse_motion(static_cast<int>(mid(settings).x), static_cast<int>(mid(settings).y));
  const render::Image hovered = keep("main-menu-hover");
  EXPECT_GT(luma(hovered, settings.min.x + 20, mid(settings).y), luma(rest, settings.min.x + 20, mid(settings).y) + 3);
  EXPECT_EQ(*world().get<ui::Interaction>(button("Settings")), ui::Interaction::Hovered);
  // Pressed: the sunken skin, its rim dark along the top, light along the bottom.
  push_mouse_button(static_cast<int>(mid(settings).x), static_cast<int>(mid(settings).y), true);
  const render::Image pressed = keep("main-menu-pressed", 1);
  const float top = settings.min.y + 2, bottom = settings.max.y - 3, x = mid(settings).x;
  EXPECT_LT(luma(pressed, x, top), luma(hovered, x, top) - 20) << "top rim";
  EXPECT_GT(luma(pressed, x, bottom), luma(hovered, x, bottom) + 10) << "bottom rim";
  push_mouse_button(static_cast<int>(mid(settings).x), static_cast<int>(mid(settings).y), false);
  push_mouse_motion(2, 2);
  frame();
}

// The lines start-up leaves when it could not use identity.key or read
// settings.json: in the panel, wrapped to its width, above the buttons.
TEST_F(ScreensWindow, MainMenuWithTheStartUpNotices) {
  app.insert_resource(net::IdentityNotice{std::nullopt});
  app.insert_resource(net::SettingsNotice{"Permission denied"});
  go(AppState::MainMenu);
  keep("main-menu-start-up-notices");
  const ui::Rect p = rect_of(panel());
  const ui::Rect first = rect_of(button("Single Player"));
  for (const std::string& line : {menu::identity_line(net::IdentityNotice{std::nullopt}),
                                  menu::settings_line(net::SettingsNotice{"Permission denied"})}) {
    SCOPED_TRACE(line);
    const ui::Rect r = rect_of_text(line);
    EXPECT_GE(r.min.x, p.min.x);
    EXPECT_LE(r.max.x, p.max.x);
    EXPECT_GT(r.size().y, 20) << "wrapped onto more than one line";
    EXPECT_LT(r.max.y, first.min.y);
  }
}

TEST_F(ScreensWindow, TheDisabledMultiplayerButtonDoesNotReact) {
  res<net::Account>().offline = true;
  go(AppState::MainMenu);
  const render::Image rest = frame();
  const engine::Entity off = button("Multiplayer (no connection)");
  const ui::Rect r = rect_of(off);
  push_mouse_motion(static_cast<int>(mid(r).x), static_cast<int>(mid(r).y));
  const render::Image hovered = frame();
  push_mouse_button(static_cast<int>(mid(r).x), static_cast<int>(mid(r).y), true);
  const render::Image pressed = keep("main-menu-offline", 1);
  for (float y = r.min.y; y < r.max.y; y += 3)
    for (float x = r.min.x; x < r.max.x; x += 7) {
      ASSERT_EQ(at(hovered, x, y), at(rest, x, y)) << x << "," << y;
      ASSERT_EQ(at(pressed, x, y), at(rest, x, y)) << x << "," << y;
    }
  push_mouse_button(static_cast<int>(mid(r).x), static_cast<int>(mid(r).y), false);
  frame();
  EXPECT_EQ(world().resource<engine::State<AppState>>()->current, AppState::MainMenu);
}

TEST_F(ScreensWindow, SignInWithASharpQrCode) {
  const std::string url = "https://kelvo.invalid/link?code=QWER-TY12";
  res<net::Account>().login.v = net::LoginState::AwaitingApproval{std::make_shared<net::PendingCode>(
      net::PendingCode{"QWER-TY12", url, std::chrono::steady_clock::now()})};
  go(AppState::Login);
  const render::Image img = keep("sign-in");
  ui::Rect qr;
  for (auto [image, node] : world().query<const ui::ImageNode&, const ui::ComputedNode&>())
    if (node.size.x > 200 && node.size.x < 216) qr = node.rect();
  ASSERT_NEAR(qr.size().x, 208.0f, 0.5f);
  ASSERT_NEAR(qr.size().y, 208.0f, 0.5f);
  // Every module is drawn whole and sharp: inside a dark module (a pixel
  // away from its edges) every pixel is the same black; inside a light one
  // the paper shows through, with no ink bled into it.
  const auto code = game::login::qr_image(url);
  ASSERT_TRUE(code);
  const std::uint32_t n = code->width;
  const float m = 208.0f / static_cast<float>(n);
  std::size_t dark = 0;
  for (std::uint32_t my = 0; my < n; ++my)
    for (std::uint32_t mx = 0; mx < n; ++mx) {
      const float x0 = qr.min.x + mx * m, y0 = qr.min.y + my * m;
      const bool is_dark = code->pixel_rgba8(mx, my)[3] == 255;
      const auto centre = at(img, x0 + m / 2, y0 + m / 2);
      dark += is_dark ? 1 : 0;
      for (float y = std::ceil(y0 + 1); y < y0 + m - 1; ++y)
        for (float x = std::ceil(x0 + 1); x < x0 + m - 1; ++x) {
          const auto p = at(img, x, y);
          if (is_dark) {
            ASSERT_EQ(p, centre) << mx << "," << my;
            ASSERT_LT(p[0] + p[1] + p[2], 30) << mx << "," << my;
          } else {
            ASSERT_GT(p[0] + p[1] + p[2], 450) << mx << "," << my;
          }
        }
    }
  EXPECT_GT(dark, 200u);
}

net::ServerEntry entry(std::string name, std::string host, std::optional<std::uint32_t> protocol = std::nullopt,
                       bool password = false) {
  net::ServerEntry e;
  e.name = std::move(name);
  e.region = "EU";
  e.host = std::move(host);
  e.port = 4000;
  e.players = 5;
  e.maxPlayers = 16;
  e.protocolVersion = protocol;
  e.passwordRequired = password;
  return e;
}

TEST_F(ScreensWindow, ServerListAndThePasswordView) {
  kelvo::testing::ScopedEnv api("KELVO_API_URL", "http://127.0.0.1:9");
  go(AppState::ServerList);
  auto& b = res<net::ServerBrowser>();
  b.pending.reset();
  b.loading = false;
  b.servers = {entry("Aurora", "10.0.0.1"), entry("Borea", "10.0.0.2", 10, true),
               entry("Cinder", "play.kelvo.invalid"), entry("Dune", "10.0.0.4", 11)};
  b.servers[1].region = "NA_EAST";
  b.pings[net::SocketAddr(asio::ip::make_address("10.0.0.1"), 4000)] = 38;
  const render::Image list = keep("server-list");
  // A dimmed row is greyer and darker than a joinable one.
  const ui::Rect aurora = rect_of(button("Aurora\nEurope"));
  const ui::Rect dune = rect_of(button("Dune\nEurope"));
  EXPECT_NEAR(aurora.size().y, 52.0f, 0.5f);
  EXPECT_LT(luma(list, mid(dune).x, mid(dune).y), luma(list, mid(aurora).x, mid(aurora).y) - 20);
  res<game::servers::Selection>().entry = b.servers[1];
  res<menu::FormState>().password = "pässw";
  res<menu::FormState>().focus = menu::FieldId::Password;
  keep("server-password");
  EXPECT_GT(rect_of_text("•••••_").size().x, 20);
}

TEST_F(ScreensWindow, LoadingWithThreeOtherPlayers) {
  game::Session& s = res<game::Session>();
  protocol::PlayerEntry me, a, b, c;
  me.name = "me";
  a.id[0] = 1, a.name = "Aurelia", a.loading = 100;
  b.id[0] = 2, b.name = "Bruno", b.loading = 50;
  c.id[0] = 3, c.name = "Cleto", c.loading = 16;
  s.my_id = me.id;
  s.lobby = protocol::ServerMsg::PlayerList{protocol::GamePhase::Lobby, {a, me, b, c}, 2, 8};
  go(AppState::Loading);
  protocol::ServerMsg::ServerLoading p;
  p.rivers = {true, 412, 0};
  p.veins = {true, 96, 0};
  p.nav_fine = {false, 4, 6};
  res<game::LoadStatus>().progress = p;
  const render::Image img = keep("loading");
  EXPECT_GT(rect_of_text("Aurelia  100%").size().x, 40);
  EXPECT_GT(rect_of_text("Cleto  16%").size().x, 40);
  // The page's paper covers the window, darkened towards the corners.
  EXPECT_GT(luma(img, W / 2.0f, 40), 110);
  EXPECT_LT(luma(img, 3, H - 3), luma(img, W / 2.0f, 40) - 20);
  // The bar: filled a third (two rows of six), the rest the track.
  const ui::Rect pct = rect_of_text("33%");
  EXPECT_GT(pct.size().x, 10);
  // A vein worker that failed: the client's row says so and counts as done.
  res<game::veins::VeinRegistry>().list = game::veins::VeinListState::Failed;
  keep("loading-veins-failed");
  EXPECT_GT(rect_of_text("Vein placement unavailable (client)").size().x, 150);
  EXPECT_GT(rect_of_text("50%").size().x, 10);
}

}  // namespace
