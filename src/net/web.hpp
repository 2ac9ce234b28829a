#pragma once
// The game's web service: one base address, one agent configuration and one
// request procedure for every call (the token check, the device-code sign-in,
// the server list). Calls block their thread; callers run them on workers of
// their own, whose stop token the agent carries so that a worker asked to stop
// does not wait out a slow reply. Redirects are followed here, by the
// service's own rule, never by the HTTP client.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kelvo/base/http.hpp"
#include "kelvo/base/json_record.hpp"

namespace net {

inline constexpr std::string_view USER_AGENT = "kelvo-dawn/0.3.6";
inline constexpr std::chrono::milliseconds WEB_TIMEOUT{10'000};
// Requests of one call, redirects included.
inline constexpr int MAX_REQUESTS = 3;
inline constexpr std::uint64_t MAX_REPLY_BYTES = 10'485'760;

// KELVO_API_URL when it is set, valid Unicode and not only white space (taken
// unchanged), else the built-in "https://{service host}"; every trailing "/"
// removed. Read afresh on every call.
std::string api_base_url();
// The service's host name, as log and player texts name it.
std::string_view service_host();

// The settings of one call's requests. Agents share nothing.
struct HttpAgent {
  kelvo::http::Client client;
  std::string user_agent = std::string(USER_AGENT);
  // Covers the whole request: resolution, connection, TLS, head and body.
  std::chrono::milliseconds timeout = WEB_TIMEOUT;
  // Once asked, the request in flight is abandoned within about a second and
  // the call fails as the HTTP client reports it ("richiesta annullata").
  std::stop_token stop;
};
HttpAgent http_agent(std::stop_token stop = {});

struct WebError {
  enum class Kind : std::uint8_t {
    Status,            // answered with a status from 400 to 599
    Client,            // any other failure, an unreadable reply included
    TooManyRedirects,  // the third request was redirected too
  };
  Kind kind = Kind::Client;
  std::uint16_t status = 0;  // Status only
  // For log lines: the HTTP client's wording, or "troppi redirect a partire da {path}".
  std::string text;

  bool is_status(std::uint16_t code) const { return kind == Kind::Status && status == code; }
};

enum class Method : std::uint8_t { Get, Post };

// Where a redirect reply leads from the current address, or nothing (the
// reply is final): the service's rule.
using kelvo::http::redirect_target;

// The body of the final reply of `method` on base address + `path` (a POST
// goes with an empty body). With a token, the requests that go to the origin
// of the first address carry "authorization: Bearer {token}"; a redirect to
// another origin goes without it.
std::expected<std::string, WebError> fetch_body(HttpAgent& agent, Method method, std::string_view path,
                                                const std::optional<std::string>& token = std::nullopt);

// fetch_body, then the body read as one JSON document into T (unknown keys
// skipped; anything else that does not fit is WebError::Client).
template <class T>
std::expected<T, WebError> fetch_json(HttpAgent& agent, Method method, std::string_view path,
                                      const std::optional<std::string>& token = std::nullopt) {
  auto body = fetch_body(agent, method, path, token);
  if (!body) return std::unexpected(std::move(body.error()));
  auto value = json::from_text<T>(*body);
  if (!value) {
    return std::unexpected(
        WebError{WebError::Kind::Client, 0, "risposta illeggibile da " + std::string(path) + ": " + value.error().message()});
  }
  return std::move(*value);
}

// A query value with every byte but the unreserved ones percent-encoded.
std::string percent_encode(std::string_view value);

}  // namespace net
