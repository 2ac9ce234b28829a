/*
 * Sends HTTP requests through libcurl and provides helpers for URLs, loopback hosts and redirects.
 * Client::send checks the address, resets its curl handle, sets the options and performs the
 * transfer; the callbacks fill the Response and note in a shared Transfer why they stopped it.
 * Those notes are consulted before curl's own result code is turned into an error, because a
 * deliberate stop looks like a failure to curl. Redirects are not followed here: the reply goes
 * back to the caller, who can compute the next address with resolve_redirect or redirect_target.
 */
#include "kelvo/base/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

namespace kelvo::http {

namespace {

// Has to run before other curl calls; call_once lets several threads arrive here first without
// initialising curl twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, so a plain char has to pass through
           // unsigned char first.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// What the callbacks of one transfer share.
struct Transfer {
  // Both pointers are borrowed from the running Client::send call, which outlives the callbacks.
  const Request* request;
  Response* response;
  bool too_large = false;
  bool cancelled = false;
  // The status of the reply head being read.
  int head_status = 0;
  // The transfer stopped after an error reply's head (its body is not read).
  bool error_head = false;
};

// The status code of a status line ("HTTP/1.1 401 Unauthorized"), 0 when
// there is none.
int status_of(std::string_view line) {
  const auto space = line.find(' ');
  // Three characters must follow the space. "HTTP/2 200" has its space at 6 and is 10 long, which
  // just passes.
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  // The limit is tested before appending, so the stored body stays within max_body; a body of
  // exactly that size is accepted.
  if (t->request->max_body && t->response->body.size() + len > *t->request->max_body) {
    t->too_large = true;
    // This makes curl fail the transfer with a general write error; too_large is what lets send
    // report the real reason.
    return CURL_WRITEFUNC_ERROR;
  }
  t->response->body.append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new reply head (after an interim 100 reply): keep only the last one's headers.
    t->response->headers.clear();
    t->head_status = status_of(line);
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    // The head is complete. An error reply is classified by its status
    // alone: its body, however slow, is not waited for.
    if (t->head_status >= 400 && t->head_status <= 599) {
      t->error_head = true;
      // A return value other than len makes curl abort. send recognises the stop by error_head and
      // still returns a Response.
      return 0;
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response->headers.push_back(
        {std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  }
  return len;
}

// curl calls this repeatedly during a transfer and aborts on a nonzero return, so a cancellation
// takes effect at the next call rather than at once.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancelled && t->request->cancelled()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

Error fail_with(std::errc code, std::string_view url, std::string_view what) {
  return Error::io(std::make_error_code(code), fmt::format("{}: {}", url, what));
}

}  // namespace

// Names are compared without regard to case, and the first match wins when a header is repeated.
// The view points into this Response, so it must not outlive it or a change to its headers.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

// Owns the curl handle and releases it; a null handle records that curl_easy_init failed, which
// send reports later since the constructor does not.
struct Client::Impl {
  CURL* curl = nullptr;
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

Client::Client() : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->curl = curl_easy_init();
}
// Defaulted here, where Impl is a complete type, because destroying impl_ needs its definition.
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Response> Client::send(const Request& request) {
  auto url = parse_url(request.url);
  if (!url || (url->scheme != "http" && url->scheme != "https"))
    return std::unexpected(fail_with(std::errc::invalid_argument, request.url, "indirizzo non valido"));
  CURL* c = impl_->curl;
  if (!c) return std::unexpected(fail_with(std::errc::io_error, request.url, "curl_easy_init failed"));
  // Clears the options of the previous request, so that a HEAD or a custom method does not carry
  // over into the next one. curl keeps its open connections across a reset, which is the gain from
  // reusing a Client.
  curl_easy_reset(c);

  Response response;
  Transfer t{&request, &response};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const Header& h : request.headers)
    headers = curl_slist_append(headers, fmt::format("{}: {}", h.name, h.value).c_str());
  // curl adds "Expect: 100-continue" to larger bodies; the servers we speak to
  // answer at once, so the extra round trip only costs time.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // The limit covers the whole transfer, not just the connection; curl takes zero as no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (request.cancelled) {
    // curl's progress reports are off by default, so without this line on_progress would not be
    // called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // This changes just the method word in the request line; a body is supplied by the POSTFIELDS
    // options below.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // POST and PUT come through here even with an empty body, so that a length of zero is stated.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    // With an explicit size the body may contain zero bytes. curl does not copy the data given by
    // POSTFIELDS, so request.body has to stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  // curl reads the list during the transfer, so it can be freed only after curl_easy_perform has
  // returned.
  curl_slist_free_all(headers);
  // errbuf belongs to this call while the handle lives on, so the pointer is detached before
  // returning.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  // Must come before the test of rc: on_header made curl fail on purpose. A 404 therefore comes
  // back as an ordinary Response with its status and headers, not as an Error.
  if (t.error_head) {
    response.status = t.head_status;
    return response;
  }
  if (rc != CURLE_OK) {
    if (t.too_large) {
      return std::unexpected(fail_with(std::errc::message_size, request.url,
                                       fmt::format("the response body is larger than {} bytes", *request.max_body)));
    }
    // curl's detailed message is preferred; the general text for the code stands in when the
    // buffer was left empty.
    std::string what = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (t.cancelled || rc == CURLE_ABORTED_BY_CALLBACK)
      return std::unexpected(fail_with(std::errc::operation_canceled, request.url, "richiesta annullata"));
    if (rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected(fail_with(std::errc::timed_out, request.url, what));
    return std::unexpected(fail_with(std::errc::io_error, request.url, what));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

// Uses a fresh Client, so no connection is kept for a later call; callers with several requests
// gain from holding a Client.
Result<Response> send(const Request& request) {
  Client client;
  return client.send(request);
}

std::optional<Error> status_error(const Response& response, std::string_view url) {
  if (!response.is_error_status()) return std::nullopt;
  return fail_with(std::errc::io_error, url, fmt::format("status code {}", response.status));
}

// Stricter than a test for error statuses: a 304 or another reply outside 200 to 299 also yields
// an Error.
std::optional<Error> unless_success(const Response& response, std::string_view url) {
  if (response.status >= 200 && response.status <= 299) return std::nullopt;
  return fail_with(std::errc::io_error, url, fmt::format("status code {}", response.status));
}

// Lets curl split the address. With no flags set, curl refuses text without a scheme instead of
// guessing one, and reports a port only if the text names one; otherwise r.port keeps its initial
// value.
std::optional<Url> parse_url(std::string_view text) {
  global_init();
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  // curl needs a zero-terminated string, which a string_view does not promise.
  std::string owned(text);
  std::optional<Url> out;
  if (curl_url_set(u, CURLUPART_URL, owned.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      Url r;
      r.scheme = scheme;
      std::transform(r.scheme.begin(), r.scheme.end(), r.scheme.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      r.host = host;
      if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) {
        unsigned long p = std::strtoul(port, nullptr, 10);
        if (p <= 65535) r.port = static_cast<std::uint16_t>(p);
      }
      out = std::move(r);
    }
    // curl allocated these strings, so curl_free must release them; the ones that were not
    // obtained are still null, which it accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// Judges the text of the host alone, without a name lookup, so a name that merely resolves to a
// loopback address gives false.
bool is_loopback_host(std::string_view host) {
  if (iequals(host, "localhost") || host == "[::1]" || host == "::1") return true;
  // Dotted IPv4 in 127.0.0.0/8: four decimal parts, the first one 127.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    std::string_view part = host.substr(i, j - i);
    // The length and digit tests run first, so std::stoi sees one to three digits and can neither
    // throw nor overflow.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

std::string origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  auto slash = url.find('/', sep + 3);
  return std::string(url.substr(0, slash));
}

namespace {

// The Location of a redirect reply, when it holds only tab and visible ASCII.
std::optional<std::string_view> redirect_location(const Response& response) {
  if (!response.is_redirect()) return std::nullopt;
  auto location = response.header("location");
  if (!location) return std::nullopt;
  // Read as unsigned char, so bytes from 0x80 up fail the upper bound instead of appearing
  // negative.
  for (unsigned char ch : *location)
    if (ch != '\t' && (ch < 0x20 || ch > 0x7e)) return std::nullopt;
  return location;
}

}  // namespace

std::optional<std::string> resolve_redirect(const Response& response, std::string_view current_url) {
  auto location = redirect_location(response);
  if (!location) return std::nullopt;
  global_init();
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  const std::string base(current_url);
  const std::string reference(*location);
  // Setting a second, relative address resolves it against the first.
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) {
      auto parts = parse_url(full);
      if (parts && (parts->scheme == "http" || parts->scheme == "https")) out = std::string(full);
    }
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

std::optional<std::string> redirect_target(const Response& response, std::string_view current_url) {
  auto location = redirect_location(response);
  if (!location) return std::nullopt;
  if (location->starts_with("http://") || location->starts_with("https://")) return std::string(*location);
  std::string next = origin(current_url);
  if (!location->starts_with("/")) next += '/';
  next += *location;
  return next;
}

}  // namespace kelvo::http
