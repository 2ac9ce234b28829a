#pragma once
// The pending restart or shutdown of a dedicated server, announced by the
// administration at fixed marks, and the short texts of remaining times.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server {

struct Countdown {
  std::vector<std::uint64_t> announced;  // marks (seconds) already announced, in order
  std::optional<std::string> message;    // the administrator's text for the notices
  std::uint64_t deadline_unix = 0;       // Unix second at which the server stops
  bool reboot = false;                   // false: shutdown
  std::array<std::uint8_t, 32> issuer{};  // who scheduled it: told when its save fails
};

}  // namespace server

namespace admin {

// A remaining time as the console and the notices write it: "adesso", "45 s",
// "2 min", "2 min 5 s", "1 h", "1 h 2 min" (seconds dropped beyond an hour).
std::string countdown_text(std::uint64_t seconds);

}  // namespace admin
