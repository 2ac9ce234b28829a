/*
 * Runs one QUIC connection over ngtcp2 and GnuTLS, carrying a single bidirectional stream that the
 * server opens. Packets enter through on_packets; the ngtcp2 callbacks record what happened,
 * after_read acts on it, and flush writes packets and sets the next timer. Reads and writes are
 * queued operations, completed by pump_read and complete_writes as bytes move. A close records its
 * cause once in set_info, which ends the pending operations, and then state_ moves through Closing
 * or Draining to Closed. The state is shared under the endpoint's lock, which callers hold; the
 * close information and close requests have their own mutexes.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include <asio/bind_executor.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "core.hpp"
#include "kelvo/base/codec.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/utf8.hpp"

namespace quic::detail {

namespace {

// Upper bound on the packets one flush writes. When it is reached, the rest waits for the expiry
// that arm_timer takes from ngtcp2.
constexpr std::size_t MAX_PKTS_PER_FLUSH = 64;
// What one segmented send may carry: the IPv4 datagram limit less headers.
constexpr std::size_t MAX_BATCH_BYTES = 65000;
// A closing connection repeats its close after at most this many packets.
constexpr int MAX_CLOSE_ANSWER = 1 << 10;

constinit kelvo::log::Logger logger("kelvo_quic");

std::string cid_key(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Closing and draining end on a coarse grid, so connections that close
// together (a server ping, a crowd leaving) are forgotten in one wake-up.
constexpr ngtcp2_tstamp CLOSE_GRID = 16 * NGTCP2_MILLISECONDS;
// Rounds up to the next multiple of the grid, strictly later than t: with the 16 ms grid, 100 ms
// gives 112 ms, and exactly 96 ms also gives 112 ms. A deadline is therefore never shortened, and
// is extended by at most 16 ms.
ngtcp2_tstamp close_deadline(ngtcp2_tstamp t) { return (t / CLOSE_GRID + 1) * CLOSE_GRID; }

// A closing connection answers the peer's packets with its close for three
// probe timeouts (RFC 9000 section 10.2), and for at least this long: a peer
// that lost packets retransmits after its own, doubling, timeouts, and the
// close it then gets tells it why, where a stateless reset would only tell
// it that the connection is gone. Closing costs little: the library's state
// is freed at once, only the close packet and the routes stay.
constexpr ngtcp2_duration MIN_CLOSING = NGTCP2_SECONDS;
// Unasked repeats of the close during the closing period, at gaps that start
// at one probe timeout and double: a peer with nothing to send has no packet
// the close could answer.
constexpr int CLOSE_REPEATS = 4;

}  // namespace

void random_bytes(std::uint8_t* p, std::size_t n) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, p, n) != 0) {
    // The library's generator does not fail once initialised; fall back to
    // something unique rather than to zeros.
    static std::atomic<std::uint64_t> ctr{0x9e3779b97f4a7c15ull};
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(ctr.fetch_add(0x9e37) >> 7);
  }
}

// Every timestamp given to ngtcp2 and every deadline here comes from this one monotonic clock, in
// nanoseconds. Mixing in wall-clock time would break the comparisons.
ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// ---- ngtcp2 callbacks ---------------------------------------------------

struct Callbacks {
  // The user data is the ConnCore passed as this when the ngtcp2 connection was created.
  static ConnCore* self(void* ud) { return static_cast<ConnCore*>(ud); }

  static void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

  // ngtcp2 calls this when it needs another id to offer the peer. The route is registered at once,
  // because the peer may address packets to the id as soon as it learns of it. cids_ remembers the
  // key so that destroy can remove the route later.
  static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                                   void* ud) {
    auto* c = self(ud);
    random_bytes(cid->data, cidlen);
    cid->datalen = cidlen;
    // A token the endpoint can derive again once the connection is gone;
    // should the hash fail, a random one keeps it unguessable.
    if (!c->ep->reset_token(cid->data, cid->datalen, token)) random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    auto key = cid_key(cid->data, cid->datalen);
    c->cids_.push_back(key);
    c->ep->add_route(key, c->shared_from_this());
    return 0;
  }

  static int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
    auto* c = self(ud);
    auto key = cid_key(cid->data, cid->datalen);
    c->ep->remove_route(key);
    std::erase(c->cids_, key);
    return 0;
  }

  // Only noted here. ngtcp2 then reports draining, as it does for an ordinary close by the peer,
  // and enter_draining uses the flag to tell the two apart.
  static int recv_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* ud) {
    self(ud)->reset_received_ = true;
    return 0;
  }

  static int handshake_completed(ngtcp2_conn*, void* ud) {
    auto* c = self(ud);
    if (!c->server && selected_alpn(c->tls_) != c->ep->tls->alpn()) {
      // GnuTLS lets a server that answers with no ALPN through; refuse it
      // the way a mismatch is refused (alert 120, no_application_protocol).
      c->alpn_refused_ = true;
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    // Waiters are not completed from inside the callback: after_read sees the flag once the whole
    // batch of packets has been read.
    c->handshake_done_ = true;
    return 0;
  }

  // The low two bits of a stream id give its origin and kind: id 1 is the server's first
  // bidirectional stream and passes, while 0 (client, bidirectional) and 3 (server,
  // unidirectional) do not.
  static int stream_open(ngtcp2_conn*, std::int64_t stream_id, void* ud) {
    auto* c = self(ud);
    // The client learns of the server's stream here: remote, bidirectional.
    if (!c->server && c->sid_ < 0 && (stream_id & 0x3) == 0x1) {
      c->sid_ = stream_id;
      c->sid_pub_.store(stream_id);
      c->stream_waiter_.complete({});
    }
    return 0;
  }

  // Hands new bytes to a waiting read first and buffers only what is left over. Flow-control
  // credit is not returned here for the protocol's stream; credit does that as the reader takes
  // bytes.
  static int recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                              const std::uint8_t* data, std::size_t datalen, void* ud, void*) {
    auto* c = self(ud);
    if (stream_id != c->sid_ || c->linger_) {
      // Streams other than the one the protocol uses, and anything arriving
      // once the connection is closing, are read and dropped.
      ngtcp2_conn_extend_max_stream_offset(conn, stream_id, datalen);
      ngtcp2_conn_extend_max_offset(conn, datalen);
      return 0;
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) c->recv_fin_ = true;
    // The span points into memory that ngtcp2 lends for this call only, so the remainder is copied
    // into rbuf_ and the span is cleared before returning.
    c->incoming_ = {data, datalen};
    c->pump_read();
    if (!c->incoming_.empty()) {
      c->rbuf_.emplace_back(c->incoming_.begin(), c->incoming_.end());
      c->rbuf_size_ += c->incoming_.size();
      c->incoming_ = {};
    }
    return 0;
  }

  // Frees send buffers that are both fully written and fully acknowledged. With buffers at 0..100
  // and 100..150, an acknowledgement up to 120 removes the first and keeps the second, which may
  // still need retransmitting. send_idx_ shrinks with each removal because it is an index into the
  // same deque.
  static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset,
                                      std::uint64_t datalen, void* ud, void*) {
    auto* c = self(ud);
    if (stream_id != c->sid_) return 0;
    c->acked_ = std::max(c->acked_, offset + datalen);
    while (!c->sendq_.empty() && c->send_idx_ > 0 &&
           c->sendq_.front().start + c->sendq_.front().data.size() <= c->acked_) {
      c->sendq_.pop_front();
      --c->send_idx_;
    }
    return 0;
  }

  static int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t app_error_code,
                          void* ud, void*) {
    auto* c = self(ud);
    if (stream_id != c->sid_) return 0;
    // A FIN or an earlier error already explains the end of reading, so only an unexplained close
    // sets recv_err_. Likewise sending counts as failed unless the FIN went out after all queued
    // bytes.
    if (!c->recv_fin_ && !c->recv_err_) {
      c->recv_err_ = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)
                         ? kelvo::Error(fmt::format("{} (codice {})", STREAM_CLOSED, app_error_code))
                         : kelvo::Error(std::string(STREAM_CLOSED));
    }
    if (!c->send_err_ && !(c->fin_sent_ && c->written_ == c->queued_)) {
      c->send_err_ = kelvo::Error(std::string(STREAM_CLOSED));
    }
    // A pending read first gets the bytes already buffered and fails only when they run out.
    c->pump_read();
    if (c->send_err_) c->fail_writes(*c->send_err_);
    return 0;
  }

  static int stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t app_error_code,
                          void* ud, void*) {
    auto* c = self(ud);
    if (stream_id != c->sid_) return 0;
    // The peer abandoned its sending side only; this side may still write.
    if (!c->recv_err_) c->recv_err_ = kelvo::Error(fmt::format("{} (codice {})", STREAM_CLOSED, app_error_code));
    c->pump_read();
    return 0;
  }

  static int stream_stop_sending(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t app_error_code, void* ud,
                                 void*) {
    auto* c = self(ud);
    if (stream_id != c->sid_) return 0;
    // The peer will not read any more, so pending writes fail at once and flush stops offering
    // stream data. Reading is unaffected.
    if (!c->send_err_) c->send_err_ = kelvo::Error(fmt::format("{} (codice {})", STREAM_CLOSED, app_error_code));
    c->fail_writes(*c->send_err_);
    return 0;
  }

  static int extend_max_local_streams_bidi(ngtcp2_conn*, std::uint64_t, void* ud) {
    // Lets after_read retry an open that had been blocked by the peer's stream limit.
    self(ud)->streams_extended_ = true;
    return 0;
  }
};

// ---- construction -------------------------------------------------------

ConnCore::ConnCore(std::shared_ptr<EndpointCore> e, bool is_server, udp::endpoint rem,
                   const sockaddr_storage& remote_sa, socklen_t remote_len)
    : ep(std::move(e)),
      server(is_server),
      id(ep->next_conn_id.fetch_add(1)),
      remote(std::move(rem)),
      remote_sa_(remote_sa),
      remote_len_(remote_len) {
  // The TLS side finds the ngtcp2 connection through this reference, reading conn_ at call time.
  // It holds a raw pointer to this object, so the object must stay at its address while the
  // session lives.
  conn_ref_.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnCore*>(ref->user_data)->conn_; };
  conn_ref_.user_data = this;
}

void ConnCore::abandon() noexcept {
  // The runtime is going away: drop every waiting coroutine unrun, outside
  // the lock (dropping a coroutine runs its destructors).
  std::vector<rt::Pending<kelvo::Result<void>>> hs;
  std::vector<rt::Pending<CloseInfo>> cw;
  rt::Pending<kelvo::Result<void>> sw;
  std::optional<ReadOp> ro;
  std::deque<WriteOp> wo;
  {
    std::lock_guard lock(ep->mu_);
    hs.swap(handshake_waiters_);
    cw.swap(closed_waiters_);
    // The waiter is given a fresh value after the move, so that the member is certainly empty; the
    // containers get the same effect from swap.
    sw = std::move(stream_waiter_);
    stream_waiter_ = {};
    ro.swap(read_op_);
    wo.swap(write_ops_);
  }
}

ConnCore::~ConnCore() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

ngtcp2_callbacks ConnCore::callbacks() const {
  ngtcp2_callbacks cb{};
  // The two roles start the handshake differently: the server derives its initial keys from the
  // client's first packet, the client sends first. Only a client can receive a Retry.
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = Callbacks::rand;
  cb.get_new_connection_id = Callbacks::get_new_connection_id;
  cb.remove_connection_id = Callbacks::remove_connection_id;
  cb.handshake_completed = Callbacks::handshake_completed;
  cb.recv_stateless_reset = Callbacks::recv_stateless_reset;
  cb.stream_open = Callbacks::stream_open;
  cb.recv_stream_data = Callbacks::recv_stream_data;
  cb.acked_stream_data_offset = Callbacks::acked_stream_data_offset;
  cb.stream_close = Callbacks::stream_close;
  cb.stream_reset = Callbacks::stream_reset;
  cb.stream_stop_sending = Callbacks::stream_stop_sending;
  cb.extend_max_local_streams_bidi = Callbacks::extend_max_local_streams_bidi;
  return cb;
}

void ConnCore::fill_settings(ngtcp2_settings& s, ngtcp2_tstamp ts) const {
  ngtcp2_settings_default(&s);
  s.initial_ts = ts;
  // Zero or less keeps the library's default estimate.
  if (ep->opts.initial_rtt.count() > 0) s.initial_rtt = static_cast<ngtcp2_duration>(ep->opts.initial_rtt.count());
  // These two are ceilings for the automatic growth of the receive windows; the starting sizes are
  // set in fill_params.
  s.max_window = ep->opts.max_connection_window;
  s.max_stream_window = ep->opts.max_stream_window;
}

void ConnCore::fill_params(ngtcp2_transport_params& p) const {
  ngtcp2_transport_params_default(&p);
  // The defaults leave every limit at zero.
  p.initial_max_stream_data_bidi_local = ep->opts.stream_window;
  // Both directions are set because the same function serves both roles: "local" covers the stream
  // the server opens, "remote" the same stream seen from the client.
  p.initial_max_stream_data_bidi_remote = ep->opts.stream_window;
  p.initial_max_stream_data_uni = 0;
  p.initial_max_data = ep->opts.connection_window;
  // Only the server opens a stream; the client grants it exactly one.
  p.initial_max_streams_bidi = server ? 0 : 1;
  p.initial_max_streams_uni = 0;
  // The option's count is taken as milliseconds and ngtcp2 counts nanoseconds: 30000 becomes
  // 30,000,000,000.
  p.max_idle_timeout = static_cast<ngtcp2_duration>(ep->opts.idle_timeout.count()) * NGTCP2_MILLISECONDS;
}

kelvo::Result<void> ConnCore::init_server(ngtcp2_tstamp ts) {
  // The header of the client's first packet must be present; on_packets checks that before
  // calling.
  const ngtcp2_pkt_hd& hd = *init_hd_;
  ngtcp2_cid scid{};
  scid.datalen = CID_LEN;
  random_bytes(scid.data, CID_LEN);
  ngtcp2_settings settings;
  fill_settings(settings, ts);
  ngtcp2_transport_params params;
  fill_params(params);
  // The client compares this with the destination id it first used, and a mismatch fails the
  // handshake.
  params.original_dcid = hd.dcid;
  // The first connection id gets its reset token through the transport parameters, since
  // get_new_connection_id covers only the later ones. If no token can be derived, the parameter is
  // left out.
  params.stateless_reset_token_present = ep->reset_token(scid.data, scid.datalen, params.stateless_reset_token);
  ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&ep->local_sa), ep->local_len},
                   {reinterpret_cast<ngtcp2_sockaddr*>(&remote_sa_), remote_len_},
                   nullptr};
  auto cb = callbacks();
  int rv = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params, nullptr,
                                  this);
  if (rv != 0) {
    // Kept null so that no later cleanup tries to delete a connection that was never created.
    conn_ = nullptr;
    return kelvo::failf("ngtcp2: {}", ngtcp2_strerror(rv));
  }
  // Created after the ngtcp2 connection and then attached to it: neither can carry out the
  // handshake without the other.
  auto s = ep->tls->new_session(&conn_ref_, {});
  if (!s) return kelvo::fail(std::move(s.error()));
  tls_ = *s;
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  auto key = cid_key(scid.data, scid.datalen);
  cids_.push_back(key);
  ep->add_route(key, shared_from_this());
  ngtcp2_path_storage_zero(&ps_);
  return {};
}

kelvo::Result<void> ConnCore::init_client(const std::string& server_name) {
  auto ts = now_ts();
  ngtcp2_cid dcid{}, scid{};
  // A random id to address the server until it answers with one of its own choosing. QUIC requires
  // at least 8 bytes here.
  dcid.datalen = 18;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = CID_LEN;
  random_bytes(scid.data, scid.datalen);
  ngtcp2_settings settings;
  fill_settings(settings, ts);
  ngtcp2_transport_params params;
  fill_params(params);
  ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&ep->local_sa), ep->local_len},
                   {reinterpret_cast<ngtcp2_sockaddr*>(&remote_sa_), remote_len_},
                   nullptr};
  auto cb = callbacks();
  int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                  nullptr, this);
  if (rv != 0) {
    conn_ = nullptr;
    return kelvo::failf("ngtcp2: {}", ngtcp2_strerror(rv));
  }
  auto s = ep->tls->new_session(&conn_ref_, server_name);
  if (!s) return kelvo::fail(std::move(s.error()));
  tls_ = *s;
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  // The server addresses its replies to the id chosen here, so the route has to exist before flush
  // sends the first packet.
  auto key = cid_key(scid.data, scid.datalen);
  cids_.push_back(key);
  ep->add_route(key, shared_from_this());
  ngtcp2_path_storage_zero(&ps_);
  // Must come before flush, which does nothing in the Init state. That flush sends the packet that
  // starts the handshake.
  state_ = State::Handshaking;
  flush();
  return {};
}

// ---- packets in ---------------------------------------------------------

void ConnCore::on_packets(std::span<const PacketView> pkts) {
  switch (state_) {
    case State::Closed:
    case State::Draining:
      return;
    case State::Closing:
      // The peer has not seen our close yet: repeat it, less and less often
      // (after 1, 2, 4, … packets), so that two peers closing at once do not
      // echo their closes back and forth.
      close_received_ += static_cast<int>(pkts.size());
      // Packets are counted, but a batch is answered at most once: five packets together get one
      // close. Each answer doubles the threshold, and after the answer at 1024 there are no more
      // of this kind.
      if (!close_pkt_.empty() && close_received_ >= close_next_ && close_next_ <= MAX_CLOSE_ANSWER) {
        close_next_ *= 2;
        ngtcp2_addr to{reinterpret_cast<ngtcp2_sockaddr*>(&remote_sa_), remote_len_};
        ep->send(close_pkt_.data(), close_pkt_.size(), close_pkt_.size(), to);
      }
      return;
    default:
      break;
  }
  auto ts = now_ts();
  // A server connection is set up lazily by its first packets. A client has left Init in
  // init_client before it can receive any.
  if (state_ == State::Init) {
    if (!server || !init_hd_) return;
    if (auto r = init_server(ts); !r) {
      logger->debug("connessione {}: creazione fallita: {}", id, r.error().chain());
      set_info(CloseInfo{CloseInfo::Kind::Dropped, false, 0, r.error().message()});
      destroy();
      return;
    }
    state_ = State::Handshaking;
  }
  // While this is set, credit does not schedule a flush of its own, as the one at the end of the
  // batch serves all packets.
  reading_ = true;
  for (const auto& p : pkts) {
    ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&ep->local_sa), ep->local_len},
                     {reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_storage*>(p.from)), p.fromlen},
                     nullptr};
    ngtcp2_pkt_info pi{};
    int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, p.data, p.len, ts);
    if (rv != 0) {
      // Cleared before the error is handled, as that path can complete reads and return early.
      reading_ = false;
      on_read_error(rv);
      return;
    }
  }
  reading_ = false;
  // Comes before flush so that a stream opened here, or credit given back during the batch, goes
  // out in the same round of packets. If it closed the connection, conn_ is null and flush returns
  // at once.
  after_read();
  flush();
}

void ConnCore::after_read() {
  // The state check makes this happen once. A server's open_bi that arrived during the handshake
  // stays in stream_waiter_ and is served just below, now that the state is Open.
  if (handshake_done_ && state_ == State::Handshaking) {
    state_ = State::Open;
    auto waiters = std::move(handshake_waiters_);
    handshake_waiters_.clear();
    for (auto& w : waiters) w.complete({});
  }
  // A blocked open leaves sid_ negative, so it is tried again after later batches until the peer's
  // limit allows it.
  if (server && state_ == State::Open && stream_waiter_ && (sid_ < 0 || streams_extended_)) try_open_stream();
  update_rtt();
  update_reset_routes();
  check_linger(now_ts());
}

void ConnCore::update_reset_routes() {
  if (!conn_ || state_ != State::Open) return;
  // Read after every batch of packets (a new connection id can come in any
  // of them) into scratch space: nothing is allocated while nothing changed.
  thread_local std::vector<ngtcp2_cid_token> ids;
  thread_local std::vector<ResetToken> tokens;
  // Sized for the current count, then cut to the number of entries ngtcp2 actually filled in.
  ids.resize(ngtcp2_conn_get_num_active_dcid(conn_));
  ids.resize(ngtcp2_conn_get_active_dcid(conn_, ids.data()));
  tokens.clear();
  for (const auto& id : ids) {
    if (!id.token_present) continue;
    ResetToken t;
    std::memcpy(t.data(), id.token, t.size());
    tokens.push_back(t);
  }
  // The usual case: no change since the last batch, so the endpoint's table is not touched.
  if (tokens == reset_tokens_) return;
  auto key = [](const ResetToken& t) { return cid_key(t.data(), t.size()); };
  for (const auto& t : reset_tokens_) {
    if (std::find(tokens.begin(), tokens.end(), t) == tokens.end()) ep->remove_reset_route(key(t), *this);
  }
  // All current tokens are passed, including those registered earlier, so add_reset_route has to
  // accept a repeated key.
  for (const auto& t : tokens) ep->add_reset_route(key(t), shared_from_this());
  reset_tokens_ = tokens;
}

// Maps a failed read to an ending. A close or reset by the peer leads to draining, a dropped
// connection ends without sending anything, and all other errors send a close first. Each route
// ends the connection, so on_packets leaves the rest of the batch unread.
void ConnCore::on_read_error(int rv) {
  switch (rv) {
    case NGTCP2_ERR_DRAINING:
      enter_draining();
      return;
    case NGTCP2_ERR_RETRY:
    case NGTCP2_ERR_DROP_CONN:
      set_info(CloseInfo{CloseInfo::Kind::Dropped, false, 0, ngtcp2_strerror(rv)});
      destroy();
      return;
    default:
      break;
  }
  if (rv == NGTCP2_ERR_CRYPTO || alpn_refused_) {
    // A refused ALPN surfaces as a callback failure and not as a TLS alert, so its alert is filled
    // in by hand.
    std::uint8_t alert = alpn_refused_ ? 120 : ngtcp2_conn_get_tls_alert(conn_);
    if (alert == 0) alert = 80;  // internal_error
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
    std::string why = alert == 120 ? "ALPN rifiutato" : fmt::format("TLS: allarme {}", alert);
    // QUIC reports a TLS alert as 0x100 plus its number: alert 120 (0x78) becomes 0x178.
    close_with(ccerr, CloseInfo{CloseInfo::Kind::Transport, false, NGTCP2_CRYPTO_ERROR | alert, why});
    return;
  }
  close_liberr(rv);
}

void ConnCore::close_liberr(int rv) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
  close_with(ccerr, CloseInfo{CloseInfo::Kind::Transport, false, ccerr.error_code, ngtcp2_strerror(rv)});
}

// ---- closing ------------------------------------------------------------

void ConnCore::set_info(CloseInfo ci) {
  {
    std::lock_guard lock(info_mu_);
    // The first cause stands. Several endings may call this for one connection, such as destroy
    // after a timeout, and the waiters must be completed once.
    if (info_) return;
    info_ = ci;
  }
  logger->debug("connessione {} chiusa: {}", id, ci.describe());
  auto err = kelvo::Error(ci.describe());
  // The mutex is already released here, and must be, because pump_read asks close_info for the
  // cause and that takes it again. info_ is set by then, so a read with no bytes left finds its
  // reason to fail.
  auto hs = std::move(handshake_waiters_);
  handshake_waiters_.clear();
  for (auto& w : hs) w.complete(kelvo::fail(err));
  stream_waiter_.complete(kelvo::fail(err));
  pump_read();
  fail_writes(err);
  // Moved out first, so that completing a waiter cannot disturb the list being walked.
  auto cw = std::move(closed_waiters_);
  closed_waiters_.clear();
  for (auto& w : cw) w.complete(ci);
}

kelvo::Error ConnCore::closed_error() const {
  std::lock_guard lock(info_mu_);
  return kelvo::Error(info_ ? info_->describe() : std::string("connessione chiusa"));
}

std::optional<CloseInfo> ConnCore::close_info() const {
  std::lock_guard lock(info_mu_);
  return info_;
}

void ConnCore::close_with(const ngtcp2_connection_close_error& ccerr, CloseInfo ci) {
  // A connection on its way out keeps its first close; a second would overwrite the packet and
  // restart the period.
  if (state_ == State::Closing || state_ == State::Draining || state_ == State::Closed) return;
  set_info(std::move(ci));
  // With no library state there are no keys to build a close packet, so the peer is told nothing
  // and the connection ends at once.
  if (!conn_ || state_ == State::Init) {
    destroy();
    return;
  }
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buf;
  ngtcp2_pkt_info pi{};
  auto n = ngtcp2_conn_write_connection_close(conn_, &ps_.path, &pi, buf.data(), buf.size(), &ccerr, now_ts());
  // Zero or an error means that no close packet could be made, so there is nothing to repeat
  // during a closing period.
  if (n <= 0) {
    destroy();
    return;
  }
  close_pkt_.assign(buf.data(), buf.data() + n);
  send_close_packet();
  state_ = State::Closing;
  // Answer stray packets with the close, then forget; the same packet serves
  // every answer, so the library's state can go now.
  const auto now = now_ts();
  const ngtcp2_duration pto = ngtcp2_conn_get_pto(conn_);
  // With a probe timeout of 50 ms, three of them make 150 ms and the one-second minimum applies;
  // with 400 ms the period is 1200 ms. Either is then rounded up to the grid.
  close_deadline_ = close_deadline(now + std::max<ngtcp2_duration>(3 * pto, MIN_CLOSING));
  close_repeats_ = CLOSE_REPEATS;
  // The gap doubles after each repeat: with a 50 ms probe timeout the repeats come about 50, 150,
  // 350 and 750 ms after the close.
  close_repeat_gap_ = pto;
  close_repeat_at_ = now + pto;
  // Must follow the read of the probe timeout, which needs conn_. From here on only close_pkt_ and
  // the addresses are used.
  release_library_state();
  arm_timer();
}

void ConnCore::send_close_packet() {
  ngtcp2_addr to{reinterpret_cast<ngtcp2_sockaddr*>(&remote_sa_), remote_len_};
  ep->send(close_pkt_.data(), close_pkt_.size(), close_pkt_.size(), to);
}

// The peer ended the connection. Its code and reason are copied out first, since the reason's
// bytes belong to the ngtcp2 connection that is freed below.
void ConnCore::enter_draining() {
  CloseInfo ci;
  ci.by_peer = true;
  if (reset_received_) {
    // The peer no longer knew the connection: there is no code or reason.
    ci.kind = CloseInfo::Kind::Reset;
  } else {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
    ci.code = ccerr.error_code;
    if (ccerr.reason && ccerr.reasonlen) {
      ci.reason.assign(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
    }
    switch (ccerr.type) {
      case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
        ci.kind = CloseInfo::Kind::Application;
        break;
      case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE:
        ci.kind = CloseInfo::Kind::IdleTimeout;
        break;
      default:
        ci.kind = CloseInfo::Kind::Transport;
        break;
    }
  }
  set_info(std::move(ci));
  state_ = State::Draining;
  // The probe timeout is also read before the release. For this long late packets are still routed
  // here and ignored, instead of looking like packets for an unknown connection.
  close_deadline_ = close_deadline(now_ts() + 3 * ngtcp2_conn_get_pto(conn_));
  // Draining sends nothing: the library's state has done its work.
  release_library_state();
  arm_timer();
}

// Can be called again without harm, as each pointer is cleared once freed. The send buffers go
// after the ngtcp2 connection, which keeps pointers into them for retransmission. cids_ is left
// alone, so the routes last through closing and draining.
void ConnCore::release_library_state() {
  if (conn_) {
    ngtcp2_conn_del(conn_);
    conn_ = nullptr;
  }
  if (tls_) {
    gnutls_deinit(tls_);
    tls_ = nullptr;
  }
  for (const auto& t : reset_tokens_) ep->remove_reset_route(cid_key(t.data(), t.size()), *this);
  reset_tokens_.clear();
  sendq_.clear();
  send_idx_ = 0;
}

// The final step of each ending. Waiters are completed through set_info if no cause was recorded
// before, then the timer, the routes and the library state are dropped and the endpoint is told.
// The check on Closed keeps conn_finished from being called twice.
void ConnCore::destroy() {
  if (state_ == State::Closed) return;
  if (!close_info()) set_info(CloseInfo{CloseInfo::Kind::Dropped, false, 0, {}});
  state_ = State::Closed;
  ep->schedule(*this, 0);
  for (auto& k : cids_) ep->remove_route(k);
  cids_.clear();
  release_library_state();
  ep->conn_finished();
}

void ConnCore::request_close(std::uint64_t code, std::string_view reason,
                             void (ConnCore::*how)(std::uint64_t, std::string)) {
  {
    // The view is copied into a string because the caller's text may be gone by the time the
    // posted function runs.
    std::lock_guard lock(close_requests_mu_);
    close_requests_.push_back(CloseRequest{code, std::string(reason), how});
  }
  asio::post(ep->ex, [c = shared_from_this()] {
    rt::CompletionScope resume_after;
    EndpointCore::Lock lock(*c->ep);
    // The first posted function takes all requests queued so far, in order; later ones may find
    // the list empty. The small mutex is released before the closes run, so callers adding
    // requests do not wait for them.
    std::vector<CloseRequest> requests;
    {
      std::lock_guard taken(c->close_requests_mu_);
      requests.swap(c->close_requests_);
    }
    for (auto& r : requests) ((*c).*r.how)(r.code, std::move(r.reason));
  });
}

void ConnCore::close_app(std::uint64_t code, std::string reason) {
  // A close waiting for its last message stands: the first close wins.
  if (linger_) return;
  close_now(code, std::move(reason));
}

void ConnCore::close_now(std::uint64_t code, std::string reason) {
  if (state_ == State::Closing || state_ == State::Draining || state_ == State::Closed) return;
  // A reason too long for a packet would leave no close to send (the peer
  // would see a bare reset), and the peer keeps only so much of one: cut
  // where a whole character ends, so the peer reads text, not half a letter.
  if (reason.size() > MAX_CLOSE_REASON) {
    std::size_t end = 0;
    // end moves only over whole characters. If the limit were 10 and a two-byte letter began at
    // byte 9, next would be 11, so the loop stops and the reason keeps 9 bytes.
    while (end < reason.size()) {
      const std::size_t next = end + kelvo::utf8_char_len(reason, end);
      if (next > MAX_CLOSE_REASON) break;
      end = next;
    }
    reason.resize(end);
  }
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  close_with(ccerr, CloseInfo{CloseInfo::Kind::Application, false, code, reason});
}

void ConnCore::close_when_delivered(std::uint64_t code, std::string reason) {
  if (linger_ || state_ == State::Closing || state_ == State::Draining || state_ == State::Closed) return;
  // Before the stream exists nothing was written that could be waited for.
  if (state_ != State::Open || sid_ < 0) return close_now(code, std::move(reason));
  const auto now = now_ts();
  auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(ep->opts.close_linger).count();
  // A negative option counts as zero, so the deadline is already reached and the check below
  // closes at once.
  linger_ = Linger{code, std::move(reason), now + static_cast<ngtcp2_tstamp>(std::max<std::int64_t>(wait, 0))};
  // Nobody is meant to read any more: buffered bytes are dropped and a pending read fails with the
  // close's description. Later stream data is discarded, but its credit is returned so that the
  // peer is not blocked.
  end_reads(kelvo::Error(CloseInfo{CloseInfo::Kind::Application, false, code, linger_->reason}.describe()));
  // Everything may be acknowledged already, in which case no packet would come to trigger the
  // close.
  check_linger(now);
  if (linger_) arm_timer();
}

void ConnCore::check_linger(ngtcp2_tstamp now) {
  if (!linger_ || state_ != State::Open) return;
  // Written only means put into a packet; the acknowledged offset must also reach the end of the
  // queue. With 500 bytes queued and written but 300 acknowledged, the close still waits, unless
  // sending failed or the deadline has passed.
  const bool delivered = written_ == queued_ && acked_ >= queued_;
  if (!delivered && !send_err_ && now < linger_->deadline) return;
  Linger l = std::move(*linger_);
  linger_.reset();
  close_now(l.code, std::move(l.reason));
}

// ---- timers and sending -------------------------------------------------

void ConnCore::arm_timer(ngtcp2_tstamp expiry) {
  ngtcp2_tstamp at = 0;
  switch (state_) {
    case State::Init:
    case State::Closed:
      break;
    case State::Closing:
      at = close_deadline_;
      // Whichever comes first, the next repeat of the close or the end of the period.
      if (close_repeats_ > 0) at = std::min(at, close_repeat_at_);
      break;
    case State::Draining:
      at = close_deadline_;
      break;
    case State::Handshaking:
    case State::Open:
      if (!conn_) break;
      // flush may pass an instant of its own, read before the pacing clock was updated; zero means
      // to ask ngtcp2.
      at = expiry != 0 ? expiry : ngtcp2_conn_get_expiry(conn_);
      // Never the case while the idle timeout runs; keep a slow tick anyway
      // so the connection always has an owner.
      if (at == UINT64_MAX) at = now_ts() + 1'000'000'000ull;
      // One timer serves the connection, so the earliest write deadline and the linger deadline
      // are folded into it. ngtcp2 knows nothing of either.
      for (const auto& op : write_ops_) {
        if (op.deadline != 0) at = std::min(at, op.deadline);
      }
      if (linger_) at = std::min(at, linger_->deadline);
      break;
  }
  ep->schedule(*this, at);
}

void ConnCore::on_timer() {
  if (state_ == State::Closing || state_ == State::Draining) {
    const auto now = now_ts();
    // Checked before the repeat, so a late wake-up ends the connection and sends nothing more.
    if (now >= close_deadline_) return destroy();
    if (state_ == State::Closing && close_repeats_ > 0 && now >= close_repeat_at_) {
      --close_repeats_;
      send_close_packet();
      close_repeat_gap_ *= 2;
      close_repeat_at_ = now + close_repeat_gap_;
    }
    arm_timer();
    return;
  }
  if (!conn_ || state_ == State::Closed) return;
  auto ts = now_ts();
  check_linger(ts);
  // check_linger may just have closed the connection and freed conn_, so the state is looked at
  // again before ngtcp2 is used.
  if (state_ != State::Open && state_ != State::Handshaking) return;
  expire_writes(ts);
  if (ngtcp2_conn_get_expiry(conn_) > ts) {
    arm_timer();  // not due yet: only a write's deadline was
    return;
  }
  int rv = ngtcp2_conn_handle_expiry(conn_, ts);
  if (rv != 0) {
    // An idle connection ends silently, as QUIC has both sides give up on their own; a close
    // packet is sent only for the other errors.
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      set_info(CloseInfo{CloseInfo::Kind::IdleTimeout, false, 0, {}});
      destroy();
    } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      set_info(CloseInfo{CloseInfo::Kind::HandshakeTimeout, false, 0, {}});
      destroy();
    } else {
      close_liberr(rv);
    }
    return;
  }
  flush();
}

void ConnCore::schedule_flush() { ep->flush_later(*this); }

void ConnCore::flush() {
  if (!conn_ || state_ == State::Init || state_ == State::Closing || state_ == State::Draining ||
      state_ == State::Closed) {
    return;
  }
  auto ts = now_ts();
  std::size_t max_payload = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  // The send quantum is how much the congestion controller allows in one burst: 14400 bytes with
  // 1200-byte packets gives 12. The lower bound of 1 lets a small quantum still make progress.
  std::size_t max_pkts = std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn_) / max_payload, 1,
                                                 MAX_PKTS_PER_FLUSH);
  // Packets are written back to back and leave in batches of equal-sized
  // packets (a shorter one ends a batch), as the kernel's segmentation wants.
  thread_local std::array<std::uint8_t, MAX_BATCH_BYTES> buf;
  max_payload = std::min(max_payload, buf.size());
  std::size_t batch = 0;
  sockaddr_storage batch_to{};
  socklen_t batch_to_len = 0;
  auto send_batch = [&] {
    if (batch == 0) return;
    ngtcp2_addr to{reinterpret_cast<ngtcp2_sockaddr*>(&batch_to), batch_to_len};
    ep->send(buf.data(), batch, max_payload, to);
    batch = 0;
  };
  bool stream_blocked = false;
  bool dry = false;  // ngtcp2 had nothing more to send
  std::size_t pkts = 0;
  while (pkts < max_pkts) {
    // A whole packet must fit behind the batch, because ngtcp2 is offered max_payload bytes at
    // that place.
    if (batch + max_payload > buf.size()) send_batch();
    std::array<ngtcp2_vec, 16> vec;
    std::size_t nvec = 0;
    std::int64_t wsid = -1;
    // Lets ngtcp2 keep a packet open for more data instead of finishing it half full. When there
    // is no more stream data, the call with stream id -1 completes the packet.
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    // A FIN alone also counts as data, so finishing a stream with nothing left to write still
    // sends something.
    bool has_data = sid_ >= 0 && !send_err_ && !stream_blocked &&
                    (written_ < queued_ || (fin_wanted_ && !fin_sent_));
    if (has_data) {
      wsid = sid_;
      std::uint64_t off = written_;
      // Gathers unsent bytes without copying them. With buffers 0..100 and 100..150 and 40 bytes
      // written, the first entry skips 40 and has 60 bytes, the second has 50, and off ends at
      // 150. If that equals queued_, a wanted FIN may go along; if the 16 entries ran out first,
      // it must wait.
      for (std::size_t i = send_idx_; i < sendq_.size() && nvec < vec.size(); ++i) {
        auto& b = sendq_[i];
        std::uint64_t end = b.start + b.data.size();
        if (end <= off) continue;
        std::size_t skip = static_cast<std::size_t>(off - b.start);
        vec[nvec].base = b.data.data() + skip;
        vec[nvec].len = b.data.size() - skip;
        ++nvec;
        off = end;
      }
      if (fin_wanted_ && off == queued_) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize ndatalen = -1;
    ngtcp2_pkt_info pi{};
    auto n = ngtcp2_conn_writev_stream(conn_, &ps_.path, &pi, buf.data() + batch, max_payload, &ndatalen, flags,
                                       wsid, vec.data(), nvec, ts);
    if (n < 0) {
      // Not a failure: the data was accepted into an unfinished packet. Nothing is added to the
      // batch, and the next turn continues the same packet at the same place in the buffer.
      if (n == NGTCP2_ERR_WRITE_MORE) {
        advance_written(ndatalen, flags & NGTCP2_WRITE_STREAM_FLAG_FIN);
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        // Flow control holds the stream back, but acknowledgements and control frames can still go
        // out, so the loop goes on without stream data.
        stream_blocked = true;
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        if (!send_err_) send_err_ = kelvo::Error(std::string(STREAM_CLOSED));
        fail_writes(*send_err_);
        stream_blocked = true;
        continue;
      }
      // Packets already built leave before the close, in the order ngtcp2 numbered them.
      send_batch();
      close_liberr(static_cast<int>(n));
      return;
    }
    if (wsid >= 0 && ndatalen >= 0) advance_written(ndatalen, flags & NGTCP2_WRITE_STREAM_FLAG_FIN);
    if (n == 0) {
      dry = true;
      break;
    }
    const auto& to = ps_.path.remote;
    if (batch > 0 && (to.addrlen != batch_to_len || std::memcmp(to.addr, &batch_to, to.addrlen) != 0)) {
      // A packet for another address (path validation): the batch so far
      // leaves first, and this packet starts the next one.
      std::size_t at = batch;
      send_batch();
      // send_batch sends from the start of the buffer, so the new packet is moved there once the
      // older bytes have gone.
      std::memmove(buf.data(), buf.data() + at, static_cast<std::size_t>(n));
      batch = static_cast<std::size_t>(n);
      std::memcpy(&batch_to, to.addr, to.addrlen);
      batch_to_len = to.addrlen;
    } else {
      if (batch == 0) {
        std::memcpy(&batch_to, to.addr, to.addrlen);
        batch_to_len = to.addrlen;
      }
      batch += static_cast<std::size_t>(n);
    }
    ++pkts;
    // With segmentation only the last packet of a batch may be shorter than the rest.
    if (static_cast<std::size_t>(n) < max_payload) send_batch();
  }
  send_batch();
  // The packets just sent set the pacing clock, and the expiry with it; a
  // connection that has nothing more to send need not wake up for that, its
  // next packet comes from a packet received, a write or a protocol timer.
  // Pacing is checked once per flush, so "nothing more" is known only when
  // this flush sent something; an expiry already past is a stale pacing
  // instant.
  ngtcp2_tstamp quiet = 0;
  if (dry && pkts > 0) {
    auto before = ngtcp2_conn_get_expiry(conn_);
    if (before > ts) quiet = before;
  }
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  // Done after the loop, when written_ covers all that this flush placed in packets.
  complete_writes();
  update_rtt();
  // on_timer may call flush again; in_expiry_ stops that inner flush from coming back here, so the
  // nesting is one level deep.
  if (dry && pkts == 0 && !in_expiry_ && ngtcp2_conn_get_expiry(conn_) <= ts) {
    // A timer already due (or a pacing instant gone by): handled here rather
    // than by a wake-up of its own right away.
    in_expiry_ = true;
    on_timer();
    in_expiry_ = false;
    return;
  }
  arm_timer(quiet);
}

void ConnCore::update_rtt() {
  if (!conn_) return;
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  srtt_ns_.store(static_cast<std::int64_t>(st.smoothed_rtt));
}

// ---- the stream: opening ------------------------------------------------

void ConnCore::try_open_stream() {
  // The stream may exist by the time a waiter is served; it then succeeds without opening another.
  if (sid_ >= 0) {
    stream_waiter_.complete({});
    return;
  }
  std::int64_t s = -1;
  int rv = ngtcp2_conn_open_bidi_stream(conn_, &s, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) {
    // The peer has not granted a stream yet; wait for it to raise the limit.
    streams_extended_ = false;
    return;
  }
  if (rv != 0) {
    stream_waiter_.complete(kelvo::failf("apertura stream: {}", ngtcp2_strerror(rv)));
    return;
  }
  sid_ = s;
  // A second copy of the id is stored along with sid_ in each place where the stream appears, so
  // the two must be changed together.
  sid_pub_.store(s);
  stream_waiter_.complete({});
}

void ConnCore::start_handshake(rt::OpTokenPtr token, rt::Completion<kelvo::Result<void>> done) {
  // A handshake that finished stays finished, even if the peer closed since.
  if (handshake_done_) return done({});
  // A close before the handshake finished fails the call at once; once set_info has run, nothing
  // would complete a new waiter.
  if (auto ci = close_info()) return done(kelvo::fail(ci->describe()));
  handshake_waiters_.emplace_back();
  handshake_waiters_.back().set(std::move(token), std::move(done));
}

void ConnCore::start_open_bi(rt::OpTokenPtr token, rt::Completion<kelvo::Result<void>> done) {
  if (!server) return done(kelvo::fail("solo il server apre lo stream"));
  if (sid_ >= 0) return done({});
  if (close_info()) return done(kelvo::fail(closed_error()));
  if (stream_waiter_) return done(kelvo::fail("apertura stream già in corso"));
  stream_waiter_.set(std::move(token), std::move(done));
  // Before the handshake is over the waiter just stays, and after_read opens the stream when the
  // state becomes Open.
  if (state_ == State::Open) {
    try_open_stream();
    schedule_flush();
  }
}

void ConnCore::start_accept_bi(rt::OpTokenPtr token, rt::Completion<kelvo::Result<void>> done) {
  if (server) return done(kelvo::fail("il server non accetta stream"));
  if (sid_ >= 0) return done({});
  if (close_info()) return done(kelvo::fail(closed_error()));
  if (stream_waiter_) return done(kelvo::fail("attesa stream già in corso"));
  // stream_open completes this when the server's stream first appears, or set_info if the
  // connection ends before that.
  stream_waiter_.set(std::move(token), std::move(done));
}

void ConnCore::start_closed(rt::OpTokenPtr token, rt::Completion<CloseInfo> done) {
  if (auto ci = close_info()) return done(*ci);
  closed_waiters_.emplace_back();
  closed_waiters_.back().set(std::move(token), std::move(done));
}

// Looks for the operation in each place it may wait. It is taken out before it is completed, so it
// cannot be completed a second time. An unknown token means that it has finished already.
void ConnCore::cancel(const rt::OpTokenPtr& token) {
  auto cancelled = [] { return kelvo::Error("operazione annullata"); };
  for (auto it = handshake_waiters_.begin(); it != handshake_waiters_.end(); ++it) {
    if (it->is(token)) {
      auto w = std::move(*it);
      handshake_waiters_.erase(it);
      w.complete(kelvo::fail(cancelled()));
      return;
    }
  }
  for (auto it = closed_waiters_.begin(); it != closed_waiters_.end(); ++it) {
    if (it->is(token)) {
      auto w = std::move(*it);
      closed_waiters_.erase(it);
      // This completion has no error form, so a cancelled wait yields a Dropped info while the
      // connection itself may still be open.
      w.complete(CloseInfo{CloseInfo::Kind::Dropped, false, 0, "attesa annullata"});
      return;
    }
  }
  if (stream_waiter_.is(token)) {
    stream_waiter_.complete(kelvo::fail(cancelled()));
    return;
  }
  if (read_op_ && read_op_->token == token) {
    auto op = std::move(*read_op_);
    read_op_.reset();
    // A frame read keeps its partial frame in frame_ for the next read.
    if (op.frame) op.done_frame(kelvo::fail(cancelled()));
    else op.done_exact(kelvo::fail(cancelled()));
    return;
  }
  expire_write(token, "scrittura annullata");
}

// ---- the stream: receiving ----------------------------------------------

std::size_t ConnCore::take(std::uint8_t* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n && !rbuf_.empty()) {
    auto& front = rbuf_.front();
    std::size_t avail = front.size() - rbuf_front_;
    std::size_t k = std::min(avail, n - got);
    std::memcpy(dst + got, front.data() + rbuf_front_, k);
    got += k;
    rbuf_front_ += k;
    if (rbuf_front_ == front.size()) {
      rbuf_.pop_front();
      rbuf_front_ = 0;
    }
  }
  // Subtracted before incoming_ is used, since those bytes were never counted in rbuf_size_.
  rbuf_size_ -= got;
  // Older bytes first: the packet being read comes after everything buffered.
  if (got < n && !incoming_.empty()) {
    std::size_t k = std::min(incoming_.size(), n - got);
    std::memcpy(dst + got, incoming_.data(), k);
    incoming_ = incoming_.subspan(k);
    got += k;
  }
  return got;
}

void ConnCore::credit(std::size_t n) {
  // Credit goes back as the reader takes bytes, not per whole frame: a 1 MiB
  // frame must flow through windows far smaller than itself, and a reader
  // that stops must stop the writer.
  if (n == 0 || !conn_ || sid_ < 0) return;
  // The stream and the whole connection have separate limits. Both must grow, or the one left
  // behind would stall the peer.
  ngtcp2_conn_extend_max_stream_offset(conn_, sid_, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
  // Reading packets ends with a flush that announces the credit.
  if (!reading_) schedule_flush();
}

// Tells why no more bytes will come, or nothing if some are left or may still arrive. Bytes
// received before an end are thus delivered first. A stream error is preferred over a plain FIN,
// and the connection's close comes last.
std::optional<kelvo::Error> ConnCore::recv_end_cause() const {
  if (rbuf_size_ > 0 || !incoming_.empty()) return std::nullopt;
  if (recv_err_) return *recv_err_;
  if (recv_fin_) return kelvo::Error(std::string(STREAM_CLOSED));
  if (close_info()) return closed_error();
  return std::nullopt;
}

void ConnCore::end_reads(kelvo::Error cause) {
  rbuf_.clear();
  rbuf_front_ = 0;
  rbuf_size_ = 0;
  incoming_ = {};
  if (!recv_err_) recv_err_ = std::move(cause);
  pump_read();
}

// Moves bytes into the pending read and completes it when it is full or can no longer be filled.
// It runs when data arrives, when a read starts and when the stream or connection ends. In each
// branch the completion is moved out and read_op_ cleared before the call, so the slot is free by
// then.
void ConnCore::pump_read() {
  if (!read_op_) return;
  auto& op = *read_op_;
  if (!op.frame) {
    std::size_t n = take(op.dst.data() + op.filled, op.dst.size() - op.filled);
    op.filled += n;
    credit(n);
    if (op.filled == op.dst.size()) {
      auto done = std::move(op.done_exact);
      read_op_.reset();
      done({});
    } else if (auto cause = recv_end_cause()) {
      // A partly filled buffer also ends here; the caller gets only the error, not how many bytes
      // were stored.
      auto done = std::move(op.done_exact);
      read_op_.reset();
      done(kelvo::fail(std::move(*cause)));
    }
    return;
  }
  auto& f = frame_;
  if (!f.have_len) {
    // The four length bytes may arrive in pieces. If three come first, hdr_n stays at 3 and a
    // later call asks for just one more. This progress lives in frame_, not in the operation.
    std::size_t n = take(f.hdr + f.hdr_n, 4 - f.hdr_n);
    f.hdr_n += n;
    credit(n);
    if (f.hdr_n == 4) {
      auto len = codec::frame_len(std::span<const std::uint8_t, 4>(f.hdr, 4));
      if (!len) {
        // The stream's framing is lost from here on; every later read says so.
        frame_err_ = len.error();
        auto done = std::move(op.done_frame);
        read_op_.reset();
        done(kelvo::fail(*frame_err_));
        return;
      }
      f.have_len = true;
      // Allocated only after frame_len has accepted the length.
      f.body = Bytes(*len);
      f.body_n = 0;
    } else {
      if (auto cause = recv_end_cause()) {
        auto done = std::move(op.done_frame);
        read_op_.reset();
        done(kelvo::fail(std::move(*cause).context("read len")));
      }
      return;
    }
  }
  // With an empty body this takes nothing and the sizes already match, so a zero-length frame
  // completes at once.
  std::size_t n = take(f.body.data() + f.body_n, f.body.size() - f.body_n);
  f.body_n += n;
  credit(n);
  if (f.body_n == f.body.size()) {
    Bytes out = std::move(f.body);
    // Reset so that the next read begins with a new length.
    f = FrameState{};
    auto done = std::move(op.done_frame);
    read_op_.reset();
    done(std::move(out));
  } else if (auto cause = recv_end_cause()) {
    auto done = std::move(op.done_frame);
    read_op_.reset();
    done(kelvo::fail(std::move(*cause).context("read body")));
  }
}

void ConnCore::start_read_exact(rt::OpTokenPtr token, std::span<std::uint8_t> dst,
                                rt::Completion<kelvo::Result<void>> done) {
  if (read_op_) return done(kelvo::fail("lettura già in corso"));
  if (sid_ < 0) return done(kelvo::fail("stream non aperto"));
  // An empty target succeeds without becoming a pending operation.
  if (dst.empty()) return done({});
  ReadOp op;
  op.frame = false;
  op.dst = dst;
  op.token = std::move(token);
  op.done_exact = std::move(done);
  read_op_ = std::move(op);
  // The bytes may be buffered already, or the stream ended; without this call the read would wait
  // for an event that may never come.
  pump_read();
}

void ConnCore::start_read_frame(rt::OpTokenPtr token, rt::Completion<kelvo::Result<Bytes>> done) {
  if (read_op_) return done(kelvo::fail("lettura già in corso"));
  // Once a length was invalid, the position of the next frame is unknown, so frame reads keep
  // failing with the same error.
  if (frame_err_) return done(kelvo::fail(*frame_err_));
  if (sid_ < 0) return done(kelvo::fail(kelvo::Error("stream non aperto").context("read len")));
  ReadOp op;
  op.frame = true;
  op.token = std::move(token);
  op.done_frame = std::move(done);
  read_op_ = std::move(op);
  pump_read();
}

// ---- the stream: sending ------------------------------------------------

void ConnCore::advance_written(std::int64_t n, bool fin) {
  if (n < 0) return;
  written_ += static_cast<std::uint64_t>(n);
  while (send_idx_ < sendq_.size() && sendq_[send_idx_].start + sendq_[send_idx_].data.size() <= written_) {
    ++send_idx_;
  }
  if (fin && written_ == queued_) fin_sent_ = true;
}

void ConnCore::complete_writes() {
  // Writes finish in order, each when written_ reaches its end offset: one of 100 bytes followed
  // by one of 50 complete at 100 and 150.
  while (!write_ops_.empty() && write_ops_.front().end <= written_) {
    auto op = std::move(write_ops_.front());
    write_ops_.pop_front();
    op.done({});
  }
}

void ConnCore::fail_writes(const kelvo::Error& e) {
  auto ops = std::move(write_ops_);
  write_ops_.clear();
  for (auto& op : ops) op.done(kelvo::fail(e));
}

// Only the waiting operation is removed. Its bytes stay in the send queue and still go out, since
// offsets after them depend on them; a failed deadline does not mean that the peer gets nothing.
void ConnCore::expire_writes(ngtcp2_tstamp now) {
  for (auto it = write_ops_.begin(); it != write_ops_.end();) {
    if (it->deadline != 0 && it->deadline <= now) {
      auto op = std::move(*it);
      it = write_ops_.erase(it);
      op.done(kelvo::fail("scadenza di scrittura superata"));
    } else {
      ++it;
    }
  }
}

void ConnCore::expire_write(const rt::OpTokenPtr& token, const char* why) {
  for (auto it = write_ops_.begin(); it != write_ops_.end(); ++it) {
    if (it->token == token) {
      auto op = std::move(*it);
      write_ops_.erase(it);
      op.done(kelvo::fail(why));
      return;
    }
  }
}

void ConnCore::start_write(rt::OpTokenPtr token, Bytes data, std::optional<Clock::duration> deadline,
                           rt::Completion<kelvo::Result<void>> done) {
  // The refusals go from the connection to the stream, so the caller gets the most general cause.
  // They precede any change to queued_, so a refused write leaves no bytes behind.
  if (close_info()) return done(kelvo::fail(closed_error()));
  if (linger_) return done(kelvo::fail("connessione in chiusura"));
  if (send_err_) return done(kelvo::fail(*send_err_));
  if (sid_ < 0) return done(kelvo::fail("stream non aperto"));
  if (fin_wanted_) return done(kelvo::fail("stream già chiuso in scrittura"));
  if (data.empty()) return done({});
  // Stream offsets count from the first byte ever queued: after 100 bytes, a write of 50 gets
  // start 100 and end 150.
  std::uint64_t start = queued_;
  queued_ += data.size();
  sendq_.push_back(SendBuf{std::move(data), start});
  WriteOp op;
  op.end = queued_;
  op.token = token;
  op.done = std::move(done);
  if (deadline) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline).count();
    // Zero in op.deadline means no deadline, so a zero or negative duration is raised to one
    // nanosecond and the write expires at the next timer check if it is still waiting.
    op.deadline = now_ts() + static_cast<ngtcp2_tstamp>(std::max<std::int64_t>(ns, 1));
  }
  write_ops_.push_back(std::move(op));
  // If the windows allow it, the bytes go into packets right here and the write completes within
  // this call; otherwise flush has set the timer for its deadline.
  flush();
}

void ConnCore::finish_stream() {
  if (sid_ < 0 || fin_wanted_) return;
  // Refuses later writes from now on, while bytes already queued still go first; flush attaches
  // the FIN to the last of them, or sends it alone.
  fin_wanted_ = true;
  flush();
}

}  // namespace quic::detail
