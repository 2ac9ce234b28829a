#pragma once
// The start-up builds that cover the planet face by face run one scoped
// thread per cube face; a failure inside one ends the process.

#include <cstddef>
#include <cstdint>

#include "kelvo/base/parallel.hpp"
#include "kelvo/server/fatal.hpp"

namespace nav::detail {

// Runs body(face) for the six faces on six threads and joins them all.
template <class Body>
void run_per_face(Body&& body) {
  kelvo::run_jobs(6, 6, "", [&body](std::size_t f) {
    server::fatal_on_throw("kelvo_server::nav", "nav: costruzione di una faccia",
                           [&] { body(static_cast<std::uint8_t>(f)); });
  });
}

}  // namespace nav::detail
