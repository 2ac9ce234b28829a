#pragma once
// The client's network plugin and its bridge to the ECS world. One thread,
// kelvo-net, serves the game-server connection for as long as the bridge
// lives: systems put NetCommands on the bridge (never blocking), the thread
// answers with NetEvents that the frame's network pump drains once per frame.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/engine/app.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/protocol/handshake.hpp"
#include "kelvo/protocol/server_msg.hpp"
#include "kelvo/quic/quic.hpp"
#include "kelvo/rt/channel.hpp"
#include "net/registry.hpp"

namespace net {

// One request to the network thread.
struct NetCommand {
  struct Connect {
    std::string name;
    std::optional<std::string> password;
    std::optional<std::string> token;  // the signed-in account's
    SocketAddr addr;
    bool spectate = false;
  };
  struct Send {
    protocol::ClientMsg msg;
  };
  struct Disconnect {};
  struct PingServers {
    std::vector<SocketAddr> addrs;
  };
  std::variant<Connect, Send, Disconnect, PingServers> v;
};

// One report of the network thread: the outcome of a join, the end of a
// session, a ping result, or a server message (every kind but the kick
// notice, which ends as Disconnected, and the balance record, which the
// thread installs itself).
struct NetEvent {
  struct Joined {
    protocol::Welcome welcome;
  };
  struct Rejected {
    std::string text;  // the refusal's display text
  };
  struct Disconnected {
    std::string text;  // "chiuso", "espulso: {}", "stream chiuso", "connect", ...
  };
  struct Ping {
    SocketAddr addr;
    std::uint32_t rtt_ms = 0;
  };
  struct Server {
    protocol::ServerMsg msg;
  };
  std::variant<Joined, Rejected, Disconnected, Ping, Server> v;
};

namespace client {
class NetRuntime;
}  // namespace client

// Resource: the ECS end of the network thread, and its owner. Dropping it
// closes the command queue, the loop's signal to end, then waits for the
// thread (at most the options' stop grace before the runtime is stopped
// under a session that is still connecting).
class NetBridge {
 public:
  NetBridge(rt::Sender<NetCommand> commands, rt::Receiver<NetEvent> events,
            std::unique_ptr<client::NetRuntime> thread);
  // Without a thread (tests of the ECS side).
  NetBridge(rt::Sender<NetCommand> commands, rt::Receiver<NetEvent> events);
  ~NetBridge();
  NetBridge(NetBridge&&) noexcept;
  NetBridge& operator=(NetBridge&&) noexcept;

  // Queues a command; never blocks. Dropped when the thread has ended.
  void send(NetCommand command) { (void)commands_.try_send(std::move(command)); }
  // The same for one message to the server.
  void send(protocol::ClientMsg msg) { send(NetCommand{NetCommand::Send{std::move(msg)}}); }
  // The next event without waiting, in the thread's order.
  std::optional<NetEvent> try_recv() { return events_.try_recv(); }

 private:
  // Declared first: a move-assignment closes the old queue before it drops
  // the old thread.
  rt::Sender<NetCommand> commands_;
  rt::Receiver<NetEvent> events_;
  std::unique_ptr<client::NetRuntime> thread_;
};

// How the network thread talks to servers; tests shorten the waits.
struct NetOptions {
  quic::TransportOptions transport;
  // A ping's handshake must finish within this.
  std::chrono::milliseconds ping_timeout{3'000};
  SocketAddr bind{asio::ip::udp::v4(), 0};
  // How long dropping the bridge waits for the loop to end on its own (a
  // session's leave message going out) before it stops the thread under a
  // connect or a handshake that the network holds up.
  std::chrono::milliseconds stop_grace{1'000};
  // Called right before the runtime is built; a std::system_error it throws
  // counts as the runtime's own (tests make the runtime fail with it).
  std::function<void()> build_runtime;
};

// Loads or creates the identity, starts kelvo-net, inserts Identity and
// NetBridge (and Settings when absent, IdentityNotice when the key file could
// not be used, SettingsNotice when the settings file could not be read),
// adds the account and registry plugins
// and the console forwarding. A thread that cannot be created stops the start
// ("spawn net thread: …"); a runtime that cannot be built is logged ("net
// runtime: …") and the game runs without a network.
struct NetPlugin {
  NetOptions options;
  void build(engine::App& app);
};

}  // namespace net
