#pragma once
// Loopback transport endpoints for the tests that run QUIC connections on
// this machine (the transport's own and the server's connection handling).

#include <chrono>

#include "kelvo/quic/quic.hpp"

namespace kelvo::testing {

inline ::quic::udp::endpoint loopback(unsigned short port = 0) {
  return ::quic::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
}

// Fast handshakes on loopback; everything else as in production.
inline ::quic::TransportOptions quic_test_options() {
  ::quic::TransportOptions o;
  o.initial_rtt = std::chrono::milliseconds(5);
  return o;
}

}  // namespace kelvo::testing
