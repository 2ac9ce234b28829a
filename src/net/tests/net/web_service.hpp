#pragma once
// A fake web service on loopback for the tests of the web-service callers:
// KELVO_API_URL points at it for the life of the object, so nothing reaches
// outside; each test gives the replies.

#include <functional>
#include <string>
#include <string_view>

#include "kelvo/testing/env.hpp"
#include "kelvo/testing/loopback_http_server.hpp"

namespace net_test {

using kelvo::testing::HttpReply;
using kelvo::testing::HttpRequestSeen;

class WebService {
 public:
  using Handler = std::function<HttpReply(const HttpRequestSeen&)>;
  explicit WebService(Handler handler)
      : server_(std::move(handler)), env_("KELVO_API_URL", server_.url()) {}

  std::string base() const { return server_.url(); }
  std::string url(std::string_view path) const { return server_.url(path); }
  std::vector<HttpRequestSeen> requests() const { return server_.requests(); }

 private:
  kelvo::testing::LoopbackHttpServer server_;
  kelvo::testing::ScopedEnv env_;
};

inline HttpReply json_reply(std::string body, int status = 200) {
  HttpReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

inline HttpReply redirect(int status, std::string location) {
  HttpReply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

}  // namespace net_test
