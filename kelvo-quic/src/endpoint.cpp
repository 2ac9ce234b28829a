#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <asio/post.hpp>

#include "core.hpp"
#include "kelvo/base/codec.hpp"
#include "kelvo/base/log.hpp"

namespace quic::detail {

namespace {

constexpr std::size_t RECV_BATCH = 32;
// Rounds of receives per turn: a flood of datagrams yields the lock now and
// then to the operations waiting for it.
constexpr int RECV_ROUNDS = 4;
// A coalesced receive carries up to 64 KiB of equal-sized datagrams.
constexpr std::size_t RECV_SLOT_GRO = 65536;
constexpr std::size_t RECV_SLOT = 2048;
constexpr std::size_t SEND_BATCH = 64;
// Turns of the send queue one thread takes before it hands the rest on.
constexpr int SEND_ROUNDS = 8;
// Sent lists kept for reuse.
constexpr std::size_t MAX_SPARE_LISTS = 4;
constexpr int SOCKET_BUFFER = 4 * 1024 * 1024;
// Stateless resets (RFC 9000 section 10.3): the smallest one sent, a byte
// more than the least the RFC allows, so that a reader counting the first
// byte apart still finds five unpredictable bytes before the token; the size
// of those sent for packets of more than MAX_RESET + 1 bytes; and how many
// go out per second at most.
constexpr std::size_t MIN_RESET = 1 + NGTCP2_MIN_STATELESS_RESET_RANDLEN + NGTCP2_STATELESS_RESET_TOKENLEN;
constexpr std::size_t MAX_RESET = 43;
constexpr unsigned RESETS_PER_SECOND = 256;
// The header form bit of a packet's first byte.
constexpr std::uint8_t LONG_HEADER = 0x80;

constinit kelvo::log::Logger logger("kelvo_quic");

}  // namespace

// The receive handler's buffers, used under the endpoint's lock.
struct EndpointCore::RecvBuffers {
  explicit RecvBuffers(std::size_t slot_size) : slot(slot_size), storage(new std::uint8_t[RECV_BATCH * slot_size]) {}
  struct alignas(cmsghdr) Control {
    std::uint8_t bytes[CMSG_SPACE(sizeof(int))];
  };
  std::size_t slot;
  // Left uninitialised: the kernel writes what is read.
  std::unique_ptr<std::uint8_t[]> storage;
  std::array<mmsghdr, RECV_BATCH> msgs{};
  std::array<iovec, RECV_BATCH> iovs{};
  std::array<sockaddr_storage, RECV_BATCH> addrs{};
  std::array<Control, RECV_BATCH> controls{};
  std::vector<std::pair<std::shared_ptr<ConnCore>, std::vector<PacketView>>> batches;
};

EndpointCore::Lock::Lock(EndpointCore& ep) : ep_(ep) { ep_.mu_.lock(); }

EndpointCore::Lock::~Lock() {
  while (!ep_.to_flush_.empty()) {
    auto pending = std::move(ep_.to_flush_);
    ep_.to_flush_.clear();
    for (auto& c : pending) {
      c->flush_pending_ = false;
      c->flush();
    }
  }
  ep_.unlock_and_send();
}

void EndpointCore::unlock_and_send() {
  bool send_now = false;
  {
    std::lock_guard out(out_mu_);
    if (!pending_.empty()) {
      out_.push_back(std::move(pending_));
      pending_ = Outgoing{};
      if (!spare_.empty()) {
        pending_ = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (close_wanted_) {
      close_wanted_ = false;
      close_after_send_ = true;
    }
    if (!sending_ && (!out_.empty() || close_after_send_)) send_now = sending_ = true;
  }
  mu_.unlock();
  if (send_now) send_queued();
}

void EndpointCore::send_queued() {
  std::vector<Outgoing> lists;
  for (int round = 0;; ++round) {
    bool close = false;
    {
      std::lock_guard out(out_mu_);
      for (auto& l : lists) {
        l.clear();
        if (spare_.size() < MAX_SPARE_LISTS) spare_.push_back(std::move(l));
      }
      lists.clear();
      if (out_.empty()) {
        if (!close_after_send_) {
          sending_ = false;
          return;
        }
        close_after_send_ = false;
        close = true;
      } else if (round == SEND_ROUNDS) {
        // Others keep writing: the rest goes from a turn of its own, so this
        // thread's coroutines are not held up for ever.
        asio::post(ex, [self = shared_from_this()] { self->send_queued(); });
        return;
      } else {
        lists.swap(out_);
      }
    }
    if (close) {
      // Nothing is written once the endpoint has stopped, so nothing is
      // left behind; the socket's number is not reused while a send could
      // still name it.
      {
        std::lock_guard lock(mu_);
        asio::error_code ec;
        sock.close(ec);
      }
      std::lock_guard out(out_mu_);
      sending_ = false;
      return;
    }
    transmit(lists);
  }
}

EndpointCore::EndpointCore(asio::any_io_executor e, bool is_server, TransportOptions o, std::shared_ptr<TlsConfig> t)
    : ex(e), sock(e), server(is_server), opts(std::move(o)), tls(std::move(t)), timer_(e) {
  random_bytes(reset_secret_.data(), reset_secret_.size());
}

EndpointCore::~EndpointCore() = default;

void EndpointCore::abandon() noexcept {
  // Dropped outside the locks: connections and waiting coroutines run
  // destructors of their own.
  std::deque<std::shared_ptr<ConnCore>> queue;
  rt::Pending<std::optional<std::shared_ptr<ConnCore>>> waiter;
  std::set<std::pair<ngtcp2_tstamp, std::shared_ptr<ConnCore>>> wakeups;
  std::vector<std::shared_ptr<ConnCore>> to_flush;
  {
    std::lock_guard lock(accept_mu_);
    queue.swap(accept_queue_);
    waiter = std::move(accept_waiter_);
    accept_waiter_ = {};
  }
  {
    std::lock_guard lock(mu_);
    wakeups.swap(wakeups_);
    to_flush.swap(to_flush_);
    pending_.clear();
    for (auto& [at, c] : wakeups) c->wake_at_ = 0;
  }
}

void EndpointCore::flush_later(ConnCore& c) {
  if (c.flush_pending_) return;
  c.flush_pending_ = true;
  to_flush_.push_back(c.shared_from_this());
}

kelvo::Result<void> EndpointCore::open(const udp::endpoint& bind) {
  asio::error_code ec;
  sock.open(bind.protocol(), ec);
  if (!ec) sock.bind(bind, ec);
  if (!ec) sock.non_blocking(true, ec);
  if (ec) return kelvo::fail(kelvo::Error::io(ec));
  fd = sock.native_handle();
  int size = SOCKET_BUFFER;
  // Larger buffers ride out bursts; the kernel may cap them, which is fine.
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  // Segmentation offload where the kernel has it: one send hands over many
  // packets, one receive takes many.
  int segment = 0;
  socklen_t segment_len = sizeof segment;
  gso_ = opts.udp_offload && ::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &segment, &segment_len) == 0;
  int on = 1;
  gro_ = opts.udp_offload && ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
  local = sock.local_endpoint(ec);
  if (ec) return kelvo::fail(kelvo::Error::io(ec));
  local_len = static_cast<socklen_t>(local.size());
  std::memcpy(&local_sa, local.data(), local.size());
  return {};
}

void EndpointCore::start() {
  rt::register_abandonable(ex, shared_from_this());
  Lock lock(*this);
  rbufs_ = std::make_unique<RecvBuffers>(gro_ ? RECV_SLOT_GRO : RECV_SLOT);
  wait_readable();
}

void EndpointCore::wait_readable() {
  sock.async_wait(udp::socket::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->on_readable();
  });
}

void EndpointCore::on_readable() {
  // Coroutines whose operations complete here resume on this thread once the
  // lock is released, without waiting for another worker to wake up.
  rt::CompletionScope resume_after;
  Lock lock(*this);
  if (stopped_) return;
  auto& b = *rbufs_;
  for (int round = 0; round < RECV_ROUNDS && !stopped_; ++round) {
    for (std::size_t i = 0; i < RECV_BATCH; ++i) {
      b.iovs[i] = {b.storage.get() + i * b.slot, b.slot};
      b.msgs[i] = {};
      b.msgs[i].msg_hdr.msg_iov = &b.iovs[i];
      b.msgs[i].msg_hdr.msg_iovlen = 1;
      b.msgs[i].msg_hdr.msg_name = &b.addrs[i];
      b.msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      if (gro_) {
        b.msgs[i].msg_hdr.msg_control = b.controls[i].bytes;
        b.msgs[i].msg_hdr.msg_controllen = sizeof b.controls[i].bytes;
      }
    }
    int n = ::recvmmsg(fd, b.msgs.data(), RECV_BATCH, MSG_DONTWAIT, nullptr);
    if (n <= 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      auto& m = b.msgs[i];
      if (m.msg_hdr.msg_flags & MSG_TRUNC) continue;
      std::size_t len = m.msg_len;
      // A coalesced receive: datagrams of `segment` bytes, the last one
      // possibly shorter.
      std::size_t segment = len;
      for (auto* c = CMSG_FIRSTHDR(&m.msg_hdr); c != nullptr; c = CMSG_NXTHDR(&m.msg_hdr, c)) {
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
          int v = 0;
          std::memcpy(&v, CMSG_DATA(c), sizeof v);
          if (v > 0) segment = static_cast<std::size_t>(v);
        }
      }
      const std::uint8_t* base = b.storage.get() + i * b.slot;
      for (std::size_t off = 0; off < len; off += segment) {
        dispatch(PacketView{base + off, std::min(segment, len - off), &b.addrs[i], m.msg_hdr.msg_namelen},
                 b.batches);
      }
    }
    // Each connection reads its packets of this round and answers at once.
    for (auto& [conn, pkts] : b.batches) conn->on_packets(pkts);
    b.batches.clear();
    if (static_cast<std::size_t>(n) < RECV_BATCH) break;
  }
  if (!stopped_) wait_readable();
}

// ---- the wake-up timer ----------------------------------------------------

void EndpointCore::schedule(ConnCore& c, ngtcp2_tstamp at) {
  if (c.wake_at_ == at) return;
  auto self = c.shared_from_this();
  if (c.wake_at_ != 0) wakeups_.erase({c.wake_at_, self});
  c.wake_at_ = at;
  if (at == 0) return;
  wakeups_.emplace(at, std::move(self));
  // A pending wait that fires no later will do: when it fires, it looks at
  // the wake-ups again. Moving the timer later would cancel that wait, which
  // costs a completion and a reprogrammed timer for every packet.
  if (timer_at_ == 0 || at < timer_at_) arm_timer(at);
}

void EndpointCore::arm_timer(ngtcp2_tstamp at) {
  if (stopped_) return;
  timer_at_ = at;
  timer_.expires_at(to_time_point(at));
  timer_.async_wait([self = shared_from_this(), gen = ++timer_gen_](const asio::error_code& ec) {
    if (ec) return;
    rt::CompletionScope resume_after;
    Lock lock(*self);
    if (gen != self->timer_gen_) return;
    self->timer_at_ = 0;
    self->on_timer();
  });
}

void EndpointCore::on_timer() {
  auto now = now_ts();
  // Those due now; a connection that asks to wake up again at once waits
  // for the next turn of the timer.
  std::vector<std::shared_ptr<ConnCore>> due;
  while (!wakeups_.empty() && wakeups_.begin()->first <= now) {
    auto node = wakeups_.extract(wakeups_.begin());
    node.value().second->wake_at_ = 0;
    due.push_back(std::move(node.value().second));
  }
  for (auto& c : due) c->on_timer();
  if (!wakeups_.empty() && (timer_at_ == 0 || wakeups_.begin()->first < timer_at_)) {
    arm_timer(wakeups_.begin()->first);
  }
}

void EndpointCore::dispatch(const PacketView& p,
                            std::vector<std::pair<std::shared_ptr<ConnCore>, std::vector<PacketView>>>& batches) {
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, p.data, p.len, CID_LEN);
  // Unknown versions are dropped: both sides speak QUIC v1 only.
  if (rv != 0) return;
  std::string key(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  std::shared_ptr<ConnCore> conn;
  if (auto it = routes_.find(key); it != routes_.end()) conn = it->second.lock();
  if (!conn && (p.data[0] & LONG_HEADER) == 0) {
    // A short header naming no connection of ours: a peer's stateless reset
    // of one of them (its connection id is random, its last bytes a token
    // that peer gave), or a packet for a connection this endpoint has
    // forgotten, which gets a reset of its own.
    conn = reset_target(p);
    if (!conn) return send_reset(p, vc);
  }
  if (!conn) {
    if (!server || vc.version == 0) return;
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, p.data, p.len) != 0) return;
    {
      std::lock_guard lock(accept_mu_);
      if (!accepting_) return;
      if (accept_queue_.size() >= opts.max_pending_accepts) {
        // A new connection attempt resends its first packet: one line per
        // spell of a full queue, not one per packet.
        if (!refusing_) {
          logger->warn("connessione rifiutata: {} connessioni attendono già di essere accettate",
                       opts.max_pending_accepts);
        }
        refusing_ = true;
        return;
      }
    }
    udp::endpoint remote;
    std::memcpy(remote.data(), p.from, p.fromlen);
    remote.resize(p.fromlen);
    conn = std::make_shared<ConnCore>(shared_from_this(), true, remote, *p.from, p.fromlen);
    rt::register_abandonable(ex, conn);
    conn->set_initial_header(hd);
    // The connection removes this route with its own when it ends.
    conn->cids_.push_back(key);
    add_route(key, conn);
    ++live_;
    rt::Completion<std::optional<std::shared_ptr<ConnCore>>> wake;
    {
      std::lock_guard lock(accept_mu_);
      if (accept_waiter_) {
        wake = std::move(accept_waiter_.done);
        accept_waiter_ = {};
      } else {
        accept_queue_.push_back(conn);
      }
    }
    if (wake) wake(conn);
  }
  for (auto& [c, pkts] : batches) {
    if (c == conn) {
      pkts.push_back(p);
      return;
    }
  }
  batches.emplace_back(std::move(conn), std::vector<PacketView>{p});
}

void EndpointCore::add_route(const std::string& cid, const std::shared_ptr<ConnCore>& c) {
  if (routes_.insert_or_assign(cid, c).second) ++route_count_;
}

void EndpointCore::remove_route(const std::string& cid) {
  if (routes_.erase(cid) != 0) --route_count_;
}

void EndpointCore::add_reset_route(const std::string& token, const std::shared_ptr<ConnCore>& c) {
  if (reset_routes_.insert_or_assign(token, c).second) ++route_count_;
}

void EndpointCore::remove_reset_route(const std::string& token, const ConnCore& c) {
  // Two peers could name the same token; each connection removes only its own.
  auto it = reset_routes_.find(token);
  if (it == reset_routes_.end()) return;
  if (auto owner = it->second.lock(); owner && owner.get() != &c) return;
  reset_routes_.erase(it);
  --route_count_;
}

bool EndpointCore::reset_token(const std::uint8_t* cid, std::size_t len, std::uint8_t* token) const {
  ngtcp2_cid id;
  ngtcp2_cid_init(&id, cid, len);
  return ngtcp2_crypto_generate_stateless_reset_token(token, reset_secret_.data(), reset_secret_.size(), &id) == 0;
}

std::shared_ptr<ConnCore> EndpointCore::reset_target(const PacketView& p) const {
  if (p.len < MIN_RESET) return nullptr;
  std::string token(reinterpret_cast<const char*>(p.data + p.len - NGTCP2_STATELESS_RESET_TOKENLEN),
                    NGTCP2_STATELESS_RESET_TOKENLEN);
  auto it = reset_routes_.find(token);
  return it == reset_routes_.end() ? nullptr : it->second.lock();
}

void EndpointCore::send_reset(const PacketView& p, const ngtcp2_version_cid& vc) {
  // Always shorter than the packet that asked for it, so two endpoints that
  // both forgot a connection cannot keep each other busy; a packet too short
  // for a shorter reset gets none.
  if (p.len <= MIN_RESET || vc.dcidlen != CID_LEN) return;
  auto now = now_ts();
  if (now - reset_window_ >= NGTCP2_SECONDS) {
    reset_window_ = now;
    resets_in_window_ = 0;
  }
  if (resets_in_window_ >= RESETS_PER_SECOND) return;
  std::array<std::uint8_t, NGTCP2_STATELESS_RESET_TOKENLEN> token;
  if (!reset_token(vc.dcid, vc.dcidlen, token.data())) return;
  const std::size_t len = std::min(p.len - 1, MAX_RESET);
  std::array<std::uint8_t, MAX_RESET> unpredictable;
  // The first byte is drawn with the others (ngtcp2 sets its fixed bits).
  const std::size_t randlen = len - token.size();
  random_bytes(unpredictable.data(), randlen);
  std::array<std::uint8_t, MAX_RESET> pkt;
  auto n = ngtcp2_pkt_write_stateless_reset(pkt.data(), len, token.data(), unpredictable.data(), randlen);
  if (n <= 0) return;
  ++resets_in_window_;
  ngtcp2_addr to{reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_storage*>(p.from)), p.fromlen};
  send(pkt.data(), static_cast<std::size_t>(n), static_cast<std::size_t>(n), to);
}

void EndpointCore::send(const std::uint8_t* data, std::size_t len, std::size_t segment, const ngtcp2_addr& to) {
  if (len == 0 || stopped_) return;
  Outgoing::Run r;
  r.offset = pending_.bytes.size();
  r.len = len;
  r.segment = std::min(segment, len);
  std::memcpy(&r.to, to.addr, std::min<std::size_t>(to.addrlen, sizeof r.to));
  r.to_len = to.addrlen;
  pending_.bytes.insert(pending_.bytes.end(), data, data + len);
  pending_.runs.push_back(r);
}

void EndpointCore::transmit(const std::vector<Outgoing>& lists) {
  // Only the entries used are filled.
  std::array<mmsghdr, SEND_BATCH> msgs;
  std::array<iovec, SEND_BATCH> iovs;
  std::size_t count = 0;
  const auto send_gathered = [&] {
    send_datagrams(std::span(msgs.data(), count));
    count = 0;
  };
  for (const auto& list : lists) {
    for (const auto& r : list.runs) {
      const std::uint8_t* data = list.bytes.data() + r.offset;
      if (r.len > r.segment && gso_) {
        // The datagrams gathered so far leave first: the order is kept.
        send_gathered();
        send_gso(data, r);
        if (gso_) continue;
      }
      for (std::size_t off = 0; off < r.len;) {
        if (count == SEND_BATCH) send_gathered();
        const std::size_t n = std::min(r.segment, r.len - off);
        iovs[count] = {const_cast<std::uint8_t*>(data + off), n};
        msgs[count] = {};
        msgs[count].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&r.to);
        msgs[count].msg_hdr.msg_namelen = r.to_len;
        msgs[count].msg_hdr.msg_iov = &iovs[count];
        msgs[count].msg_hdr.msg_iovlen = 1;
        ++count;
        off += n;
      }
    }
  }
  send_gathered();
}

void EndpointCore::send_gso(const std::uint8_t* data, const Outgoing::Run& r) {
  iovec iov{const_cast<std::uint8_t*>(data), r.len};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_storage*>(&r.to);
  msg.msg_namelen = r.to_len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  auto* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  auto seg16 = static_cast<std::uint16_t>(r.segment);
  std::memcpy(CMSG_DATA(c), &seg16, sizeof seg16);
  for (int tries = 0;; ++tries) {
    if (::sendmsg(fd, &msg, 0) >= 0) return;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && tries < 20) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 5);
      continue;
    }
    break;
  }
  if (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP) {
    // The device cannot segment (no checksum offload) or the kernel refuses
    // this size: one datagram per packet from now on, this run too.
    logger->debug("segmentazione UDP non disponibile: {}", std::strerror(errno));
    gso_ = false;
    return;
  }
  // Lost like any datagram; QUIC's loss recovery sends it again.
  logger->trace("sendmsg: {}", std::strerror(errno));
}

void EndpointCore::send_datagrams(std::span<mmsghdr> msgs) {
  std::size_t done = 0;
  for (int tries = 0; done < msgs.size();) {
    int n = ::sendmmsg(fd, msgs.data() + done, static_cast<unsigned>(msgs.size() - done), 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && tries++ < 20) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 5);
      continue;
    }
    // The rest is lost like any datagram; QUIC's loss recovery sends it again.
    logger->trace("sendmmsg: {}", std::strerror(errno));
    break;
  }
}

void EndpointCore::conn_finished() {
  if (live_ > 0) --live_;
  // The receive handler and the timer look at stopped_ before they touch
  // the socket again.
  maybe_stop();
}

void EndpointCore::stop_accepting() {
  rt::Completion<std::optional<std::shared_ptr<ConnCore>>> wake;
  std::deque<std::shared_ptr<ConnCore>> dropped;
  {
    std::lock_guard lock(accept_mu_);
    accepting_ = false;
    dropped.swap(accept_queue_);
    if (accept_waiter_) {
      wake = std::move(accept_waiter_.done);
      accept_waiter_ = {};
    }
  }
  // Connections nobody will take are closed.
  if (!dropped.empty()) {
    asio::post(ex, [self = shared_from_this(), dropped = std::move(dropped)] {
      rt::CompletionScope resume_after;
      Lock lock(*self);
      for (auto& c : dropped) c->close_app(0, {});
    });
  }
  if (wake) wake(std::nullopt);
}

void EndpointCore::handle_dropped() {
  stop_accepting();
  asio::post(ex, [self = shared_from_this()] {
    rt::CompletionScope resume_after;
    Lock lock(*self);
    self->handle_alive_ = false;
    self->maybe_stop();
  });
}

void EndpointCore::maybe_stop() {
  if (handle_alive_ || live_ > 0 || stopped_) return;
  stopped_ = true;
  // Closed as the lock is let go, once the datagrams written before have left.
  close_wanted_ = true;
  timer_.cancel();
  timer_at_ = 0;
}

void EndpointCore::start_accept(rt::OpTokenPtr token,
                                rt::Completion<std::optional<std::shared_ptr<ConnCore>>> done) {
  std::shared_ptr<ConnCore> ready;
  {
    std::lock_guard lock(accept_mu_);
    if (!accept_queue_.empty()) {
      ready = std::move(accept_queue_.front());
      accept_queue_.pop_front();
      refusing_ = false;
    } else if (accepting_ && !accept_waiter_) {
      accept_waiter_.set(std::move(token), std::move(done));
      return;
    }
  }
  if (ready) done(std::move(ready));
  else done(std::nullopt);
}

void EndpointCore::cancel_accept(const rt::OpTokenPtr& token) {
  rt::Completion<std::optional<std::shared_ptr<ConnCore>>> wake;
  {
    std::lock_guard lock(accept_mu_);
    if (!accept_waiter_.is(token)) return;
    wake = std::move(accept_waiter_.done);
    accept_waiter_ = {};
  }
  wake(std::nullopt);
}

void EndpointCore::start_connect(udp::endpoint remote, std::string server_name,
                                 rt::Completion<kelvo::Result<std::shared_ptr<ConnCore>>> done) {
  {
    std::lock_guard lock(accept_mu_);
    if (!accepting_ || stopped_) return done(kelvo::fail("endpoint chiuso"));
  }
  if (remote.protocol() != local.protocol()) {
    return done(kelvo::failf("indirizzo {} non raggiungibile da un endpoint {}", remote.address().to_string(),
                             local.address().is_v4() ? "IPv4" : "IPv6"));
  }
  if (remote.port() == 0 || remote.address().is_unspecified()) {
    return done(kelvo::failf("indirizzo non valido: {}:{}", remote.address().to_string(), remote.port()));
  }
  sockaddr_storage sa{};
  std::memcpy(&sa, remote.data(), remote.size());
  auto conn = std::make_shared<ConnCore>(shared_from_this(), false, remote, sa, static_cast<socklen_t>(remote.size()));
  rt::register_abandonable(ex, conn);
  ++live_;
  if (auto r = conn->init_client(server_name); !r) {
    // Without ngtcp2 state close_app cannot send anything, but it makes the
    // endpoint forget the connection.
    conn->close_app(0, {});
    return done(kelvo::fail(std::move(r.error())));
  }
  done(std::move(conn));
}

}  // namespace quic::detail
