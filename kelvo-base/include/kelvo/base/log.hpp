#pragma once
// One spdlog logger per module target ("kelvo_server::admin"), all writing to
// standard error. The default level is INFO; SPDLOG_LEVEL overrides it, with
// spdlog's own syntax ("debug", "kelvo_server::admin=trace,info").

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kelvo::log {

// The logger of a module target, created on first use. Thread-safe.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace kelvo::log
