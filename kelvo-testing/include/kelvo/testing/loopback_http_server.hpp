#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: every request is answered by a
// handler the test gives, one connection per request ("Connection: close"),
// each connection on its own thread so a reply that stalls never holds up the
// next request. The destructor stops everything, stalled replies included.
// POSIX sockets and the standard library only.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kelvo::testing {

struct HttpRequestSeen {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (letter case ignored), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Wait this long before answering (the wait ends early when the server stops).
  std::chrono::milliseconds delay{0};
  // Send the head and this many bytes of the body, then stall until the server stops.
  std::optional<std::size_t> stall_after;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequestSeen&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by the path.
  std::string url(std::string_view path = "") const;
  // Every request received so far, in arrival order.
  std::vector<HttpRequestSeen> requests() const;
  std::size_t request_count() const;

 private:
  void accept_loop();
  void serve(int fd);
  // Sleeps up to `d`; false when the server is stopping.
  bool wait_for(std::chrono::milliseconds d);

  Handler handler_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<HttpRequestSeen> seen_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace kelvo::testing
