/*
 * Serves HTTP on a loopback port for tests, one request per connection, and records what was
 * asked. An acceptor thread gives each connection a thread of its own, which reads the request,
 * records it, calls the handler and sends the reply, late or cut short if the reply says so. The
 * mutex guards the stop flag, the connection threads and the recorded requests. Stopping is
 * signalled twice, through a pipe for threads in poll and a condition variable for those in
 * wait_for.
 */
#include "kelvo/testing/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kelvo::testing {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char can hold; hence the
           // casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the test
    // process. A send may take only part of the data, so the loop goes on with the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// Names match without regard to case; with duplicates the first one received wins.
std::optional<std::string> HttpRequestSeen::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  if (::pipe(wake_pipe_) != 0) throw std::runtime_error("pipe failed");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so parallel tests do not collide; getsockname then
  // tells which.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket and the pipe it polls are ready.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a thread between testing the flag and going to sleep in wait_for
    // cannot miss the notification.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Nobody reads this byte, so the pipe stays readable and wakes the acceptor and every connection
  // in poll.
  char b = 1;
  (void)!::write(wake_pipe_[1], &b, 1);
  // The acceptor is what adds connections, so after this join the list can no longer grow.
  acceptor_.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined without it: a connection may need the mutex to finish.
    conns.swap(connections_);
  }
  for (auto& t : conns) t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpRequestSeen> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t LoopbackHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return seen_.size();
}

// True when the whole time passed, false when the server began to stop.
bool LoopbackHttpServer::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void LoopbackHttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The pipe is looked at before the listener, so a stop wins over a client waiting to be
    // accepted.
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // A stop may have begun since the poll; the new connection is then closed unserved. Otherwise
    // its thread joins the list under the same lock, where the destructor will find it, finished
    // or not.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void LoopbackHttpServer::serve(int fd) {
  // Read the head, then as much body as Content-Length announces.
  std::string in;
  std::size_t head_end = std::string::npos;
  char buf[16384];
  auto read_more = [&]() -> bool {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
      // The ten seconds bound each wait for data, not the whole request; a timeout, a stop and a
      // closed connection all return false.
      int r = ::poll(p, 2, 10'000);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (p[1].revents & POLLIN)) return false;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
      return true;
    }
  };
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos)
    if (!read_more()) return;

  HttpRequestSeen req;
  std::string_view head(in.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  std::size_t sp1 = first.find(' ');
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is "GET" and the target the 2
  // characters from 4, "/a".
  std::size_t sp2 = first.find(' ', sp1 + 1);
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t content_length = 0;
  // A head without headers has no line break, and the loop below is skipped.
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
      if (iequals(line.substr(0, colon), "content-length")) content_length = std::stoul(std::string(v));
    }
    pos = e + 2;
  }
  // The first reads may already have brought part of the body. Reading more can move the buffer of
  // `in`, so `head` and the views cut from it must not be used from here on.
  std::size_t body_start = head_end + 4;
  while (in.size() - body_start < content_length)
    if (!read_more()) return;
  req.body = in.substr(body_start, content_length);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so a test can see a request whose reply is still delayed
    // or stalled.
    seen_.push_back(req);
  }

  // Called without the lock on the connection's thread: handlers can run at the same time and may
  // call requests().
  HttpReply reply = handler_(req);
  if (reply.delay.count() > 0 && !wait_for(reply.delay)) return;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  // Announces the full body even if less follows: with 100 bytes and stall_after 10, the client is
  // promised 100, gets 10 and waits.
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (reply.stall_after) {
    out.append(reply.body, 0, std::min(*reply.stall_after, reply.body.size()));
    send_all(fd, out);
    // Holds the connection open, silent, until the server stops or an hour has passed.
    wait_for(std::chrono::hours(1));
    return;
  }
  // A reply to HEAD keeps the length of the body but leaves the body out.
  if (req.method != "HEAD") out += reply.body;
  send_all(fd, out);
  ::shutdown(fd, SHUT_WR);
  // Let the client read the reply and close first, so the reply is never cut by a reset.
  while (read_more()) {
  }
}

}  // namespace kelvo::testing
