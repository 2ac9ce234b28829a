/*
 * Plays the client's side of the protocol against a server, at two levels. `ProtocolClient` holds
 * one connection and its stream and offers coroutines for the handshake, raw frames and decoded
 * messages. `ClientNet` owns the runtime and the UDP endpoint they run on. `TestClient` wraps a
 * shared `ProtocolClient` in blocking calls, passing each coroutine to `bounded` with a time
 * limit, so that a test can be written as straight code.
 */
#include "kelvo/testing/protocol_client.hpp"

namespace kelvo::testing {

// The secret key is the seed byte repeated, so equal seeds give the same identity in every run.
kelvo::ed25519::KeyPair test_identity(std::uint8_t seed) {
  kelvo::ed25519::SecretKey s;
  s.fill(seed);
  return kelvo::ed25519::KeyPair(s);
}

// The signature covers only the nonce, so a Hello made for one nonce does not verify for another;
// the name is not signed.
protocol::Hello signed_hello(std::uint8_t seed, const protocol::Nonce& nonce, std::string name) {
  const kelvo::ed25519::KeyPair key = test_identity(seed);
  protocol::Hello h;
  h.public_key = key.public_key();
  h.name = std::move(name);
  h.signature = key.sign(nonce);
  return h;
}

// ---- ProtocolClient ---------------------------------------------------------

asio::awaitable<kelvo::Result<ProtocolClient>> ProtocolClient::connect(quic::ClientEndpoint endpoint,
                                                                       quic::udp::endpoint server) {
  auto conn = co_await endpoint.connect(server);
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  // The server opens the stream; the client waits for it here.
  auto stream = co_await conn->accept_bi();
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  co_return ProtocolClient(std::move(*conn), std::move(*stream));
}

// Feeds each incoming frame to the handshake until it reaches a verdict. A refusal is a verdict
// too and comes back as a value; errors are left for a failed stream or a frame the handshake
// rejects.
asio::awaitable<kelvo::Result<protocol::ClientJoin>> ProtocolClient::join(JoinRequest request) {
  protocol::ClientHandshake handshake(request.identity, std::move(request.name), std::move(request.password),
                                      request.spectator, std::move(request.token));
  for (;;) {
    auto body = co_await stream_.read_frame();
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto step = handshake.on_frame(*body);
    if (!step) co_return std::unexpected(std::move(step.error()));
    // Sent before the verdict is looked at, so a last step that carries both still gets its bytes
    // out.
    if (!step->send.empty()) {
      if (auto w = co_await stream_.write_all(std::move(step->send)); !w) co_return std::unexpected(std::move(w.error()));
    }
    if (step->verdict) co_return std::move(*step->verdict);
  }
}

asio::awaitable<kelvo::Result<codec::Bytes>> ProtocolClient::read_frame() { co_return co_await stream_.read_frame(); }

asio::awaitable<kelvo::Result<void>> ProtocolClient::write_frame(std::span<const std::uint8_t> body) {
  // Built here rather than by the stream: the stream refuses what no frame may carry.
  quic::Bytes frame(4 + body.size());
  const auto n = static_cast<std::uint32_t>(body.size());
  // The length goes first, lowest byte first, and does not count its own four bytes: a body of 300
  // bytes starts with 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  co_return co_await stream_.write_all(std::move(frame));
}

asio::awaitable<kelvo::Result<protocol::ServerMsg>> ProtocolClient::recv() {
  auto body = co_await stream_.read_frame();
  if (!body) co_return std::unexpected(std::move(body.error()));
  codec::Reader r(*body);
  auto m = protocol::ServerMsg::decode(r);
  if (!m) co_return std::unexpected(std::move(m.error()));
  co_return std::move(*m);
}

asio::awaitable<kelvo::Result<void>> ProtocolClient::send(const protocol::ClientMsg& msg) {
  auto frame = msg.encode();
  // The encoded message is written as it is; no length is added here, unlike in `write_frame`.
  if (!frame) co_return std::unexpected(std::move(frame.error()));
  co_return co_await stream_.write_all(std::move(*frame));
}

asio::awaitable<quic::CloseInfo> ProtocolClient::closed() { co_return co_await conn_.closed(); }

// ---- ClientNet --------------------------------------------------------------

kelvo::Result<std::unique_ptr<ClientNet>> ClientNet::create(quic::TransportOptions transport, std::size_t workers,
                                                            std::optional<asio::ip::address> from) {
  std::unique_ptr<ClientNet> net(new ClientNet());
  auto rt = rt::Runtime::create({.workers = workers, .worker_name = "test-client"});
  if (!rt) return std::unexpected(std::move(rt.error()));
  net->runtime_ = std::move(*rt);
  // Port 0 lets the system choose a free one, so several clients can live side by side.
  const quic::udp::endpoint local = from ? quic::udp::endpoint(*from, 0) : quic::udp::endpoint(quic::udp::v4(), 0);
  auto ep = quic::ClientEndpoint::bind(net->runtime_->executor(), local, transport);
  if (!ep) return std::unexpected(std::move(ep.error()));
  net->endpoint_ = std::move(*ep);
  return net;
}

ClientNet::~ClientNet() {
  // The endpoint was bound to the runtime's executor, so it is closed and released before the
  // runtime goes.
  endpoint_.close();
  endpoint_ = {};
  runtime_.reset();
}

// ---- TestClient -------------------------------------------------------------

kelvo::Result<TestClient> TestClient::connect(ClientNet& net, quic::udp::endpoint server) {
  auto c = net.run(ProtocolClient::connect(net.endpoint(), server));
  if (!c) return std::unexpected(std::move(c.error()));
  return TestClient(net, std::move(*c));
}

kelvo::Result<protocol::ClientJoin> TestClient::join(JoinRequest request) {
  auto c = client_;
  auto task = [](std::shared_ptr<ProtocolClient> c, JoinRequest r) { return c->join(std::move(r)); };
  return bounded(task(c, std::move(request)), 60s);
}

kelvo::Result<protocol::Welcome> TestClient::join_welcome(JoinRequest request) {
  auto joined = join(std::move(request));
  if (!joined) return std::unexpected(std::move(joined.error()));
  // Here a refusal becomes an error carrying the server's text; a test that expects one calls
  // `join` and looks at the variant.
  if (auto* refused = std::get_if<protocol::JoinRefused>(&*joined)) return kelvo::failf("rifiutato: {}", refused->text);
  return std::get<protocol::Welcome>(std::move(*joined));
}

kelvo::Result<codec::Bytes> TestClient::read_frame(std::chrono::seconds limit) {
  auto task = [](std::shared_ptr<ProtocolClient> c) { return c->read_frame(); };
  return bounded(task(client_), limit);
}

kelvo::Result<void> TestClient::write_frame(std::span<const std::uint8_t> body) {
  // A coroutine of its own, with parameters in place of captures: its frame then owns the client
  // pointer and a copy of the body, while `write_frame` sees only a span.
  auto task = [](std::shared_ptr<ProtocolClient> c, codec::Bytes b) -> asio::awaitable<kelvo::Result<void>> {
    co_return co_await c->write_frame(b);
  };
  return bounded(task(client_, codec::Bytes(body.begin(), body.end())), 60s);
}

kelvo::Result<protocol::ServerMsg> TestClient::recv(std::chrono::seconds limit) {
  auto task = [](std::shared_ptr<ProtocolClient> c) { return c->recv(); };
  return bounded(task(client_), limit);
}

kelvo::Result<void> TestClient::send(const protocol::ClientMsg& msg) {
  // The message is taken by value for the same reason: `ProtocolClient::send` holds only a
  // reference to it.
  auto task = [](std::shared_ptr<ProtocolClient> c, protocol::ClientMsg m) -> asio::awaitable<kelvo::Result<void>> {
    co_return co_await c->send(m);
  };
  return bounded(task(client_, msg), 60s);
}

std::optional<quic::CloseInfo> TestClient::wait_closed(std::chrono::seconds limit) {
  // `closed` gives a bare CloseInfo; it is wrapped in a Result to have the shape `bounded` is
  // given elsewhere.
  auto task = [](std::shared_ptr<ProtocolClient> c) -> asio::awaitable<kelvo::Result<quic::CloseInfo>> {
    co_return co_await c->closed();
  };
  auto r = bounded(task(client_), limit);
  // None means that no close was seen, whatever the error was.
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace kelvo::testing
