#pragma once
// The start-up builds that cover the planet face by face run one scoped
// thread per cube face; a failure inside one ends the process.

#include <cstdint>
#include <thread>
#include <vector>

#include "kelvo/server/fatal.hpp"

namespace nav::detail {

// Runs body(face) for the six faces on six threads and joins them all.
template <class Body>
void run_per_face(Body&& body) {
  std::vector<std::jthread> workers;
  workers.reserve(6);
  for (std::uint8_t f = 0; f < 6; ++f) {
    workers.emplace_back([&body, f] {
      server::fatal_on_throw("kelvo_server::nav", "nav: costruzione di una faccia", [&] { body(f); });
    });
  }
}

}  // namespace nav::detail
