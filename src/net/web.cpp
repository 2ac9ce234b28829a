/*
 * Builds a request from the base address and a path, sends it, and follows redirects itself until
 * a final reply, an error status, a failed send or the request limit ends the call. The address is
 * the state carried from one round to the next, while the method, the agent's settings and the
 * origin allowed to see the token stay those of the first request.
 */
#include "net/web.hpp"

#include <fmt/format.h>

#include "kelvo/update/http.hpp"
#include "kelvo/update/release_check.hpp"

namespace net {

std::string api_base_url() { return update::check::WebService::from_env().base_url; }

std::string_view service_host() { return update::service_host(); }

HttpAgent http_agent(std::stop_token stop) {
  HttpAgent agent;
  agent.stop = std::move(stop);
  return agent;
}

std::expected<std::string, WebError> fetch_body(HttpAgent& agent, Method method, std::string_view path,
                                                const std::optional<std::string>& token) {
  const std::string first = api_base_url() + std::string(path);
  const std::string first_origin = kelvo::http::origin(first);
  std::string url = first;
  // With a limit of 3, two redirects can be followed; a third redirecting reply leaves the loop
  // and becomes TooManyRedirects. The method is kept across redirects, so a POST stays a POST.
  for (int i = 0; i < MAX_REQUESTS; ++i) {
    kelvo::http::Request req;
    req.method = method == Method::Post ? "POST" : "GET";
    req.url = url;
    req.user_agent = agent.user_agent;
    req.timeout = agent.timeout;
    req.max_body = MAX_REPLY_BYTES;
    if (agent.stop.stop_possible()) req.cancelled = [&agent] { return agent.stop.stop_requested(); };
    // Compared afresh for each request, so a redirect that comes back to the first origin carries
    // the token again.
    if (token && kelvo::http::origin(url) == first_origin) {
      req.headers.push_back({"authorization", "Bearer " + *token});
    }
    auto reply = agent.client.send(req);
    if (!reply) return std::unexpected(WebError{WebError::Kind::Client, 0, reply.error().message()});
    if (reply->is_error_status()) {
      return std::unexpected(WebError{WebError::Kind::Status, static_cast<std::uint16_t>(reply->status),
                                      fmt::format("{}: status code {}", url, reply->status)});
    }
    auto next = redirect_target(*reply, url);
    if (!next) return std::move(reply->body);
    url = std::move(*next);
  }
  return std::unexpected(
      WebError{WebError::Kind::TooManyRedirects, 0, fmt::format("troppi redirect a partire da {}", path)});
}

std::string percent_encode(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Bytes are taken unsigned so that the shift below yields an index from 0 to 15 even above 0x7F:
  // 0xC3 becomes "%C3". "/" is encoded too, as "%2F", so pass single values and not whole paths.
  for (unsigned char c : value) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace net
