#pragma once
// The client of the account registry: the web service that knows every
// player account across the servers. A server connected to it asks whether
// a joining player's sign-in token is good, and forwards the administrators'
// bans and unbans. Each call is one blocking POST with a compact JSON body
// ("application/json; charset=utf-8"), the server's key as a bearer token in
// the authorization header, the user agent "kelvo-server/0.1.0" and a limit of
// 10 seconds for the whole call; a status of 400 or above fails the call, and
// the reply is one JSON value of at most 10 MiB.
//
// The calls block, so callers run them on the runtime's blocking pool with
// run_blocking, which gives up waiting after 15 seconds.
//
// The registry key travels in a header: a base address over plain http is
// refused unless its host is the loopback interface.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "kelvo/base/error.hpp"
#include "kelvo/base/http.hpp"
#include "kelvo/base/json.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/server/net/handshake.hpp"

namespace accounts {

inline constexpr std::string_view USER_AGENT = "kelvo-server/0.1.0";
inline constexpr std::chrono::milliseconds REQUEST_LIMIT{10'000};
inline constexpr std::uint64_t MAX_REPLY_BYTES = 10'485'760;
// Replies may nest arrays and objects this deep (one level more than the
// reader's default).
inline constexpr std::size_t REPLY_MAX_DEPTH = 128;
// The longest wait for a call on the blocking pool.
inline constexpr std::chrono::milliseconds CALL_LIMIT = server::net::VERIFY_LIMIT;

struct RegistryConfig {
  // Scheme, host, optional port and path prefix, no trailing slash: each
  // call's path is appended as it is.
  std::string base_address;
  // The server's own credential at the registry; never logged.
  std::string server_key;
};

// Refuses a base address that is not http(s), or plain http to a host other
// than the loopback interface.
kelvo::Result<void> check_base(std::string_view base);

// The process-wide configuration: set at most once, before the first
// connection is accepted; absent, the server is not connected to a registry.
kelvo::Result<void> set_registry(RegistryConfig config);
const RegistryConfig* registry();

struct Valid {
  std::string user_id;  // trimmed, not empty
  std::string username;
  protocol::Role role = protocol::Role::User;
  friend bool operator==(const Valid&, const Valid&) = default;
};
struct Invalid {
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
struct Banned {
  std::optional<std::string> reason;
  std::optional<std::uint64_t> expires;  // seconds since 1970 UTC
  friend bool operator==(const Banned&, const Banned&) = default;
};
using VerifyOutcome = std::variant<Valid, Invalid, Banned>;

// The answer to a ban or unban: done, with the text for the administrator,
// or refused by the registry, with its reason.
struct Done {
  std::string text;
  friend bool operator==(const Done&, const Done&) = default;
};
struct Refused {
  std::string text;
  friend bool operator==(const Refused&, const Refused&) = default;
};
using RegistryOutcome = std::variant<Done, Refused>;

// The request every call starts from: POST, user agent, time limit, reply cap.
kelvo::http::Request web_client();
// Sets the authorization header; a value holding a control character other
// than a tab makes the request fail when it is sent.
void with_authorization(kelvo::http::Request& request, std::string value);

// Sends `body` to base_address + path and returns the reply's one JSON value.
// Failures carry "POST {path}" (no answer, the time limit, a status of 400 or
// above) or "risposta non JSON" (a reply that is not one JSON value, nested
// too deep or too long), the cause attached.
kelvo::Result<json::Value> post_registry(const RegistryConfig& config, std::string_view path, const json::Value& body,
                                         std::stop_token stop = {});

kelvo::Result<VerifyOutcome> verify(const RegistryConfig& config, std::string_view token, std::stop_token stop = {});
kelvo::Result<RegistryOutcome> ban(const RegistryConfig& config, std::string_view username, std::optional<double> days,
                                   const std::optional<std::string>& reason, std::string_view by,
                                   std::stop_token stop = {});
kelvo::Result<RegistryOutcome> unban(const RegistryConfig& config, std::string_view username,
                                     std::stop_token stop = {});

// Runs one call on the current runtime's blocking pool and waits at most
// `limit` without holding a worker: "{label} scaduta" when the limit passes,
// "{label} interrotta: {}" when the call throws or is dropped.
template <class T>
asio::awaitable<kelvo::Result<T>> run_blocking(std::string label,
                                              std::move_only_function<kelvo::Result<T>(std::stop_token)> call,
                                              std::chrono::milliseconds limit = CALL_LIMIT,
                                              std::stop_token owner = {}) {
  auto outcome = co_await server::net::run_blocking<kelvo::Result<T>>(std::move(label), limit, std::move(call),
                                                                       std::move(owner));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return std::move(*outcome);
}

// The registry behind the join handshake: the token check of verify, its
// outcome turned into the handshake's verdict (a failed call is a registry
// failure carrying the error's text).
class HttpRegistry final : public server::net::AccountRegistry {
 public:
  explicit HttpRegistry(RegistryConfig config) : config_(std::move(config)) {}
  protocol::TokenVerdict verify_token(const std::string& token, std::stop_token stop) override;

 private:
  RegistryConfig config_;
};

// The handshake's registry of the process configuration; none when unset.
std::shared_ptr<server::net::AccountRegistry> configured_registry();

}  // namespace accounts
