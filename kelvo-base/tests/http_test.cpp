/*
 * Checks the HTTP helpers that need no connection: redirect targets, address parsing, loopback
 * hosts, header lookup and status errors. Replies are built in memory by a small helper and passed
 * straight to the functions under test. Two redirect rules are checked side by side, and they give
 * different answers for the same relative Location, so they cannot stand in for each other.
 */
#include <gtest/gtest.h>

#include "kelvo/base/http.hpp"

namespace http = kelvo::http;

namespace {

// Sets only the status and headers; everything else in the response keeps its default.
http::Response reply(int status, std::vector<http::Header> headers) {
  http::Response r;
  r.status = status;
  r.headers = std::move(headers);
  return r;
}

}  // namespace

TEST(HttpRedirect, TargetFollowsTheWebServiceRule) {
  struct Case {
    int status;
    std::vector<http::Header> headers;
    const char* current;
    // An empty optional means that the reply is final and no further request follows.
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {301, {{"Location", "https://a.example/x"}}, "https://b.example/p/q", "https://a.example/x"},
      {302, {{"location", "/api/y?z=1"}}, "https://b.example:8443/p/q", "https://b.example:8443/api/y?z=1"},
      // Relative values follow the origin, never the current directory.
      {307, {{"Location", "y"}}, "https://b.example/p/q", "https://b.example/y"},
      {302, {{"Location", ""}}, "https://b.example/p/q", "https://b.example/"},
      {302, {{"Location", "http://plain.example/"}}, "https://b.example/", "http://plain.example/"},
      // An address without "://" is its own origin.
      {302, {{"Location", "/x"}}, "b.example", "b.example/x"},
      // The first Location header counts.
      {302, {{"Location", "/one"}, {"Location", "/two"}}, "https://b.example", "https://b.example/one"},
      // Final replies: no redirect status, no header, a header with a byte outside tab and visible ASCII.
      {200, {{"Location", "/x"}}, "https://b.example/", std::nullopt},
      {404, {{"Location", "/x"}}, "https://b.example/", std::nullopt},
      {307, {}, "https://b.example/", std::nullopt},
      {302, {{"Location", "/caf\xc3\xa9"}}, "https://b.example/", std::nullopt},
      {302, {{"Location", "/a\x01"}}, "https://b.example/", std::nullopt},
      {302, {{"Location", "/a\tb"}}, "https://b.example/", "https://b.example/a\tb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::redirect_target(reply(c.status, c.headers), c.current), c.next)
        << c.status << " " << c.current;
  }
}

// The chunk store's redirects follow the web: a relative Location resolves
// against the current path.
TEST(HttpRedirect, ResolvedAsTheWebResolvesReferences) {
  struct Case {
    int status;
    const char* location;
    const char* current;
    std::optional<std::string> next;
  };
  // Here the path counts. "y" replaces only what follows the last slash, giving /p/y. For
  // "../c/3f/3fab" the base directory is /chunks/3f/, ".." climbs to /chunks/, and the result is
  // /chunks/c/3f/3fab. "//c.example/z" keeps just the scheme, and "?v=2" keeps the whole path.
  const Case cases[] = {
      {302, "https://a.example/x", "https://b.example/p/q", "https://a.example/x"},
      {302, "/api/y?z=1", "https://b.example:8443/p/q", "https://b.example:8443/api/y?z=1"},
      {307, "y", "https://b.example/p/q", "https://b.example/p/y"},
      {301, "../c/3f/3fab", "https://b.example/chunks/3f/3fab", "https://b.example/chunks/c/3f/3fab"},
      {302, "./x", "http://127.0.0.1:9/s/t/u", "http://127.0.0.1:9/s/t/x"},
      {302, "//c.example/z", "https://b.example/p", "https://c.example/z"},
      {302, "?v=2", "https://b.example/p/q", "https://b.example/p/q?v=2"},
      // Final: not a redirect, no usable header, or nowhere http(s) leads.
      {200, "/x", "https://b.example/", std::nullopt},
      {302, "/caf\xc3\xa9", "https://b.example/", std::nullopt},
      {302, "ftp://files.example/x", "https://b.example/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::resolve_redirect(reply(c.status, {{"Location", c.location}}), c.current), c.next)
        << c.location << " from " << c.current;
  }
  // A redirect status without a Location header is final too.
  EXPECT_FALSE(http::resolve_redirect(reply(302, {}), "https://b.example/"));
}

TEST(HttpUrl, PartsOriginAndLoopbackHosts) {
  auto u = http::parse_url("HTTPS://Example.com:8443/a/b?c");
  ASSERT_TRUE(u);
  // The scheme comes back in lowercase although the address was written with capitals, so callers
  // can compare it directly.
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->port, 8443);
  auto v6 = http::parse_url("http://[::1]:80/");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(http::is_loopback_host(v6->host)) << v6->host;
  EXPECT_FALSE(http::parse_url("not an address"));
  EXPECT_FALSE(http::parse_url(""));

  // The origin keeps an explicit port and ends before the path, without a trailing slash; an
  // address that has no path comes back unchanged.
  EXPECT_EQ(http::origin("https://h.example:1/a/b"), "https://h.example:1");
  EXPECT_EQ(http::origin("https://h.example"), "https://h.example");

  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {{"127.0.0.1", true},  {"127.255.3.4", true},   {"localhost", true},
                        {"LocalHost", true},  {"[::1]", true},         {"128.0.0.1", false},
                        {"127.0.0", false},   {"127.0.0.256", false},  {"127.0.0.1.evil.example", false},
                        {"example.com", false}, {"localhost.example", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(http::is_loopback_host(c.host), c.loopback) << c.host;
  // The user part of an address never counts as its host.
  auto tricky = http::parse_url("http://127.0.0.1@evil.example/");
  ASSERT_TRUE(tricky);
  EXPECT_FALSE(http::is_loopback_host(tricky->host));
}

TEST(HttpResponse, HeadersIgnoreLetterCaseAndStatusErrorsNameTheAddress) {
  auto r = reply(404, {{"Content-Type", "text/plain"}});
  EXPECT_EQ(r.header("content-type"), "text/plain");
  EXPECT_FALSE(r.header("location"));
  auto e = http::status_error(r, "https://h.example/x");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "https://h.example/x: status code 404");
  // Only statuses from 400 to 599 count as errors here: 302 and 600 give none, and 599 is the last
  // that does.
  EXPECT_FALSE(http::status_error(reply(302, {}), "u"));
  EXPECT_TRUE(http::status_error(reply(599, {}), "u"));
  EXPECT_FALSE(http::status_error(reply(600, {}), "u"));
  // Callers that read only a success fail on everything else, redirects too.
  for (int status : {100, 199, 204, 300, 302, 404, 600}) {
    // unless_success is stricter than status_error: anything outside 200 to 299 is an error, so
    // 302 and 600 fail here although status_error lets them pass.
    EXPECT_EQ(http::unless_success(reply(status, {}), "u").has_value(), status < 200 || status > 299) << status;
  }
  EXPECT_EQ(http::unless_success(reply(302, {}), "https://h.example/x")->message(),
            "https://h.example/x: status code 302");
}
