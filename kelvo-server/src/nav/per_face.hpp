#pragma once
// The start-up builds that cover the planet face by face run one scoped
// thread per cube face. A worker that cannot start or that fails ends the
// build once every started one is joined: the failure reaches the caller,
// and build_nav_cache ends the "nav-cache" thread with it.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "kelvo/base/parallel.hpp"
#include "kelvo/server/nav/data.hpp"

namespace nav::detail {

// Runs body(face) for the six faces on six threads (or on the data's own
// face_workers) and joins them all; rethrows the first failure.
template <class Body>
void run_per_face(const NavData& nav, Body&& body) {
  const std::function<void(std::uint8_t)> face = [&body](std::uint8_t f) { body(f); };
  if (nav.face_workers) return nav.face_workers(face);
  kelvo::run_jobs(6, 6, "", [&face](std::size_t f) { face(static_cast<std::uint8_t>(f)); });
}

}  // namespace nav::detail
