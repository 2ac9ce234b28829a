/*
 * Turns the command line and two environment variables into a start mode and its launch options.
 * The tool modes are tested first and return at once, so the game's options are read only when
 * none of them is given. Addresses are split by hand, then checked and rewritten in standard form
 * by the system's own functions.
 */
#include "game/launch.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <fmt/core.h>

namespace game {

namespace {

using Args = std::span<const std::string>;

Args::iterator find(Args args, std::string_view s) { return std::find(args.begin(), args.end(), s); }
bool has(Args args, std::string_view s) { return find(args, s) != args.end(); }

// The argument right after the first occurrence of `s`.
std::optional<std::string> after(Args args, std::string_view s) {
  auto it = find(args, s);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  // Five digits at most keep `v` from overflowing, and the `end` test refuses trailing text: "80x"
  // stops at the x.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::string SocketAddress::text() const { return v6 ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port); }

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress out;
  std::string host;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    // With the bracket closing at index 4, the host is the three characters from 1 and the port
    // starts at 6.
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    out.v6 = true;
  } else {
    // An IPv6 address without brackets is split at its last colon, and its host then fails as
    // IPv4.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  auto p = parse_port(port);
  if (!p) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  if (out.v6) {
    in6_addr a{};
    if (inet_pton(AF_INET6, host.c_str(), &a) != 1) return std::nullopt;
    inet_ntop(AF_INET6, &a, buf, sizeof(buf));
  } else {
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) return std::nullopt;
    inet_ntop(AF_INET, &a, buf, sizeof(buf));
  }
  out.ip = buf;
  out.port = *p;
  return out;
}

CommandLine parse_command_line(Args args, const EnvLookup& env) {
  CommandLine cl;
  if (has(args, "--character")) {
    cl.mode = Mode::Character;
    return cl;
  }
  if (has(args, "--composite")) {
    cl.mode = Mode::Composite;
    // A missing file or a following option leaves `composite_file` untouched; the mode still
    // holds.
    if (auto f = after(args, "--composite"); f && !f->starts_with("-") && std::filesystem::exists(*f))
      cl.composite_file = *f;
    return cl;
  }
  if (auto it = find(args, "--icons"); it != args.end()) {
    cl.mode = Mode::Icons;
    for (++it; it != args.end() && !it->starts_with("-"); ++it) cl.icon_filters.push_back(*it);
    return cl;
  }
  LaunchArgs& l = cl.launch;
  if (has(args, "--single-player") || has(args, "--sp")) {
    l.single_player = true;
  } else if (auto dev = env("KELVO_DEV")) {
    // Only an empty value or "0" turns it off, so "false" turns it on.
    l.single_player = !dev->empty() && *dev != "0";
  }
  if (auto b = after(args, "--balance")) {
    l.balance_path = *b;
  } else if (auto e = env("KELVO_BALANCE")) {
    l.balance_path = *e;
  }
  // An address that does not parse leaves `spectate` empty, as if not given.
  if (auto s = after(args, "--spectate")) l.spectate = parse_socket_address(*s);
  cl.windowed = has(args, "--windowed");
  return cl;
}

}  // namespace game
