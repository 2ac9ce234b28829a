#pragma once
// Opening an address from the web service (the sign-in's verification page)
// in the player's web browser: xdg-open, started with an argument vector
// (never through a shell), and only for an http or https address, so a reply
// can never make the client run something else.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/error.hpp"

namespace net::browser {

// Starts a program with these arguments (argv[0] first) without waiting.
using Launch = std::function<kelvo::Result<void>(const std::vector<std::string>& argv)>;

// posix_spawnp of argv[0], not waited for; a child that has ended is reaped
// by the next start.
kelvo::Result<void> spawn_detached(const std::vector<std::string>& argv);

// An address that starts with "http://" or "https://" (any letter case) and
// holds no control character or space.
bool is_web_address(std::string_view url);

// Opens the address with xdg-open. Errors: "indirizzo non aperto: {}" for an
// address that is not a web address, or the launch's failure.
kelvo::Result<void> open(std::string_view url, const Launch& launch = spawn_detached);

}  // namespace net::browser
