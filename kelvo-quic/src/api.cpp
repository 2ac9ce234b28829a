/*
 * Turns the public Connection, Stream and endpoint calls into operations on the shared ConnCore
 * and EndpointCore. An awaited call builds a start lambda, and nearly always a cancel lambda, and
 * hands them to rt::async_op, which completes the coroutine when the core calls its completion.
 * Closes and the stream's finish are posted to the executor instead, so their callers do not wait.
 * A Connection and its Stream share one ConnHandle, and dropping the last copy asks the core to
 * close. Calls on an empty handle return an error or a neutral value and touch no core.
 */
#include <asio/post.hpp>

// g++ 12 mishandles lambdas made inside a co_await expression (their captures
// are not moved properly), so every operation below names its lambdas first.
// Each operation takes the endpoint's lock in the awaiting coroutine's own
// call and works there; only its result comes back through the executor.
#include "core.hpp"
#include "kelvo/base/codec.hpp"
#include "kelvo/quic/quic.hpp"

namespace quic {

using detail::ConnCore;
using detail::ConnHandle;
using detail::EndpointCore;
using detail::EndpointHandle;

// Builds the text that the core also uses as the error of pending operations. Application codes
// print in decimal, transport codes in hex: a local transport close with code 376 and reason "ALPN
// rifiutato" gives "errore di trasporto localmente (0x178: ALPN rifiutato)".
std::string CloseInfo::describe() const {
  const char* side = by_peer ? "dal peer" : "localmente";
  switch (kind) {
    case Kind::Application:
      if (reason.empty()) return fmt::format("connessione chiusa {} (codice {})", side, code);
      return fmt::format("connessione chiusa {} (codice {}: {})", side, code, reason);
    case Kind::Transport:
      if (reason.empty()) return fmt::format("errore di trasporto {} (0x{:x})", side, code);
      return fmt::format("errore di trasporto {} (0x{:x}: {})", side, code, reason);
    case Kind::IdleTimeout:
      return "connessione inattiva oltre il limite";
    case Kind::HandshakeTimeout:
      return "handshake scaduto";
    case Kind::Dropped:
      if (reason.empty()) return "connessione abbandonata";
      return fmt::format("connessione abbandonata ({})", reason);
    case Kind::Reset:
      return "connessione chiusa: il peer non la conosce più (reset senza stato)";
  }
  // Reached only by a value that none of the cases names; each case returns.
  return "connessione chiusa";
}

namespace detail {

// An explicit close sets close_requested before it queues its request, so the exchange here then
// returns true and no second close is queued. Otherwise the connection ends with application code
// 0 and an empty reason.
ConnHandle::~ConnHandle() {
  // The last handle is gone: nobody can read or write any more, but what
  // was written (a refusal, say) still reaches the peer.
  if (core->close_requested.exchange(true)) return;
  core->request_close(0, {}, &ConnCore::close_when_delivered);
}

}  // namespace detail

namespace {

kelvo::Error no_handle() { return kelvo::Error("connessione assente"); }

}  // namespace

// ---- Connection ---------------------------------------------------------

asio::awaitable<kelvo::Result<void>> Connection::handshake() {
  if (!h_) co_return kelvo::fail(no_handle().context("handshake QUIC"));
  // This copy, and those inside the lambdas, keep the core alive while the coroutine is suspended,
  // whatever happens to the handle meanwhile.
  auto c = h_->core;
  auto start = [c](rt::OpTokenPtr t, rt::Completion<kelvo::Result<void>> d) {
    EndpointCore::Lock lock(*c->ep);
    c->start_handshake(std::move(t), std::move(d));
  };
  // The token names this one operation, so cancelling it leaves other waiters on the same
  // connection alone. If the operation has already completed, the core finds no match and does
  // nothing.
  auto cancel = [c](const rt::OpTokenPtr& t) {
    EndpointCore::Lock lock(*c->ep);
    c->cancel(t);
  };
  auto r = co_await rt::async_op<kelvo::Result<void>>(c->ep->ex, std::move(start), std::move(cancel));
  if (!r) co_return kelvo::fail(std::move(r.error()).context("handshake QUIC"));
  co_return kelvo::Result<void>{};
}

// The core completes with no value, because a connection has a single stream: the Stream returned
// is just another view of the same handle. Asking again once the stream exists succeeds at once.
asio::awaitable<kelvo::Result<Stream>> Connection::open_bi() {
  if (!h_) co_return kelvo::fail(no_handle());
  auto c = h_->core;
  auto start = [c](rt::OpTokenPtr t, rt::Completion<kelvo::Result<void>> d) {
    EndpointCore::Lock lock(*c->ep);
    c->start_open_bi(std::move(t), std::move(d));
  };
  auto cancel = [c](const rt::OpTokenPtr& t) {
    EndpointCore::Lock lock(*c->ep);
    c->cancel(t);
  };
  auto r = co_await rt::async_op<kelvo::Result<void>>(c->ep->ex, std::move(start), std::move(cancel));
  if (!r) co_return kelvo::fail(std::move(r.error()).context("open bi-stream"));
  // h_ is read again after the wait, so this Connection object must outlive the operation. The
  // Stream shares the handle and by itself keeps the connection from being closed when the
  // Connection goes away.
  co_return Stream(h_);
}

asio::awaitable<kelvo::Result<Stream>> Connection::accept_bi() {
  if (!h_) co_return kelvo::fail(no_handle().context("accept bi-stream"));
  auto c = h_->core;
  auto start = [c](rt::OpTokenPtr t, rt::Completion<kelvo::Result<void>> d) {
    EndpointCore::Lock lock(*c->ep);
    c->start_accept_bi(std::move(t), std::move(d));
  };
  auto cancel = [c](const rt::OpTokenPtr& t) {
    EndpointCore::Lock lock(*c->ep);
    c->cancel(t);
  };
  auto r = co_await rt::async_op<kelvo::Result<void>>(c->ep->ex, std::move(start), std::move(cancel));
  if (!r) co_return kelvo::fail(std::move(r.error()).context("accept bi-stream"));
  co_return Stream(h_);
}

namespace {

// Posts one of the connection's closes: game code never waits for the
// transport's lock.
void post_close(const std::shared_ptr<ConnHandle>& h, std::uint64_t code, std::string_view reason,
                void (ConnCore::*how)(std::uint64_t, std::string)) {
  if (!h) return;
  // Set before the request is queued, so a handle dropped right after this call adds no close of
  // its own.
  h->core->close_requested.store(true);
  h->core->request_close(code, reason, how);
}

}  // namespace

void Connection::close(std::uint64_t code, std::string_view reason) { post_close(h_, code, reason, &ConnCore::close_app); }

// Unlike close, this lets queued stream bytes be acknowledged first, up to the close_linger
// option. Whichever of the two reaches the core first decides the code and reason.
void Connection::close_when_delivered(std::uint64_t code, std::string_view reason) {
  post_close(h_, code, reason, &ConnCore::close_when_delivered);
}

asio::awaitable<CloseInfo> Connection::closed() {
  // Without a handle there is nothing to wait for, so the result is an immediate Dropped.
  if (!h_) co_return CloseInfo{CloseInfo::Kind::Dropped, false, 0, {}};
  auto c = h_->core;
  auto start = [c](rt::OpTokenPtr t, rt::Completion<CloseInfo> d) {
    EndpointCore::Lock lock(*c->ep);
    c->start_closed(std::move(t), std::move(d));
  };
  auto cancel = [c](const rt::OpTokenPtr& t) {
    EndpointCore::Lock lock(*c->ep);
    c->cancel(t);
  };
  co_return co_await rt::async_op<CloseInfo>(c->ep->ex, std::move(start), std::move(cancel));
}

// These accessors take no endpoint lock here. The remote address, role and id are set when the
// core is built, and close_info has a mutex of its own.
std::optional<CloseInfo> Connection::close_info() const { return h_ ? h_->core->close_info() : std::nullopt; }
std::chrono::nanoseconds Connection::rtt() const { return h_ ? h_->core->rtt() : std::chrono::nanoseconds(0); }
udp::endpoint Connection::remote_address() const { return h_ ? h_->core->remote : udp::endpoint(); }
bool Connection::is_server() const { return h_ && h_->core->server; }
std::uint64_t Connection::id() const { return h_ ? h_->core->id : 0; }

// ---- Stream -------------------------------------------------------------

asio::awaitable<kelvo::Result<void>> Stream::read_exact(std::span<std::uint8_t> dst) {
  if (!h_) co_return kelvo::fail(no_handle());
  auto c = h_->core;
  // Only the span is captured, and the core copies received bytes straight into it. The caller's
  // buffer must stay valid until the operation completes or is cancelled.
  auto start = [c, dst](rt::OpTokenPtr t, rt::Completion<kelvo::Result<void>> d) {
    EndpointCore::Lock lock(*c->ep);
    c->start_read_exact(std::move(t), dst, std::move(d));
  };
  auto cancel = [c](const rt::OpTokenPtr& t) {
    EndpointCore::Lock lock(*c->ep);
    c->cancel(t);
  };
  co_return co_await rt::async_op<kelvo::Result<void>>(c->ep->ex, std::move(start), std::move(cancel));
}

asio::awaitable<kelvo::Result<Bytes>> Stream::read_frame() {
  if (!h_) co_return kelvo::fail(no_handle().context("read len"));
  auto c = h_->core;
  auto start = [c](rt::OpTokenPtr t, rt::Completion<kelvo::Result<Bytes>> d) {
    EndpointCore::Lock lock(*c->ep);
    c->start_read_frame(std::move(t), std::move(d));
  };
  auto cancel = [c](const rt::OpTokenPtr& t) {
    EndpointCore::Lock lock(*c->ep);
    c->cancel(t);
  };
  co_return co_await rt::async_op<kelvo::Result<Bytes>>(c->ep->ex, std::move(start), std::move(cancel));
}

// Completes when the transport has put the bytes into packets, not when the peer has acknowledged
// them. The deadline is a duration counted from the start of the write; without one the write may
// wait as long as flow control holds it back.
asio::awaitable<kelvo::Result<void>> Stream::write_all(Bytes data, std::optional<Clock::duration> deadline) {
  if (!h_) co_return kelvo::fail(no_handle());
  auto c = h_->core;
  auto start = [c, data = std::move(data), deadline](rt::OpTokenPtr t,
                                                     rt::Completion<kelvo::Result<void>> d) mutable {
    EndpointCore::Lock lock(*c->ep);
    c->start_write(std::move(t), std::move(data), deadline, std::move(d));
  };
  auto cancel = [c](const rt::OpTokenPtr& t) {
    EndpointCore::Lock lock(*c->ep);
    c->cancel(t);
  };
  co_return co_await rt::async_op<kelvo::Result<void>>(c->ep->ex, std::move(start), std::move(cancel));
}

asio::awaitable<kelvo::Result<void>> Stream::write_frame(std::span<const std::uint8_t> body,
                                                         std::optional<Clock::duration> deadline) {
  // The frame is built when the returned awaitable starts to run, so the memory behind body must
  // still be valid at that moment.
  co_return co_await write_all(codec::frame(body), deadline);
}

void Stream::finish() {
  if (!h_) return;
  asio::post(h_->core->ep->ex, [c = h_->core] {
    // Declared before the lock and so destroyed after it: whatever this scope does at its end
    // happens with the endpoint unlocked.
    rt::CompletionScope resume_after;
    EndpointCore::Lock lock(*c->ep);
    c->finish_stream();
  });
}

std::int64_t Stream::id() const { return h_ ? h_->core->stream_id() : -1; }

// ---- endpoints ----------------------------------------------------------

kelvo::Result<ServerEndpoint> make_endpoint(asio::any_io_executor ex, const udp::endpoint& bind,
                                            const TransportOptions& options) {
  // The order matters: TLS settings go into the endpoint's constructor, the socket must be open
  // before start, and a failed bind returns before anything is started.
  auto tls = detail::TlsConfig::server(options.alpn);
  if (!tls) return kelvo::fail(std::move(tls.error()));
  auto ep = std::make_shared<EndpointCore>(ex, true, options, std::move(*tls));
  if (auto r = ep->open(bind); !r) return kelvo::fail(std::move(r.error()).context("bind endpoint"));
  ep->start();
  return ServerEndpoint(std::make_shared<EndpointHandle>(std::move(ep)));
}

udp::endpoint ServerEndpoint::local_addr() const { return h_ ? h_->core->local : udp::endpoint(); }

asio::awaitable<std::optional<Connection>> ServerEndpoint::accept() {
  // An empty optional stands for the end of accepting, and a missing handle reads the same way, so
  // an accept loop simply stops.
  if (!h_) co_return std::nullopt;
  auto ep = h_->core;
  auto start = [ep](rt::OpTokenPtr t, rt::Completion<std::optional<std::shared_ptr<ConnCore>>> d) {
    ep->start_accept(std::move(t), std::move(d));
  };
  auto cancel = [ep](const rt::OpTokenPtr& t) { ep->cancel_accept(t); };
  auto c = co_await rt::async_op<std::optional<std::shared_ptr<ConnCore>>>(ep->ex, std::move(start),
                                                                           std::move(cancel));
  if (!c) co_return std::nullopt;
  // This is the first ConnHandle for the accepted core; if the caller drops it without closing,
  // the connection is closed.
  co_return Connection(std::make_shared<ConnHandle>(std::move(*c)));
}

void ServerEndpoint::close() {
  if (h_) h_->core->stop_accepting();
}

std::size_t ServerEndpoint::routes() const { return h_ ? h_->core->route_count() : 0; }

kelvo::Result<ClientEndpoint> ClientEndpoint::bind(asio::any_io_executor ex, const udp::endpoint& local,
                                                   const TransportOptions& options) {
  auto tls = detail::TlsConfig::client(options.alpn);
  if (!tls) return kelvo::fail(std::move(tls.error()));
  auto ep = std::make_shared<EndpointCore>(ex, false, options, std::move(*tls));
  if (auto r = ep->open(local); !r) return kelvo::fail(std::move(r.error()).context("bind client"));
  ep->start();
  return ClientEndpoint(std::make_shared<EndpointHandle>(std::move(ep)));
}

asio::awaitable<kelvo::Result<Connection>> ClientEndpoint::connect(udp::endpoint remote, std::string server_name) {
  if (!h_) co_return kelvo::fail(kelvo::Error("endpoint assente").context("connect"));
  auto ep = h_->core;
  // The token goes unused and no cancel lambda is passed below, so this first step has no
  // cancellation hook. The longer wait, the handshake, has one.
  auto start = [ep, remote, name = std::move(server_name)](
                   rt::OpTokenPtr, rt::Completion<kelvo::Result<std::shared_ptr<ConnCore>>> d) mutable {
    EndpointCore::Lock lock(*ep);
    ep->start_connect(remote, std::move(name), std::move(d));
  };
  auto c = co_await rt::async_op<kelvo::Result<std::shared_ptr<ConnCore>>>(ep->ex, std::move(start));
  if (!c) co_return kelvo::fail(std::move(c.error()).context("connect"));
  // The handle exists before the handshake is awaited. If the handshake fails, returning destroys
  // it, and its destructor requests the close.
  Connection conn(std::make_shared<ConnHandle>(std::move(*c)));
  if (auto r = co_await conn.handshake(); !r) co_return kelvo::fail(std::move(r.error()));
  co_return conn;
}

udp::endpoint ClientEndpoint::local_addr() const { return h_ ? h_->core->local : udp::endpoint(); }

void ClientEndpoint::close() {
  if (h_) h_->core->stop_accepting();
}

std::size_t ClientEndpoint::routes() const { return h_ ? h_->core->route_count() : 0; }

}  // namespace quic
