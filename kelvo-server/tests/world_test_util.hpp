#pragma once
// Small helpers the world and simulation tests share.

#include <cstdint>
#include <vector>

#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/state.hpp"

namespace server::testing {

using protocol::ServerMsg;

inline PlayerId pid(std::uint8_t b) {
  PlayerId p{};
  p[0] = b;
  return p;
}

// A point on the sphere a given number of game units east and north of the +z face centre.
inline Vec3 at(double east_gu, double north_gu) {
  return nav::normalise(Vec3{east_gu / nav::PLANET_RADIUS_GU, north_gu / nav::PLANET_RADIUS_GU, 1.0});
}

// Fills the session's queue past its limit, as a client that stopped
// reading does: the session is closing from then on.
inline void overflow_queue(PlayerSession& s) {
  s.outbox.set_byte_limit(0);
  s.outbox.send(ServerMsg::Notice{"x"});
}

inline std::vector<ServerMsg> drain(PlayerSession& s) {
  std::vector<ServerMsg> out;
  while (auto m = s.outbox.receiver->try_recv()) out.push_back(std::move(*m));
  return out;
}

}  // namespace server::testing
