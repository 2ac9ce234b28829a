#pragma once
// A small HTTP client over libcurl, shared by every caller that talks to a web
// service (the account registry, the client's web service, the self-update).
//
// It knows no service's rules: it sends one request and hands back the reply
// (status, headers, body). Redirects are never followed here; a caller applies
// its own rule with `redirect_target` or `resolve_redirect`. A status from 400
// to 599 is a reply too, handed back as soon as its head has arrived: its
// body is never read, so a slow one cannot turn a refusal into a time-out.
// `status_error` turns it into the usual error for callers that treat it as
// one.
//
// Failures are kelvo::Error values whose message is "{url}: {what went wrong}"
// and whose code tells the classes apart:
//   errc::timed_out           the request's overall time limit ran out
//   errc::message_size        the reply body is longer than `max_body`
//   errc::operation_canceled  the `cancelled` hook asked to stop
//   errc::invalid_argument    the address cannot be parsed or its scheme is not http(s)
//   errc::io_error            anything else (resolution, connection, TLS, a bad reply)

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/error.hpp"

namespace kelvo::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Sent as the request body when not empty (or always, for POST and PUT).
  std::string body;
  // Overall limit from the start of the connection to the last byte of the
  // body; zero means none.
  std::chrono::milliseconds timeout{30'000};
  // The longest reply body accepted; a longer one fails with errc::message_size
  // as soon as its bytes pass the limit.
  std::optional<std::uint64_t> max_body;
  // The User-Agent header; empty sends none.
  std::string user_agent;
  // Polled while the transfer runs (several times a second); true aborts it.
  std::function<bool()> cancelled;
};

struct Response {
  int status = 0;
  // The headers of this reply, in the order received.
  std::vector<Header> headers;
  std::string body;

  // The first header of that name (names compare without letter case).
  std::optional<std::string_view> header(std::string_view name) const;
  bool is_redirect() const { return status >= 300 && status <= 399; }
  bool is_error_status() const { return status >= 400 && status <= 599; }
};

// One connection cache: requests sent through the same client may reuse
// connections. A client belongs to one thread at a time.
class Client {
 public:
  Client();
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<Response> send(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sends one request through a client of its own.
Result<Response> send(const Request& request);

// The error of a reply whose status is 400 to 599 ("{url}: status code {}",
// errc::io_error), or nothing for any other status.
std::optional<Error> status_error(const Response& response, std::string_view url);
// The same error for every status but 200 to 299: for callers that follow no
// redirect and read only a success.
std::optional<Error> unless_success(const Response& response, std::string_view url);

// ---- addresses -------------------------------------------------------------

struct Url {
  std::string scheme;  // lower case
  std::string host;    // as curl parses it; IPv6 hosts keep their brackets
  std::optional<std::uint16_t> port;
};

// The parts of an absolute address, or nothing when it does not parse.
std::optional<Url> parse_url(std::string_view url);

// "localhost" (any letter case), 127.0.0.0/8 and [::1].
bool is_loopback_host(std::string_view host);

// The scheme, "://" and the text after it up to the first "/"; an address
// without "://" is its own origin.
std::string origin(std::string_view url);

// Where a redirect reply leads: only for a status from 300 to 399 whose first
// Location header holds only tab and visible ASCII characters. An absolute
// "http://" or "https://" value is taken unchanged; a value beginning with "/"
// follows the current address's origin; any other value follows the origin
// and one "/". A redirect without such a header is final (nothing).
std::optional<std::string> redirect_target(const Response& response, std::string_view current_url);
// The same reply and header rules, with the Location resolved as the web
// resolves a reference (RFC 3986): a relative value against the current
// address's path ("b" from "http://h/x/a" leads to "http://h/x/b"). Nothing
// also when the value does not resolve to an http or https address.
std::optional<std::string> resolve_redirect(const Response& response, std::string_view current_url);

}  // namespace kelvo::http
