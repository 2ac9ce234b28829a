#pragma once
// The start-up builds that cover the planet face by face run one scoped
// thread per cube face. A worker that cannot start or that fails ends the
// build once every started one is joined: the failure reaches the caller,
// and build_nav_cache ends the "nav-cache" thread with it. What they built
// goes to the derived-data cache only when all its world data was read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "kelvo/base/log.hpp"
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

// Whether a build over this data may be kept in the derived-data cache: not
// when some of the world data was refused (NavData::world_data_seen); said
// once per build, naming it ("la bitmap fine").
inline bool cacheable(const NavData& nav, std::string_view what) {
  if (nav.world_data_seen()) return true;
  kelvo::log::get("kelvo_server::nav")
      ->warn("nav: {} non va nella cache: parte dei dati del mondo non si è potuta leggere", what);
  return false;
}

}  // namespace nav::detail
