#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <asio/redirect_error.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "core.hpp"
#include "kelvo/base/codec.hpp"
#include "kelvo/base/log.hpp"

namespace quic::detail {

namespace {

constexpr std::size_t RECV_BATCH = 64;
constexpr std::size_t RECV_SLOT = 2048;
constexpr int SOCKET_BUFFER = 4 * 1024 * 1024;

constinit kelvo::log::Logger logger("kelvo_quic");

}  // namespace

EndpointCore::EndpointCore(asio::any_io_executor e, bool is_server, TransportOptions o, std::shared_ptr<TlsConfig> t)
    : ex(e), strand(asio::make_strand(e)), sock(strand), server(is_server), opts(std::move(o)), tls(std::move(t)) {}

EndpointCore::~EndpointCore() = default;

void EndpointCore::abandon() noexcept {
  std::deque<std::shared_ptr<ConnCore>> queue;
  rt::Pending<std::optional<std::shared_ptr<ConnCore>>> waiter;
  {
    std::lock_guard lock(accept_mu_);
    queue.swap(accept_queue_);
    waiter = std::move(accept_waiter_);
    accept_waiter_ = {};
  }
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
  local = sock.local_endpoint(ec);
  if (ec) return kelvo::fail(kelvo::Error::io(ec));
  local_len = static_cast<socklen_t>(local.size());
  std::memcpy(&local_sa, local.data(), local.size());
  return {};
}

asio::awaitable<void> recv_loop(std::shared_ptr<EndpointCore> self) {
  std::vector<std::uint8_t> storage(RECV_BATCH * RECV_SLOT);
  std::array<mmsghdr, RECV_BATCH> msgs{};
  std::array<iovec, RECV_BATCH> iovs{};
  std::array<sockaddr_storage, RECV_BATCH> addrs{};
  std::vector<std::pair<std::shared_ptr<ConnCore>, std::vector<Packet>>> batches;
  for (;;) {
    asio::error_code ec;
    co_await self->sock.async_wait(udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || self->stopped_) co_return;
    for (int round = 0; round < 16; ++round) {
      for (std::size_t i = 0; i < RECV_BATCH; ++i) {
        iovs[i] = {storage.data() + i * RECV_SLOT, RECV_SLOT};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &addrs[i];
        msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      }
      int n = ::recvmmsg(self->fd, msgs.data(), RECV_BATCH, MSG_DONTWAIT, nullptr);
      if (n <= 0) break;
      for (int i = 0; i < n; ++i) {
        auto& m = msgs[static_cast<std::size_t>(i)];
        if (m.msg_hdr.msg_flags & MSG_TRUNC) continue;
        self->dispatch(storage.data() + static_cast<std::size_t>(i) * RECV_SLOT, m.msg_len,
                       addrs[static_cast<std::size_t>(i)], m.msg_hdr.msg_namelen, batches);
      }
      for (auto& [conn, pkts] : batches) {
        auto strand = conn->strand;
        asio::post(strand, [conn = std::move(conn), pkts = std::move(pkts)]() mutable {
          conn->on_packets(std::move(pkts));
        });
      }
      batches.clear();
      if (static_cast<std::size_t>(n) < RECV_BATCH) break;
    }
  }
}

void EndpointCore::start() {
  rt::register_abandonable(ex, shared_from_this());
  asio::co_spawn(strand, recv_loop(shared_from_this()), asio::detached);
}

void EndpointCore::dispatch(const std::uint8_t* data, std::size_t len, const sockaddr_storage& from,
                            socklen_t fromlen,
                            std::vector<std::pair<std::shared_ptr<ConnCore>, std::vector<Packet>>>& batches) {
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, len, CID_LEN);
  // Unknown versions are dropped: both sides speak QUIC v1 only.
  if (rv != 0) return;
  std::string key(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  std::shared_ptr<ConnCore> conn;
  {
    std::lock_guard lock(routes_mu_);
    if (auto it = routes_.find(key); it != routes_.end()) conn = it->second.lock();
  }
  if (!conn) {
    if (!server || vc.version == 0) return;
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, len) != 0) return;
    {
      std::lock_guard lock(accept_mu_);
      if (!accepting_ || accept_queue_.size() >= opts.max_pending_accepts) return;
    }
    udp::endpoint remote;
    std::memcpy(remote.data(), &from, fromlen);
    remote.resize(fromlen);
    conn = std::make_shared<ConnCore>(shared_from_this(), true, remote, from, fromlen);
    rt::register_abandonable(ex, conn);
    conn->set_initial_header(hd);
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
  Packet p;
  p.data.assign(data, data + len);
  p.from = from;
  p.fromlen = fromlen;
  for (auto& [c, pkts] : batches) {
    if (c == conn) {
      pkts.push_back(std::move(p));
      return;
    }
  }
  batches.emplace_back(conn, std::vector<Packet>{});
  batches.back().second.push_back(std::move(p));
}

void EndpointCore::add_route(const std::string& cid, const std::shared_ptr<ConnCore>& c) {
  std::lock_guard lock(routes_mu_);
  routes_[cid] = c;
}

void EndpointCore::remove_route(const std::string& cid) {
  std::lock_guard lock(routes_mu_);
  routes_.erase(cid);
}

void EndpointCore::send(const std::uint8_t* data, std::size_t len, const ngtcp2_addr& to) {
  for (int tries = 0;; ++tries) {
    auto n = ::sendto(fd, data, len, 0, reinterpret_cast<const sockaddr*>(to.addr), to.addrlen);
    if (n >= 0) return;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && tries < 20) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 5);
      continue;
    }
    // Lost like any datagram; QUIC's loss recovery sends it again.
    logger->trace("sendto: {}", std::strerror(errno));
    return;
  }
}

void EndpointCore::conn_finished() {
  if (live_ > 0) --live_;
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
  for (auto& c : dropped) {
    asio::post(c->strand, [c] { c->close_app(0, {}); });
  }
  if (wake) wake(std::nullopt);
}

void EndpointCore::handle_dropped() {
  stop_accepting();
  asio::post(strand, [self = shared_from_this()] {
    self->handle_alive_ = false;
    self->maybe_stop();
  });
}

void EndpointCore::maybe_stop() {
  if (handle_alive_ || live_ > 0 || stopped_) return;
  stopped_ = true;
  asio::error_code ec;
  sock.close(ec);
}

void EndpointCore::start_accept(rt::OpTokenPtr token,
                                rt::Completion<std::optional<std::shared_ptr<ConnCore>>> done) {
  std::shared_ptr<ConnCore> ready;
  {
    std::lock_guard lock(accept_mu_);
    if (!accept_queue_.empty()) {
      ready = std::move(accept_queue_.front());
      accept_queue_.pop_front();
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
  asio::post(conn->strand, [conn, server_name = std::move(server_name), done = std::move(done)]() mutable {
    if (auto r = conn->init_client(server_name); !r) {
      conn->close_app(0, {});
      // Without ngtcp2 state close_app cannot send anything; make sure the
      // endpoint forgets the connection.
      done(kelvo::fail(std::move(r.error())));
      return;
    }
    done(std::move(conn));
  });
}

}  // namespace quic::detail
