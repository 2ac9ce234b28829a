#pragma once
// A game client for tests: QUIC to a server, the join handshake, and the
// server's messages decoded one frame at a time. It does what the tests say
// and nothing else (no automatic replies), so a test can also send a broken
// hello, an oversized frame, or stop reading.
//
// Two layers: ProtocolClient is a coroutine client for tests that drive many
// clients at once on one runtime; TestClient wraps it for plain blocking
// tests, each call bounded by a generous wall-clock limit that only stops a
// hang. Every client must be dropped before the ClientNet that runs it.
//
//   auto net = kelvo::testing::ClientNet::create();            // runtime + client endpoint
//   auto c = kelvo::testing::TestClient::connect(**net, addr);
//   auto joined = c->join({.name = "Ada"});                    // Welcome or JoinRefused
//   auto msg = c->recv();                                      // the next ServerMsg
//   c->send(protocol::ClientMsg::Ping{7});

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "kelvo/base/ed25519.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/protocol/handshake.hpp"
#include "kelvo/protocol/server_msg.hpp"
#include "kelvo/quic/quic.hpp"
#include "kelvo/rt/runtime.hpp"
#include "kelvo/testing/quic.hpp"

namespace kelvo::testing {

using namespace std::chrono_literals;

// The identity of a test player made from one byte (the same byte gives the
// same player).
kelvo::ed25519::KeyPair test_identity(std::uint8_t seed);

// A hello of the test player `seed` signed over `nonce` (no password, token
// or spectating), for tests that answer a challenge by hand.
protocol::Hello signed_hello(std::uint8_t seed, const protocol::Nonce& nonce, std::string name = "Raw");

struct JoinRequest {
  kelvo::ed25519::KeyPair identity = test_identity(1);
  std::string name = "Ada";
  std::optional<std::string> password;
  bool spectator = false;
  std::optional<std::string> token;
};

// The request of the test player `seed` under a name.
inline JoinRequest join_as(std::uint8_t seed, std::string name) {
  JoinRequest r;
  r.identity = test_identity(seed);
  r.name = std::move(name);
  return r;
}

class ProtocolClient {
 public:
  // Connects and waits for the server's stream, which it announces with the
  // challenge frame.
  static asio::awaitable<kelvo::Result<ProtocolClient>> connect(quic::ClientEndpoint endpoint,
                                                                quic::udp::endpoint server);

  // The whole handshake: the challenge, the hello built from the request,
  // the reply.
  asio::awaitable<kelvo::Result<protocol::ClientJoin>> join(JoinRequest request);

  // One frame's body as it comes.
  asio::awaitable<kelvo::Result<codec::Bytes>> read_frame();
  // One frame around `body` (any size: tests send frames the server must refuse).
  asio::awaitable<kelvo::Result<void>> write_frame(std::span<const std::uint8_t> body);
  // The next server message.
  asio::awaitable<kelvo::Result<protocol::ServerMsg>> recv();
  // The next message of type T, skipping others (at most `skip` of them).
  template <class T>
  asio::awaitable<kelvo::Result<T>> recv_until(std::size_t skip = 100'000) {
    for (std::size_t i = 0; i <= skip; ++i) {
      auto m = co_await recv();
      if (!m) co_return std::unexpected(std::move(m.error()));
      if (auto* t = std::get_if<T>(&m->msg)) co_return std::move(*t);
    }
    co_return kelvo::fail("il messaggio atteso non è arrivato");
  }
  asio::awaitable<kelvo::Result<void>> send(const protocol::ClientMsg& msg);
  // Waits until the connection has ended, however.
  asio::awaitable<quic::CloseInfo> closed();

  quic::Connection& connection() { return conn_; }
  quic::Stream& stream() { return stream_; }

 private:
  ProtocolClient(quic::Connection c, quic::Stream s) : conn_(std::move(c)), stream_(std::move(s)) {}
  quic::Connection conn_;
  quic::Stream stream_;
};

// A client runtime and endpoint shared by the clients of a test.
class ClientNet {
 public:
  // `from`: the local address the clients send from (another loopback
  // address, 127.0.0.2, stands for another machine); any by default.
  static kelvo::Result<std::unique_ptr<ClientNet>> create(quic::TransportOptions transport = quic_test_options(),
                                                          std::size_t workers = 2,
                                                          std::optional<asio::ip::address> from = std::nullopt);
  ~ClientNet();

  rt::Runtime& runtime() { return *runtime_; }
  quic::ClientEndpoint& endpoint() { return endpoint_; }

  // Runs a task on the client runtime and waits for it; a task that is still
  // running after `limit` (only a hang) ends the process with a message.
  template <class T>
  T run(asio::awaitable<T> task, std::chrono::seconds limit = 120s);

 private:
  ClientNet() = default;
  std::unique_ptr<rt::Runtime> runtime_;
  quic::ClientEndpoint endpoint_;
};

// ProtocolClient with blocking calls, for tests on the main thread.
class TestClient {
 public:
  static kelvo::Result<TestClient> connect(ClientNet& net, quic::udp::endpoint server);

  kelvo::Result<protocol::ClientJoin> join(JoinRequest request = {});
  // Joins and expects the welcome (an error otherwise).
  kelvo::Result<protocol::Welcome> join_welcome(JoinRequest request = {});
  kelvo::Result<codec::Bytes> read_frame(std::chrono::seconds limit = 60s);
  kelvo::Result<void> write_frame(std::span<const std::uint8_t> body);
  // The next message; an error when none comes within `limit` or the stream ends.
  kelvo::Result<protocol::ServerMsg> recv(std::chrono::seconds limit = 60s);
  template <class T>
  kelvo::Result<T> recv_until(std::chrono::seconds limit = 60s) {
    return bounded<kelvo::Result<T>>(client_->recv_until<T>(), limit);
  }
  kelvo::Result<void> send(const protocol::ClientMsg& msg);
  // How the connection ended (waits at most `limit`; none if still open).
  std::optional<quic::CloseInfo> wait_closed(std::chrono::seconds limit = 60s);

  ProtocolClient& client() { return *client_; }

 private:
  TestClient(ClientNet& net, ProtocolClient c) : net_(&net), client_(std::make_shared<ProtocolClient>(std::move(c))) {}
  template <class R>
  R bounded(asio::awaitable<R> task, std::chrono::seconds limit);

  ClientNet* net_;
  std::shared_ptr<ProtocolClient> client_;
};

}  // namespace kelvo::testing

#include "kelvo/testing/protocol_client_impl.hpp"
