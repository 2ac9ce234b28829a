/*
 * Asks the account registry over HTTP whether a player's token is good, and bans or unbans
 * accounts there. Each request goes through post_registry, which checks the address, sends the
 * JSON and parses the reply; verify, ban and unban then read the members they need. An error
 * Result means that no usable answer came, while a refusal or a rejected token is an ordinary
 * outcome. One configuration is kept for the whole process: set_registry stores it, and
 * configured_registry builds the server's registry from it, or gives null before that.
 */
#include "kelvo/server/accounts/registry.hpp"

#include <atomic>
#include <cmath>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "kelvo/base/unicode.hpp"

namespace accounts {

namespace {

// Null until set_registry publishes the configuration. Only writers take the mutex, so of two
// concurrent calls the later one sees the pointer of the first and is refused.
std::atomic<const RegistryConfig*> slot{nullptr};
std::mutex slot_lock;

// Bytes are compared as unsigned: as signed chars, those of UTF-8 text from 0x80 up would be
// negative and count as below 0x20.
bool has_control(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

const json::Value* member(const json::Value& v, std::string_view key) { return v.find(key); }

bool is_true(const json::Value& reply, std::string_view key) {
  const json::Value* m = member(reply, key);
  return m != nullptr && m->as_bool() != nullptr && *m->as_bool();
}

std::optional<std::string> string_member(const json::Value& reply, std::string_view key) {
  const json::Value* m = member(reply, key);
  if (m == nullptr || m->as_string() == nullptr) return std::nullopt;
  return *m->as_string();
}

// A non-negative integer member; a fraction, an exponent form or a negative
// number counts as absent.
std::optional<std::uint64_t> unsigned_member(const json::Value& reply, std::string_view key) {
  const json::Value* m = member(reply, key);
  if (m == nullptr || m->as_unsigned() == nullptr) return std::nullopt;
  return *m->as_unsigned();
}

// The name the registry gives back, else the one asked for.
std::string shown_name(const json::Value& reply, std::string_view asked) {
  return string_member(reply, "username").value_or(std::string(asked));
}

// A Refused carries the registry's own words when its error is a non-empty string, and a stock
// sentence otherwise, so there is something to show either way.
RegistryOutcome refusal(const json::Value& reply) {
  auto error = string_member(reply, "error");
  if (error && !error->empty()) return Refused{std::move(*error)};
  return Refused{"il registro ha rifiutato l'operazione"};
}

}  // namespace

// Plain http passes only towards a loopback host. The check runs when a configuration is stored
// and again before each request, since post_registry takes any RegistryConfig, not just the stored
// one.
kelvo::Result<void> check_base(std::string_view base) {
  auto url = kelvo::http::parse_url(base);
  if (!url || (url->scheme != "http" && url->scheme != "https")) {
    return kelvo::failf("indirizzo del registro non valido: {}", base);
  }
  if (url->scheme == "http" && !kelvo::http::is_loopback_host(url->host)) {
    return kelvo::failf("il registro degli account va raggiunto in https (la chiave del server viaggia nella "
                        "richiesta): {}",
                        base);
  }
  return {};
}

// Works once per process. A bad address is turned down before the slot is touched, so a later call
// can still set a good one.
kelvo::Result<void> set_registry(RegistryConfig config) {
  if (auto ok = check_base(config.base_address); !ok) return ok;
  std::lock_guard guard(slot_lock);
  if (slot.load() != nullptr) return kelvo::fail("registro degli account già configurato");
  // Never freed: the slot is read without a lock for the life of the process.
  slot.store(new RegistryConfig(std::move(config)), std::memory_order_release);
  return {};
}

// The acquire pairs with the release in set_registry: whoever sees the pointer also sees the
// finished configuration behind it.
const RegistryConfig* registry() { return slot.load(std::memory_order_acquire); }

kelvo::http::Request web_client() {
  kelvo::http::Request r;
  r.method = "POST";
  r.timeout = REQUEST_LIMIT;
  r.max_body = MAX_REPLY_BYTES;
  r.user_agent = std::string(USER_AGENT);
  return r;
}

void with_authorization(kelvo::http::Request& request, std::string value) {
  request.headers.push_back({"authorization", std::move(value)});
}

kelvo::Result<json::Value> post_registry(const RegistryConfig& config, std::string_view path, const json::Value& body,
                                         std::stop_token stop) {
  const std::string context = fmt::format("POST {}", path);
  if (auto ok = check_base(config.base_address); !ok) return std::unexpected(std::move(ok.error()).context(context));
  kelvo::http::Request request = web_client();
  request.url = config.base_address + std::string(path);
  with_authorization(request, fmt::format("Bearer {}", config.server_key));
  request.headers.push_back({"content-type", "application/json; charset=utf-8"});
  // Has to follow the last header added, so that none escapes the check. The error names the
  // header but not its value, which for the authorization holds the key.
  for (const auto& h : request.headers) {
    // A line break in a header would let the value write headers of its own.
    if (has_control(h.value)) return std::unexpected(kelvo::Error("intestazione non valida: " + h.name).context(context));
  }
  request.body = json::to_compact(body);
  // A token without a stop source can't be stopped, so no poll is installed for it. The lambda
  // keeps its own copy of the token.
  if (stop.stop_possible()) request.cancelled = [stop] { return stop.stop_requested(); };

  auto reply = kelvo::http::send(request);
  if (!reply) {
    if (reply.error().code() == std::errc::message_size) {
      return std::unexpected(std::move(reply.error()).context("risposta non JSON"));
    }
    return std::unexpected(std::move(reply.error()).context(context));
  }
  // Only a success is read: a redirect is not followed (the key would go
  // with it) and fails like an error status.
  if (auto status = kelvo::http::unless_success(*reply, request.url)) {
    return std::unexpected(std::move(*status).context(context));
  }
  auto value = json::parse(reply->body, REPLY_MAX_DEPTH);
  if (!value) return std::unexpected(std::move(value.error()).context("risposta non JSON"));
  return std::move(*value);
}

// A true "valid" decides first, then a true "banned"; whatever else came, even a reply that is no
// object, is Invalid. A valid reply without a username or with a blank userId is an error instead,
// so it isn't mistaken for a rejected token.
kelvo::Result<VerifyOutcome> verify(const RegistryConfig& config, std::string_view token, std::stop_token stop) {
  json::Object body;
  body.emplace("token", std::string(token));
  auto reply = post_registry(config, "/api/players/verify", json::Value(std::move(body)), std::move(stop));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!reply->is_object()) return Invalid{};
  if (is_true(*reply, "valid")) {
    auto username = string_member(*reply, "username");
    if (!username) return kelvo::failf("token valido ma senza username: {}", json::to_compact(*reply));
    auto user_id = string_member(*reply, "userId");
    // A view into user_id, which therefore has to live until the text is copied into Valid below.
    const std::string_view trimmed = user_id ? kelvo::trim_white_space(*user_id) : std::string_view{};
    if (trimmed.empty()) return kelvo::failf("token valido ma senza userId: {}", json::to_compact(*reply));
    auto role = string_member(*reply, "role");
    return Valid{std::string(trimmed), std::move(*username), role ? protocol::role_from_name(*role) : protocol::Role::User};
  }
  if (is_true(*reply, "banned")) {
    Banned b;
    if (auto reason = string_member(*reply, "banReason"); reason && !reason->empty()) b.reason = std::move(*reason);
    b.expires = unsigned_member(*reply, "banExpires");
    return b;
  }
  return Invalid{};
}

kelvo::Result<RegistryOutcome> ban(const RegistryConfig& config, std::string_view username, std::optional<double> days,
                                   const std::optional<std::string>& reason, std::string_view by,
                                   std::stop_token stop) {
  json::Object body;
  body.emplace("by", std::string(by));
  // A non-finite length is no length at all.
  body.emplace("days", days && std::isfinite(*days) ? json::Value(*days) : json::Value());
  body.emplace("reason", reason.value_or(std::string()));
  body.emplace("username", std::string(username));
  auto reply = post_registry(config, "/api/players/ban", json::Value(std::move(body)), std::move(stop));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!reply->is_object() || !is_true(*reply, "ok")) return refusal(*reply);
  const std::string name = shown_name(*reply, username);
  // The end of the ban is the one the registry reports, not one worked out from days; without it
  // the ban is announced as permanent.
  if (auto expires = unsigned_member(*reply, "banExpires")) {
    return Done{fmt::format("{} sospeso fino a {}", name, protocol::format_unix_time(*expires))};
  }
  return Done{fmt::format("{} sospeso definitivamente", name)};
}

kelvo::Result<RegistryOutcome> unban(const RegistryConfig& config, std::string_view username, std::stop_token stop) {
  json::Object body;
  body.emplace("username", std::string(username));
  auto reply = post_registry(config, "/api/players/unban", json::Value(std::move(body)), std::move(stop));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!reply->is_object() || !is_true(*reply, "ok")) return refusal(*reply);
  return Done{fmt::format("{} non è più sospeso (dovrà rifare l'accesso)", shown_name(*reply, username))};
}

// An error becomes RegistryFailure and not TokenRejected, so the caller can tell a registry that
// gave no usable answer from a token that was turned down.
protocol::TokenVerdict HttpRegistry::verify_token(const std::string& token, std::stop_token stop) {
  auto outcome = verify(config_, token, std::move(stop));
  if (!outcome) return protocol::RegistryFailure{outcome.error().message()};
  if (auto* v = std::get_if<Valid>(&*outcome)) return protocol::RegistryAccount{v->user_id, v->username, v->role};
  if (auto* b = std::get_if<Banned>(&*outcome)) return protocol::AccountBanned{b->reason, b->expires};
  return protocol::TokenRejected{};
}

std::shared_ptr<server::net::AccountRegistry> configured_registry() {
  const RegistryConfig* config = registry();
  if (config == nullptr) return nullptr;
  return std::make_shared<HttpRegistry>(*config);
}

}  // namespace accounts
