/*
 * Shows the sign-in screen and keeps it in step with the account's login state. On entry a sign-in
 * is started if none is stored or under way; from then on sync_screen reduces the login to a
 * ViewKey each frame and rebuilds the panel only when that key differs from the drawn one. The
 * countdown is updated in place, outside the key. Buttons only start a login or open the browser,
 * and the screen follows from the state that results.
 */
#include "screens/login.hpp"

#include <fmt/format.h>

#include "kelvo/base/log.hpp"
#include "menu/widgets.hpp"
#include "net/browser.hpp"
#include "net/web.hpp"
#include "screens/qr.hpp"

namespace game::login {

namespace ui = engine::ui;
using Clock = std::chrono::steady_clock;

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::login");

void text(engine::ChildSpawner& panel, std::string value, float size, ui::Color color, ui::Node node = {}) {
  panel.spawn(node, ui::Text{std::move(value)}, ui::TextFont{.font_size = size}, ui::TextColor{color});
}

}  // namespace

// The tests run in the same order as the branches of build_screen, so key and panel agree on what
// is shown. The user code and the failure text are part of the key, so a new code or another error
// redraws the panel; the time left is not, or the panel would be rebuilt every second.
ViewKey view_key(const net::LoginState& login) {
  using K = ViewKey::Kind;
  if (const auto* code = login.pending()) return {K::AwaitingApproval, code->user_code};
  if (const auto* failure = login.failure()) return {K::Failed, *failure};
  if (login.is_requesting()) return {K::Requesting, {}};
  return {K::Idle, {}};
}

std::int64_t seconds_left(Clock::time_point received_at, Clock::time_point now) {
  // A clock reading before the code's arrival counts as no time passed, so the result does not
  // exceed the full lifetime.
  const Clock::duration elapsed = now > received_at ? now - received_at : Clock::duration::zero();
  if (elapsed >= CODE_LIFETIME) return 0;
  // Part seconds are dropped: 1.5 s left gives 1, and 0.4 s gives 0 shortly before the code runs
  // out.
  return std::chrono::duration_cast<std::chrono::seconds>(CODE_LIFETIME - elapsed).count();
}

std::string countdown_text(std::int64_t seconds) { return fmt::format("Expires in {}s", seconds); }

std::string invitation_text() {
  return fmt::format("Sign in with {} to play.\nNo password: we'll send a code to your email.", net::service_host());
}

void build_screen(engine::Commands& commands, const hud::Skins& skins, const net::Account& account,
                  engine::Assets<engine::render::Image>& images, Clock::time_point now) {
  const net::PendingCode* code = account.login.pending();
  std::optional<engine::Handle<engine::render::Image>> qr;
  // The image is made before the panel so that its handle is ready for the node. If it cannot be
  // made, the panel leaves it out and still shows the code and the address to type.
  if (code) {
    if (auto img = qr_image(code->verify_url)) {
      qr = images.add(std::move(*img));
    } else {
      logger->warn("[login] QR non generabile: {}", img.error().message());
    }
  }
  menu::spawn_panel_screen(commands, skins, [&](engine::ChildSpawner& panel) {
    menu::spawn_title(panel, "KELVO DAWN");
    if (code) {
      text(panel, "Scan this with your phone, or open the page in a browser:", 13, menu::MUTED_INK);
      if (qr)
        panel.spawn(ui::Node{.width = ui::px(208), .height = ui::px(208), .margin = ui::UiRect::vertical(ui::px(6)),
                             .align_self = ui::AlignSelf::Center},
                    ui::ImageNode{*qr, ui::WHITE, ui::ImageMode::stretch()});
      text(panel, code->user_code, 30, menu::INK, ui::Node{.align_self = ui::AlignSelf::Center});
      text(panel, code->verify_url, 13, menu::MUTED_INK);
      panel.spawn(ui::Node{}, ui::Text{countdown_text(seconds_left(code->received_at, now))},
                  ui::TextFont{.font_size = 13.0f}, ui::TextColor{menu::MUTED_INK}, Countdown{});
      menu::spawn_button(panel, skins, "Open browser", Action::OpenBrowser);
      menu::spawn_button(panel, skins, "Start over", Action::Begin);
    } else if (const std::string* failure = account.login.failure()) {
      text(panel, fmt::format("⚠ {}", *failure), 14, menu::DANGER_INK);
      menu::spawn_button(panel, skins, "Try again", Action::Begin);
    } else if (account.login.is_requesting()) {
      text(panel, "Opening the sign-in request…", 13, menu::MUTED_INK);
    } else {
      text(panel, invitation_text(), 13, menu::MUTED_INK);
      menu::spawn_button(panel, skins, "Sign in", Action::Begin);
    }
  });
}

// An empty key equals no ViewKey, so the next sync_screen draws. Without this, coming back with an
// unchanged login would match the old key and leave the screen empty.
void forget_drawn(engine::ResMut<Drawn> drawn) { drawn->key.reset(); }

void auto_begin(engine::ResMut<net::Account> account) {
  // Only an idle login is started, so entering the screen again does not replace a request already
  // under way.
  if (account.read().stored || !account.read().login.is_idle()) return;
  net::account::spawn_login(*account);
}

void skip_if_signed_in(engine::Res<net::Account> account, engine::ResMut<engine::NextState<AppState>> next) {
  // Checked every frame in Login, which covers both an account stored beforehand and a sign-in
  // that completes while the screen is up.
  if (account->stored) next->set(AppState::MainMenu);
}

// The Changed filter makes a press act once, when the interaction changes, and not on each frame
// the button is held. Begin serves "Sign in", "Try again" and "Start over" alike.
void handle_actions(engine::Query<const ui::Interaction&, const Action&, engine::Changed<ui::Interaction>> buttons,
                    engine::ResMut<net::Account> account, engine::Res<Browser> browser) {
  for (auto [state, action] : buttons) {
    if (state != ui::Interaction::Pressed) continue;
    switch (action) {
      case Action::Begin: net::account::spawn_login(*account); break;
      case Action::OpenBrowser:
        // The code is looked up again at the press, since the login may have moved on since the
        // button was drawn.
        if (const net::PendingCode* code = account.read().login.pending()) {
          if (auto opened = browser->open(code->verify_url); !opened)
            logger->warn("[login] impossibile aprire il browser: {}", opened.error().message());
        }
        break;
    }
  }
}

void sync_screen(engine::Commands commands, engine::Res<hud::Skins> skins, engine::Res<net::Account> account,
                 engine::ResMut<Drawn> drawn, engine::ResMut<engine::Assets<engine::render::Image>> images,
                 engine::Query<engine::Entity, engine::With<menu::MenuUi>> roots) {
  ViewKey key = view_key(account->login);
  if (drawn.read().key == key) return;
  // The key is stored before the rebuild, and the old screen is despawned before the new one is
  // spawned, so two panels do not pile up.
  drawn->key = std::move(key);
  menu::despawn_screens(commands, roots);
  build_screen(commands, *skins, *account, *images, Clock::now());
}

void tick_countdown(engine::Res<net::Account> account,
                    engine::Query<engine::Mut<ui::Text>, engine::With<Countdown>> texts) {
  const net::PendingCode* code = account->login.pending();
  if (!code) return;
  const std::string value = countdown_text(seconds_left(code->received_at, Clock::now()));
  // The text has whole seconds, so it is rewritten about once a second and not on every frame.
  for (auto t : texts) t.set_if_neq(ui::Text{value});
}

void LoginPlugin::build(engine::App& app) {
  hud::init_skins(app);
  app.init_resource<Drawn>();
  // A browser given to the plugin comes first, then a Browser resource already in the app, and the
  // system's browser only if there is neither. An app can thus insert its own opener before adding
  // the plugin.
  if (browser) {
    app.insert_resource(std::move(*browser));
  } else if (!app.world().contains_resource<Browser>()) {
    app.insert_resource(Browser{[](std::string_view url) { return net::browser::open(url); }});
  }
  app.add_systems(engine::OnEnter(AppState::Login), engine::group<forget_drawn, auto_begin>());
  app.add_systems(engine::OnExit(AppState::Login), engine::group<forget_drawn, menu::cleanup_menu>());
  app.add_systems(engine::Update, engine::group<skip_if_signed_in, handle_actions, sync_screen, tick_countdown>().run_if(
                                      engine::in_state(AppState::Login)));
}

}  // namespace game::login
