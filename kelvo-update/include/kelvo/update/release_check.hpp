#pragma once
// The release check: once per start the game asks the web service for the
// latest release of its platform on the thread "kelvo-update-check", compares
// its version with the running one and hands one `UpdateStatus` to the frame
// over a channel. KELVO_NO_UPDATE_CHECK (any value) turns it off. The thread
// belongs to whoever holds the check's receiving end (`RunningCheck`).

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/update/http.hpp"

namespace update::check {

// The one platform name this build asks for: a Linux build never installs
// another platform's release.
inline constexpr std::string_view PLATFORM = "linux-x86_64";
inline constexpr const char* DISABLE_VAR = "KELVO_NO_UPDATE_CHECK";
inline constexpr const char* API_URL_VAR = "KELVO_API_URL";
inline constexpr std::string_view LOG_TARGET = "kelvo_game::plugins::update_check";
inline constexpr std::uint64_t REPLY_LIMIT = 10'485'760;
inline constexpr int MAX_REQUESTS = 3;

// "/api/release/latest?platform=linux-x86_64".
std::string latest_path();

struct LatestResponse {
  std::optional<std::string> version;
  std::optional<std::string> recipe;
  std::optional<std::string> notes;
  friend bool operator==(const LatestResponse&, const LatestResponse&) = default;
};

// The outcome of the check, as the menus and the update flow read it.
struct UpdateStatus {
  struct NoResult {
    friend bool operator==(const NoResult&, const NoResult&) = default;
  };
  struct UpToDate {
    friend bool operator==(const UpToDate&, const UpToDate&) = default;
  };
  struct Available {
    std::string version;  // exactly as the reply gave it
    std::optional<std::string> recipe;
    std::optional<std::string> notes;
    friend bool operator==(const Available&, const Available&) = default;
  };
  std::variant<NoResult, UpToDate, Available> value;

  const Available* available() const { return std::get_if<Available>(&value); }
  bool is_no_result() const { return std::holds_alternative<NoResult>(value); }
  bool is_up_to_date() const { return std::holds_alternative<UpToDate>(value); }
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// ---- Semantic Versioning 2.0.0 ---------------------------------------------

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers
};

// Strict: three numbers without leading zeros within u64, an optional
// pre-release after "-" and build metadata after "+", nothing else.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence of SemVer 2.0.0, and then build metadata: a version without it
// ranks below the same version with it.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// ---- the check ---------------------------------------------------------------

struct WebService {
  std::string base_url;  // without trailing "/"
  // The base came from the development override: plain http to a loopback
  // host is then accepted for redirects and for the recipe address.
  bool dev_override = false;
  std::chrono::milliseconds timeout = WEB_TIMEOUT;

  // KELVO_API_URL when it is set, valid Unicode and not only white space (used
  // unchanged), else "https://{service host}"; trailing "/" removed.
  static WebService from_env();
};

// GET of the base address and `path`, following at most three requests in all
// through redirects (each one over https), the final body read as JSON with a
// cap of 10 MiB. Three redirects in a row: "troppi redirect a partire da {path}".
// Once `stop` is asked the request in flight is abandoned within about a
// second.
Result<LatestResponse> fetch_latest(const WebService& service, std::string_view path, std::stop_token stop = {});

// The status a reply leads to (NoResult when the version is absent or either
// version does not parse).
UpdateStatus decide(const LatestResponse& reply, std::string_view running = GAME_VERSION);

// The thread's body: fetch, decide, send once.
void check_thread(const WebService& service, rt::Sender<UpdateStatus> tx, std::stop_token stop = {});

// A check under way: the receiving end of its one-message channel and its
// thread. Dropping it stops the thread (a request in flight ends within about
// a second) and joins it.
struct RunningCheck {
  rt::Receiver<UpdateStatus> rx;
  std::jthread thread;
};

// Starts the check thread unless KELVO_NO_UPDATE_CHECK is present (then logs
// "[update] controllo disattivato da KELVO_NO_UPDATE_CHECK" and returns
// nothing, as when the thread cannot start).
std::optional<RunningCheck> spawn_check(WebService service);

// One frame's look at the channel: `finished` once the message was taken or
// the channel found closed (the channel is then dropped); `status` holds the
// message, already logged, when one arrived.
struct Received {
  bool finished = false;
  std::optional<UpdateStatus> status;
};
Received receive_result(rt::Receiver<UpdateStatus>& rx);

}  // namespace update::check
