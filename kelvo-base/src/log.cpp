#include "kelvo/base/log.hpp"
#include "kelvo/base/log_sinks.hpp"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "kelvo/base/env.hpp"

namespace kelvo::log {

namespace {

std::mutex g_mutex;

// Every logger writes to one distributing sink: standard error, plus whatever
// is added later. Its list is guarded, unlike a logger's own sink list, so
// sinks come and go while other threads log.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
  static auto* sink = new std::shared_ptr<spdlog::sinks::dist_sink_mt>(std::make_shared<spdlog::sinks::dist_sink_mt>(
      std::vector<spdlog::sink_ptr>{std::make_shared<spdlog::sinks::stderr_sink_mt>()}));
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
