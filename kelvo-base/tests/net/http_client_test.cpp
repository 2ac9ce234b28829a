/*
 * Runs the HTTP client against a server on the loopback address. Each test gives that server a
 * handler that turns the request it sees into a reply, sends to an address built by the server's
 * url(), then checks the reply or the error. Statuses such as 302, 401 and 503 come back as
 * replies, while time-outs, an oversized body, cancellation, bad addresses and refused connections
 * come back as errors. Handlers pick their behaviour by method or target, so one server can serve
 * several cases.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "kelvo/base/http.hpp"
#include "kelvo/testing/loopback_http_server.hpp"

namespace http = kelvo::http;
using kelvo::testing::HttpReply;
using kelvo::testing::HttpRequestSeen;
using kelvo::testing::LoopbackHttpServer;
using namespace std::chrono_literals;

namespace {

// A request for `url` with one setting changed by `edit`.
template <class F = void (*)(http::Request&)>
http::Request at(std::string url, F edit = [](http::Request&) {}) {
  http::Request r;
  r.url = std::move(url);
  // Runs after the address is set, so an edit can read or replace it. F needs its own default
  // because a default argument cannot deduce it.
  edit(r);
  return r;
}

}  // namespace

TEST(HttpClient, SendsMethodHeadersBodyAndUserAgentAndReturnsTheReply) {
  LoopbackHttpServer server([](const HttpRequestSeen& req) {
    HttpReply r;
    r.status = req.method == "POST" ? 201 : 200;
    // Sent as X-Test and looked up as x-test, so the match must not depend on case. The POST sends
    // no such header and gets an empty echo.
    r.headers = {{"X-Echo", req.header("x-test").value_or("")}};
    r.body = req.method + " " + req.target + " " + req.body;
    return r;
  });
  http::Client client;
  http::Request get;
  get.url = server.url("/a/b?c=d");
  get.user_agent = "kelvo-test/1.0";
  get.headers = {{"X-Test", "one"}};
  auto r = client.send(get);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "GET /a/b?c=d ");
  EXPECT_EQ(r->header("x-echo"), "one");

  http::Request post;
  post.method = "POST";
  post.url = server.url("/p");
  post.body = R"({"k":1})";
  auto p = client.send(post);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->status, 201);
  EXPECT_EQ(p->body, R"(POST /p {"k":1})");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("user-agent"), "kelvo-test/1.0");
  // Both requests went through one client, so this shows that the first one's user agent does not
  // stick. No header at all passes too.
  EXPECT_FALSE(seen[1].header("user-agent") && *seen[1].header("user-agent") == "kelvo-test/1.0");
}

TEST(HttpClient, RedirectsAndErrorStatusesAreRepliesNotFollowed) {
  LoopbackHttpServer server([](const HttpRequestSeen& req) {
    HttpReply r;
    if (req.target == "/moved") {
      r.status = 302;
      r.headers = {{"Location", "/elsewhere"}};
      r.body = "see elsewhere";
    } else if (req.target == "/refused") {
      // An error whose body trickles in and never ends.
      r.status = 401;
      r.body = std::string(1000, 'x');
      r.stall_after = 10;
    } else {
      r.status = 503;
      r.body = "busy";
    }
    return r;
  });
  auto moved = http::send(at(server.url("/moved")));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->body, "see elsewhere");
  // The Location header holds only a path, so it has to be resolved against the address that was
  // asked.
  EXPECT_EQ(http::redirect_target(*moved, server.url("/moved")), server.url("/elsewhere"));
  auto busy = http::send(at(server.url("/x")));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_TRUE(busy->body.empty());  // an error's body is never read
  // A refusal is the refusal, however slowly its body would come.
  auto refused = http::send(at(server.url("/refused"), [](auto& r) { r.timeout = 5s; }));
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->status, 401);
  // Three sends, three requests: a followed redirect would have added a fourth, for /elsewhere.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(HttpClient, FailuresCarryTheirClassAndTheAddress) {
  LoopbackHttpServer server([](const HttpRequestSeen& req) {
    HttpReply r;
    // Far longer than the 200 ms limit of the case that waits on it, so the reply cannot arrive
    // first.
    if (req.target == "/slow") r.delay = 5s;
    if (req.target == "/stall") r.stall_after = 10;
    r.body = std::string(1000, 'x');
    return r;
  });
  struct Case {
    const char* name;
    http::Request request;
    std::errc code;
  };
  // Already true before the request starts, so the cancelled case need not wait for the slow
  // reply.
  std::atomic<bool> stop{true};
  const Case cases[] = {
      {"time-out while waiting", at(server.url("/slow"), [](auto& r) { r.timeout = 200ms; }), std::errc::timed_out},
      {"time-out inside the body", at(server.url("/stall"), [](auto& r) { r.timeout = 200ms; }),
       std::errc::timed_out},
      {"body over the limit", at(server.url("/big"), [](auto& r) { r.max_body = 999; }), std::errc::message_size},
      {"cancelled", at(server.url("/slow"), [&](auto& r) { r.cancelled = [&] { return stop.load(); }; }),
       std::errc::operation_canceled},
      {"not http", at("ftp://127.0.0.1/x"), std::errc::invalid_argument},
      {"not an address", at("::"), std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    auto r = http::send(c.request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code(), std::make_error_code(c.code)) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with(c.request.url + ": ")) << r.error().message();
  }
  // A body exactly at the limit is fine.
  auto exact = http::send(at(server.url("/big"), [](auto& r) { r.max_body = 1000; }));
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->body.size(), 1000u);
}

TEST(HttpClient, RefusedConnectionIsAnIoError) {
  std::string url;
  {
    LoopbackHttpServer gone([](const HttpRequestSeen&) { return HttpReply{}; });
    // Taken while the server lives and used after the block has destroyed it, when nobody listens
    // at that address.
    url = gone.url("/x");
  }
  auto r = http::send(at(url, [](auto& r) { r.timeout = 5s; }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), std::make_error_code(std::errc::io_error));
  EXPECT_TRUE(r.error().message().starts_with(url + ": ")) << r.error().message();
}
