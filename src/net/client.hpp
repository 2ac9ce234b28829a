#pragma once
// The network thread: one async runtime whose one worker, kelvo-net, runs
// one loop that waits for commands, at most one game session at a time, and
// the server pings beside it. NetBridge owns it.
//
// Everything that reaches the loop (commands from the bridge, and frames
// read by the running session's reader task) goes through one channel, so no
// value is ever lost to a cancelled wait: a frame and a command are taken in
// the order they arrived, one at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>

#include <asio/awaitable.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/quic/quic.hpp"
#include "net/identity.hpp"
#include "net/net.hpp"

namespace rt {
class Runtime;
}  // namespace rt

namespace net::client {

// Why kelvo-net could not start: its async runtime could not be built (the
// game goes on without a network), or its thread could not be created (the
// start of the game fails).
struct NetStartError {
  enum class Stage : std::uint8_t { Runtime, Thread } stage = Stage::Runtime;
  kelvo::Error error;
};

// The runtime of kelvo-net with net_main started on it.
class NetRuntime {
 public:
  // On failure `events` and `commands` are dropped with everything else, so
  // no event ever comes and every command goes unread.
  static std::expected<std::unique_ptr<NetRuntime>, NetStartError> start(rt::Sender<NetEvent> events,
                                                                         rt::Receiver<NetCommand> commands,
                                                                         Identity identity, NetOptions options = {});
  // Gives the loop up to the options' stop grace to end on its own (its
  // owner closes the command queue first, so a session sends its leave
  // message), then stops the runtime under whatever is still waiting: a
  // connect, a handshake or a ping to a server that does not answer.
  ~NetRuntime();
  NetRuntime(const NetRuntime&) = delete;
  NetRuntime& operator=(const NetRuntime&) = delete;

 private:
  struct Done;
  NetRuntime() = default;
  std::unique_ptr<rt::Runtime> runtime_;
  std::shared_ptr<Done> done_;
  std::chrono::milliseconds grace_{0};
};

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
