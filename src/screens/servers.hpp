#pragma once
// The server browser of the ServerList state: the public server list with
// each server's region, players and measured ping; a press on a joinable
// server joins it, or first asks for its password. Rebuilt whole only when
// its view key changes (a running fetch hides an older list, a selection
// hides everything else).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "game_state/state.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "menu/forms.hpp"
#include "menu/screen.hpp"
#include "net/account.hpp"
#include "net/net.hpp"
#include "net/registry.hpp"
#include "net/settings.hpp"

namespace game::servers {

// What a pressable element of the screen does.
struct Action {
  enum class Kind : std::uint8_t { Back = 0, Refresh = 1, Select = 2, Connect = 3, Cancel = 4 } kind = Kind::Back;
  std::size_t index = 0;  // Select: the entry's place in the whole list, joinable or not
  bool operator==(const Action&) const = default;
};

// Resource: the server whose password is asked for, a copy of its entry.
struct Selection {
  std::optional<net::ServerEntry> entry;
};

// One row of the list as far as drawing it goes.
struct RowKey {
  std::string name;
  std::optional<std::uint32_t> ping_ms;
  std::uint32_t players = 0;
  bool operator==(const RowKey&) const = default;
};
struct ViewKey {
  struct Loading {
    bool operator==(const Loading&) const = default;
  };
  struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
  };
  struct List {
    std::vector<RowKey> rows;
    bool operator==(const List&) const = default;
  };
  struct Selected {
    std::string name;
    bool operator==(const Selected&) const = default;
  };
  std::variant<Loading, Error, List, Selected> v;
  bool operator==(const ViewKey&) const = default;
};
ViewKey view_key(const net::ServerBrowser& browser, const Selection& selection);

// Resource: the key of the view on screen, or nothing.
struct Drawn {
  std::optional<ViewKey> key;
};

// Resource: when each address was last asked to be pinged, on the frame
// clock. A probe ends within `wait` (the network thread's limit for one
// probe): an address asked for within that time is not asked again, so the
// pings arriving one by one do not re-probe every server still in flight.
struct PingRequests {
  std::chrono::duration<double> wait{std::chrono::milliseconds(3'000)};
  std::map<net::SocketAddr, std::chrono::duration<double>> asked;
};

// A server can be joined when it speaks this client's protocol (or does not
// say) and its address is an IP literal with its port.
bool joinable(const net::ServerEntry& entry);
// "Europe", "N. America East", "N. America West", "Asia Pacific", or the
// region code as it is.
std::string_view region_label(std::string_view region);

// The addresses to ping for the list now: the entries' IP addresses, in list
// order, without those that have a ping or were asked for within `wait`.
// They are recorded as asked at `now`.
std::vector<net::SocketAddr> ping_request(const net::ServerBrowser& browser, PingRequests& requests,
                                          std::chrono::duration<double> now);

// Joins a server under the account's name and token (signed in), else the
// settings' name, and goes to Connecting.
void join_server(const net::SocketAddr& address, std::optional<std::string> password, const net::Settings& settings,
                 const net::Account& account, net::NetBridge& bridge, engine::NextState<AppState>& next);

void build_screen(engine::Commands& commands, const hud::Skins& skins, const net::ServerBrowser& browser,
                  const Selection& selection, const menu::FormState& form);

// Systems.
void reset_selection(engine::ResMut<Selection> selection, engine::ResMut<menu::FormState> form);
void refresh_list(engine::ResMut<net::ServerBrowser> browser, engine::ResMut<PingRequests> requests);
void forget_drawn(engine::ResMut<Drawn> drawn);
void handle_actions(engine::Query<const engine::ui::Interaction&, const Action&, engine::Has<menu::Disabled>,
                                  engine::Changed<engine::ui::Interaction>>
                        buttons,
                    engine::Res<net::Settings> settings, engine::Res<net::Account> account,
                    engine::ResMut<net::NetBridge> bridge, engine::ResMut<net::ServerBrowser> browser,
                    engine::ResMut<PingRequests> requests, engine::ResMut<Selection> selection,
                    engine::ResMut<menu::FormState> form, engine::ResMut<engine::NextState<AppState>> next);
void sync_screen(engine::Commands commands, engine::Res<hud::Skins> skins, engine::Res<net::ServerBrowser> browser,
                 engine::Res<Selection> selection, engine::Res<menu::FormState> form,
                 engine::ResMut<net::NetBridge> bridge, engine::ResMut<PingRequests> requests,
                 engine::Res<engine::Time> time, engine::ResMut<Drawn> drawn,
                 engine::Query<engine::Entity, engine::With<menu::MenuUi>> roots);

struct ServerListPlugin {
  // How long one ping probe may take (the network thread's limit).
  std::chrono::milliseconds ping_wait = net::NetOptions{}.ping_timeout;
  void build(engine::App& app);
};

}  // namespace game::servers
