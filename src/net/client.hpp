#pragma once
// The network thread: one async runtime for the life of the process, one
// loop that waits for commands, at most one game session at a time, and the
// server pings beside it.
//
// Everything that reaches the loop (commands from the bridge, and frames
// read by the running session's reader task) goes through one channel, so no
// value is ever lost to a cancelled wait: a frame and a command are taken in
// the order they arrived, one at a time.

#include <cstdint>
#include <thread>

#include <asio/awaitable.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/quic/quic.hpp"
#include "net/identity.hpp"
#include "net/net.hpp"

namespace net::client {

// The body of kelvo-net: builds the runtime (one worker), runs net_main to its
// end, drops the runtime. A runtime that cannot be built ends the thread with
// "net runtime: {}" on standard error; the game goes on without a network.
void run_net_thread(rt::Sender<NetEvent> events, rt::Receiver<NetCommand> commands, Identity identity,
                    NetOptions options = {});

// Starts kelvo-net running run_net_thread. Throws std::system_error when the
// thread cannot be created.
std::thread start_net_thread(rt::Sender<NetEvent> events, rt::Receiver<NetCommand> commands, Identity identity,
                             NetOptions options = {});

// The loop: binds the client endpoint once ("init rete: {}" and the end on
// failure), then serves commands until the queue closes.
asio::awaitable<void> net_main(Identity identity, rt::Receiver<NetCommand> commands, rt::Sender<NetEvent> events,
                               NetOptions options);

// One measurement: a QUIC handshake to `addr` within `timeout`, its round-trip
// estimate in whole milliseconds as NetEvent::Ping, then a close with code 0
// and reason "ping". Nothing is reported when it fails.
asio::awaitable<void> ping_server(quic::ClientEndpoint endpoint, SocketAddr addr, rt::Sender<NetEvent> events,
                                  std::chrono::milliseconds timeout);

// The round-trip estimate in whole milliseconds, saturated to u32.
std::uint32_t rtt_millis(std::chrono::nanoseconds rtt);

}  // namespace net::client
