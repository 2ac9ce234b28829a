#include "kelvo/update/http.hpp"

#include <thread>

#include <fmt/format.h>

#ifndef KELVO_SERVICE_HOST
#define KELVO_SERVICE_HOST "kelvo-dawn.invalid"
#endif

namespace update {

std::string_view service_host() { return KELVO_SERVICE_HOST; }
std::string download_page() { return fmt::format("{}/download", service_host()); }

Result<void> require_https(std::string_view url, bool allow_loopback_http) {
  auto parts = kelvo::http::parse_url(url);
  if (parts) {
    if (parts->scheme == "https") return {};
    if (allow_loopback_http && parts->scheme == "http" && kelvo::http::is_loopback_host(parts->host)) return {};
  }
  return kelvo::failf("indirizzo non sicuro (serve https): {}", url);
}

}  // namespace update

namespace update::http {

ChunkClient::ChunkClient(const Recipe& recipe, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds retry_step, Sleep sleep, std::stop_token stop)
    : base_(trim_trailing_slashes(recipe.chunk_base)),
      timeout_(timeout),
      retry_step_(retry_step),
      sleep_(std::move(sleep)),
      stop_(std::move(stop)) {}

std::string ChunkClient::url(std::string_view name) const {
  return fmt::format("{}/{}/{}", base_, name.substr(0, 2), name);
}

void ChunkClient::sleep(std::chrono::milliseconds d) const {
  if (sleep_) sleep_(d);
  else std::this_thread::sleep_for(d);
}

Result<std::string> ChunkClient::get(const std::string& first_url) {
  // Chunk bytes are checked against their names, so redirects may lead
  // anywhere the store sends them; only their number is bounded.
  std::string url = first_url;
  for (int redirects = 0;; ++redirects) {
    kelvo::http::Request req;
    req.url = url;
    req.user_agent = std::string(CHUNK_USER_AGENT);
    req.timeout = timeout_;
    // A chunk is at most 4 MiB; a store that sends far more is not a chunk store.
    req.max_body = 64ull << 20;
    if (stop_.stop_possible()) req.cancelled = [this] { return stop_.stop_requested(); };
    auto reply = client_.send(req);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (auto e = kelvo::http::status_error(*reply, url)) return std::unexpected(std::move(*e));
    // The store is a plain file tree: its redirects follow the web's rules,
    // a relative Location resolves against the chunk's own address.
    auto next = kelvo::http::resolve_redirect(*reply, url);
    if (!next) return std::move(reply->body);
    if (redirects + 1 > CHUNK_MAX_REDIRECTS) return kelvo::failf("{}: too many redirects", first_url);
    url = std::move(*next);
  }
}

Result<std::string> download_with_retries(ChunkClient& client, std::string_view name) {
  std::string url = client.url(name);
  std::optional<Error> last;
  for (int attempt = 0; attempt < CHUNK_ATTEMPTS; ++attempt) {
    if (attempt > 0) {
      if (client.stop_requested()) break;
      client.sleep(client.retry_step() * attempt);
    }
    auto r = client.get(url);
    if (r) return std::move(*r);
    last = std::move(r.error());
  }
  if (!last) return kelvo::fail("nessun tentativo eseguito");
  return std::unexpected(std::move(*last));
}

}  // namespace update::http
