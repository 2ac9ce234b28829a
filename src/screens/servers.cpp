/*
 * Shows the public server list and turns presses into joins, with a screen that is rebuilt whole
 * instead of edited in place. Entering the state clears the selection, starts a fetch and forgets
 * the drawn key, so the next update draws. From then on sync_screen reduces the browser and the
 * selection to a key each frame and rebuilds when it differs from the one in Drawn, while
 * handle_actions changes those resources and leaves the drawing to it. A changed list key also
 * sends out ping requests, and the pings that come back change the key again.
 */
#include "screens/servers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "game/connect.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/protocol/handshake.hpp"
#include "menu/widgets.hpp"

namespace game::servers {

namespace ui = engine::ui;
using Kind = Action::Kind;

namespace {

void text(engine::ChildSpawner& panel, std::string value, float size, ui::Color color) {
  panel.spawn(ui::Node{}, ui::Text{std::move(value)}, ui::TextFont{.font_size = size}, ui::TextColor{color});
}

// A button with two lines of text at each end: name over region on the left, players over ping on
// the right. `index` goes into the Select action unchanged, and handle_actions looks it up in
// `browser.servers`, so it must count the rows that cannot be joined too.
void spawn_row(engine::ChildSpawner& panel, const hud::Skins& skins, const net::ServerBrowser& browser,
               std::size_t index) {
  const net::ServerEntry& entry = browser.servers[index];
  const bool can_join = joinable(entry);
  std::string right = "different\nversion";
  if (can_join) {
    // A server with 3 of 20 players reads "3/20" over "45 ms", or over "…" as long as it has no
    // ping.
    const auto ping = net::registry::ping_for(browser, entry);
    right = fmt::format("{}/{}\n{}", entry.players, entry.maxPlayers, ping ? fmt::format("{} ms", *ping) : "…");
  }
  engine::EntityCommands row = panel.spawn(
      ui::Node{.height = ui::px(52), .padding = ui::UiRect::horizontal(ui::px(9.5f)),
               .flex_direction = ui::FlexDirection::Row, .justify_content = ui::JustifyContent::SpaceBetween,
               .align_items = ui::AlignItems::Center},
      ui::Button{}, ui::Interaction::None,
      menu::button_image(skins, false, can_join ? ui::WHITE : menu::DISABLED_TINT));
  // A row that cannot be joined gets no Action at all, so the query of handle_actions does not
  // match it.
  if (can_join) {
    row.insert(menu::ThemedButton{false}, Action{Kind::Select, index});
  } else {
    row.insert(menu::Disabled{});
  }
  row.with_children([&](engine::ChildSpawner& r) {
    text(r, fmt::format("{}\n{}", entry.name, region_label(entry.region)), 15, can_join ? menu::INK : menu::MUTED_INK);
    text(r, std::move(right), 13, menu::MUTED_INK);
  });
}

}  // namespace

// The order of the tests is the priority of the views, and build_screen must test in the same
// order, or the stored key would describe another screen than the one shown. A drawn value that
// can change on its own needs a place in the key, since a change outside it causes no redraw. An
// empty list is still a List, with no rows, and so differs from Loading.
ViewKey view_key(const net::ServerBrowser& browser, const Selection& selection) {
  if (selection.entry) return {ViewKey::Selected{selection.entry->name}};
  if (browser.loading) return {ViewKey::Loading{}};
  if (browser.error) return {ViewKey::Error{*browser.error}};
  ViewKey::List list;
  list.rows.reserve(browser.servers.size());
  for (const net::ServerEntry& e : browser.servers)
    list.rows.push_back({e.name, net::registry::ping_for(browser, e), e.players});
  return {std::move(list)};
}

// The address used for pings is also the one handle_actions joins, so a row without one has
// nothing to connect to.
bool joinable(const net::ServerEntry& entry) {
  const bool same_protocol = !entry.protocolVersion || *entry.protocolVersion == protocol::PROTOCOL_VERSION;
  return same_protocol && net::registry::ping_address(entry).has_value();
}

// An unknown code comes back as a view of the argument, so the result must not outlive the string
// passed in.
std::string_view region_label(std::string_view region) {
  if (region == "EU") return "Europe";
  if (region == "NA_EAST") return "N. America East";
  if (region == "NA_WEST") return "N. America West";
  if (region == "APAC") return "Asia Pacific";
  return region;
}

// With a wait of 3 s, an address asked for at 10 s is skipped at 12.9 s and asked for again at 13
// s, if it still has no ping. Every address returned is already marked as asked, so a caller that
// does not send them blocks them for the whole wait.
std::vector<net::SocketAddr> ping_request(const net::ServerBrowser& browser, PingRequests& requests,
                                          std::chrono::duration<double> now) {
  std::vector<net::SocketAddr> out;
  for (const net::ServerEntry& e : browser.servers) {
    const auto addr = net::registry::ping_address(e);
    if (!addr || browser.pings.contains(*addr)) continue;
    if (auto it = requests.asked.find(*addr); it != requests.asked.end() && now - it->second < requests.wait) continue;
    // Two entries can share an address, and `asked` is written only after this loop, so repeats
    // within one request have to be found in `out` itself.
    if (std::find(out.begin(), out.end(), *addr) != out.end()) continue;
    out.push_back(*addr);
  }
  for (const net::SocketAddr& a : out) requests.asked[a] = now;
  return out;
}

void join_server(const net::SocketAddr& address, std::optional<std::string> password, const net::Settings& settings,
                 const net::Account& account, net::NetBridge& bridge, engine::NextState<AppState>& next) {
  game::connect_to_server(address, std::move(password), settings.player_name, &account, bridge, next);
}

// Draws exactly one view into the panel. The selection branch is the only place that offers
// Connect and Cancel, which act on `selection.entry`.
void build_screen(engine::Commands& commands, const hud::Skins& skins, const net::ServerBrowser& browser,
                  const Selection& selection, const menu::FormState& form) {
  menu::spawn_panel_screen(commands, skins, [&](engine::ChildSpawner& panel) {
    if (selection.entry) {
      menu::spawn_title(panel, selection.entry->name);
      text(panel, "This server is password protected.", 13, menu::MUTED_INK);
      menu::spawn_field(panel, skins, form, "Password", menu::FieldId::Password);
      menu::spawn_button(panel, skins, "Connect", Action{Kind::Connect});
      menu::spawn_button(panel, skins, "Back", Action{Kind::Cancel});
      // Leaves only the lambda; the list and its buttons are not added below the password form.
      return;
    }
    menu::spawn_title(panel, "Multiplayer");
    if (browser.loading) {
      text(panel, "Fetching the server list…", 13, menu::MUTED_INK);
    } else if (browser.error) {
      text(panel, fmt::format("⚠ {}", *browser.error), 14, menu::DANGER_INK);
    } else if (browser.servers.empty()) {
      text(panel, "No servers are up right now. Try again in a minute.", 13, menu::MUTED_INK);
    } else {
      for (std::size_t i = 0; i < browser.servers.size(); ++i) spawn_row(panel, skins, browser, i);
    }
    // These two stand outside the branches above, so the player can retry or leave during a fetch
    // and after an error as well.
    menu::spawn_button(panel, skins, "Refresh", Action{Kind::Refresh});
    menu::spawn_button(panel, skins, "Back", Action{Kind::Back});
  });
}

// The form outlives the screen, so a password typed on an earlier visit is wiped here.
void reset_selection(engine::ResMut<Selection> selection, engine::ResMut<menu::FormState> form) {
  selection->entry.reset();
  form->password.clear();
  form->focus.reset();
}

// With the ask times gone, addresses without a ping can be asked for as soon as a list is drawn.
// This function itself leaves `browser.pings` alone, unlike the Refresh button.
void refresh_list(engine::ResMut<net::ServerBrowser> browser, engine::ResMut<PingRequests> requests) {
  requests->asked.clear();
  net::registry::spawn_list_fetch(*browser);
}

// An empty key equals no view, which forces the next sync_screen to draw. On exit it goes with the
// cleanup of the menu, so the key does not claim a screen that is gone.
void forget_drawn(engine::ResMut<Drawn> drawn) { drawn->key.reset(); }

// The Changed filter yields a button when its interaction changes, so a button held down acts once
// and not on every frame.
void handle_actions(engine::Query<const ui::Interaction&, const Action&, engine::Has<menu::Disabled>,
                                  engine::Changed<ui::Interaction>>
                        buttons,
                    engine::Res<net::Settings> settings, engine::Res<net::Account> account,
                    engine::ResMut<net::NetBridge> bridge, engine::ResMut<net::ServerBrowser> browser,
                    engine::ResMut<PingRequests> requests, engine::ResMut<Selection> selection,
                    engine::ResMut<menu::FormState> form, engine::ResMut<engine::NextState<AppState>> next) {
  for (auto [state, action, disabled] : buttons) {
    if (disabled || state != ui::Interaction::Pressed) continue;
    switch (action.kind) {
      case Kind::Back: next->set(AppState::MainMenu); break;
      case Kind::Refresh:
        // Pings and ask times go together: with the pings alone cleared, an address asked for
        // within the wait would stay without a new probe.
        browser->pings.clear();
        requests->asked.clear();
        net::registry::spawn_list_fetch(*browser);
        break;
      case Kind::Select: {
        // The list may have changed since the row was drawn.
        if (action.index >= browser.read().servers.size()) break;
        // A copy, so the password form keeps its server even if a new fetch replaces the list
        // meanwhile.
        const net::ServerEntry entry = browser.read().servers[action.index];
        if (entry.passwordRequired) {
          // Cleared so that a password typed for one server is not offered to the next.
          form->password.clear();
          form->focus = menu::FieldId::Password;
          // This alone switches the screen: the view key becomes Selected, and sync_screen draws
          // the form.
          selection->entry = entry;
        } else if (auto addr = net::registry::ping_address(entry)) {
          join_server(*addr, std::nullopt, *settings, *account, bridge.bypass_change_detection(), *next);
        }
        break;
      }
      case Kind::Connect: {
        if (!selection.read().entry) break;
        const auto addr = net::registry::ping_address(*selection.read().entry);
        if (!addr) break;
        // White space at the ends is dropped, so " abc " is sent as "abc", and a field of blanks
        // counts as no password instead of an empty one.
        const std::string_view typed = kelvo::trim_white_space(form.read().password);
        std::optional<std::string> password;
        if (!typed.empty()) password = std::string(typed);
        join_server(*addr, std::move(password), *settings, *account, bridge.bypass_change_detection(), *next);
        break;
      }
      // The typed password may stay behind here, since Select clears it before the form is shown
      // again.
      case Kind::Cancel:
        selection->entry.reset();
        form->focus.reset();
        break;
    }
  }
}

void sync_screen(engine::Commands commands, engine::Res<hud::Skins> skins, engine::Res<net::ServerBrowser> browser,
                 engine::Res<Selection> selection, engine::Res<menu::FormState> form,
                 engine::ResMut<net::NetBridge> bridge, engine::ResMut<PingRequests> requests,
                 engine::Res<engine::Time> time, engine::ResMut<Drawn> drawn,
                 engine::Query<engine::Entity, engine::With<menu::MenuUi>> roots) {
  ViewKey key = view_key(*browser, *selection);
  // The form is not part of the key, so typing a password does not rebuild the screen here.
  if (drawn.read().key == key) return;
  // Pings are requested only when a list is about to be drawn. When one server's ping goes from
  // nothing to 45 ms the key changes, this runs again, and ping_request leaves out the servers
  // still in flight.
  if (std::holds_alternative<ViewKey::List>(key.v)) {
    std::vector<net::SocketAddr> addrs = ping_request(*browser, requests.bypass_change_detection(), time->elapsed());
    if (!addrs.empty())
      bridge.bypass_change_detection().send(net::NetCommand{net::NetCommand::PingServers{std::move(addrs)}});
  }
  drawn->key = std::move(key);
  // `roots` was queried before the new screen is built, so only the old one is removed.
  menu::despawn_screens(commands, roots);
  build_screen(commands, *skins, *browser, *selection, *form);
}

void ServerListPlugin::build(engine::App& app) {
  hud::init_skins(app);
  app.init_resource<net::ServerBrowser>();
  app.init_resource<Selection>();
  app.init_resource<Drawn>();
  // The plugin's own limit replaces the default wait, which keeps the time between two requests in
  // step with the length of a probe.
  app.insert_resource(PingRequests{ping_wait, {}});
  app.add_message<net::PingMsg>();
  app.add_systems(engine::OnEnter(AppState::ServerList), engine::chain<reset_selection, refresh_list, forget_drawn>());
  app.add_systems(engine::OnExit(AppState::ServerList), engine::group<forget_drawn, menu::cleanup_menu>());
  app.add_systems(engine::Update, engine::group<net::registry::receive_pings, handle_actions, sync_screen>().run_if(
                                      engine::in_state(AppState::ServerList)));
}

}  // namespace game::servers
