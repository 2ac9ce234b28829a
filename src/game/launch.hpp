#pragma once
// The command line and environment of the process: which of the four
// applications to build, and for the game the launch arguments. Arguments are
// compared whole and exactly; the first match of a switch counts.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace game {

// A numeric socket address: an IPv4 address or an IPv6 address (written in
// square brackets) and a port; no name lookup.
struct SocketAddress {
  std::string ip;  // as inet_ntop writes it
  std::uint16_t port = 0;
  bool v6 = false;
  // "1.2.3.4:5" or "[::1]:5".
  std::string text() const;
  bool operator==(const SocketAddress&) const = default;
};
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// Resource of the game mode.
struct LaunchArgs {
  std::optional<std::string> balance_path;  // applied to every in-process server
  std::optional<SocketAddress> spectate;    // join this server as a spectator (wins over single_player)
  bool single_player = false;               // start the in-process server and skip the menus
  bool operator==(const LaunchArgs&) const = default;
};

enum class Mode { Game, Character, Composite, Icons };

struct CommandLine {
  Mode mode = Mode::Game;
  LaunchArgs launch;               // game mode only
  bool windowed = false;           // game: force windowed mode for this run
  std::optional<std::string> composite_file;  // editor: the file after --composite (not starting with "-")
  std::vector<std::string> icon_filters;      // icons: names after --icons up to the first "-..."
};

// `args` without the program name; `env` answers a variable's value when it is
// set and valid Unicode.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
CommandLine parse_command_line(std::span<const std::string> args, const EnvLookup& env);

}  // namespace game
