#pragma once
// QUIC with TLS 1.3 for both sides of the game connection: a server endpoint
// that accepts connections and opens one bidirectional stream on each, a
// client endpoint shared by a session and its server pings, and frames (a u32
// little-endian length, then at most codec::MAX_FRAME_LEN body bytes) on the
// stream. The transport knows frames, not messages.
//
// An endpoint and its connections share one lock, taken by the runtime worker
// that has work for them: the one that finds datagrams waiting reads them and
// answers at once, a coroutine's operation starts in its own call. Datagrams
// go to and from the kernel in batches. Nothing here takes a lock that game
// code holds, and what game code calls directly (closing, dropping handles)
// never waits for the transport's lock, so a producer holding the world lock
// never waits on the network.
//
// Every operation is a coroutine on the caller's executor and returns
// kelvo::Result; no exception leaves this library. Handles are cheap shared
// references. A connection whose last Connection and Stream handles are gone
// is closed with application code 0, once the peer has what was written on
// it. All handles must be dropped before the runtime that runs them.
//
// A connection that ends takes care that its peer learns of it when packets
// are lost: its close goes out again during the closing period, later
// packets for it get a stateless reset (RFC 9000 section 10.3, tokens derived
// from the endpoint's secret, so none needs remembering), and a close that
// must follow a last message waits until the peer has it
// (close_when_delivered, and the close when the last handle goes).
//
// Typical use, server side:
//
//   auto ep = quic::make_endpoint(rt.executor(), bind);          // once, at start
//   while (auto conn = co_await ep->accept()) rt.spawn(serve(*conn));
//   ...
//   asio::awaitable<void> serve(quic::Connection conn) {
//     auto stream = co_await conn.open_bi();                      // waits for the handshake
//     co_await stream->write_frame(challenge);                    // announces the stream
//     auto hello = co_await stream->read_frame();
//     ...                                                         // a sender task writes with
//     co_await stream->write_frame(body, std::chrono::seconds(20)); // a deadline; conn.close(1, "…")
//   }
//
// Client side: one ClientEndpoint::bind(ex) for the process; per session
// `auto conn = co_await ep.connect(addr)` then `co_await conn->accept_bi()`;
// a ping is connect, conn->rtt(), conn->close(0, "ping").

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "kelvo/base/error.hpp"

namespace quic {

using udp = asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The one application protocol both sides speak.
inline constexpr std::string_view ALPN = "kelvo/1";
// Every client connection names this server, whatever address it goes to.
inline constexpr std::string_view SERVER_NAME = "localhost";
inline constexpr std::chrono::milliseconds DEFAULT_IDLE_TIMEOUT{30'000};
// The cause of a read on a stream that the peer finished or reset.
inline constexpr std::string_view STREAM_CLOSED = "stream chiuso";
// The most bytes of a close reason that reach the peer: the QUIC library
// keeps no more of a received reason, and a close of that size still fits
// the smallest packet QUIC allows. A longer reason is cut to it before the
// first character that would not fit whole.
inline constexpr std::size_t MAX_CLOSE_REASON = 1024;

struct TransportOptions {
  // Closes a connection on which nothing arrives for this long (the shorter
  // of the two sides' values applies).
  std::chrono::milliseconds idle_timeout = DEFAULT_IDLE_TIMEOUT;
  // The round-trip estimate before the first sample; zero keeps the QUIC
  // library's default. A few milliseconds lift loopback handshakes from tens
  // to hundreds per second.
  std::chrono::nanoseconds initial_rtt{0};
  // Flow-control windows: what a peer may send before this side reads it.
  std::uint64_t stream_window = 256 * 1024;
  std::uint64_t connection_window = 1024 * 1024;
  // Upper bounds of the windows' automatic growth for a reader that keeps up.
  std::uint64_t max_stream_window = 6 * 1024 * 1024;
  std::uint64_t max_connection_window = 16 * 1024 * 1024;
  // The ALPN list offered (client) or required (server). Tests change it.
  std::string alpn = std::string(ALPN);
  // How long a connection closed by close_when_delivered, or by the drop of
  // its last handle, may wait for the peer to acknowledge what was written
  // before it closes anyway.
  std::chrono::milliseconds close_linger{3000};
  // Server: connections that arrived and were not yet taken by accept();
  // further new connections are ignored until the queue drains.
  std::size_t max_pending_accepts = 1024;
  // Many packets per system call through the kernel's UDP segmentation
  // offload (sends) and coalescing (receives) where the kernel has them;
  // without, batches of single datagrams. Tests turn it off to cover kernels
  // that lack it.
  bool udp_offload = true;
};

// How a connection ended.
struct CloseInfo {
  enum class Kind : std::uint8_t {
    Application,       // an application close, with code and reason
    Transport,         // a transport or TLS error (0x100 + alert for TLS)
    IdleTimeout,       // nothing arrived within the idle timeout
    HandshakeTimeout,  // the handshake did not finish in time
    Dropped,           // the connection was dropped without a close frame
    Reset,             // the peer had forgotten the connection (a stateless reset)
  };
  Kind kind = Kind::Application;
  bool by_peer = false;  // the peer sent the close
  std::uint64_t code = 0;
  std::string reason;

  // A short text for logs and error causes.
  std::string describe() const;
};

namespace detail {
class ConnCore;
class ConnHandle;
class EndpointCore;
class EndpointHandle;
}  // namespace detail

class Stream;

class Connection {
 public:
  Connection() = default;

  // Waits until the handshake has finished. Error "handshake QUIC".
  asio::awaitable<kelvo::Result<void>> handshake();
  // Server side: waits for the handshake and opens the connection's
  // bidirectional stream. The peer learns of it with the first bytes written.
  asio::awaitable<kelvo::Result<Stream>> open_bi();
  // Client side: waits for the first bidirectional stream the server opens.
  // Error "accept bi-stream".
  asio::awaitable<kelvo::Result<Stream>> accept_bi();

  // Closes the whole connection at once with an application error code and
  // reason (cut to MAX_CLOSE_REASON bytes); data not yet sent is dropped.
  // Later closes change nothing.
  void close(std::uint64_t code, std::string_view reason);
  // Closes the connection as close() does, but only once the peer has
  // acknowledged everything written on the stream (at the latest after the
  // endpoint's close_linger): a last message, a kick's reason, reaches the
  // peer even when packets are lost. From this call on the connection reads
  // and writes nothing more (reads end with the close at once).
  void close_when_delivered(std::uint64_t code, std::string_view reason);
  // Waits until the connection has ended (closed by either side, timed out)
  // and tells how.
  asio::awaitable<CloseInfo> closed();
  // How the connection ended, or nullopt while it is open.
  std::optional<CloseInfo> close_info() const;

  // The smoothed round-trip estimate; the library's initial value until the
  // first sample.
  std::chrono::nanoseconds rtt() const;
  udp::endpoint remote_address() const;
  bool is_server() const;
  // A small number naming the connection in logs.
  std::uint64_t id() const;
  explicit operator bool() const { return static_cast<bool>(h_); }

 private:
  friend class Stream;
  friend class ServerEndpoint;
  friend class ClientEndpoint;
  explicit Connection(std::shared_ptr<detail::ConnHandle> h) : h_(std::move(h)) {}
  std::shared_ptr<detail::ConnHandle> h_;
};

// The connection's one bidirectional stream. One read and one write may be
// pending at a time (typically in two different tasks); copies share it.
class Stream {
 public:
  Stream() = default;

  // Fills `dst` completely. The bytes already taken are lost if the read is
  // cancelled, so readers that may be cancelled use read_frame.
  asio::awaitable<kelvo::Result<void>> read_exact(std::span<std::uint8_t> dst);
  // Reads one frame: "read len" or "read body" wrapping the cause when the
  // stream or connection ends first, "frame troppo grande: {}" for a length
  // above codec::MAX_FRAME_LEN (no body byte is read). A cancelled read keeps
  // what it had taken for the next read_frame.
  asio::awaitable<kelvo::Result<Bytes>> read_frame();

  // Writes all of `data`, waiting while flow control holds it back. With a
  // deadline, fails once it passes; what was not yet sent stays queued and
  // goes out if the peer starts reading again, so the stream stays whole.
  asio::awaitable<kelvo::Result<void>> write_all(Bytes data,
                                                 std::optional<Clock::duration> deadline = std::nullopt);
  // Writes one frame (length and body in one buffer).
  asio::awaitable<kelvo::Result<void>> write_frame(std::span<const std::uint8_t> body,
                                                   std::optional<Clock::duration> deadline = std::nullopt);
  // Ends the send side after the data already written.
  void finish();

  Connection connection() const { return Connection(h_); }
  std::int64_t id() const;
  explicit operator bool() const { return static_cast<bool>(h_); }

 private:
  friend class Connection;
  explicit Stream(std::shared_ptr<detail::ConnHandle> h) : h_(std::move(h)) {}
  std::shared_ptr<detail::ConnHandle> h_;
};

// The server's endpoint: a UDP socket, a fresh self-signed certificate for
// "localhost" and the accept queue. It serves its connections as long as any
// handle of it, or any of its connections, is alive.
class ServerEndpoint {
 public:
  ServerEndpoint() = default;
  udp::endpoint local_addr() const;
  // The next incoming connection (its handshake may still be running), or
  // nullopt once the endpoint is closed.
  asio::awaitable<std::optional<Connection>> accept();
  // Stops accepting: a pending accept() returns nullopt; open connections go
  // on until they end.
  void close();
  // The entries the endpoint keeps to find its live connections (connection
  // ids and the peers' reset tokens); for diagnostics and tests.
  std::size_t routes() const;
  explicit operator bool() const { return static_cast<bool>(h_); }

 private:
  friend kelvo::Result<ServerEndpoint> make_endpoint(asio::any_io_executor, const udp::endpoint&,
                                                     const TransportOptions&);
  explicit ServerEndpoint(std::shared_ptr<detail::EndpointHandle> h) : h_(std::move(h)) {}
  std::shared_ptr<detail::EndpointHandle> h_;
};

// Builds the server endpoint on `bind` (port 0 picks a free port; read it back
// with local_addr()). Errors, each wrapping its cause: "generazione
// certificato", "config TLS server", "wrap QUIC crypto", "bind endpoint".
kelvo::Result<ServerEndpoint> make_endpoint(asio::any_io_executor ex, const udp::endpoint& bind,
                                            const TransportOptions& options = {});

// The client's endpoint, shared by a game session and its server pings. It
// accepts any server certificate (servers make a new self-signed one at every
// start, there is nothing to pin); TLS 1.3 still checks that the server holds
// the certificate's key.
class ClientEndpoint {
 public:
  ClientEndpoint() = default;
  // Binds the endpoint (by default to 0.0.0.0:0). Errors: "wrap QUIC client
  // crypto", "bind client".
  static kelvo::Result<ClientEndpoint> bind(asio::any_io_executor ex,
                                            const udp::endpoint& local = udp::endpoint(udp::v4(), 0),
                                            const TransportOptions& options = {});
  // Opens a connection and waits for its handshake. Errors: "connect" when it
  // cannot even start (an address this endpoint cannot reach, a closed
  // endpoint), "handshake QUIC" when the handshake fails or times out.
  asio::awaitable<kelvo::Result<Connection>> connect(udp::endpoint remote,
                                                     std::string server_name = std::string(SERVER_NAME));
  udp::endpoint local_addr() const;
  // Refuses new connections; open ones go on until they end.
  void close();
  // As ServerEndpoint::routes().
  std::size_t routes() const;
  explicit operator bool() const { return static_cast<bool>(h_); }

 private:
  explicit ClientEndpoint(std::shared_ptr<detail::EndpointHandle> h) : h_(std::move(h)) {}
  std::shared_ptr<detail::EndpointHandle> h_;
};

}  // namespace quic
