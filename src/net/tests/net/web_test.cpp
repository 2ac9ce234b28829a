/*
 * Runs the JSON web client against loopback servers and checks the address it calls, the headers
 * it sends and how replies become values or errors. Most requests go through a small helper that
 * makes a fresh agent and decodes into a one-field record; the servers log what they received, so
 * a test can compare both ends. The base address comes from KELVO_API_URL, which each service
 * object sets for its lifetime and a later scoped override can replace. Failures are told apart by
 * kind: a bad status, too many redirects, or a general client error.
 */
#include "net/web.hpp"

#include <gtest/gtest.h>

#include "kelvo/testing/env.hpp"
#include "web_service.hpp"

namespace {

using kelvo::testing::ScopedEnv;
using net::WebError;
using net_test::json_reply;
using net_test::redirect;
using net_test::WebService;

struct Reply {
  int n = 0;
  friend bool operator==(const Reply&, const Reply&) = default;
};
// Maps the key n to the member for fetch_json. The pointer is never read; its type alone selects
// this overload.
inline auto json_record(const Reply*) { return json::record<Reply>("Reply", json::field("n", &Reply::n)); }

// Builds a new agent per call, so no agent settings carry over from one request to the next.
std::expected<Reply, WebError> get(std::string_view path, std::optional<std::string> token = std::nullopt) {
  auto agent = net::http_agent();
  return net::fetch_json<Reply>(agent, net::Method::Get, path, token);
}

TEST(WebService, BaseAddress) {
  const std::string builtin = "https://" + std::string(net::service_host());
  struct Case {
    std::optional<std::string> env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, builtin},
      {"", builtin},
      {"  \t ", builtin},
      {"\xe2\x80\x83", builtin},  // an em space is white space too
      {"http://h:1///", "http://h:1"},
      {" http://h:1", " http://h:1"},
      {"http://h:1/base/", "http://h:1/base"},
      {"///", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    ScopedEnv env("KELVO_API_URL", c.env);
    EXPECT_EQ(net::api_base_url(), c.want);
  }
}

// Each request goes with the game's user agent and the service's address;
// a base with a path of its own keeps it.
TEST(WebService, RequestsAndReplies) {
  // Targets are matched with their /base prefix, so a client that dropped it would land on the
  // final 500.
  WebService service([](const net_test::HttpRequestSeen& r) {
    if (r.target == "/base/api/x") return json_reply(R"({"n": 7, "other": [1, {"a": null}]})");
    if (r.target == "/base/api/post") return json_reply(R"({"n": 1})");
    // The body would decode, yet the call must fail: the status is judged before the content.
    if (r.target == "/base/api/404") return json_reply(R"({"n": 1})", 404);
    if (r.target == "/base/api/503") return json_reply("", 503);
    if (r.target == "/base/api/empty") return json_reply("");
    if (r.target == "/base/api/text") return json_reply("hello");
    if (r.target == "/base/api/trailing") return json_reply(R"({"n": 1} x)");
    if (r.target == "/base/api/twice") return json_reply(R"({"n": 1, "n": 2})");
    // 4294967296 is 2^32, one more than 32 bits can hold, so it must be an error and not wrap to
    // 0.
    if (r.target == "/base/api/range") return json_reply(R"({"n": 4294967296})");
    if (r.target == "/base/api/huge") return json_reply(std::string(net::MAX_REPLY_BYTES + 1, ' '));
    // The object takes 8 bytes, so the padding brings the body to exactly MAX_REPLY_BYTES, the
    // largest size accepted. It also shows that white space after the value is allowed, unlike the
    // x in the trailing case.
    if (r.target == "/base/api/limit") return json_reply("{\"n\": 3}" + std::string(net::MAX_REPLY_BYTES - 8, ' '));
    return json_reply("", 500);
  });
  // Replaces the address the service set for itself and is undone first, being declared later. The
  // trailing slash is cut before the path is joined, giving /base/api/x with no double slash.
  ScopedEnv env("KELVO_API_URL", service.url("/base/"));

  EXPECT_EQ(get("/api/x").value(), Reply{7});
  auto seen = service.requests().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("user-agent"), "kelvo-dawn/0.3.6");
  EXPECT_FALSE(seen.header("authorization"));

  auto agent = net::http_agent();
  EXPECT_EQ(net::fetch_json<Reply>(agent, net::Method::Post, "/api/post").value(), Reply{1});
  EXPECT_EQ(service.requests().back().method, "POST");
  EXPECT_EQ(service.requests().back().body, "");

  struct Case {
    const char* path;
    WebError::Kind kind;
    // Stays 0 for Client failures, even though the servers' replies in those cases had status 200.
    int status = 0;
  };
  const std::vector<Case> failures = {
      {"/api/404", WebError::Kind::Status, 404},  {"/api/503", WebError::Kind::Status, 503},
      {"/api/empty", WebError::Kind::Client},     {"/api/text", WebError::Kind::Client},
      {"/api/trailing", WebError::Kind::Client},  {"/api/twice", WebError::Kind::Client},
      {"/api/range", WebError::Kind::Client},     {"/api/huge", WebError::Kind::Client},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.path);
    auto r = get(c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().text;
    EXPECT_EQ(r.error().status, c.status);
  }
  EXPECT_EQ(get("/api/limit").value(), Reply{3});
}

// The service's own redirect rule: at most three requests, relative
// locations resolved against the origin, the token only for the first
// address's origin.
TEST(WebService, Redirects) {
  // A second server on its own port, which makes it a different origin from the service.
  kelvo::testing::LoopbackHttpServer other([](const net_test::HttpRequestSeen&) { return json_reply(R"({"n": 9})"); });
  // Captured by reference and filled in after construction; the handler needs it only for
  // requests, and those start later.
  std::string self;  // the service's own address, known once it runs
  WebService service([&](const net_test::HttpRequestSeen& r) -> net_test::HttpReply {
    const std::string& t = r.target;
    if (t == "/api/final") return json_reply(R"({"n": 1})");
    if (t == "/api/abs") return redirect(301, self + "/api/final");
    if (t == "/a/b/root") return redirect(302, "/api/final");
    // With no leading slash this still resolves to /api/final, not to /a/b/api/final as ordinary
    // relative resolution would give.
    if (t == "/a/b/rel") return redirect(302, "api/final");
    // A redirect status without a Location header cannot be followed, so it ends as a Client
    // failure after one request.
    if (t == "/api/307") return net_test::HttpReply{307, {}, ""};
    if (t == "/api/loop") return redirect(302, "/api/loop");
    // Two redirects plus the final page make exactly three requests, the most allowed, so this
    // chain succeeds while the endless loop stops after its third request.
    if (t == "/api/two") return redirect(302, "/api/two2");
    if (t == "/api/two2") return redirect(308, "/api/final");
    if (t == "/api/away") return redirect(302, other.url("/elsewhere"));
    return json_reply("", 500);
  });
  self = service.base();

  struct Case {
    const char* path;
    std::vector<std::string> targets;  // what the service saw
    std::optional<int> n;              // the reply, or a failure
    WebError::Kind kind = WebError::Kind::Client;
  };
  const std::vector<Case> cases = {
      {"/api/abs", {"/api/abs", "/api/final"}, 1},
      {"/a/b/root", {"/a/b/root", "/api/final"}, 1},
      {"/a/b/rel", {"/a/b/rel", "/api/final"}, 1},
      {"/api/two", {"/api/two", "/api/two2", "/api/final"}, 1},
      {"/api/307", {"/api/307"}, std::nullopt, WebError::Kind::Client},
      {"/api/loop", {"/api/loop", "/api/loop", "/api/loop"}, std::nullopt, WebError::Kind::TooManyRedirects},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The service's log grows over all cases, so each case compares only the requests added after
    // this point.
    const std::size_t before = service.requests().size();
    auto r = get(c.path, "tok");
    std::vector<std::string> targets;
    auto seen = service.requests();
    for (std::size_t i = before; i < seen.size(); ++i) {
      targets.push_back(seen[i].target);
      // The token is repeated on every hop here, because these redirects all stay on the service's
      // own origin.
      EXPECT_EQ(seen[i].header("authorization"), "Bearer tok");
    }
    EXPECT_EQ(targets, c.targets);
    if (c.n) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(r->n, *c.n);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, c.kind);
    }
  }
  // The text names the path first asked for, without the base address.
  EXPECT_EQ(get("/api/loop").error().text, "troppi redirect a partire da /api/loop");

  // Another origin gets no token.
  EXPECT_EQ(get("/api/away", "tok").value(), Reply{9});
  // The followed request went to the other server, so the last one seen here is still /api/away,
  // which did carry the token.
  EXPECT_EQ(service.requests().back().header("authorization"), "Bearer tok");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("authorization"));
}

TEST(WebService, TimeLimit) {
  WebService service([](const net_test::HttpRequestSeen&) {
    net_test::HttpReply r = json_reply(R"({"n": 1})");
    // Status and body are otherwise good, so the failure below comes from the stalled reply
    // running into the time limit.
    r.stall_after = 3;
    return r;
  });
  auto agent = net::http_agent();
  EXPECT_EQ(agent.timeout, std::chrono::seconds(10));
  // Shortens the default of 10 seconds, checked just above, so the test ends quickly.
  agent.timeout = std::chrono::milliseconds(300);
  auto r = net::fetch_json<Reply>(agent, net::Method::Get, "/api/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, WebError::Kind::Client);
}

TEST(WebService, PercentEncoding) {
  EXPECT_EQ(net::percent_encode("AZaz09-._~"), "AZaz09-._~");
  // Escaping works on UTF-8 bytes with upper-case hex digits: é is the two bytes C3 A9. A space
  // becomes %20 rather than a plus, and the slash is escaped too, so a whole path must not be
  // passed through this.
  EXPECT_EQ(net::percent_encode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
}

}  // namespace
