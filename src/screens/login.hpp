#pragma once
// The sign-in screen of the Login state: the progress of the device-code
// sign-in, with the code, its QR image and its countdown while the player
// confirms it in a browser. With no stored account an attempt starts by
// itself on entry; once an account is stored the client goes on to the main
// menu. The screen is rebuilt whole only when its view key changes; between
// rebuilds only the countdown text is rewritten.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "game_state/state.hpp"
#include "hud/theme.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "menu/screen.hpp"
#include "net/account.hpp"

namespace game::login {

// The sign-in screen's buttons.
enum class Action : std::uint8_t { Begin = 0, OpenBrowser = 1 };

// Marks the expiry countdown's text.
struct Countdown {};

// What the screen shows: the progress's form, and the code or the failure.
struct ViewKey {
  enum class Kind : std::uint8_t { Idle, Requesting, AwaitingApproval, Failed } kind = Kind::Idle;
  std::string text;
  bool operator==(const ViewKey&) const = default;
};
ViewKey view_key(const net::LoginState& login);

// Resource: the key of the view on screen; nothing before the first draw and
// after leaving Login.
struct Drawn {
  std::optional<ViewKey> key;
};

// Resource: opens an address in the player's web browser.
struct Browser {
  std::function<kelvo::Result<void>(std::string_view url)> open;
};

inline constexpr std::chrono::seconds CODE_LIFETIME{300};
// Whole seconds left of a code's lifetime: 300 s less the time since it was
// received, never below 0, the fraction dropped; a receipt that lies after
// `now` counts as just received.
std::int64_t seconds_left(std::chrono::steady_clock::time_point received_at, std::chrono::steady_clock::time_point now);
std::string countdown_text(std::int64_t seconds);

// "Sign in with {host} to play." and the no-password line.
std::string invitation_text();

// The whole screen for the current progress (the QR image made and stored
// here for the code view).
void build_screen(engine::Commands& commands, const hud::Skins& skins, const net::Account& account,
                  engine::Assets<engine::render::Image>& images, std::chrono::steady_clock::time_point now);

// Systems.
void forget_drawn(engine::ResMut<Drawn> drawn);
void auto_begin(engine::ResMut<net::Account> account);
void skip_if_signed_in(engine::Res<net::Account> account, engine::ResMut<engine::NextState<AppState>> next);
void handle_actions(engine::Query<const engine::ui::Interaction&, const Action&,
                                  engine::Changed<engine::ui::Interaction>>
                        buttons,
                    engine::ResMut<net::Account> account, engine::Res<Browser> browser);
void sync_screen(engine::Commands commands, engine::Res<hud::Skins> skins, engine::Res<net::Account> account,
                 engine::ResMut<Drawn> drawn, engine::ResMut<engine::Assets<engine::render::Image>> images,
                 engine::Query<engine::Entity, engine::With<menu::MenuUi>> roots);
void tick_countdown(engine::Res<net::Account> account,
                    engine::Query<engine::Mut<engine::ui::Text>, engine::With<Countdown>> texts);

struct LoginPlugin {
  // Opens addresses with xdg-open when absent.
  std::optional<Browser> browser;
  void build(engine::App& app);
};

}  // namespace game::login
