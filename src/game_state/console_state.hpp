#pragma once
// The console's state, beside the commands it writes (console_command.hpp):
// the line being typed, the log, a command waiting for a click on the planet.
// The console plugin owns it; the network pump appends the server's answers,
// so it lives below the game library.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace game {

// A console command that waits for a click on the planet.
struct PendingClick {
  struct Spawn {
    std::uint8_t kind = 0;  // 0 soldier, 1 villager, 2 scout
    std::uint32_t count = 0;
    bool operator==(const Spawn&) const = default;
  };
  struct Coords {
    bool operator==(const Coords&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  std::variant<Spawn, Coords, None> click = None{};
  bool is_none() const { return std::holds_alternative<None>(click); }
  bool operator==(const PendingClick&) const = default;
};

// Resource: the console: the line being typed, its log, a command waiting for
// a click on the planet, and whether it is open (and owns the keyboard).
// Every append keeps the newest MAX_LINES lines of the log; only the help
// listing leaves it longer, until the next append.
struct ConsoleState {
  static constexpr std::size_t MAX_LINES = 8;
  std::string input;
  std::deque<std::string> lines;
  PendingClick pending;
  bool open = false;

  // A line from anyone but the console itself (guild news, server replies).
  void push_line(std::string line) {
    lines.push_back(std::move(line));
    keep_newest();
  }
  // The console's answer to a line it ran: the echo "> {line}", then the reply.
  void push_reply(std::string_view line, std::string reply) {
    lines.push_back("> " + std::string(line));
    lines.push_back(std::move(reply));
    keep_newest();
  }
  // Open, or closed with a click still pending.
  bool closed() const { return !open && pending.is_none(); }

 private:
  void keep_newest() {
    while (lines.size() > MAX_LINES) lines.pop_front();
  }
};

}  // namespace game
