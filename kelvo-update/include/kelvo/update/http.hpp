#pragma once
// Chunk download from the release's chunk store, and the address rule for
// what the updater fetches from the web service.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/base/http.hpp"
#include "kelvo/update/recipe.hpp"

namespace update {

// The user agent of the web-service calls and the running version.
inline constexpr std::string_view GAME_VERSION = "0.3.6";
inline constexpr std::string_view GAME_USER_AGENT = "kelvo-dawn/0.3.6";
inline constexpr std::chrono::milliseconds WEB_TIMEOUT{10'000};

// The web service's host; the download page is "{host}/download" and the
// built-in web-service address "https://{host}" (a build setting).
std::string_view service_host();
std::string download_page();

// The updater runs a downloaded executable after the restart, so whatever
// leads to it (the recipe address, the release check's redirects) must come
// over https. Plain http is accepted only for a loopback host, and only when
// `allow_loopback_http` is set (the development override KELVO_API_URL is).
// The error is "indirizzo non sicuro (serve https): {url}".
Result<void> require_https(std::string_view url, bool allow_loopback_http);

}  // namespace update

namespace update::http {

inline constexpr std::string_view CHUNK_USER_AGENT = "kelvo-updater/0.1.0";
inline constexpr std::chrono::milliseconds CHUNK_TIMEOUT{30'000};
inline constexpr int CHUNK_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds CHUNK_RETRY_STEP{400};
// Redirects the chunk client follows by itself before giving up.
inline constexpr int CHUNK_MAX_REDIRECTS = 10;

// Waits between attempts; tests pass their own instead of sleeping.
using Sleep = std::function<void(std::chrono::milliseconds)>;

class ChunkClient {
 public:
  // The recipe's chunk store. The time-out and the pause before attempt n
  // (n × retry_step) are settings so tests need not wait for real ones. Once
  // `stop` is asked, a request in flight is abandoned (within about a second)
  // and no further one is tried.
  explicit ChunkClient(const Recipe& recipe, std::chrono::milliseconds timeout = CHUNK_TIMEOUT,
                       std::chrono::milliseconds retry_step = CHUNK_RETRY_STEP, Sleep sleep = {},
                       std::stop_token stop = {});

  const std::string& base() const { return base_; }
  // "{base}/{first two digits}/{name}".
  std::string url(std::string_view name) const;

  // One GET, following redirects; a status from 400 to 599 is an error.
  Result<std::string> get(const std::string& url);

  std::chrono::milliseconds retry_step() const { return retry_step_; }
  void sleep(std::chrono::milliseconds d) const;
  bool stop_requested() const { return stop_.stop_requested(); }

 private:
  std::string base_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds retry_step_;
  Sleep sleep_;
  std::stop_token stop_;
  kelvo::http::Client client_;
};

// Up to three attempts, waiting 400 ms and 800 ms before the second and the
// third (none once the client is stopped); the error is the last attempt's,
// unchanged. The bytes are not
// checked here: the caller compares them with the name.
Result<std::string> download_with_retries(ChunkClient& client, std::string_view name);

}  // namespace update::http
