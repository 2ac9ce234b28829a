#pragma once
// The one rule for a failure escaping a section that holds the World lock or
// a start-up thread that publishes as it goes: the state it leaves behind
// cannot be trusted, so the failure is logged and the process ends. The
// navigation grid builds are not such: each publishes only what it
// finished, so their failure ends their own thread (nav::build_nav_cache).

#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

#include "kelvo/base/log.hpp"

namespace server {

[[noreturn]] inline void die(std::string_view target, std::string_view what, std::string_view why) {
  kelvo::log::get(target)->critical("{}: errore fatale ({}); il server si ferma", what, why);
  spdlog::shutdown();
  std::abort();
}

// Runs f; any exception it lets out ends the process.
template <class F>
decltype(auto) fatal_on_throw(std::string_view target, std::string_view what, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const std::exception& e) {
    die(target, what, e.what());
  } catch (...) {
    die(target, what, "eccezione sconosciuta");
  }
}

}  // namespace server
