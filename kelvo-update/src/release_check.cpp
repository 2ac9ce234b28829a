/*
 * Asks the web service for the latest release and decides whether it is newer than the running
 * one. spawn_check starts a thread in which fetch_latest gets the reply, decide compares the
 * versions, and a single UpdateStatus goes into a channel that the owner polls with
 * receive_result. Failed requests and unreadable versions end as NoResult, so the owner handles
 * one quiet outcome instead of errors. The version parsing and ordering in the middle are pure
 * functions of their arguments.
 */
#include "kelvo/update/release_check.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kelvo/base/env.hpp"
#include "kelvo/base/json_record.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/thread.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/update/job.hpp"

namespace update::check {

namespace {
constinit kelvo::log::Logger logger(LOG_TARGET);
}  // namespace

inline auto json_record(const LatestResponse*) {
  return json::record<LatestResponse>("LatestResponse", json::field("version", &LatestResponse::version),
                                      json::field("recipe", &LatestResponse::recipe),
                                      json::field("notes", &LatestResponse::notes));
}

std::string latest_path() { return fmt::format("/api/release/latest?platform={}", PLATFORM); }

// ---- SemVer ------------------------------------------------------------------

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Accepts "0" but not "01". A value that does not fit in 64 bits gives nullopt instead of wrapping
// round to a small version number.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

// Keeps empty parts: "1..2" gives three strings and an empty input gives one empty string. The
// callers rely on this to refuse a doubled dot or a bare trailing '-' or '+'.
std::vector<std::string> split_dots(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    out.emplace_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Identifiers of a pre-release or build list: numeric ones by value (any
// length), numeric below alphanumeric, others in ASCII order; then length.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = is_digits(a[i]), nb = is_digits(b[i]);
    if (na && nb) {
      // Strip leading zeros (build metadata may have them), then longer is larger.
      std::string_view x = a[i], y = b[i];
      while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
      while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
      // Without leading zeros the longer number is the larger, so "10" beats "9" with no
      // conversion and no overflow. Numbers of equal length compare correctly as text.
      if (x.size() != y.size()) return x.size() <=> y.size();
      if (auto c = x.compare(y); c != 0) return c <=> 0;
      // Equal values with different zeros still get an order: "01" ranks above "1". Two lists are
      // therefore equal only if their text is identical.
      if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
    } else if (na != nb) {
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]); c != 0) {
      return c <=> 0;
    }
  }
  // When the shared identifiers are equal, the longer list wins: alpha.1 is above alpha.
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The build part is cut off first because it may contain '-': in "1.2.3+a-b" the dash does not
  // begin a pre-release.
  std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    v.build = split_dots(build);
    for (const auto& id : v.build)
      if (!is_identifier(id)) return std::nullopt;
  }
  // Only the first dash separates, so "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    v.pre = split_dots(pre);
    for (const auto& id : v.pre) {
      if (!is_identifier(id)) return std::nullopt;
      // Numeric pre-release identifiers may not have leading zeros; build identifiers are allowed
      // them above.
      if (is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    }
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases: 1.0.0 is greater than 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // Build metadata takes part in the order, although SemVer precedence ignores it: 1.0.0+1 is
  // above 1.0.0, and 1.0.0+2 is above both. The direction is the reverse of the pre-release rule.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

// ---- the check ---------------------------------------------------------------

WebService WebService::from_env() {
  WebService s;
  auto value = kelvo::env_var(API_URL_VAR);
  // A variable that is set but blank counts as unset. An override also sets dev_override, which
  // later lets redirects lead to plain http on a loopback host.
  if (value && !kelvo::trim_white_space(*value).empty()) {
    s.base_url = std::string(trim_trailing_slashes(*value));
    s.dev_override = true;
  } else {
    s.base_url = fmt::format("https://{}", service_host());
  }
  return s;
}

Result<LatestResponse> fetch_latest(const WebService& service, std::string_view path, std::stop_token stop) {
  kelvo::http::Client client;
  std::string url = service.base_url + std::string(path);
  // Redirects are followed by hand so that each target can be checked before it is requested. The
  // bound counts requests, the first one included, so at most MAX_REQUESTS - 1 redirects are
  // followed to an answer.
  for (int i = 0; i < MAX_REQUESTS; ++i) {
    kelvo::http::Request req;
    req.url = url;
    req.user_agent = std::string(GAME_USER_AGENT);
    req.timeout = service.timeout;
    req.max_body = REPLY_LIMIT;
    // Capturing stop by reference is fine here because the request is used only within this call.
    if (stop.stop_possible()) req.cancelled = [&stop] { return stop.stop_requested(); };
    auto reply = client.send(req);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (auto e = kelvo::http::status_error(*reply, url)) return std::unexpected(std::move(*e));
    if (auto next = kelvo::http::redirect_target(*reply, url)) {
      if (auto ok = require_https(*next, service.dev_override); !ok) return std::unexpected(std::move(ok.error()));
      url = std::move(*next);
      continue;
    }
    auto record = json::from_text<LatestResponse>(reply->body);
    if (!record) return std::unexpected(std::move(record.error()));
    return std::move(*record);
  }
  return kelvo::failf("troppi redirect a partire da {}", path);
}

// Only a strictly greater version is Available; an equal or older one is UpToDate. A version
// missing from the reply, or one on either side that does not parse, gives NoResult. White space
// is trimmed for the comparison only: Available carries the version text as received.
UpdateStatus decide(const LatestResponse& reply, std::string_view running) {
  if (!reply.version) return {UpdateStatus::NoResult{}};
  auto received = parse_semver(kelvo::trim_white_space(*reply.version));
  auto current = parse_semver(kelvo::trim_white_space(running));
  if (!received || !current) return {UpdateStatus::NoResult{}};
  if (compare(*received, *current) > 0) return {UpdateStatus::Available{*reply.version, reply.recipe, reply.notes}};
  return {UpdateStatus::UpToDate{}};
}

void check_thread(const WebService& service, rt::Sender<UpdateStatus> tx, std::stop_token stop) {
  auto reply = fetch_latest(service, latest_path(), std::move(stop));
  if (!reply) {
    logger->debug("[update] controllo fallito: {}", reply.error().message());
    tx.try_send({UpdateStatus::NoResult{}});
    return;
  }
  tx.try_send(decide(*reply));
}

// Returns nullopt both when the check is disabled and when the thread cannot be started. The
// jthread travels in the result, so destroying the result requests a stop, which cancels a pending
// request, and then joins.
std::optional<RunningCheck> spawn_check(WebService service) {
  if (kelvo::env_present(DISABLE_VAR)) {
    logger->info("[update] controllo disattivato da KELVO_NO_UPDATE_CHECK");
    return std::nullopt;
  }
  // One slot is enough because check_thread sends a single status on either of its paths.
  auto [tx, rx] = rt::channel<UpdateStatus>(1);
  try {
    std::jthread thread = kelvo::spawn_named_jthread(
        "kelvo-update-check", [service = std::move(service), tx = std::move(tx)](std::stop_token stop) mutable {
          check_thread(service, std::move(tx), std::move(stop));
        });
    return RunningCheck{std::move(rx), std::move(thread)};
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

Received receive_result(rt::Receiver<UpdateStatus>& rx) {
  std::optional<UpdateStatus> got = rx.try_recv();
  // With no status yet, the first field says whether to give up: it becomes true if the channel
  // finished without delivering one. Once a status has arrived it is true as well, so the owner
  // can stop polling on that field alone.
  if (!got) return {rx.is_finished(), std::nullopt};
  if (got->is_up_to_date()) logger->debug("[update] sei aggiornato");
  else if (const auto* a = got->available()) logger->info("[update] disponibile la {} (hai la {})", a->version, GAME_VERSION);
  return {true, std::move(got)};
}

}  // namespace update::check
