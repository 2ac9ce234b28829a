#pragma once
// The inside of the transport: one EndpointCore per UDP socket, one ConnCore
// per QUIC connection. An endpoint and all of its connections are guarded by
// one lock, the endpoint's. Whoever holds it does the work at once, on its
// own thread: the receive handler reads a batch of datagrams and feeds each
// connection its packets in place, a connection's answer leaves in the same
// turn, and a coroutine's operation starts (and often completes) in the call
// that awaits it. No datagram and no operation waits for another thread to
// wake up; the first coroutine whose operation a receive or a timer
// completed resumes on the same thread once the lock is released, the others
// on the executor's idle workers (rt::CompletionScope).
// The kernel's cost per datagram is cut by batched receives (recvmmsg, UDP
// GRO) and batched sends (UDP GSO, else sendmmsg). The datagrams a holder
// of the lock writes are handed to the kernel after the lock is let go, so
// the next holder reads and writes packets while they leave: one thread at a
// time sends, in the order the datagrams were written, so no connection's
// packets overtake each other. One lock per endpoint leaves a game server's
// traffic far below what one core can carry.
//
// The lock is never taken by code that game code calls directly (closing a
// connection or an endpoint, dropping handles): those post their work, so a
// producer holding the world lock never waits on the network. The accept
// queue has a small lock of its own for the same reason.
//
// Ownership: a ConnCore is kept alive by the user's handles, by its entry in
// the endpoint's wake-up list (ngtcp2 always has an idle expiry while a
// connection lives) and by posted work; the endpoint refers to its
// connections weakly otherwise, except for the accept queue, which the
// endpoint handle empties when it goes. So tearing the runtime down frees
// everything without cycles.

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "kelvo/base/error.hpp"
#include "kelvo/rt/async.hpp"
#include "kelvo/quic/quic.hpp"
#include "tls.hpp"

namespace quic::detail {

inline constexpr std::size_t CID_LEN = 16;

// Random bytes from the TLS library's generator.
void random_bytes(std::uint8_t* p, std::size_t n);

// ngtcp2's clock: the steady clock in nanoseconds.
ngtcp2_tstamp now_ts();
inline std::chrono::steady_clock::time_point to_time_point(ngtcp2_tstamp ts) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ts)));
}

// One received QUIC packet, pointing into the receive loop's buffers; valid
// during the call that hands it over.
struct PacketView {
  const std::uint8_t* data = nullptr;
  std::size_t len = 0;
  const sockaddr_storage* from = nullptr;
  socklen_t fromlen = 0;
};

class ConnCore;

class EndpointCore : public std::enable_shared_from_this<EndpointCore>, public rt::Abandonable {
 public:
  // Holds the endpoint's lock; connections that asked for a flush while it
  // was held send before it is released.
  // Once it is released, the datagrams written under it leave.
  class Lock {
   public:
    explicit Lock(EndpointCore& ep);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    EndpointCore& ep_;
  };

  void abandon() noexcept override;
  EndpointCore(asio::any_io_executor ex, bool server, TransportOptions opts, std::shared_ptr<TlsConfig> tls);
  ~EndpointCore();

  // Opens and binds the socket; the error is the operating system's.
  kelvo::Result<void> open(const udp::endpoint& bind);
  void start();

  // The rest needs the lock, unless it says otherwise.
  void add_route(const std::string& cid, const std::shared_ptr<ConnCore>& c);
  void remove_route(const std::string& cid);
  // A stateless reset token the peer gave for a connection id that `c` sends
  // to: a reset carrying it reaches `c` although its connection id is random.
  void add_reset_route(const std::string& token, const std::shared_ptr<ConnCore>& c);
  void remove_reset_route(const std::string& token, const ConnCore& c);
  // The stateless reset token of a connection id this endpoint issued: a
  // keyed hash under the endpoint's secret, so a packet for a connection
  // long forgotten can still be answered with the token its peer holds.
  // False (and nothing written) when the hash fails.
  bool reset_token(const std::uint8_t* cid, std::size_t len, std::uint8_t* token) const;
  // Entries of both route tables (any thread).
  std::size_t route_count() const { return route_count_.load(); }
  // Sends `len` bytes of packets of `segment` bytes each (the last may be
  // shorter) to `to`, as one datagram per packet. The bytes are copied: they
  // leave once the lock is released, after every datagram written before.
  void send(const std::uint8_t* data, std::size_t len, std::size_t segment, const ngtcp2_addr& to);
  // The connection's next wake-up moves to `at` (0: none).
  void schedule(ConnCore& c, ngtcp2_tstamp at);
  // The connection sends what it has before the lock is released.
  void flush_later(ConnCore& c);

  // A connection has ended for good.
  void conn_finished();
  // The last user handle is gone (any thread).
  void handle_dropped();
  // Stops accepting (any thread).
  void stop_accepting();

  // Server: the next connection, or nullopt once closed (any thread).
  void start_accept(rt::OpTokenPtr token, rt::Completion<std::optional<std::shared_ptr<ConnCore>>> done);
  void cancel_accept(const rt::OpTokenPtr& token);

  // Client: a new connection to `remote`.
  void start_connect(udp::endpoint remote, std::string server_name,
                     rt::Completion<kelvo::Result<std::shared_ptr<ConnCore>>> done);

  const asio::any_io_executor ex;
  udp::socket sock;
  int fd = -1;
  sockaddr_storage local_sa{};
  socklen_t local_len = 0;
  udp::endpoint local;
  const bool server;
  const TransportOptions opts;
  const std::shared_ptr<TlsConfig> tls;
  std::atomic<std::uint64_t> next_conn_id{1};

 private:
  friend class ConnCore;
  struct RecvBuffers;

  void wait_readable();
  void on_readable();
  void dispatch(const PacketView& p, std::vector<std::pair<std::shared_ptr<ConnCore>, std::vector<PacketView>>>& batches);
  void arm_timer(ngtcp2_tstamp at);
  void on_timer();
  void maybe_stop();
  // A short-header packet that names none of this endpoint's connections:
  // the connection whose peer reset it, or none.
  std::shared_ptr<ConnCore> reset_target(const PacketView& p) const;
  // Answers a packet for a connection this endpoint no longer has.
  void send_reset(const PacketView& p, const ngtcp2_version_cid& vc);
  // Datagrams written under the lock and not yet handed to the kernel: runs
  // of packets of `segment` bytes to one address, back to back in `bytes`.
  struct Outgoing {
    struct Run {
      std::size_t offset = 0;
      std::size_t len = 0;
      std::size_t segment = 0;
      sockaddr_storage to{};
      socklen_t to_len = 0;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Run> runs;
    bool empty() const { return runs.empty(); }
    void clear() {
      bytes.clear();
      runs.clear();
    }
  };
  // Lets go of the lock, then sends what it wrote unless another thread is
  // sending already (which then sends it too, after its own).
  void unlock_and_send();
  // Sends the queued datagrams until none is left; only one thread at a time.
  void send_queued();
  // Hands the runs to the kernel in order: single datagrams, of any
  // connections, gathered into one sendmmsg, runs of several packets in one
  // segmented send where the kernel takes it.
  void transmit(const std::vector<Outgoing>& lists);
  void send_gso(const std::uint8_t* data, const Outgoing::Run& r);
  void send_datagrams(std::span<mmsghdr> msgs);

  std::mutex mu_;
  // Written under mu_: the datagrams of the current holder.
  Outgoing pending_;
  // The socket closes once what was written before has left.
  bool close_wanted_ = false;
  // The send queue has a small lock of its own, taken under mu_ or alone
  // (never the other way round): a sender does not hold mu_.
  std::mutex out_mu_;
  std::vector<Outgoing> out_;    // waiting to be sent, oldest first
  std::vector<Outgoing> spare_;  // sent lists, kept for their capacity
  bool sending_ = false;         // a thread is in send_queued
  bool close_after_send_ = false;
  std::unordered_map<std::string, std::weak_ptr<ConnCore>> routes_;
  std::unordered_map<std::string, std::weak_ptr<ConnCore>> reset_routes_;
  std::atomic<std::size_t> route_count_{0};
  std::array<std::uint8_t, 32> reset_secret_{};
  // Resets sent in the current second (a flood of stray packets is answered
  // only this often).
  ngtcp2_tstamp reset_window_ = 0;
  unsigned resets_in_window_ = 0;
  bool gso_ = false;  // the kernel takes UDP_SEGMENT (read and cleared by the sender)
  bool gro_ = false;  // the kernel delivers coalesced datagrams (UDP_GRO)
  std::unique_ptr<RecvBuffers> rbufs_;
  std::vector<std::shared_ptr<ConnCore>> to_flush_;
  // Connections' next wake-ups, earliest first, and the one timer that
  // serves them all: it is moved only when a wake-up comes earlier than it.
  std::set<std::pair<ngtcp2_tstamp, std::shared_ptr<ConnCore>>> wakeups_;
  asio::steady_timer timer_;
  ngtcp2_tstamp timer_at_ = 0;  // 0: no wait pending
  std::uint64_t timer_gen_ = 0;
  std::size_t live_ = 0;
  bool handle_alive_ = true;
  bool stopped_ = false;

  std::mutex accept_mu_;
  bool accepting_ = true;
  std::deque<std::shared_ptr<ConnCore>> accept_queue_;
  // Set once a full accept queue has refused a connection and logged it;
  // cleared when the queue has room again.
  bool refusing_ = false;
  rt::Pending<std::optional<std::shared_ptr<ConnCore>>> accept_waiter_;
};

class ConnCore : public std::enable_shared_from_this<ConnCore>, public rt::Abandonable {
 public:
  void abandon() noexcept override;
  ConnCore(std::shared_ptr<EndpointCore> ep, bool server, udp::endpoint remote, const sockaddr_storage& remote_sa,
           socklen_t remote_len);
  ~ConnCore();

  // Server: remember the first Initial's header; the connection itself is
  // made when that packet is read, so its clock starts with it.
  void set_initial_header(const ngtcp2_pkt_hd& hd) { init_hd_ = hd; }
  // Client: builds the connection and sends the first Initial.
  kelvo::Result<void> init_client(const std::string& server_name);

  void on_packets(std::span<const PacketView> pkts);
  // The wake-up this connection asked for has come.
  void on_timer();
  void flush();

  // Operations, all under the endpoint's lock.
  void start_handshake(rt::OpTokenPtr token, rt::Completion<kelvo::Result<void>> done);
  void start_open_bi(rt::OpTokenPtr token, rt::Completion<kelvo::Result<void>> done);
  void start_accept_bi(rt::OpTokenPtr token, rt::Completion<kelvo::Result<void>> done);
  void start_closed(rt::OpTokenPtr token, rt::Completion<CloseInfo> done);
  void start_read_exact(rt::OpTokenPtr token, std::span<std::uint8_t> dst, rt::Completion<kelvo::Result<void>> done);
  void start_read_frame(rt::OpTokenPtr token, rt::Completion<kelvo::Result<Bytes>> done);
  void start_write(rt::OpTokenPtr token, Bytes data, std::optional<Clock::duration> deadline,
                   rt::Completion<kelvo::Result<void>> done);
  void finish_stream();
  void close_app(std::uint64_t code, std::string reason);
  void close_when_delivered(std::uint64_t code, std::string reason);
  // close_app even while a close waits for its last message.
  void close_now(std::uint64_t code, std::string reason);
  void cancel(const rt::OpTokenPtr& token);

  // Any thread.
  std::optional<CloseInfo> close_info() const;
  std::chrono::nanoseconds rtt() const { return std::chrono::nanoseconds(srtt_ns_.load()); }
  std::int64_t stream_id() const { return sid_pub_.load(); }

  // A user's close (close_app or close_when_delivered), from any thread. The
  // executor runs posted handlers on several threads in no set order, so the
  // requests wait here in the order they were made and the first to be
  // handled applies them all: the first close asked for is the one the peer
  // sees (a kick's reason before a sender's "too slow" asked just after it).
  void request_close(std::uint64_t code, std::string_view reason, void (ConnCore::*how)(std::uint64_t, std::string));

  const std::shared_ptr<EndpointCore> ep;
  // A close was posted by a user's handle; the last handle need not post one.
  std::atomic<bool> close_requested{false};
  const bool server;
  const std::uint64_t id;
  const udp::endpoint remote;

 private:
  enum class State { Init, Handshaking, Open, Closing, Draining, Closed };
  struct CloseRequest {
    std::uint64_t code = 0;
    std::string reason;
    void (ConnCore::*how)(std::uint64_t, std::string) = nullptr;
  };
  struct ReadOp {
    bool frame = false;
    std::span<std::uint8_t> dst;
    std::size_t filled = 0;
    rt::OpTokenPtr token;
    rt::Completion<kelvo::Result<void>> done_exact;
    rt::Completion<kelvo::Result<Bytes>> done_frame;
  };
  struct FrameState {
    std::uint8_t hdr[4] = {};
    std::size_t hdr_n = 0;
    bool have_len = false;
    Bytes body;
    std::size_t body_n = 0;
  };
  struct SendBuf {
    Bytes data;
    std::uint64_t start = 0;
  };
  struct WriteOp {
    std::uint64_t end = 0;
    rt::OpTokenPtr token;
    rt::Completion<kelvo::Result<void>> done;
    ngtcp2_tstamp deadline = 0;  // 0: none
  };

  friend struct Callbacks;
  friend class EndpointCore;

  kelvo::Result<void> init_server(ngtcp2_tstamp ts);
  void fill_settings(ngtcp2_settings& s, ngtcp2_tstamp ts) const;
  void fill_params(ngtcp2_transport_params& p) const;
  ngtcp2_callbacks callbacks() const;

  void schedule_flush();
  // Asks the endpoint for the next wake-up: the ngtcp2 expiry (or
  // `expiry` when given) or a write's deadline, or the end of closing or
  // draining.
  void arm_timer(ngtcp2_tstamp expiry = 0);
  void expire_writes(ngtcp2_tstamp now);
  void on_read_error(int rv);
  void close_with(const ngtcp2_connection_close_error& ccerr, CloseInfo info);
  void send_close_packet();
  // Closes a connection waiting in close_when_delivered once the peer has
  // everything, the stream cannot deliver more, or the wait is over.
  void check_linger(ngtcp2_tstamp now);
  // Routes the reset tokens of the peer's connection ids this one may use.
  void update_reset_routes();
  void close_liberr(int rv);
  void enter_draining();
  // Frees ngtcp2's and the TLS session's state once nothing more is sent
  // but the close packet.
  void release_library_state();
  void destroy();
  void set_info(CloseInfo info);
  kelvo::Error closed_error() const;
  void after_read();
  void try_open_stream();
  void update_rtt();

  // Stream receive side.
  std::size_t take(std::uint8_t* dst, std::size_t n);
  void credit(std::size_t n);
  void pump_read();
  // Nothing more is read: buffered bytes go, reads fail with `cause`.
  void end_reads(kelvo::Error cause);
  std::optional<kelvo::Error> recv_end_cause() const;
  // Stream send side.
  void advance_written(std::int64_t n, bool fin);
  void complete_writes();
  void fail_writes(const kelvo::Error& e);
  void expire_write(const rt::OpTokenPtr& token, const char* why);

  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  ngtcp2_path_storage ps_{};
  sockaddr_storage remote_sa_{};
  socklen_t remote_len_ = 0;
  std::optional<ngtcp2_pkt_hd> init_hd_;
  State state_ = State::Init;
  // Every route this connection holds: its own connection ids and, on the
  // server, the id the client's first packet chose.
  std::vector<std::string> cids_;
  using ResetToken = std::array<std::uint8_t, NGTCP2_STATELESS_RESET_TOKENLEN>;
  std::vector<ResetToken> reset_tokens_;
  bool reset_received_ = false;  // the peer reset the connection (stateless)
  bool handshake_done_ = false;
  bool alpn_refused_ = false;
  bool streams_extended_ = false;
  bool flush_pending_ = false;  // in the endpoint's flush list
  bool reading_ = false;        // in on_packets, which flushes when it is done
  bool in_expiry_ = false;      // flush handles a due timer itself, once

  ngtcp2_tstamp wake_at_ = 0;        // this connection's entry in the endpoint's wake-ups
  ngtcp2_tstamp close_deadline_ = 0;  // closing or draining ends then

  mutable std::mutex info_mu_;
  // Closes requested and not yet applied, oldest first (request_close).
  std::mutex close_requests_mu_;
  std::vector<CloseRequest> close_requests_;
  std::optional<CloseInfo> info_;
  std::atomic<std::int64_t> srtt_ns_{0};
  std::atomic<std::int64_t> sid_pub_{-1};

  std::vector<rt::Pending<kelvo::Result<void>>> handshake_waiters_;
  std::vector<rt::Pending<CloseInfo>> closed_waiters_;
  rt::Pending<kelvo::Result<void>> stream_waiter_;

  std::int64_t sid_ = -1;
  // Receive side.
  std::deque<Bytes> rbuf_;
  std::size_t rbuf_front_ = 0;
  std::size_t rbuf_size_ = 0;
  // Stream bytes of the packet being read, taken by a waiting reader straight
  // from the packet; what it leaves is copied to rbuf_.
  std::span<const std::uint8_t> incoming_;
  bool recv_fin_ = false;
  std::optional<kelvo::Error> recv_err_;
  std::optional<kelvo::Error> frame_err_;
  FrameState frame_;
  std::optional<ReadOp> read_op_;
  // Send side: buffers stay until the peer acknowledged them.
  std::deque<SendBuf> sendq_;
  std::size_t send_idx_ = 0;
  std::uint64_t written_ = 0, queued_ = 0, acked_ = 0;
  bool fin_wanted_ = false, fin_sent_ = false;
  std::optional<kelvo::Error> send_err_;
  std::deque<WriteOp> write_ops_;

  // A close waiting until the peer has acknowledged the stream.
  struct Linger {
    std::uint64_t code = 0;
    std::string reason;
    ngtcp2_tstamp deadline = 0;
  };
  std::optional<Linger> linger_;

  Bytes close_pkt_;
  // Closing: packets that arrived since the close, and the count at which
  // the close is repeated next (doubling, so two closing peers stop echoing).
  int close_received_ = 0;
  int close_next_ = 1;
  // Closing: the close also goes out again unasked, a probe timeout apart,
  // for a peer with nothing to send that missed it.
  int close_repeats_ = 0;
  ngtcp2_tstamp close_repeat_at_ = 0;
  ngtcp2_duration close_repeat_gap_ = 0;
};

class ConnHandle {
 public:
  explicit ConnHandle(std::shared_ptr<ConnCore> c) : core(std::move(c)) {}
  ~ConnHandle();
  ConnHandle(const ConnHandle&) = delete;
  ConnHandle& operator=(const ConnHandle&) = delete;
  const std::shared_ptr<ConnCore> core;
};

class EndpointHandle {
 public:
  explicit EndpointHandle(std::shared_ptr<EndpointCore> c) : core(std::move(c)) {}
  ~EndpointHandle() { core->handle_dropped(); }
  EndpointHandle(const EndpointHandle&) = delete;
  EndpointHandle& operator=(const EndpointHandle&) = delete;
  const std::shared_ptr<EndpointCore> core;
};

}  // namespace quic::detail
