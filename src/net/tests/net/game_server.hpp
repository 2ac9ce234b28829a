#pragma once
// The game-server side for the network thread's tests: a QUIC endpoint on
// loopback driven step by step from the test's thread (accept, write a frame,
// read a frame), and the network thread with its bridge.

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "kelvo/base/codec.hpp"
#include "kelvo/protocol/handshake.hpp"
#include "kelvo/quic/quic.hpp"
#include "kelvo/rt/runtime.hpp"
#include "kelvo/rt/testing.hpp"
#include "kelvo/testing/quic.hpp"
#include "net/client.hpp"
#include "net/identity.hpp"
#include "net/net.hpp"

namespace net_test {

using namespace std::chrono_literals;

using kelvo::testing::loopback;
inline quic::TransportOptions fast_transport() { return kelvo::testing::quic_test_options(); }

class GameServer {
 public:
  struct Peer {
    quic::Connection conn;
    quic::Stream stream;
  };

  explicit GameServer(quic::TransportOptions options = fast_transport()) {
    rt_ = rt::Runtime::create({.workers = 2, .worker_name = "test-server"}).value();
    endpoint_ = quic::make_endpoint(rt_->executor(), loopback(0), options).value();
  }
  ~GameServer() {
    endpoint_.close();
    endpoint_ = {};
    rt_.reset();
  }

  net::SocketAddr addr() const { return endpoint_.local_addr(); }
  // The endpoint's routes: none once every connection is forgotten.
  std::size_t routes() const { return endpoint_.routes(); }

  // Runs `task` to its end with a generous bound; nothing after the bound.
  template <class T>
  std::optional<T> run(asio::awaitable<T> task, std::chrono::milliseconds limit = 20s) {
    return rt::testing::run_for(*rt_, std::move(task), limit);
  }

  // The next connection with its stream opened (not yet announced).
  std::optional<Peer> accept() {
    auto conn = run(endpoint_.accept());
    if (!conn || !*conn) return std::nullopt;
    auto stream = run((**conn).open_bi());
    if (!stream || !*stream) return std::nullopt;
    return Peer{**conn, **stream};
  }
  bool write(Peer& p, std::span<const std::uint8_t> body) {
    auto r = run(p.stream.write_frame(body));
    return r && *r;
  }
  bool write_raw(Peer& p, quic::Bytes bytes) {
    auto r = run(p.stream.write_all(std::move(bytes)));
    return r && *r;
  }
  // The next frame's body; nothing when the stream ended or failed.
  std::optional<quic::Bytes> read(Peer& p, std::chrono::milliseconds limit = 20s) {
    auto r = run(p.stream.read_frame(), limit);
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
  }

  // Challenge out, Hello in (returned), reply out.
  std::optional<protocol::Hello> join(Peer& p, const protocol::JoinReply& reply,
                                      std::uint32_t challenge_version = protocol::PROTOCOL_VERSION) {
    protocol::Challenge challenge{challenge_version, nonce_};
    if (!write(p, codec::to_bytes(challenge))) return std::nullopt;
    auto body = read(p);
    if (!body) return std::nullopt;
    auto hello = codec::from_bytes<protocol::Hello>(*body);
    if (!hello) return std::nullopt;
    last_hello_body_ = *body;
    if (!write(p, codec::to_bytes(reply))) return std::nullopt;
    return *hello;
  }

  const protocol::Nonce& nonce() const { return nonce_; }
  const quic::Bytes& last_hello_body() const { return last_hello_body_; }

 private:
  std::unique_ptr<rt::Runtime> rt_;
  quic::ServerEndpoint endpoint_;
  protocol::Nonce nonce_ = [] {
    protocol::Nonce n{};
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return n;
  }();
  quic::Bytes last_hello_body_;
};

inline net::NetOptions fast_options() {
  net::NetOptions o;
  o.transport = fast_transport();
  o.ping_timeout = 1s;
  return o;
}

// kelvo-net with its bridge; dropping it closes the queue and joins the thread.
class NetThread {
 public:
  // Threads made with the same seed byte sign in as the same player.
  explicit NetThread(net::NetOptions options = fast_options(), std::uint8_t seed_byte = 0x42)
      : identity_(seed(seed_byte)) {
    auto [ctx, crx] = rt::channel<net::NetCommand>();
    auto [etx, erx] = rt::channel<net::NetEvent>();
    auto thread = net::client::NetRuntime::start(std::move(etx), std::move(crx), identity_, std::move(options));
    EXPECT_TRUE(thread) << thread.error().error.message();
    bridge_.emplace(std::move(ctx), std::move(erx), thread ? std::move(*thread) : nullptr);
  }

  // Closes the command queue and waits for the thread's end (the bridge's drop).
  void stop() { bridge_.reset(); }

  void send(net::NetCommand c) { bridge_->send(std::move(c)); }
  void connect(net::SocketAddr addr, std::string name = "Player") {
    send(net::NetCommand{net::NetCommand::Connect{std::move(name), std::nullopt, std::nullopt, addr, false}});
  }

  // The next event within the bound, or nothing.
  std::optional<net::NetEvent> next(std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto e = bridge_->try_recv()) return e;
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
  }

  const net::Identity& identity() const { return identity_; }

 private:
  static kelvo::ed25519::SecretKey seed(std::uint8_t byte) {
    kelvo::ed25519::SecretKey s{};
    s.fill(byte);
    return s;
  }
  net::Identity identity_;
  std::optional<net::NetBridge> bridge_;
};

// A short text of an event for comparisons.
inline std::string describe(const net::NetEvent& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, net::NetEvent::Joined>) return "joined";
        else if constexpr (std::is_same_v<V, net::NetEvent::Rejected>) return "rejected: " + v.text;
        else if constexpr (std::is_same_v<V, net::NetEvent::Disconnected>) return "disconnected: " + v.text;
        else if constexpr (std::is_same_v<V, net::NetEvent::Ping>) return "ping";
        else return "server " + std::to_string(v.msg.tag());
      },
      e.v);
}

inline std::string next_text(NetThread& t, std::chrono::milliseconds limit = 20s) {
  auto e = t.next(limit);
  return e ? describe(*e) : "(nothing)";
}

}  // namespace net_test
