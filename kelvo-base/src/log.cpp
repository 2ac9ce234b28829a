#include "kelvo/base/log.hpp"
#include "kelvo/base/log_sinks.hpp"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "kelvo/base/env.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/base/utf8.hpp"

namespace kelvo::log {

namespace {

std::mutex g_mutex;

bool needs_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_char_len(text, i);
    const char32_t c = utf8_code_point(text, i);
    // A lone byte is invalid; a sequence that encodes U+FFFD itself is not.
    if ((len == 1 && c == 0xFFFD) || is_invisible(c)) return true;
    i += len;
  }
  return false;
}

// The one distributing sink of every logger: the lines it hands on have had
// their texts escaped, so no sink added later can forget it.
class EscapingSink final : public spdlog::sinks::dist_sink<std::mutex> {
 public:
  explicit EscapingSink(std::vector<spdlog::sink_ptr> sinks) : dist_sink(std::move(sinks)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (!needs_escape(text)) return dist_sink::sink_it_(msg);
    const std::string escaped = escape_line(text);
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    dist_sink::sink_it_(copy);
  }
};

// Every logger writes to one distributing sink: standard error, plus whatever
// is added later. Its list is guarded, unlike a logger's own sink list, so
// sinks come and go while other threads log.
std::shared_ptr<EscapingSink> shared_sink() {
  static auto* sink = new std::shared_ptr<EscapingSink>(
      std::make_shared<EscapingSink>(std::vector<spdlog::sink_ptr>{std::make_shared<spdlog::sinks::stderr_sink_mt>()}));
  return *sink;
}

void apply_env_levels_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    spdlog::set_level(spdlog::level::info);
    if (auto levels = env_var("SPDLOG_LEVEL")) spdlog::cfg::helpers::load_levels(*levels);
  });
}

// Every logger handed out, kept for the rest of the process (never freed, so
// a cached logger outlives static destruction and spdlog::shutdown).
auto& loggers() {
  static auto* all = new std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>>();
  return *all;
}

}  // namespace

std::string escape_line(std::string_view text) {
  if (!needs_escape(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\x{:02x}", b);
      ++i;
      continue;
    }
    const std::size_t len = utf8_char_len(text, i);
    const char32_t c = utf8_code_point(text, i);
    if (len == 1 && c == 0xFFFD && b >= 0x80) {
      out += fmt::format("\\x{:02x}", b);
    } else if (is_invisible(c)) {
      out += fmt::format("\\u{{{:04x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  std::lock_guard lock(g_mutex);
  apply_env_levels_once();
  auto& all = loggers();
  if (auto it = all.find(target); it != all.end()) return it->second;
  std::string name(target);
  auto logger = spdlog::get(name);
  if (!logger) {
    logger = std::make_shared<spdlog::logger>(name, shared_sink());
    // Registration applies the levels loaded from SPDLOG_LEVEL for this name,
    // and spdlog's default pattern: ours is set after it.
    spdlog::initialize_logger(logger);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
  }
  all.emplace(std::move(name), logger);
  return logger;
}

void add_sink(spdlog::sink_ptr sink) { shared_sink()->add_sink(std::move(sink)); }

void remove_sink(const spdlog::sink_ptr& sink) { shared_sink()->remove_sink(sink); }

spdlog::logger& Logger::lookup() const {
  spdlog::logger* l = get(target_).get();
  cached_.store(l, std::memory_order_release);
  return *l;
}

}  // namespace kelvo::log
